/*
 * Tests the module-side read and set buttons for station address, serial line settings, module
 * temperature and random number. Each button click builds one request from the station address and
 * a register, writes it through the serial double and sets PendingCmd. DeliverReply then feeds a
 * reply back, and the tests check how it lands in a text box or a list and that the monitor ends
 * with the received bytes. Rows built with Frame spell out whole frames, which lets the exception,
 * write-echo and station-0 cases differ from a normal read reply.
 */
#include "app/startup.h"
#include "protocol/module1.h"
#include "windowfixture.h"

#include <QGroupBox>
#include <QtTest>

// Station address, line settings, module temperature and random number.
class tst_ModuleSettings : public QObject {
    Q_OBJECT

private slots:
    // Runs once, routing every fixture's settings into m_config.
    void initTestCase();

    void requests_data();
    void requests();
    void selectionTest_data();
    void selectionTest();
    void stationAddressNotNumber_data();
    void stationAddressNotNumber();
    void boxDecoding_data();
    void boxDecoding();
    void listDecoding_data();
    void listDecoding();
    void baudGuard();
    void initialState();

private:
    QTemporaryDir m_config;
};

namespace {

} // namespace

void tst_ModuleSettings::initTestCase()
{
    WindowFixture::UsePrivateSettings(m_config);
}

// Each row gives the button, the station text, an optional list and index to select first, the
// address box text, the exact request, and the PendingCmd code the click must leave.
void tst_ModuleSettings::requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("list"); // a list to select an entry in first
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("address"); // text of fhGPRSaddr
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    QTest::newRow("read address") << "Command20"
                                  << "1"
                                  << "" << -1 << "1" << Frame("0103001E0001") << 9;
    QTest::newRow("read address station 0") << "Command20"
                                            << "0"
                                            << "" << -1 << "1" << Frame("0003001E0001") << 9;
    // Function 06 writes one register; the typed value 300 goes out as 01 2C.
    QTest::newRow("set address 300") << "Command21"
                                     << "1"
                                     << "" << -1 << "300" << Frame("0106001E012C") << 0;
    QTest::newRow("set address 7") << "Command21"
                                   << "1"
                                   << "" << -1 << "7" << Frame("0106001E0007") << 0;
    QTest::newRow("set address -1") << "Command21"
                                    << "1"
                                    << "" << -1 << "-1" << Frame("0106001E00FF") << 0;
    QTest::newRow("read baud") << "Command7"
                               << "1"
                               << "" << -1 << "1" << Frame("0103001F0001") << 10;
    // Setting baud sends the selected list index, not the rate: index 0 sends 0000, index 6
    // (19200) sends 0006, index 11 sends 000B.
    QTest::newRow("set baud 不支持") << "Command6"
                                     << "1"
                                     << "bt" << 0 << "1" << Frame("0106001F0000") << 0;
    QTest::newRow("set baud 19200") << "Command6"
                                    << "1"
                                    << "bt" << 6 << "1" << Frame("0106001F0006") << 0;
    QTest::newRow("set baud 115200") << "Command6"
                                     << "1"
                                     << "bt" << 11 << "1" << Frame("0106001F000B") << 0;
    QTest::newRow("read module temp") << "Command25"
                                      << "1"
                                      << "" << -1 << "1" << Frame("010300200001") << 8;
    QTest::newRow("read random") << "Command58"
                                 << "1"
                                 << "" << -1 << "1" << Frame("010300210001") << 7;
    QTest::newRow("read stop") << "Command65"
                               << "1"
                               << "usart_stop" << 1 << "1" << Frame("010300220001") << 40;
    QTest::newRow("set stop 2.0") << "Command64"
                                  << "1"
                                  << "usart_stop" << 2 << "1" << Frame("010600220002") << 0;
    QTest::newRow("read parity") << "Command57"
                                 << "1"
                                 << "usart_PS" << 1 << "1" << Frame("010300230001") << 41;
    QTest::newRow("set parity EVEN") << "Command60"
                                     << "1"
                                     << "usart_PS" << 2 << "1" << Frame("010600230002") << 0;
    // Station "2" only changes the first byte; register and value encoding are the same as for
    // station 1.
    QTest::newRow("set parity NONE") << "Command60"
                                     << "2"
                                     << "usart_PS" << 0 << "1" << Frame("020600230000") << 0;
}

void tst_ModuleSettings::requests()
{
    QFETCH(QString, button);
    QFETCH(QString, station);
    QFETCH(QString, list);
    QFETCH(int, position);
    QFETCH(QString, address);
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    WindowFixture fixture;
    OpenFirstPort(fixture, station);
    // The sentinel 99 shows the click overwrites PendingCmd: reads store their own code and sets
    // store 0.
    fixture.window().SetPendingCmd(99);
    if (!list.isEmpty())
        fixture.list(list.toLatin1())->setCurrentIndex(position);
    fixture.box("fhGPRSaddr")->setText(address);
    fixture.button(button.toLatin1())->click();
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, code);
    QVERIFY(fixture.messages.isEmpty());
    // Reading the address blanks its box to a single space until the reply fills it; the
    // stationAddressNotNumber row with " " covers a set clicked in that state.
    if (button == QLatin1String("Command20"))
        QCOMPARE(fixture.box("fhGPRSaddr")->text(), QStringLiteral(" "));
    // Reading stop bits or parity clears the list until the reply comes.
    if (button == QLatin1String("Command65") || button == QLatin1String("Command57"))
        QCOMPARE(fixture.list(list.toLatin1())->currentIndex(), -1);
}

void tst_ModuleSettings::selectionTest_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("baud") << "Command6";
    QTest::newRow("stop bits") << "Command64";
    QTest::newRow("parity") << "Command60";
}

void tst_ModuleSettings::selectionTest()
{
    QFETCH(QString, button);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // PendingCmd 9 must survive the refused click, showing the check runs before anything is
    // recorded.
    fixture.window().SetPendingCmd(9);
    const QString monitor = fixture.monitorText();
    fixture.button(button.toLatin1())->click();
    QVERIFY(fixture.serial.written.isEmpty());
    QCOMPARE(fixture.monitorText(), monitor);
    QCOMPARE(fixture.window().PendingCmd, 9);
    QCOMPARE(fixture.messages.size(), 1);
    // The prompt has a trailing CR LF, uses no icon, and takes the application title as caption.
    QCOMPARE(fixture.messages[0].text, QStringLiteral("请先选择\r\n"));
    QCOMPARE(fixture.messages[0].caption, QString::fromUtf8(Module1::kAppTitle));
    QCOMPARE(fixture.messages[0].icon, QMessageBox::NoIcon);
}

void tst_ModuleSettings::stationAddressNotNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    QTest::newRow("blank") << "";
    QTest::newRow("left by a read") << " ";
}

void tst_ModuleSettings::stationAddressNotNumber()
{
    QFETCH(QString, text);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.window().SetPendingCmd(9);
    fixture.box("fhGPRSaddr")->setText(text);
    fixture.button("Command21")->click();
    QVERIFY(fixture.serial.written.isEmpty());
    // Unlike a missing list selection, a bad address resets PendingCmd from 9 to 0.
    QCOMPARE(fixture.window().PendingCmd, 0);
    QCOMPARE(fixture.messages.size(), 1);
    QVERIFY(fixture.messages[0].text.contains(QStringLiteral("站地址")));
    QCOMPARE(fixture.messages[0].caption, QString::fromUtf8(Module1::kAppTitle));
}

void tst_ModuleSettings::boxDecoding_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("address 5") << "Command20"
                               << "fhGPRSaddr" << Reply("0005") << "5";
    QTest::newRow("address FFFF") << "Command20"
                                  << "fhGPRSaddr" << Reply("FFFF") << "65535";
    QTest::newRow("address short") << "Command20"
                                   << "fhGPRSaddr" << Reply("00") << " ";
    QTest::newRow("random FFFF") << "Command58"
                                 << "random_ID" << Reply("FFFF") << "65535";
    QTest::newRow("random 1234") << "Command58"
                                 << "random_ID" << Reply("04D2") << "1234";
    QTest::newRow("temp -20") << "Command25"
                              << "NtcTemp" << Reply("FF38") << "-20";
    QTest::newRow("temp 25") << "Command25"
                             << "NtcTemp" << Reply("00FA") << "25";
    QTest::newRow("temp 25.3") << "Command25"
                               << "NtcTemp" << Reply("00FD") << "25.3";
    QTest::newRow("temp -0.5") << "Command25"
                               << "NtcTemp" << Reply("FFFB") << "-0.5";
    QTest::newRow("temp error") << "Command25"
                                << "NtcTemp" << Reply("F800") << "错误";
    // A reply too short for a value leaves the temperature box at its initial "1" and the address
    // box at the space the read left.
    QTest::newRow("temp short keeps text") << "Command25"
                                           << "NtcTemp" << Reply("") << "1";
    // An exception reply (function 83) and an echoed write (function 06) are not decoded, while a
    // read reply from station 0 is.
    QTest::newRow("exception reply") << "Command20"
                                     << "fhGPRSaddr" << Frame("0183020005") << " ";
    QTest::newRow("station write echo") << "Command20"
                                        << "fhGPRSaddr" << Frame("0106001E0005") << " ";
    QTest::newRow("read reply from station 0") << "Command20"
                                               << "fhGPRSaddr" << Frame("0003020005") << "5";
}

void tst_ModuleSettings::boxDecoding()
{
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button(button.toLatin1())->click();
    DeliverReply(fixture, reply);
    QCOMPARE(fixture.box(box.toLatin1())->text(), shown);
    // Every reply, decoded or not, is logged under the receive header as hex followed by a
    // newline.
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("接收: \n") +
                                           Module1::BytesToHexText(reply) + QLatin1Char('\n')));
}

void tst_ModuleSettings::listDecoding_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("before");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("baud 9600") << "Command7"
                               << "bt" << 2 << Reply("0005") << "9600";
    QTest::newRow("baud high byte ignored") << "Command7"
                                            << "bt" << 2 << Reply("010B") << "115200";
    QTest::newRow("baud 43000 guarded") << "Command7"
                                        << "bt" << 2 << Reply("0008") << "9600";
    // Index 12 is past the end, so baud keeps its earlier index 2 (1200); a short reply also keeps
    // it (index 3, 2400), since a baud read does not clear the list.
    QTest::newRow("baud past end keeps") << "Command7"
                                         << "bt" << 2 << Reply("000C") << "1200";
    QTest::newRow("baud short keeps") << "Command7"
                                      << "bt" << 3 << Reply("00") << "2400";
    QTest::newRow("parity EVEN") << "Command57"
                                 << "usart_PS" << 0 << Reply("0002") << "EVEN";
    // Parity and stop reads clear their list first, so a past-end value or short reply leaves no
    // selection and empty text; FF02 still selects stop "2.0".
    QTest::newRow("parity past end empty") << "Command57"
                                           << "usart_PS" << 1 << Reply("0003") << "";
    QTest::newRow("stop 1.5") << "Command65"
                              << "usart_stop" << 0 << Reply("0001") << "1.5";
    QTest::newRow("stop 2.0") << "Command65"
                              << "usart_stop" << 0 << Reply("FF02") << "2.0";
    QTest::newRow("stop short empty") << "Command65"
                                      << "usart_stop" << 2 << Reply("") << "";
}

void tst_ModuleSettings::listDecoding()
{
    QFETCH(QString, button);
    QFETCH(QString, list);
    QFETCH(int, before);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.list(list.toLatin1())->setCurrentIndex(before);
    fixture.button(button.toLatin1())->click();
    DeliverReply(fixture, reply);
    QCOMPARE(fixture.list(list.toLatin1())->currentText(), shown);
    // Only the hex tail is checked here, since a decoded value is already covered by the list
    // text.
    QVERIFY(fixture.monitorText().endsWith(Module1::BytesToHexText(reply) + QLatin1Char('\n')));
}

void tst_ModuleSettings::baudGuard()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // The PC can select 43000 neither by text nor by index 8; both land on index 5 (9600), while
    // 56000 at index 9 is allowed and is sent as 0009.
    QComboBox *bt = fixture.list("bt");
    bt->setCurrentText(QStringLiteral("43000"));
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    bt->setCurrentIndex(8);
    QCOMPARE(bt->currentIndex(), 5);
    bt->setCurrentIndex(9);
    QCOMPARE(bt->currentText(), QStringLiteral("56000"));
    fixture.button("Command6")->click();
    QCOMPARE(fixture.serial.written, Frame("0106001F0009"));
}

void tst_ModuleSettings::initialState()
{
    // A fresh window shows "1" in the address and temperature boxes, leaves random_ID empty, and
    // has all three module lists unselected.
    WindowFixture fixture;
    QCOMPARE(fixture.box("fhGPRSaddr")->text(), QStringLiteral("1"));
    QCOMPARE(fixture.box("NtcTemp")->text(), QStringLiteral("1"));
    QCOMPARE(fixture.box("random_ID")->text(), QString());
    QCOMPARE(fixture.box("random_ID")->toolTip(), QStringLiteral("硬件随机编号"));

    const QStringList baud = {"不支持", "600",   "1200",  "2400",  "4800",  "9600",
                              "19200",  "38400", "43000", "56000", "57600", "115200"};
    // One expected list: object name, enclosing frame name, items in order, and tooltip.
    struct ListCheck {
        const char *name;
        const char *frame;
        QStringList items;
        QString toolTip;
    };
    const ListCheck lists[] = {
        {"bt", "Frame7", baud, QStringLiteral("不支持43000")},
        {"usart_stop",
         "Frame24",
         {"1.0", "1.5", "2.0"},
         QStringLiteral("PC端不支持1.5，可使用2.0停止位测试")},
        {"usart_PS",
         "Frame23",
         {"NONE", "ODD", "EVEN"},
         QStringLiteral("可设置为物理量或AD值显示")},
    };
    for (const ListCheck &check : lists) {
        QComboBox *list = fixture.list(check.name);
        QVERIFY(list);
        // The parent's object name pins which group box holds the list.
        QCOMPARE(list->parentWidget()->objectName(), QString::fromLatin1(check.frame));
        // Lists start unselected, which is why selectionTest can click the set buttons without
        // choosing anything.
        QCOMPARE(list->currentIndex(), -1);
        QVERIFY(!list->isEditable());
        QCOMPARE(list->toolTip(), check.toolTip);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, check.items);
    }
    // Set and read buttons are told apart only by their captions, so both groups are checked by
    // caption.
    const char *const setButtons[] = {"Command21", "Command6", "Command64", "Command60"};
    for (const char *name : setButtons)
        QCOMPARE(fixture.button(name)->text(), QStringLiteral("设置"));
    const char *const readButtons[] = {"Command20", "Command7",  "Command25",
                                       "Command65", "Command57", "Command58"};
    for (const char *name : readButtons)
        QCOMPARE(fixture.button(name)->text(), QStringLiteral("读取"));
    // Each value box must sit inside its own group box.
    QCOMPARE(fixture.box("NtcTemp")->parentWidget()->objectName(), QStringLiteral("Frame6"));
    QCOMPARE(fixture.box("random_ID")->parentWidget()->objectName(), QStringLiteral("Frame11"));
    QCOMPARE(fixture.box("fhGPRSaddr")->parentWidget()->objectName(), QStringLiteral("Frame5"));
}

QTEST_MAIN(tst_ModuleSettings)
#include "tst_modulesettings.moc"
