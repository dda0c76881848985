#include "e2e.h"

#include <QPlainTextEdit>
#include <QTest>

namespace {

const QString kReceivedTag = QStringLiteral("接收: ");
const QString kIgnoredTag = QStringLiteral("ignored: ");
constexpr int kAwaitMs = 10000;

} // namespace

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

bool E2eConsole::clickAndAwaitIgnored(const QString &buttonName)
{
    const qsizetype before = m_sim->log().count(kIgnoredTag);
    QPushButton *target = button(buttonName);
    if (!target)
        return false;
    target->click();
    return QTest::qWaitFor([&] { return m_sim->log().count(kIgnoredTag) > before; }, kAwaitMs);
}
