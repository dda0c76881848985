/*
 * Tests the window's two groups of eight per-channel boxes, the B values and the offsets: the
 * requests their buttons send, how typed text becomes register words, how replies are shown, and
 * what Reset does. The Group table holds everything that differs between the two groups, such as
 * widget names, registers, PendingCmd codes and the blank and reset texts. Each test picks a group
 * by name, builds a fresh WindowFixture, usually opens a port, clicks buttons and compares the
 * bytes written to the fixture's serial, PendingCmd, the box texts, the monitor text and the
 * messages shown. Replies are delivered with DeliverReply only after a read click has set
 * PendingCmd, and initTestCase runs before any fixture is built.
 */
#include "app/startup.h"
#include "protocol/module1.h"
#include "windowfixture.h"

#include <QtTest>

// The per-channel settings of the module, the sensor B values and the
// offsets: request texts, value conversion, decoding and the resets.
class tst_ChannelSettings : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests, before any WindowFixture is built, handing it m_config for its
    // settings.
    void initTestCase();

    void readRequests_data();
    void readRequests();
    void setRequests_data();
    void setRequests();
    void setAll_data();
    void setAll();
    void refusedValue_data();
    void refusedValue();
    void setAllRefusedWhenAnyBoxFails_data();
    void setAllRefusedWhenAnyBoxFails();
    void decoding_data();
    void decoding();
    void readAll_data();
    void readAll();
    void notReadReplyLeavesBlank_data();
    void notReadReplyLeavesBlank();
    void reset_data();
    void reset();
    void closedPortStillBlanks();
    void captionsAndToolTips();

private:
    // Lives as long as the test object, so every fixture of the run uses the same folder.
    QTemporaryDir m_config;
};

namespace {

// What differs between the two groups, for the tests.
struct Group {
    // Row name prefix and the key GroupNamed looks up: "B" or "offset".
    const char *name;
    // Object names of the eight boxes, CH1 at index 0; the set and read button arrays use the same
    // indices.
    std::array<const char *, 8> boxes;
    std::array<const char *, 8> setButtons;
    std::array<const char *, 8> readButtons;
    // Object names of the buttons acting on all eight boxes at once.
    const char *setAll;
    const char *readAll;
    const char *reset;
    int firstRegister;
    // Register of CH1; CHn uses firstRegister + n - 1, so B CH8 is 0x0258 + 7 = 0x025F.
    int firstCode;
    // PendingCmd after a single read of CH1; CHn gives firstCode + n - 1, so offset CH3 gives 33.
    int allCode;
    // PendingCmd after read all.
    QString blank;
    // Text a box holds while its read is awaited and after a reply that fills nothing: empty for B
    // values, one space for offsets.
    QString resetText;
};

const Group kBValues = {
    "B",
    {"Array_type_CH1", "Array_type_CH2", "Array_type_CH3", "Array_type_CH4", "Array_type_CH5",
     "Array_type_CH6", "Array_type_CH7", "Array_type_CH8"},
    {"Command26", "Command41", "Command43", "Command45", "Command47", "Command49", "Command51",
     "Command53"},
    {"Command27", "Command40", "Command42", "Command44", "Command46", "Command48", "Command50",
     "Command52"},
    "Command55",
    "Command54",
    "Command56",
    0x0258,
    20,
    28,
    QString(),
    QStringLiteral("3950"),
};

const Group kOffsets = {
    "offset",
    {"just1", "just2", "just3", "just4", "just5", "just6", "just7", "just8"},
    {"Command3", "Command13", "Command15", "Command17", "Command38", "Command37", "Command35",
     "Command33"},
    {"Command2", "Command14", "Command16", "Command18", "Command39", "Command36", "Command34",
     "Command32"},
    "Command19",
    "Command22",
    "Command24",
    0x01F4,
    31,
    39,
    QStringLiteral(" "),
    QStringLiteral("0"),
};

// Any name but "B" selects the offsets.
const Group *GroupNamed(const QString &name)
{
    return name == QLatin1String("B") ? &kBValues : &kOffsets;
}

// Two bytes, high byte first: 0x0258 gives 02 58, and -5 gives FF FB since only the low 16 bits
// are kept.
QByteArray Word(int value)
{
    return QByteArray(1, static_cast<char>((value >> 8) & 0xFF)) +
           QByteArray(1, static_cast<char>(value & 0xFF));
}

QString BoxText(WindowFixture &fixture, const Group &group, int index)
{
    return fixture.box(group.boxes[index])->text();
}

} // namespace

void tst_ChannelSettings::initTestCase()
{
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_ChannelSettings::readRequests_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel"); // 0: read all
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("frame");
    for (const Group *group : {&kBValues, &kOffsets}) {
        for (int ch = 1; ch <= 8; ++ch) {
            // Station 1, function 0x03, the channel's register and a count of one; B CH2, for
            // example, reads register 0x0259.
            QByteArray request =
                QByteArray::fromHex("0103") + Word(group->firstRegister + ch - 1) + Word(1);
            QTest::addRow("%s CH%d", group->name, ch)
                << group->name << ch << "1" << WithCrc(request);
        }
    }
    // Read all always goes to station 00.
    QTest::addRow("B all") << "B" << 0 << "5" << Frame("000302580008");
    QTest::addRow("offset all") << "offset" << 0 << "5" << Frame("000301F40008");
}

void tst_ChannelSettings::readRequests()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(QString, station);
    QFETCH(QByteArray, frame);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture, station);
    // A channel of 0 clicks read all, otherwise that channel's read button.
    fixture.button(channel == 0 ? g.readAll : g.readButtons[channel - 1])->click();
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, channel == 0 ? g.allCode : g.firstCode + channel - 1);
    for (int i = 0; i < 8; ++i) {
        // Read all blanks every box and a single read only its own; the rest keep the initial 0.
        const bool blanked = channel == 0 || i == channel - 1;
        QCOMPARE(BoxText(fixture, g, i), blanked ? g.blank : QStringLiteral("0"));
    }
}

void tst_ChannelSettings::setRequests_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("frame");
    for (const Group *group : {&kBValues, &kOffsets}) {
        for (int ch = 1; ch <= 8; ++ch) {
            // Each channel gets a value of its own: 0x0100 * ch + ch.
            const int word = 0x0101 * ch;
            // B boxes take the word as an integer and offset boxes in hundredths: CH1's 0x0101 =
            // 257 is typed as 2.57, CH8's 0x0808 = 2056 as 20.56.
            const QString text =
                group == &kBValues ? QString::number(word) : QString::number(word / 100.0, 'f', 2);
            QTest::addRow("%s CH%d", group->name, ch)
                << group->name << ch << text
                << WithCrc(QByteArray::fromHex("0106") + Word(group->firstRegister + ch - 1) +
                           Word(word));
        }
    }
    // 3950 is 0x0F6E; -5 goes out as its 16-bit two's complement FFFB.
    QTest::addRow("B 3950") << "B" << 1 << "3950" << Frame("010602580F6E");
    QTest::addRow("B -5") << "B" << 2 << "-5" << Frame("01060259FFFB");
    // Halves round to the even integer: 12.5 goes out as 12 (000C) and 13.5 as 14 (000E).
    QTest::addRow("B 12.5") << "B" << 3 << "12.5" << Frame("0106025A000C");
    QTest::addRow("B 13.5") << "B" << 3 << "13.5" << Frame("0106025A000E");
    // 32767 and -32768 are the ends of the signed 16-bit range that a B box accepts.
    QTest::addRow("B 32767") << "B" << 4 << "32767" << Frame("0106025B7FFF");
    QTest::addRow("B -32768") << "B" << 4 << "-32768" << Frame("0106025B8000");
    // Offsets are sent in hundredths: 1.5 is 150 = 0x0096, and -10 on CH8 is -1000 = FC18 written
    // to 0x01F4 + 7 = 0x01FB.
    QTest::addRow("offset 1.5") << "offset" << 1 << "1.5" << Frame("010601F40096");
    QTest::addRow("offset -10") << "offset" << 8 << "-10" << Frame("010601FBFC18");
    // 0.125 is 12.5 hundredths and goes out as 12; 1.15, not exact as a double, must still give
    // 115 = 0x0073.
    QTest::addRow("offset 0.125") << "offset" << 5 << "0.125" << Frame("010601F8000C");
    QTest::addRow("offset 327.67") << "offset" << 5 << "327.67" << Frame("010601F87FFF");
    QTest::addRow("offset 20") << "offset" << 5 << "20" << Frame("010601F807D0");
    QTest::addRow("offset 1.15") << "offset" << 2 << "1.15" << Frame("010601F50073");
}

void tst_ChannelSettings::setRequests()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(QString, text);
    QFETCH(QByteArray, frame);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // A stale pending command is set first to show that a set click clears it to 0.
    fixture.window().SetPendingCmd(g.firstCode);
    fixture.box(g.boxes[channel - 1])->setText(text);
    fixture.button(g.setButtons[channel - 1])->click();
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, 0);
    // The box keeps the typed text; a set does not rewrite it.
    QCOMPARE(fixture.box(g.boxes[channel - 1])->text(), text);
    QVERIFY(fixture.messages.isEmpty());
}

void tst_ChannelSettings::setAll_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("frame");
    // Station 05, function 0x10, register 0x0258, count 0008, byte count 0x10 = 16, then the eight
    // words.
    QTest::newRow("B 3950") << "B" << QStringList(8, QStringLiteral("3950"))
                            << Frame("051002580008100F6E0F6E0F6E0F6E0F6E0F6E0F6E0F6E");
    QTest::newRow("B in order") << "B" << QStringList{"1", "2", "3", "4", "5", "6", "7", "-1"}
                                << Frame("05100258000810"
                                         "0001000200030004000500060007FFFF");
    QTest::newRow("offset 0") << "offset" << QStringList(8, QStringLiteral("0"))
                              << Frame("051001F400081000000000000000000000000000000000");
    // -1.5 becomes FF6A (-150) and 10 becomes 03E8 (1000).
    QTest::newRow("offset in order")
        << "offset" << QStringList{"0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "-1.5", "10"}
        << Frame("051001F4000810"
                 "000100020003000400050006FF6A03E8");
}

void tst_ChannelSettings::setAll()
{
    QFETCH(QString, group);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, frame);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture, QStringLiteral("5"));
    for (int i = 0; i < 8; ++i)
        fixture.box(g.boxes[i])->setText(texts[i]);
    fixture.button(g.setAll)->click();
    // 1 station + 1 function + 2 register + 2 count + 1 byte count + 16 data bytes + 2 CRC bytes =
    // 25.
    QCOMPARE(fixture.serial.written.size(), 25);
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, 0);
}

void tst_ChannelSettings::refusedValue_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    // 32768 and -32769 each lie one past the signed 16-bit range.
    QTest::newRow("B 32768") << "B" << 1 << "32768";
    QTest::newRow("B -32769") << "B" << 2 << "-32769";
    QTest::newRow("B blank") << "B" << 5 << "";
    QTest::newRow("B letters") << "B" << 8 << "abc";
    // 327.68 would be 32768 hundredths, one past the range.
    QTest::newRow("offset 327.68") << "offset" << 1 << "327.68";
    // The single space an awaited offset read leaves is refused like any other non-number.
    QTest::newRow("offset read blank") << "offset" << 2 << " ";
    QTest::newRow("offset letters") << "offset" << 7 << "1.5度";
}

void tst_ChannelSettings::refusedValue()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(QString, text);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // PendingCmd is set beforehand; the refusal still clears it.
    fixture.window().SetPendingCmd(g.firstCode);
    const QString monitor = fixture.monitorText();
    fixture.box(g.boxes[channel - 1])->setText(text);
    fixture.button(g.setButtons[channel - 1])->click();
    // A refused value reaches neither the port nor the monitor.
    QVERIFY(fixture.serial.written.isEmpty());
    QCOMPARE(fixture.monitorText(), monitor);
    QCOMPARE(fixture.window().PendingCmd, 0);
    QCOMPARE(fixture.messages.size(), 1);
    // The message names the channel first, as "CH2 " for the row B -32769.
    QVERIFY(fixture.messages[0].text.startsWith(QStringLiteral("CH%1 ").arg(channel)));
    QCOMPARE(fixture.messages[0].caption, QString::fromUtf8(Module1::kAppTitle));
    // The refused text stays in the box.
    QCOMPARE(fixture.box(g.boxes[channel - 1])->text(), text);
}

void tst_ChannelSettings::setAllRefusedWhenAnyBoxFails_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("text");
    QTest::newRow("B CH5 blank") << "B" << 5 << "";
    QTest::newRow("B CH1 too big") << "B" << 1 << "40000";
    QTest::newRow("offset CH8 letters") << "offset" << 8 << "x";
    QTest::newRow("offset CH3 too big") << "offset" << 3 << "400";
}

void tst_ChannelSettings::setAllRefusedWhenAnyBoxFails()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(QString, text);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // Only one box is made bad; the others keep their initial 0, which is valid.
    fixture.box(g.boxes[channel - 1])->setText(text);
    fixture.button(g.setAll)->click();
    // One bad box stops the whole write: no bytes go out, and exactly one message, naming that
    // channel, is shown.
    QVERIFY(fixture.serial.written.isEmpty());
    QCOMPARE(fixture.window().PendingCmd, 0);
    QCOMPARE(fixture.messages.size(), 1);
    QVERIFY(fixture.messages[0].text.startsWith(QStringLiteral("CH%1 ").arg(channel)));
}

// raw is the 16-bit word the reply carries; B values are shown unsigned (0xFFFB as 65531), offsets
// signed in hundredths with trailing zeros dropped (0xFF6A is -150, shown as -1.5; 0x03E8 is 1000,
// shown as 10).
void tst_ChannelSettings::decoding_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("B 3950") << "B" << 1 << 0x0F6E << "3950";
    QTest::newRow("B FFFB unsigned") << "B" << 2 << 0xFFFB << "65531";
    QTest::newRow("B 0") << "B" << 8 << 0 << "0";
    QTest::newRow("offset 1.5") << "offset" << 1 << 0x0096 << "1.5";
    QTest::newRow("offset -1.5") << "offset" << 2 << 0xFF6A << "-1.5";
    QTest::newRow("offset 0.05") << "offset" << 3 << 0x0005 << "0.05";
    QTest::newRow("offset 10") << "offset" << 4 << 0x03E8 << "10";
    QTest::newRow("offset -10") << "offset" << 5 << 0xFC18 << "-10";
    QTest::newRow("offset 0") << "offset" << 6 << 0 << "0";
    QTest::newRow("offset -327.68") << "offset" << 7 << 0x8000 << "-327.68";
    QTest::newRow("offset 327.67") << "offset" << 8 << 0x7FFF << "327.67";
}

void tst_ChannelSettings::decoding()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(int, raw);
    QFETCH(QString, shown);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // The read click sets PendingCmd for this channel before the reply comes in.
    fixture.button(g.readButtons[channel - 1])->click();
    const QByteArray reply = ReadReply({raw});
    DeliverReply(fixture, reply);
    QCOMPARE(BoxText(fixture, g, channel - 1), shown);
    // The monitor ends with the receive label line and then the reply in hex, each followed by a
    // newline.
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("接收: \n") +
                                           Module1::BytesToHexText(reply) + QLatin1Char('\n')));

    // A reply too short for the value leaves the box blank.
    fixture.button(g.readButtons[channel - 1])->click();
    // Station 1, function 0x03 and a byte count of 2, but no data bytes follow.
    DeliverReply(fixture, Frame("010302"));
    QCOMPARE(BoxText(fixture, g, channel - 1), g.blank);
}

void tst_ChannelSettings::readAll_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QStringList>("shown");
    // The values are what ReadReply packs into the reply, in channel order.
    QTest::newRow("B full") << "B" << QList<int>{3950, 3435, 3380, 4050, 1, 0, 65535, 3950}
                            << QStringList{"3950", "3435", "3380",  "4050",
                                           "1",    "0",    "65535", "3950"};
    // -1 is shown as -0.01 and -32768 as -327.68.
    QTest::newRow("offset full") << "offset" << QList<int>{150, -150, 5, 1000, 0, -32768, 32767, -1}
                                 << QStringList{"1.5", "-1.5",    "0.05",   "10",
                                                "0",   "-327.68", "327.67", "-0.01"};
    // A reply cut short after channel 3 fills CH1 to CH3 only.
    QTest::newRow("B cut short") << "B" << QList<int>{3950, 3435, 3380}
                                 << QStringList{"3950", "3435", "3380", "", "", "", "", ""};
    QTest::newRow("offset cut short")
        << "offset" << QList<int>{150, -150, 5}
        << QStringList{"1.5", "-1.5", "0.05", " ", " ", " ", " ", " "};
}

void tst_ChannelSettings::readAll()
{
    QFETCH(QString, group);
    QFETCH(QList<int>, values);
    QFETCH(QStringList, shown);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // Read all blanks every box first, so boxes the reply does not reach stay at the group's
    // blank.
    fixture.button(g.readAll)->click();
    DeliverReply(fixture, ReadReply(values));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(BoxText(fixture, g, i), shown[i]);
}

void tst_ChannelSettings::notReadReplyLeavesBlank_data()
{
    // Frames with a good CRC that would fill boxes if their bytes from 3 on
    // were taken as register values: write echoes and exception replies.
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("channel"); // 0: read all
    QTest::addColumn<QByteArray>("frame");
    const QByteArray longException = Frame("01831000FB00FC00FD00FE00FF0100010101020103");
    QTest::newRow("B read all, exception") << "B" << 0 << longException;
    QTest::newRow("offset read all, exception") << "offset" << 0 << longException;
    QTest::newRow("B CH1, exception") << "B" << 1 << Frame("0183020F6E");
    QTest::newRow("offset CH2, echo of offset CH1 write") << "offset" << 2 << Frame("010601F4000A");
    QTest::newRow("B read all, echo of B set all") << "B" << 0 << Frame("011002580008");
    QTest::newRow("offset read all, echo of offset set all")
        << "offset" << 0 << Frame("011001F40008");
}

void tst_ChannelSettings::notReadReplyLeavesBlank()
{
    QFETCH(QString, group);
    QFETCH(int, channel);
    QFETCH(QByteArray, frame);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button(channel == 0 ? g.readAll : g.readButtons[channel - 1])->click();
    // The boxes right after the click, with the read's box or boxes already blanked.
    QStringList before;
    for (int i = 0; i < 8; ++i)
        before << BoxText(fixture, g, i);
    DeliverReply(fixture, frame);
    // A frame that is not a 0x03 reply to the read changes no box.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(BoxText(fixture, g, i), before[i]);
    // For read all (channel 0) CH1's box is checked; it was blanked with the others.
    QCOMPARE(BoxText(fixture, g, std::max(channel - 1, 0)), g.blank);
    // The frame is still logged to the monitor.
    QVERIFY(fixture.monitorText().endsWith(Module1::BytesToHexText(frame) + QLatin1Char('\n')));
}

void tst_ChannelSettings::reset_data()
{
    QTest::addColumn<QString>("group");
    QTest::newRow("B") << "B";
    QTest::newRow("offset") << "offset";
}

void tst_ChannelSettings::reset()
{
    QFETCH(QString, group);
    const Group &g = *GroupNamed(group);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // PendingCmd is set to read all beforehand; Reset must leave it as it is.
    fixture.window().SetPendingCmd(g.allCode);
    for (int i = 0; i < 8; ++i)
        fixture.box(g.boxes[i])->setText(QStringLiteral("12"));
    const QString monitor = fixture.monitorText();
    fixture.button(g.reset)->click();
    for (int i = 0; i < 8; ++i)
        QCOMPARE(BoxText(fixture, g, i), g.resetText);
    // Reset stays local: nothing is sent and the monitor is unchanged.
    QVERIFY(fixture.serial.written.isEmpty());
    QCOMPARE(fixture.monitorText(), monitor);
    QCOMPARE(fixture.window().PendingCmd, g.allCode);
}

// Without OpenFirstPort the port stays closed; a read of CH3 (index 2) still blanks its box and
// sets PendingCmd to firstCode + 2, but writes nothing and shows one message.
void tst_ChannelSettings::closedPortStillBlanks()
{
    for (const Group *g : {&kBValues, &kOffsets}) {
        WindowFixture fixture;
        fixture.button(g->readButtons[2])->click();
        QCOMPARE(BoxText(fixture, *g, 2), g->blank);
        QCOMPARE(fixture.window().PendingCmd, g->firstCode + 2);
        QVERIFY(fixture.serial.written.isEmpty());
        QCOMPARE(fixture.messages.size(), 1);
        QCOMPARE(fixture.messages[0].text, QStringLiteral("串口未打开!"));
    }
}

// A fresh window's button captions, the starting 0 in all sixteen boxes, the tooltips and the
// alignment of the first offset box.
void tst_ChannelSettings::captionsAndToolTips()
{
    WindowFixture fixture;
    QCOMPARE(fixture.button("Command27")->text(), QStringLiteral("读取CH1"));
    QCOMPARE(fixture.button("Command52")->text(), QStringLiteral("读取CH8"));
    QCOMPARE(fixture.button("Command26")->text(), QStringLiteral("设置"));
    QCOMPARE(fixture.button("Command2")->text(), QStringLiteral("读取"));
    QCOMPARE(fixture.button("Command33")->text(), QStringLiteral("设置"));
    for (const Group *g : {&kBValues, &kOffsets}) {
        QCOMPARE(fixture.button(g->setAll)->text(), QStringLiteral("设置所有"));
        QCOMPARE(fixture.button(g->readAll)->text(), QStringLiteral("读取所有"));
        QCOMPARE(fixture.button(g->reset)->text(), QStringLiteral("Reset"));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(BoxText(fixture, *g, i), QStringLiteral("0"));
    }
    QCOMPARE(fixture.box("Array_type_CH4")->toolTip(), QStringLiteral("设置范围为(-12.8~12.7)"));
    QCOMPARE(fixture.box("just4")->toolTip(), QStringLiteral("设置范围为(-10.00~+10.00)"));
    QCOMPARE(fixture.find<QWidget>("Frame2")->toolTip(), QStringLiteral("(-12.8-12.7)"));
    QCOMPARE(fixture.box("just1")->alignment(), Qt::AlignCenter);
}

QTEST_MAIN(tst_ChannelSettings)
#include "tst_channelsettings.moc"
