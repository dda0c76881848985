/*
 * Tests the main window in-process by building it through WindowFixture, which provides a serial
 * double, a recorder for message boxes, a fake clock and a chosen set of port numbers.
 * initTestCase points settings at a temporary directory once. init deletes the settings file
 * before every test and data row, so each fixture starts as a first run unless the test writes the
 * file first. The tests then drive buttons, lists and SendWithPrefix, and check widget state, the
 * INI file, the bytes the double received and the text added to the monitor.
 */
#include "ui/look.h"
#include "windowfixture.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QtTest>

// The main window's frame, port controls, settings, send pipeline and monitor,
// driven in-process over the serial double.
class tst_MainWindow : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test, so every window built later reads and writes settings only inside
    // m_config.
    void initTestCase();
    // Runs before every test function and before every data row, so rows of one test cannot see
    // settings saved by an earlier row.
    void init();

    // Each row names a group box, its expected title and its geometry in twips; TwipsRect turns
    // the twips into the pixel rect the layout must produce.
    void frames_data();
    void frames();
    void firstRunDefaults();
    void noPortsWarns();
    void openCloseButtonStates();
    void settingsRoundTrip();
    void unsupportedRateStillSaved_data();
    void unsupportedRateStillSaved();
    void storedPositionBeyondList();
    void valuesNeverWrittenReadAsAbsent_data();
    void valuesNeverWrittenReadAsAbsent();
    void sendLogsFrame();
    void sendWithPortClosed();
    void failedSendIsNotLoggedAsSent_data();
    void failedSendIsNotLoggedAsSent();
    void lostLineShowsClosedStateOnce();
    void badStationAddressSendsNothing_data();
    void badStationAddressSendsNothing();
    void clearMonitor();
    void monitorAppendStaysCheap();

private:
    // Path of the INI file the window uses under the private directory; tests read and seed
    // Config/ComPort and Config/Baudrate there directly.
    QString settingsFile() const;
    // Temporary directory that lives for the whole run; it backs every fixture's settings and is
    // removed when the test object is destroyed.
    QTemporaryDir m_config;
};

void tst_MainWindow::initTestCase()
{
    // Stops the run if the temporary directory could not be made, before any window could write
    // settings somewhere else.
    QVERIFY(m_config.isValid());
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_MainWindow::init()
{
    // A missing file is not an error here; remove simply returns false and the next window sees
    // first-run defaults.
    QFile::remove(settingsFile());
}

QString tst_MainWindow::settingsFile() const
{
    return m_config.filePath(QStringLiteral("krt660-console.conf"));
}

void tst_MainWindow::frames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Frame1") << "Frame1"
                            << "通迅口" << QRect(240, 840, 3930, 1095);
    QTest::newRow("Frame15") << "Frame15"
                             << "配置地址" << QRect(7680, 960, 1455, 810);
    QTest::newRow("Frame3") << "Frame3"
                            << "实时温度(℃)" << QRect(225, 2025, 2895, 4500);
    QTest::newRow("Frame2") << "Frame2"
                            << "偏移值设置" << QRect(3240, 2025, 3135, 4500);
    QTest::newRow("Frame4") << "Frame4"
                            << "传感器B值设置" << QRect(6480, 2040, 3630, 4515);
    QTest::newRow("Frame8") << "Frame8"
                            << "NTC阻值(Ω)" << QRect(10200, 2040, 2895, 4500);
    QTest::newRow("Frame5") << "Frame5"
                            << "站地址设置" << QRect(225, 6615, 2910, 855);
    QTest::newRow("Frame7") << "Frame7"
                            << "波特率" << QRect(3240, 6615, 3105, 855);
    QTest::newRow("Frame6") << "Frame6"
                            << "模块温度" << QRect(6480, 6615, 3135, 855);
    QTest::newRow("Frame24") << "Frame24"
                             << "停止位" << QRect(240, 7560, 2895, 855);
    QTest::newRow("Frame23") << "Frame23"
                             << "校验" << QRect(3240, 7560, 3135, 885);
    QTest::newRow("Frame11") << "Frame11"
                             << "ID" << QRect(6480, 7560, 3135, 810);
}

void tst_MainWindow::frames()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    WindowFixture fixture;
    // findChild searches the whole widget tree by object name; a null result means the frame is
    // absent, so it is checked before title and geometry are read.
    auto *frame = fixture.window().findChild<QGroupBox *>(name);
    QVERIFY(frame);
    QCOMPARE(frame->title(), caption);
    // For example, Frame1 must sit at TwipsRect(240, 840, 3930, 1095), which is the twips rect
    // converted to pixels.
    QCOMPARE(frame->geometry(), TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

// With no settings file and the fixture's default three ports, nothing is selected for the port,
// the PC-side lists show their first entries, and no message box is raised.
void tst_MainWindow::firstRunDefaults()
{
    WindowFixture fixture;
    frmMain &window = fixture.window();
    QCOMPARE(window.windowTitle(),
             QStringLiteral("KRT660 热敏电阻变送器 调试软件 WWW.VARNEX.EXAMPLE V1.0"));
    QCOMPARE(window.size(), QSize(883, 683));
    QCOMPARE(fixture.list("ComboPort")->count(), 3);
    QCOMPARE(fixture.list("ComboPort")->itemText(2), QStringLiteral("COM3"));
    // No stored port means no selection (-1), not the first port.
    QCOMPARE(fixture.list("ComboPort")->currentIndex(), -1);
    QCOMPARE(fixture.list("Combt")->currentText(), QStringLiteral("300"));
    QCOMPARE(fixture.list("StopBit")->currentText(), QStringLiteral("1"));
    QCOMPARE(fixture.list("Parity")->currentText(), QStringLiteral("None"));
    QCOMPARE(fixture.list("Combt")->toolTip(), QStringLiteral("不支持43000"));
    QCOMPARE(fixture.box("Slaveaddr")->text(), QStringLiteral("0"));
    QCOMPARE(fixture.find<QLabel>("Label5")->text(), QStringLiteral("KRT660 调试软件"));
    // isVisibleTo is relative to the window, so the check holds whether or not the window itself
    // has been shown.
    QVERIFY(!fixture.button("Command1")->isVisibleTo(&window));
    // Four notice lines, each ending in a newline; later tests use the last of them as the anchor
    // that new monitor lines must follow.
    QCOMPARE(fixture.monitorText(),
             QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"
                            "传感器B值可随便设置正负温测量，\n温度精确到一位小数点\n"));
    QVERIFY(fixture.messages.isEmpty());
    // Timer1 is idle until a request starts it; timerPCComm's 50 ms matches the 50 ms the
    // lost-line test advances the fake clock before each PollTick.
    QVERIFY(!window.Timer1()->isActive());
    QCOMPARE(window.Timer1()->interval(), 300);
    QCOMPARE(window.timerPCComm()->interval(), 50);
}

void tst_MainWindow::noPortsWarns()
{
    // An empty port set: the window warns once at startup and leaves the port list empty.
    WindowFixture fixture(std::set<int32_t>{});
    QCOMPARE(fixture.messages.size(), 1);
    QCOMPARE(fixture.messages[0].text, QStringLiteral("未发现串口!"));
    QCOMPARE(fixture.messages[0].caption, QStringLiteral("警告"));
    QCOMPARE(fixture.messages[0].icon, QMessageBox::Information);
    QCOMPARE(fixture.list("ComboPort")->count(), 0);
    // Counting calls before and after the click ignores any serial calls made while the window was
    // built; an equal count shows the click touched no port.
    const int callsBefore = fixture.serial.calls.size();
    fixture.button("cmdOpenPort")->click();
    QCOMPARE(fixture.serial.calls.size(), callsBefore);
    // Clicking open with no port selected saves nothing, unlike unsupportedRateStillSaved where a
    // refused open still writes both keys.
    QVERIFY(!QFile::exists(settingsFile()));
}

void tst_MainWindow::openCloseButtonStates()
{
    WindowFixture fixture;
    auto *open = fixture.button("cmdOpenPort");
    auto *close = fixture.button("cmdClosePort");
    auto *ports = fixture.list("ComboPort");
    QVERIFY(open->isEnabled() && ports->isEnabled() && !close->isEnabled());
    // With the default ports, list index 1 opens port number 2, so Port() reports the port number
    // rather than the list index.
    ports->setCurrentIndex(1);
    fixture.list("Combt")->setCurrentIndex(5);
    open->click();
    QVERIFY(fixture.window().oComm()->PortOpen());
    QCOMPARE(fixture.window().oComm()->Port(), 2);
    // While open, the port list and open button are locked and Command1 is disabled, but the PC
    // baud list stays enabled.
    QVERIFY(!open->isEnabled() && !ports->isEnabled() && close->isEnabled());
    QVERIFY(!fixture.button("Command1")->isEnabled());
    QVERIFY(fixture.list("Combt")->isEnabled());
    close->click();
    QVERIFY(!fixture.window().oComm()->PortOpen());
    QVERIFY(open->isEnabled() && ports->isEnabled() && !close->isEnabled());
    QVERIFY(fixture.button("Command1")->isEnabled());
    // Reopening after a close must succeed, so closing has to leave the port usable again.
    open->click();
    QVERIFY(fixture.window().oComm()->PortOpen());
}

void tst_MainWindow::settingsRoundTrip()
{
    {
        // The scope ends this window before the file is read and a second window is built, so the
        // second window starts only from what the first left on disk.
        WindowFixture fixture;
        fixture.list("ComboPort")->setCurrentIndex(2);
        fixture.list("Combt")->setCurrentIndex(5);
        fixture.button("cmdOpenPort")->click();
    }
    QSettings stored(settingsFile(), QSettings::IniFormat);
    // ComPort holds the port number (index 2 becomes "3") while Baudrate holds the list index (5),
    // not the rate.
    QCOMPARE(stored.value("Config/ComPort").toString(), QStringLiteral("3"));
    QCOMPARE(stored.value("Config/Baudrate").toString(), QStringLiteral("5"));
    WindowFixture again;
    QCOMPARE(again.list("ComboPort")->currentText(), QStringLiteral("COM3"));
    // Index 5 of Combt reads back as 9600, and stored port 3 selects COM3 again.
    QCOMPARE(again.list("Combt")->currentText(), QStringLiteral("9600"));
}

void tst_MainWindow::unsupportedRateStillSaved_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("43000") << 8;
    QTest::newRow("56000") << 9;
}

void tst_MainWindow::unsupportedRateStillSaved()
{
    QFETCH(int, index);
    WindowFixture fixture;
    fixture.list("ComboPort")->setCurrentIndex(0);
    fixture.list("Combt")->setCurrentIndex(index);
    fixture.button("cmdOpenPort")->click();
    // The open is refused for these rates without any message box, yet both keys are written: port
    // number 1 for list index 0, and the chosen index.
    QVERIFY(!fixture.window().oComm()->PortOpen());
    QVERIFY(fixture.button("cmdOpenPort")->isEnabled());
    QVERIFY(fixture.messages.isEmpty());
    QSettings stored(settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value("Config/Baudrate").toInt(), index);
    QCOMPARE(stored.value("Config/ComPort").toInt(), 1);
}

void tst_MainWindow::storedPositionBeyondList()
{
    {
        QSettings stored(settingsFile(), QSettings::IniFormat);
        stored.setValue("Config/ComPort", "3");
        stored.setValue("Config/Baudrate", "11");
    }
    WindowFixture fixture(std::set<int32_t>{4, 7});
    // A stored port that is not offered leaves no selection, while index 11 is still inside the
    // list and selects 115200.
    QCOMPARE(fixture.list("ComboPort")->currentIndex(), -1);
    QCOMPARE(fixture.list("Combt")->currentText(), QStringLiteral("115200"));
}

void tst_MainWindow::valuesNeverWrittenReadAsAbsent_data()
{
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("baudrate");
    QTest::newRow("text") << "COM2"
                          << "fast";
    QTest::newRow("negative") << "-2"
                              << "-1";
    QTest::newRow("baud index out of list") << "1x"
                                            << "12";
    QTest::newRow("fraction") << "1.5"
                              << "2.5";
}

void tst_MainWindow::valuesNeverWrittenReadAsAbsent()
{
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    {
        QSettings stored(settingsFile(), QSettings::IniFormat);
        stored.setValue("Config/ComPort", comPort);
        stored.setValue("Config/Baudrate", baudrate);
    }
    WindowFixture fixture;
    // Unusable values fall back to first-run state: no port selected and Combt at index 0.
    QCOMPARE(fixture.list("ComboPort")->currentIndex(), -1);
    QCOMPARE(fixture.list("Combt")->currentIndex(), 0);
}

void tst_MainWindow::sendLogsFrame()
{
    WindowFixture fixture;
    fixture.list("ComboPort")->setCurrentIndex(0);
    fixture.list("Combt")->setCurrentIndex(5);
    fixture.button("cmdOpenPort")->click();
    // The station address text becomes the first byte of the frame.
    fixture.box("Slaveaddr")->setText(QStringLiteral("1"));
    // The argument is the command without station or trailing bytes; the window writes 01 + 03 00
    // 28 00 01 + 04 02, eight bytes in all.
    QVERIFY(fixture.window().SendWithPrefix(QStringLiteral(" 03 00 28 00 01")));
    QCOMPARE(fixture.serial.written, QByteArray::fromHex("0103002800010402"));
    // A successful send logs a header line, then the full frame as spaced uppercase hex pairs.
    QVERIFY(fixture.monitorText().endsWith(
        QStringLiteral("温度精确到一位小数点\n发送: \n01 03 00 28 00 01 04 02\n")));
}

void tst_MainWindow::sendWithPortClosed()
{
    WindowFixture fixture;
    const QString before = fixture.monitorText();
    // With the port closed the send returns false, shows one message box, adds nothing to the
    // monitor and never reaches sio_write.
    QVERIFY(!fixture.window().SendWithPrefix(QStringLiteral(" 03 00 28 00 01")));
    QCOMPARE(fixture.messages.size(), 1);
    QCOMPARE(fixture.messages[0].text, QStringLiteral("串口未打开!"));
    QCOMPARE(fixture.messages[0].caption, QStringLiteral("温度测试仪数据读"));
    QCOMPARE(fixture.messages[0].icon, QMessageBox::Information);
    QCOMPARE(fixture.monitorText(), before);
    QCOMPARE(fixture.serial.countCalls(QStringLiteral("sio_write")), 0);
}

void tst_MainWindow::failedSendIsNotLoggedAsSent_data()
{
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<bool>("lineLost");
    QTest::newRow("short write") << 3 << false;
    QTest::newRow("write error") << -9 << false;
    QTest::newRow("line lost") << kSioLineLost << true;
}

void tst_MainWindow::failedSendIsNotLoggedAsSent()
{
    QFETCH(int, writeResult);
    QFETCH(bool, lineLost);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // Set after the port is open so that opening itself is not affected by the injected result.
    fixture.serial.failures[QStringLiteral("sio_write")] = writeResult;

    QVERIFY(!fixture.window().SendWithPrefix(QStringLiteral(" 03 00 28 00 01")));
    // No line anywhere in the monitor may carry the success header; the failed frame is logged
    // under the failure header instead.
    QVERIFY(!fixture.monitorText().contains(QStringLiteral("发送: ")));
    QVERIFY(fixture.monitorText().endsWith(
        QStringLiteral("温度精确到一位小数点\n发送失败: \n01 03 00 28 00 01 04 02\n")));
    // Only a lost line closes the port; a short write or a write error leaves it open.
    QCOMPARE(fixture.window().oComm()->PortOpen(), !lineLost);
    // Pending events are processed before counting, so a notice queued through the event loop is
    // counted; only the lost line raises one.
    QCoreApplication::processEvents();
    QCOMPARE(fixture.messages.size(), lineLost ? 1 : 0);
}

// The adapter goes away after the reply has been polled: the window shows
// the closed state, says so once, and still shows the reply.
void tst_MainWindow::lostLineShowsClosedStateOnce()
{
    WindowFixture fixture;
    fixture.list("ComboPort")->setCurrentIndex(2);
    fixture.button("cmdOpenPort")->click();
    QVERIFY(fixture.window().oComm()->PortOpen());
    // Starts a read whose reply the double holds in pendingReads; sio_read is then made to report
    // the line lost.
    fixture.button("Command8")->click(); // 读取CH1
    fixture.serial.pendingReads.push_back(QByteArray::fromHex("01030200FBF9C7"));
    fixture.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
    frmMain &window = fixture.window();
    // Each pass advances the fake clock by the 50 ms poll interval before PollTick, so the poller
    // sees the time a real timer tick would.
    for (int i = 0; i < 2; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }

    // Losing the line restores every closed-port control state, the same as clicking close.
    QVERIFY(!window.oComm()->PortOpen());
    QVERIFY(fixture.button("cmdOpenPort")->isEnabled());
    QVERIFY(fixture.list("ComboPort")->isEnabled());
    QVERIFY(!fixture.button("cmdClosePort")->isEnabled());
    QVERIFY(fixture.button("Command1")->isEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(fixture.messages.size(), 1);
    QCOMPARE(fixture.messages[0].text, QStringLiteral("串口已断开: COM3"));
    QCOMPARE(fixture.messages[0].caption, QStringLiteral("温度测试仪数据读"));
    QCOMPARE(fixture.messages[0].icon, QMessageBox::Information);

    // Four more ticks after the loss must not raise a second notice.
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    // Timer1 is still running after the loss; calling its handler directly decodes the reply
    // already read: value 00 FB is 251 tenths, shown as 25.1.
    QVERIFY(window.Timer1()->isActive());
    window.Timer1_Timer();
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral("25.1"));
    QCoreApplication::processEvents();
    QCOMPARE(fixture.messages.size(), 1);
    // Once the line is gone, sending takes the closed-port path and shows the not-open message.
    QVERIFY(!fixture.window().SendWithPrefix(QStringLiteral(" 03 00 28 00 01")));
    QCOMPARE(fixture.messages.last().text, QStringLiteral("串口未打开!"));
}

void tst_MainWindow::badStationAddressSendsNothing_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("huge") << "99999999999";
}

void tst_MainWindow::badStationAddressSendsNothing()
{
    QFETCH(QString, address);
    WindowFixture fixture;
    fixture.list("ComboPort")->setCurrentIndex(0);
    fixture.button("cmdOpenPort")->click();
    const QString before = fixture.monitorText();
    fixture.box("Slaveaddr")->setText(address);
    QVERIFY(!fixture.window().SendWithPrefix(QStringLiteral(" 03 00 28 00 01")));
    // The one message names the address frame by its caption; nothing is written and the monitor
    // is unchanged.
    QCOMPARE(fixture.messages.size(), 1);
    QVERIFY(fixture.messages[0].text.contains(QStringLiteral("配置地址")));
    QCOMPARE(fixture.serial.countCalls(QStringLiteral("sio_write")), 0);
    QCOMPARE(fixture.monitorText(), before);
}

void tst_MainWindow::clearMonitor()
{
    WindowFixture fixture;
    // Clearing leaves a single space rather than empty text, so the next append follows that
    // space: " next\n".
    fixture.button("Command23")->click();
    QCOMPARE(fixture.monitorText(), QStringLiteral(" "));
    fixture.window().AppendMonitor(QStringLiteral("next"));
    QCOMPARE(fixture.monitorText(), QStringLiteral(" next\n"));
}

// Each append must add exactly one block; the cursor must end just before the document's final
// paragraph separator, which characterCount includes, hence the minus one.
void tst_MainWindow::monitorAppendStaysCheap()
{
    // Appending must not re-set the whole text: the document keeps its
    // blocks and only grows at the end.
    WindowFixture fixture;
    QTextDocument *document = fixture.window().txtMonitor()->document();
    const int blocksBefore = document->blockCount();
    for (int i = 0; i < 2000; ++i)
        fixture.window().AppendMonitor(QStringLiteral("line %1").arg(i));
    QCOMPARE(document->blockCount(), blocksBefore + 2000);
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("line 1999\n")));
    QCOMPARE(fixture.window().txtMonitor()->textCursor().position(),
             document->characterCount() - 1);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
