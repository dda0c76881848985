/*
 * Runs frmMain's auto-detect through ScanWindow, a WindowFixture whose manual clock, connection
 * poll timer and Timer1 are driven by a ScanTimeline. Tests click Command1 and run virtual time
 * until the window drops its scanner. They then check the monitor lines after the intro, the
 * selected port and rate, and the buttons, timer and pending command. The last test uses real
 * timers and real event processing instead, so the window is closed and deleted while the scanner
 * pumps events.
 */
#include "autodetect/cautocomm.h"
#include "protocol/module1.h"
#include "scantimeline.h"
#include "windowfixture.h"

#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

// The main window's auto-detect in virtual time over the serial double: the
// click, the monitor lines of every attempt, the selection of the found port
// and rate, and the window's state after the scan.
class tst_AutoDetectWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();

    void clickStartsScanOneIntervalLater();
    void monitorOfAScan();
    void foundModuleSelected_data();
    void foundModuleSelected();
    void nothingFound();
    void readWorksAfterScan();
    void closingWindowDuringScan();
    void windowDeletedInsidePendingEvents();

private:
    QTemporaryDir m_config;
};

namespace {

// The number of lines the monitor holds before any test action; monitorLines drops them.
const int kIntroLines = 4;

QByteArray IdentityAnswer()
{
    return WithCrc(QByteArray::fromHex("00030A0294010200080001000000"));
}

// A main window over the serial double, its clock and timers run by a
// ScanTimeline, with a module that answers on one port at one rate. The
// poll and the reply timer, when due in the same millisecond, run in the
// order of the global test row.
struct ScanWindow : WindowFixture {
    explicit ScanWindow(std::set<int32_t> ports)
        : WindowFixture(std::move(ports), [this] {
            if (onDoEvents)
                onDoEvents();
        })
    {
        QFETCH_GLOBAL(bool, tickBeforePoll);
        // The scanner's timer here is the window's Timer1, so the scan and the reply delay share
        // one timer.
        timeline = std::make_unique<ScanTimeline>(serial, clock, *window().oComm(),
                                                  *window().timerPCComm(), *window().Timer1(),
                                                  tickBeforePoll);
    }
    // Destroyed before the base class deletes the window the timeline refers to.
    ~ScanWindow() override { timeline.reset(); }

    void moduleAt(int32_t port, int32_t rate)
    {
        timeline->respond = [this, port, rate](int32_t p, int32_t r, const QByteArray &frame) {
            if (p != port || r != rate)
                return;
            // A frame that begins like the probe gets the identity answer; any other frame, such
            // as a register read, gets one fixed register reply.
            const QByteArray answer = frame.startsWith(QByteArray::fromHex("000300000005"))
                                          ? IdentityAnswer()
                                          : WithCrc(QByteArray::fromHex("01030200FB"));
            timeline->at(clock.now + 20, [this, answer] { serial.pendingReads.push_back(answer); });
        };
    }

    void click(const char *name)
    {
        timeline->run([this, name] { button(name)->click(); });
    }
    bool scan(uint32_t limitMs = 120000)
    {
        click("Command1");
        // Done once the window has released its scanner.
        return timeline->runUntil([this] { return window().oAC() == nullptr; }, limitMs);
    }
    QStringList monitorLines() const
    {
        QStringList lines = monitorText().split(QLatin1Char('\n'));
        // A trailing newline leaves an empty last element, which is removed so that tails and
        // counts line up.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines.mid(kIntroLines);
    }

    std::function<void()> onDoEvents;
    std::unique_ptr<ScanTimeline> timeline;
};

} // namespace

void tst_AutoDetectWindow::initTestCase_data()
{
    QTest::addColumn<bool>("tickBeforePoll");
    QTest::newRow("poll first") << false;
    QTest::newRow("tick first") << true;
}

void tst_AutoDetectWindow::initTestCase()
{
    QVERIFY(m_config.isValid());
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_AutoDetectWindow::clickStartsScanOneIntervalLater()
{
    ScanWindow rig({1});
    // The fields are filled first, so the click can be seen clearing them to a single space and
    // resetting the list.
    rig.box("CH1")->setText(QStringLiteral("25.1"));
    rig.list("bt")->setCurrentIndex(3);
    rig.box("just1")->setText(QStringLiteral("1.5"));
    rig.box("fhGPRSaddr")->setText(QStringLiteral("7"));

    rig.click("Command1");
    QCOMPARE(rig.box("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(rig.list("bt")->currentIndex(), 0);
    QCOMPARE(rig.box("just1")->text(), QStringLiteral(" "));
    QCOMPARE(rig.box("fhGPRSaddr")->text(), QStringLiteral(" "));
    QVERIFY(!rig.button("Command1")->isEnabled());
    QCOMPARE(rig.window().PendingCmd, -1);
    QVERIFY(rig.window().oAC());
    QVERIFY(rig.monitorLines().isEmpty());
    QVERIFY(rig.serial.written.isEmpty());

    // Nothing happens until 300 ms of virtual time: at 299 the monitor is still empty, and at 300
    // the first attempt starts and writes the probe.
    rig.timeline->advance(299);
    QVERIFY(rig.monitorLines().isEmpty());
    rig.timeline->advance(1);
    QCOMPARE(rig.monitorLines(), QStringList({"开始检测: COM-1, 波特率 = 300"}));
    QCOMPARE(rig.serial.written, QByteArray::fromHex("0003000000058418"));
}

void tst_AutoDetectWindow::monitorOfAScan()
{
    // No COM1 on the PC; the module answers on COM2 at 300 bit/s.
    ScanWindow rig({2});
    // COM1 is absent, so it times out at 300 and COM2 then answers at 300. The expected received
    // line is the first twelve bytes spelled out, followed by the formatting of the answer's last
    // two bytes.
    rig.moduleAt(2, 300);
    QVERIFY(rig.scan());
    QCOMPARE(
        rig.monitorLines(),
        QStringList({"开始检测: COM-1, 波特率 = 300", "完成检测: COM-1, 波特率 = 300, 通讯超时",
                     "开始检测: COM-2, 波特率 = 300", "收到: ",
                     "    00 03 0A 02 94 01 02 00 08 00 01 00 00 00 " +
                         Module1::BytesToHexText(IdentityAnswer().right(2)),
                     "完成检测: COM-2, 波特率 = 300, 通讯正常", "检测完成!"}));
}

void tst_AutoDetectWindow::foundModuleSelected_data()
{
    QTest::addColumn<std::set<int32_t>>("portsAtLoad");
    QTest::addColumn<int32_t>("modulePort");
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("rateText");
    // portIndex is the found port's place among the ports listed when the window was built; it is
    // -1 when the port was added afterwards and so has no entry.
    QTest::newRow("COM3 of COM1-COM3 at 300")
        << std::set<int32_t>{1, 2, 3} << 3 << 300 << 2 << "300";
    QTest::newRow("COM3 alone at 9600") << std::set<int32_t>{3} << 3 << 9600 << 0 << "9600";
    QTest::newRow("COM2 of COM2 and COM5 at 38400")
        << std::set<int32_t>{2, 5} << 2 << 38400 << 0 << "38400";
    QTest::newRow("COM1 at 57600") << std::set<int32_t>{1} << 1 << 57600 << 0 << "57600";
    QTest::newRow("COM2 of COM1 and COM2 at 115200")
        << std::set<int32_t>{1, 2} << 2 << 115200 << 1 << "115200";
    QTest::newRow("COM4 plugged in after start-up")
        << std::set<int32_t>{1} << 4 << 19200 << -1 << "19200";
}

void tst_AutoDetectWindow::foundModuleSelected()
{
    QFETCH(std::set<int32_t>, portsAtLoad);
    QFETCH(int32_t, modulePort);
    QFETCH(int32_t, rate);
    QFETCH(int, portIndex);
    QFETCH(QString, rateText);
    ScanWindow rig(portsAtLoad);
    // Added after the window is built; in the last row this is a port the window never listed.
    rig.serial.existingPorts.insert(modulePort);
    rig.moduleAt(modulePort, rate);
    QVERIFY(rig.scan());

    const QString attempt = QStringLiteral("COM-%1, 波特率 = %2").arg(modulePort).arg(rate);
    // Only the last five lines are compared, since earlier ports and rates time out first.
    QCOMPARE(rig.monitorLines().mid(rig.monitorLines().size() - 5),
             QStringList({QStringLiteral("开始检测: ") + attempt, QStringLiteral("收到: "),
                          QStringLiteral("    ") + Module1::BytesToHexText(IdentityAnswer()),
                          QStringLiteral("完成检测: ") + attempt + QStringLiteral(", 通讯正常"),
                          QStringLiteral("检测完成!")}));
    QCOMPARE(rig.list("ComboPort")->currentIndex(), portIndex);
    if (portIndex >= 0)
        QCOMPARE(rig.list("ComboPort")->currentText(), QStringLiteral("COM%1").arg(modulePort));
    QCOMPARE(rig.list("Combt")->currentText(), rateText);
    // After the scan the port is closed and the window is ready for a manual open: both buttons
    // are enabled, no command is pending, and Timer1 is stopped at 300 ms.
    QVERIFY(!rig.window().oComm()->PortOpen());
    QVERIFY(!rig.serial.isOpen(modulePort));
    QVERIFY(rig.button("cmdOpenPort")->isEnabled());
    QVERIFY(rig.button("Command1")->isEnabled());
    QCOMPARE(rig.window().PendingCmd, -1);
    QVERIFY(!rig.window().Timer1()->isActive());
    QCOMPARE(rig.window().Timer1()->interval(), 300);
}

void tst_AutoDetectWindow::nothingFound()
{
    // The attempt lines are written whatever AllowMonitor says.
    ScanWindow rig({});
    // The rate list is changed before the scan; when nothing is found, the test expects the rate
    // text 9600 and Timer1 left at 10 ms.
    rig.list("Combt")->setCurrentIndex(5);
    rig.window().AllowMonitor = false;
    QVERIFY(rig.scan());

    QStringList expected;
    for (int port = 1; port <= 16; ++port) {
        expected << QStringLiteral("开始检测: COM-%1, 波特率 = 300").arg(port)
                 << QStringLiteral("完成检测: COM-%1, 波特率 = 300, 通讯超时").arg(port);
    }
    expected << QStringLiteral("检测完成!");
    QCOMPARE(rig.monitorLines(), expected);
    QCOMPARE(rig.list("ComboPort")->currentIndex(), -1);
    QCOMPARE(rig.list("Combt")->currentText(), QStringLiteral("9600"));
    QVERIFY(rig.button("Command1")->isEnabled());
    QCOMPARE(rig.window().Timer1()->interval(), 10);
}

void tst_AutoDetectWindow::readWorksAfterScan()
{
    ScanWindow rig({1, 2});
    rig.moduleAt(2, 9600);
    QVERIFY(rig.scan());
    QCOMPARE(rig.list("ComboPort")->currentText(), QStringLiteral("COM2"));
    QCOMPARE(rig.list("Combt")->currentText(), QStringLiteral("9600"));

    // Opens with the port and rate the scan chose; Command8 then sets PendingCmd to 2, and the
    // register reply comes back through the same timeline.
    rig.click("cmdOpenPort");
    QVERIFY(rig.window().oComm()->PortOpen());
    rig.timeline->run([&rig] { rig.box("Slaveaddr")->setText(QStringLiteral("1")); });
    rig.click("Command8");
    QCOMPARE(rig.window().PendingCmd, 2);
    // Runs until CH1 shows the value from the fixed register reply, within 2000 ms.
    QVERIFY(rig.timeline->runUntil(
        [&rig] { return rig.box("CH1")->text() == QLatin1String("25.1"); }, 2000));
    QCOMPARE(rig.monitorLines().mid(rig.monitorLines().size() - 4),
             QStringList({"发送: ", "01 03 00 28 00 01 04 02", "接收: ",
                          Module1::BytesToHexText(WithCrc(QByteArray::fromHex("01030200FB")))}));
    // No message box was raised during the read.
    QVERIFY(rig.messages.isEmpty());
}

void tst_AutoDetectWindow::closingWindowDuringScan()
{
    // Closing the window releases the scanner and the connection while the
    // scanner is still inside its step, processing pending events.
    ScanWindow rig({1});
    // The close comes at the first pump, inside the scanner's step; because the fixture turned
    // delete-on-close off, the window survives to be inspected.
    rig.onDoEvents = [&rig] { rig.window().close(); };
    rig.click("Command1");
    rig.timeline->advance(3000);
    QVERIFY(!rig.window().oAC());
    QVERIFY(!rig.window().oComm());
    QCOMPARE(rig.monitorLines(), QStringList({"开始检测: COM-1, 波特率 = 300"}));
    QVERIFY(!rig.serial.isOpen(1));
}

void tst_AutoDetectWindow::windowDeletedInsidePendingEvents()
{
    // Real timers and real event processing: the close (and with it the
    // window's deletion) is delivered while the scanner processes events.
    ScriptedSerial serial;
    serial.existingPorts = {1};
    QPointer<frmMain> window;
    ConsoleEnvironment environment;
    environment.routines = &serial;
    environment.showMessage = [](QWidget *, const ConsoleMessage &) {};
    // Each pump queues a close and then processes events, so the close and the deletion it causes
    // run inside the scanner's own pump; the QPointer goes null once the window is gone.
    environment.doEvents = [&window] {
        if (window)
            QMetaObject::invokeMethod(window.data(), &QWidget::close, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    };
    window = new frmMain(environment);
    // Unlike in WindowFixture, delete-on-close stays on, so closing deletes the window.
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    window->findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    // Waits up to 10 s of real time for the deletion, then checks that the port was closed.
    QVERIFY(QTest::qWaitFor([&window] { return window.isNull(); }, 10000));
    QVERIFY(!serial.isOpen(1));
}

QTEST_MAIN(tst_AutoDetectWindow)
#include "tst_autodetect_window.moc"
