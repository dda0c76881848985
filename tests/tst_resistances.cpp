/*
 * Drives the main window through the fixture to check the thermistor resistance reads: the request
 * frame and pending code each button sends, how 16-bit and 32-bit replies fill the RES boxes, and
 * what the window shows for odd values and short replies. Each test builds its own fixture and
 * usually opens the first port before clicking. The "H_RES" check box picks the width, and the
 * width in force when the request goes out decides how its reply is decoded.
 */
#include "protocol/module1.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QtTest>

// The thermistor resistances, 16-bit and (with "高阻值") 32-bit.
class tst_Resistances : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void requests_data();
    void requests();
    void singleChannel_data();
    void singleChannel();
    void readAll_data();
    void readAll();
    void widthFollowsRequest();
    void closedPortStillEmpties();
    void captionsAndToolTip();

private:
    QTemporaryDir m_config;
};

namespace {

// Per-channel read buttons, indexed by channel minus one: Command70 reads CH1 and Command59 reads
// CH8.
const char *const kButtons[] = {"Command70", "Command69", "Command68", "Command67",
                                "Command63", "Command62", "Command61", "Command59"};

// Index is zero-based, so channel 3 is box RES2.
QString Box(WindowFixture &fixture, int index)
{
    return fixture.box(QStringLiteral("RES%1").arg(index).toLatin1())->text();
}

} // namespace

void tst_Resistances::initTestCase()
{
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_Resistances::requests_data()
{
    QTest::addColumn<int>("channel"); // 0: read all
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    // For CH3 the narrow frame reads one register at 0x0052 with code 52. The wide frame reads two
    // registers at 0x0324 (0x20 + 2 * 2) with code 62.
    for (int ch = 1; ch <= 8; ++ch) {
        QTest::addRow("CH%d", ch) << ch << false
                                  << WithCrc(QByteArray::fromHex("010300") +
                                             QByteArray(1, static_cast<char>(0x50 + ch - 1)) +
                                             QByteArray::fromHex("0001"))
                                  << 50 + ch - 1;
        QTest::addRow("CH%d wide", ch)
            << ch << true
            << WithCrc(QByteArray::fromHex("010303") +
                       QByteArray(1, static_cast<char>(0x20 + 2 * (ch - 1))) +
                       QByteArray::fromHex("0002"))
            << 60 + ch - 1;
    }
    // Hand-written frames that must match the rows the loop builds.
    QTest::newRow("CH1 example") << 1 << false << Frame("010300500001") << 50;
    QTest::newRow("CH3 wide example") << 3 << true << Frame("010303240002") << 62;
    QTest::newRow("all") << 0 << false << Frame("010300500008") << 58;
    QTest::newRow("all wide") << 0 << true << Frame("010303200010") << 68;
}

void tst_Resistances::requests()
{
    QFETCH(int, channel);
    QFETCH(bool, wide);
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // Every box starts at "1", so any box the click clears is easy to spot.
    for (int i = 0; i < 8; ++i)
        fixture.box(QStringLiteral("RES%1").arg(i).toLatin1())->setText(QStringLiteral("1"));
    fixture.find<QCheckBox>("H_RES")->setChecked(wide);
    fixture.button(channel == 0 ? "Command66" : kButtons[channel - 1])->click();
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, code);
    // A read-all request empties all eight boxes. A single-channel request empties only its own
    // box.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(Box(fixture, i),
                 channel == 0 || i == channel - 1 ? QString() : QStringLiteral("1"));
}

void tst_Resistances::singleChannel_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    // This row writes the whole reply frame out by hand instead of using Reply: byte count 02 and
    // data 2710.
    QTest::newRow("10000") << 1 << false << QByteArray::fromHex("0103022710A278") << "10000";
    QTest::newRow("FFFF") << 2 << false << Reply("FFFF") << "65535";
    // Here F800 is an ordinary 16-bit value, 63488, and is not treated as an error code.
    QTest::newRow("F800 no marker") << 8 << false << Reply("F800") << "63488";
    QTest::newRow("100000 wide") << 3 << true << QByteArray::fromHex("010304000186A0C9EB")
                                 << "100000";
    QTest::newRow("7FFFFFFF wide") << 4 << true << Reply("7FFFFFFF") << "2147483647";
    // A 32-bit value with the top bit set leaves the box as the request left it, which is empty.
    QTest::newRow("80000000 wide stays empty") << 5 << true << Reply("80000000") << "";
    // Too few data bytes for the width also leave the box empty.
    QTest::newRow("short for 16-bit") << 6 << false << Reply("") << "";
    QTest::newRow("short for 32-bit") << 7 << true << Reply("0001") << "";
}

void tst_Resistances::singleChannel()
{
    QFETCH(int, channel);
    QFETCH(bool, wide);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.find<QCheckBox>("H_RES")->setChecked(wide);
    fixture.button(kButtons[channel - 1])->click();
    DeliverReply(fixture, reply);
    QCOMPARE(Box(fixture, channel - 1), shown);
    QVERIFY(fixture.monitorText().endsWith(Module1::BytesToHexText(reply) + QLatin1Char('\n')));
}

void tst_Resistances::readAll_data()
{
    QTest::addColumn<bool>("wide");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("16-bit") << false << Reply("0001000200030004000500062710FFFF")
                            << QStringList{"1", "2", "3", "4", "5", "6", "10000", "65535"};
    // Both 80000000 and FFFFFFFF have the top bit set, so their boxes stay empty. The 00010000
    // entry shows the high word counts, giving 65536.
    QTest::newRow("32-bit") << true
                            << Reply("00000001"
                                     "00000002"
                                     "000186A0"
                                     "80000000"
                                     "7FFFFFFF"
                                     "00010000"
                                     "00000000"
                                     "FFFFFFFF")
                            << QStringList{"1", "2", "100000", "", "2147483647", "65536", "0", ""};
    // Channels past the end of the data stay empty because the request cleared them.
    QTest::newRow("16-bit cut short")
        << false << Reply("000100020003") << QStringList{"1", "2", "3", "", "", "", "", ""};
    QTest::newRow("32-bit cut short") << true << Reply("000000010000000200000003")
                                      << QStringList{"1", "2", "3", "", "", "", "", ""};
}

void tst_Resistances::readAll()
{
    QFETCH(bool, wide);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.find<QCheckBox>("H_RES")->setChecked(wide);
    fixture.button("Command66")->click();
    DeliverReply(fixture, reply);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(Box(fixture, i), shown[i]);
}

void tst_Resistances::widthFollowsRequest()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    auto *hRes = fixture.find<QCheckBox>("H_RES");
    // The box is ticked after the narrow request has gone out. The reply is still read as one
    // 16-bit value: 2710 gives 10000.
    fixture.button("Command70")->click();
    hRes->setChecked(true);
    DeliverReply(fixture, Reply("2710"));
    QCOMPARE(Box(fixture, 0), QStringLiteral("10000"));

    // Read-all goes out while the box is ticked and is unticked before the reply. The reply is
    // decoded 32 bits at a time: 000186A0 gives 100000 and 00000001 gives 1.
    fixture.button("Command66")->click();
    hRes->setChecked(false);
    DeliverReply(fixture, Reply("000186A0"
                                "00000001"));
    QCOMPARE(Box(fixture, 0), QStringLiteral("100000"));
    QCOMPARE(Box(fixture, 1), QStringLiteral("1"));
}

void tst_Resistances::closedPortStillEmpties()
{
    WindowFixture fixture;
    fixture.box("RES2")->setText(QStringLiteral("5"));
    // With no port open, the click still empties RES2 and sets pending code 52 (CH3). It also
    // raises exactly one message box saying the port is not open.
    fixture.button("Command68")->click();
    QCOMPARE(Box(fixture, 2), QString());
    QCOMPARE(fixture.window().PendingCmd, 52);
    QCOMPARE(fixture.messages.size(), 1);
    QCOMPARE(fixture.messages[0].text, QStringLiteral("串口未打开!"));
}

void tst_Resistances::captionsAndToolTip()
{
    WindowFixture fixture;
    QCOMPARE(fixture.button("Command70")->text(), QStringLiteral("读取CH1"));
    QCOMPARE(fixture.button("Command59")->text(), QStringLiteral("读取CH8"));
    QCOMPARE(fixture.button("Command66")->text(), QStringLiteral("读取所有"));
    auto *hRes = fixture.find<QCheckBox>("H_RES");
    QCOMPARE(hRes->text(), QStringLiteral("高阻值"));
    QCOMPARE(hRes->toolTip(), QStringLiteral("65K以上"));
    // The 16-bit width is the default, and the boxes start empty.
    QVERIFY(!hRes->isChecked());
    QCOMPARE(Box(fixture, 0), QString());
}

QTEST_MAIN(tst_Resistances)
#include "tst_resistances.moc"
