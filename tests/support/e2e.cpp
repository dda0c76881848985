#include "e2e.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

namespace {

constexpr int kStartWaitMs = 10000;
const QString kReceivedTag = QStringLiteral("接收: ");

} // namespace

SimProcess::SimProcess(const QString &linkPath, const QStringList &extraArguments)
    : m_linkPath(linkPath)
{
    m_process.start(QStringLiteral(KRT_SIM_PATH),
                    QStringList{QStringLiteral("--link"), linkPath} + extraArguments);
    if (!m_process.waitForStarted(kStartWaitMs)) {
        m_error = QStringLiteral("simulator did not start: ") + m_process.errorString();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_process.canReadLine() && clock.elapsed() < kStartWaitMs)
        m_process.waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QStringLiteral("ready")))
        m_error = QStringLiteral("simulator not ready: ") + line +
                  QString::fromUtf8(m_process.readAllStandardError());
}

SimProcess::~SimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool SimProcess::command(const QString &line)
{
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(1000);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        while (m_process.canReadLine()) {
            const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
            if (answer == QLatin1String("ok"))
                return true;
            if (answer.startsWith(QLatin1String("error")))
                return false;
        }
        m_process.waitForReadyRead(50);
    }
    return false;
}

QString SimProcess::log()
{
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

E2eConsole::E2eConsole(const QStringList &simArguments, int comNumber)
    : m_comNumber(comNumber)
{
    qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
    const QString link = m_dir.filePath(QStringLiteral("com%1").arg(comNumber));
    m_sim = std::make_unique<SimProcess>(link, simArguments);
    m_routines = std::make_unique<PosixSerialRoutines>(PortMap({{comNumber, link}}));
    ConsoleEnvironment environment;
    environment.routines = m_routines.get();
    environment.showMessage = [this](QWidget *, const ConsoleMessage &message) {
        messages << message;
    };
    m_window = new frmMain(environment);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
}

E2eConsole::~E2eConsole()
{
    delete m_window;
}

QString E2eConsole::error() const
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    return m_sim->error();
}

QString E2eConsole::monitorText() const
{
    return m_window->txtMonitor()->toPlainText();
}

bool E2eConsole::open(const QString &baud, int stopIndex, int parityIndex)
{
    QComboBox *ports = list(QStringLiteral("ComboPort"));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(m_comNumber)));
    list(QStringLiteral("Combt"))->setCurrentText(baud);
    list(QStringLiteral("StopBit"))->setCurrentIndex(stopIndex);
    list(QStringLiteral("Parity"))->setCurrentIndex(parityIndex);
    button(QStringLiteral("cmdOpenPort"))->click();
    return m_window->oComm()->PortOpen();
}

void E2eConsole::close()
{
    button(QStringLiteral("cmdClosePort"))->click();
}

int E2eConsole::receivedCount() const
{
    return monitorText().count(kReceivedTag);
}

bool E2eConsole::clickAndAwaitReply(const QString &buttonName, int timeoutMs)
{
    const int before = receivedCount();
    QPushButton *target = button(buttonName);
    if (!target)
        return false;
    target->click();
    return QTest::qWaitFor([&] { return receivedCount() > before; }, timeoutMs);
}
