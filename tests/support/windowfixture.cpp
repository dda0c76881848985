/*
 * Builds a frmMain over the serial double and routes its tick count, wall clock, message boxes,
 * save dialog and event pumping to fields the test reads and sets. It also supplies helpers that
 * build framed replies and open a port on the window. The window exists from the constructor to
 * the destructor, so every helper must run between the two.
 */
#include "windowfixture.h"

#include <QFile>
#include <QPlainTextEdit>

void WindowFixture::UsePrivateSettings(QTemporaryDir &dir)
{
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
}

WindowFixture::WindowFixture(std::set<int32_t> ports, std::function<void()> doEvents)
{
    serial.existingPorts = std::move(ports);
    ConsoleEnvironment environment;
    environment.routines = &serial;
    // The window's time is the manual clock, so only clock.advance moves it. These lambdas capture
    // this, so the fixture must outlive the window, which the destructor's delete ensures.
    environment.tickCount = [this] { return clock.now; };
    environment.showMessage = [this](QWidget *, const ConsoleMessage &message) {
        messages << message;
    };
    environment.doEvents = std::move(doEvents);
    environment.askSavePath = [this](QWidget *, const QString &suggested) {
        offeredSavePaths << suggested;
        return savePath;
    };
    environment.wallClock = [this] { return wallStart.addMSecs(clock.now); };
    m_window = new frmMain(environment);
    // Turned off so that a close() in a test leaves the window alive for the destructor's delete;
    // with delete-on-close left on, that delete would hit a freed window.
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
    return Module1::WithCRC(bytes);
}

QByteArray Frame(const QByteArray &hex)
{
    return WithCrc(QByteArray::fromHex(hex));
}

QByteArray Reply(const QByteArray &dataHex)
{
    const QByteArray data = QByteArray::fromHex(dataHex);
    // The count byte is data.size() cast to char, so more than 255 data bytes wrap. For example,
    // "00FB" gives 01 03 02 00 FB followed by the CRC.
    return WithCrc(QByteArray::fromHex("0103") + QByteArray(1, static_cast<char>(data.size())) +
                   data);
}

QByteArray ReadReply(const QList<int> &values)
{
    QByteArray data;
    for (const int v : values) {
        // Each value keeps only its low 16 bits, high byte first: 0x1234 gives 12 34, and 65536
        // gives 00 00.
        data.append(static_cast<char>((v >> 8) & 0xFF));
        data.append(static_cast<char>(v & 0xFF));
    }
    return Reply(data.toHex());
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
    // Four polls at 50 ms steps: the first reads the queued bytes, and the rest let 200 ms of
    // quiet pass so that the connection can report the burst.
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    // Calls the timer's slot directly instead of waiting out its interval; this is skipped when no
    // reply timer was started.
    if (window.Timer1()->isActive())
        window.Timer1_Timer();
}
