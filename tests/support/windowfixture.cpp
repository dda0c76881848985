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

#include "protocol/module1.h"

QByteArray WithCrc(const QByteArray &bytes)
{
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    Module1::CalcCRC(bytes, static_cast<int16_t>(bytes.size()), crcL, crcH);
    return bytes + QByteArray(1, static_cast<char>(crcL)) + QByteArray(1, static_cast<char>(crcH));
}

void OpenFirstPort(WindowFixture &fixture, const QString &station)
{
    fixture.list("ComboPort")->setCurrentIndex(0);
    fixture.list("Combt")->setCurrentText(QStringLiteral("9600"));
    fixture.button("cmdOpenPort")->click();
    fixture.box("Slaveaddr")->setText(station);
}

void DeliverReply(WindowFixture &fixture, const QByteArray &reply)
{
    frmMain &window = fixture.window();
    fixture.serial.pendingReads.push_back(reply);
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    if (window.Timer1()->isActive())
        window.Timer1_Timer();
}
