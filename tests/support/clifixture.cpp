#include "clifixture.h"

#include "serial/portlock.h"
#include "serial/posixserial.h"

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
    writeSettings(OnlyCom1Settings(link()));
}

QString OnlyCom1Settings(const QString &com1Path)
{
    QString settings = QStringLiteral("[Ports]\nCOM1=%1\n").arg(com1Path);
    for (int n = 2; n <= 16; ++n)
        settings += QStringLiteral("COM%1=\n").arg(n);
    return settings;
}

bool PrepareConsoleProcess(QProcess &console, const QString &configDir, const QString &lockDir,
                           const QString &com1Path)
{
    QFile settings(QDir(configDir).filePath(QStringLiteral("krt660-console.conf")));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write(OnlyCom1Settings(com1Path).toUtf8()) < 0)
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    environment.insert(QStringLiteral("KRT660_LOCK_DIR"), lockDir);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(environment);
    return true;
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

bool PrivateLocks::use() const
{
    if (!m_dir.isValid())
        return false;
    qputenv("KRT660_LOCK_DIR", QFile::encodeName(m_dir.path()));
    return true;
}

BusFixture::BusFixture()
    : CliFixture({QStringLiteral("--bus"), QStringLiteral("1,2"), QStringLiteral("--log")})
{
    m_ready = error().isEmpty() && sim().command(QStringLiteral("station 2 set temp 1 30"));
}

QString BValuesCsv(const QString &port, const QString &values, int station)
{
    return QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                          "T,%1,%2,read b,K,%3,ok\n")
        .arg(port)
        .arg(station)
        .arg(values);
}

const QString kFactoryBValues = QStringLiteral("3950,3950,3950,3950,3950,3950,3950,3950");

QStringList RowsAfterTime(const QString &csv)
{
    QStringList rows;
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows << line.section(QLatin1Char(','), 2);
    return rows;
}

void VerifyPortReleased(const QString &device)
{
    QVERIFY(!QFile::exists(PortLock::DefaultLockDirectory() + QLatin1Char('/') +
                           PortLock::LockFileName(device)));
    PosixSerialRoutines next(PortMap({{1, device}}));
    QCOMPARE(next.sio_open(1), 0);
}

int ReceivedFrames(const QString &log)
{
    static const QRegularExpression received(
        QStringLiteral("^ *\\d+\\.\\d{3} ms  \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  rx "),
        QRegularExpression::MultilineOption);
    return static_cast<int>(log.count(received));
}

int FramesBeforeMarker(CliFixture &cli)
{
    // Station 1's read of the eight 0.1 °C temperatures, CRC included.
    const QString marker = QStringLiteral("rx 01 03 00 28 00 08 C4 04");
    cli.run({QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("read"),
             QStringLiteral("temps")});
    if (!QTest::qWaitFor([&cli, &marker] { return cli.sim().log().contains(marker); }, 10000))
        return -1;
    const QString log = cli.sim().log();
    return ReceivedFrames(log.left(log.indexOf(marker)));
}

QStringList RequestsBeforeMarker(CliFixture &cli)
{
    const QString marker = QStringLiteral("rx 01 03 00 28 00 08 C4 04");
    cli.run({QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("read"),
             QStringLiteral("temps")});
    if (!QTest::qWaitFor([&cli, &marker] { return cli.sim().log().contains(marker); }, 10000))
        return {QStringLiteral("no marker")};
    const QString log = cli.sim().log();
    QStringList requests;
    for (const QString &frame : LoggedFrames(log.left(log.indexOf(marker)))) {
        if (frame.startsWith(QLatin1String("rx ")))
            requests << frame.mid(3);
    }
    return requests;
}

QStringList LoggedFrames(const QString &log)
{
    static const QRegularExpression frame(
        QStringLiteral(
            "^ *\\d+\\.\\d{3} ms  \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  ((rx|tx)( [0-9A-F]{2})+)"),
        QRegularExpression::MultilineOption);
    QStringList frames;
    for (auto match = frame.globalMatch(log); match.hasNext();)
        frames << match.next().captured(1);
    return frames;
}

bool AwaitRequest(SimProcess &sim)
{
    return QTest::qWaitFor([&sim] { return ReceivedFrames(sim.log()) > 0; }, 10000);
}
