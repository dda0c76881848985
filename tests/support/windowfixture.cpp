#include "windowfixture.h"

#include <QFile>
#include <QPlainTextEdit>

void WindowFixture::UsePrivateSettings(QTemporaryDir &dir)
{
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
}

WindowFixture::WindowFixture(std::set<int32_t> ports)
{
    serial.existingPorts = std::move(ports);
    ConsoleEnvironment environment;
    environment.routines = &serial;
    environment.tickCount = [this] { return clock.now; };
    environment.showMessage = [this](QWidget *, const ConsoleMessage &message) {
        messages << message;
    };
    m_window = new frmMain(environment);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
}

WindowFixture::~WindowFixture()
{
    delete m_window;
}

QString WindowFixture::monitorText() const
{
    return m_window->txtMonitor()->toPlainText();
}
