#include "clifixture.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

const QStringList kModule = {QStringLiteral("--random"), QStringLiteral("4242")};

CliFixture::CliFixture(const QStringList &simArguments)
    : m_sim(m_dir.filePath(QStringLiteral("com1")), kModule + simArguments)
{
}

CliRun CliFixture::run(const QStringList &arguments, int timeoutMs) const
{
    return runRaw(QStringList{QStringLiteral("-p"), link()} + arguments, timeoutMs);
}

QProcessEnvironment CliFixture::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    return environment;
}

CliRun CliFixture::runRaw(const QStringList &arguments, int timeoutMs) const
{
    const std::unique_ptr<QProcess> process = startRaw(arguments);
    return finish(*process, timeoutMs);
}

std::unique_ptr<QProcess> CliFixture::start(const QStringList &arguments) const
{
    return startRaw(QStringList{QStringLiteral("-p"), link()} + arguments);
}

std::unique_ptr<QProcess> CliFixture::startRaw(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral(KRT_CLI_PATH), arguments);
    return process;
}

CliRun CliFixture::finish(QProcess &process, int timeoutMs)
{
    CliRun result;
    if (!process.waitForFinished(timeoutMs))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void CliFixture::mapOnlyCom1() const
{
    QString settings = QStringLiteral("[Ports]\nCOM1=%1\n").arg(link());
    for (int n = 2; n <= 16; ++n)
        settings += QStringLiteral("COM%1=\n").arg(n);
    writeSettings(settings);
}

void CliFixture::writeSettings(const QString &text) const
{
    QFile file(m_dir.filePath(QStringLiteral("krt660-console.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString Timeless(const QString &text)
{
    static const QRegularExpression time(
        QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))"));
    return QString(text).replace(time, QStringLiteral("T"));
}
