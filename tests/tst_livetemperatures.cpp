/*
 * Drives the main window, set up by `WindowFixture` with a hand-stepped clock and a fake serial
 * port. The tests press the temperature read buttons, then check the request frame written and the
 * pending command code stored in `PendingCmd`. They feed reply bytes through the port and check
 * the channel boxes, their text colour and the receive log. Each test builds its own fixture, so
 * no state carries over between tests. `initTestCase` runs first and points settings at a
 * temporary directory.
 */
#include "protocol/module1.h"
#include "ui/groupwidgets.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QtTest>

// Live temperatures through the whole receive path: the connection's idle
// gap, the reply timer, the CRC check, the decoders and the receive log.
class tst_LiveTemperatures : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test, so every fixture reads and writes settings inside `m_config`
    // only.
    void initTestCase();

    void requestTexts_data();
    void requestTexts();
    void singleChannel_data();
    void singleChannel();
    void readAllFillsInRegisterOrder();
    void passBandColours();
    void colourPersists();
    void scaledByTheRequestSent();
    void damagedReplyDropped();
    void shortReplyLeavesBoxBlank();
    void onlyReadRepliesDecoded_data();
    void onlyReadRepliesDecoded();
    void lateReplyDecodedUnderNewerCode();
    void scannerOwnsLineIgnoresReplies();
    void burstsBeforeTimerJoin();
    void timerFiresInsideSecondBurst_data();
    void timerFiresInsideSecondBurst();
    void replyTimerFiresOncePerRestart();
    void closedPortStillBlanks();

private:
    // This temporary directory lives as long as the test object, so the private settings stay
    // valid for every test.
    QTemporaryDir m_config;
};

namespace {

// The box's text colour is read from its palette, where the window marks a value outside the band
// in red.
QColor TextColour(QLineEdit *box)
{
    return box->palette().color(QPalette::Text);
}

// This is the red the window uses for a value outside the band, compared with an exact ==.
const QColor kRed(255, 0, 0);

} // namespace

void tst_LiveTemperatures::initTestCase()
{
    WindowFixture::UsePrivateSettings(m_config);
}

// Each row gives a button, the state of the hundredths box, the exact frame expected on the port,
// and the `PendingCmd` code the click should store.
void tst_LiveTemperatures::requestTexts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("hundredths");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    QTest::newRow("CH1") << "Command8" << false << QByteArray::fromHex("0103002800010402") << 2;
    QTest::newRow("CH4") << "Command11" << false << WithCrc(QByteArray::fromHex("0103002B0001"))
                         << 5;
    QTest::newRow("CH5") << "Command31" << false << WithCrc(QByteArray::fromHex("0103002C0001"))
                         << 11;
    QTest::newRow("CH8") << "Command28" << false << WithCrc(QByteArray::fromHex("0103002F0001"))
                         << 14;
    // Ticking the hundredths box moves the register address by 0x14 for each channel: CH1 goes
    // from 0x28 to 0x3C, and CH8 from 0x2F to 0x43.
    QTest::newRow("CH1 0.01") << "Command8" << true << WithCrc(QByteArray::fromHex("0103003C0001"))
                              << 2;
    QTest::newRow("CH8 0.01") << "Command28" << true << WithCrc(QByteArray::fromHex("010300430001"))
                              << 14;
    // The read-all button asks for eight registers, starting at CH1's address for the chosen
    // resolution.
    QTest::newRow("all") << "Command12" << false << WithCrc(QByteArray::fromHex("010300280008"))
                         << 6;
    QTest::newRow("all 0.01") << "Command12" << true << WithCrc(QByteArray::fromHex("0103003C0008"))
                              << 6;
}

void tst_LiveTemperatures::requestTexts()
{
    QFETCH(QString, button);
    QFETCH(bool, hundredths);
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // The box is set before the click because its state at send time picks the request.
    fixture.find<QCheckBox>("temp_High")->setChecked(hundredths);
    fixture.button(button.toLatin1())->click();
    QCOMPARE(fixture.serial.written, frame);
    QCOMPARE(fixture.window().PendingCmd, code);
}

void tst_LiveTemperatures::singleChannel_data()
{
    QTest::addColumn<bool>("hundredths");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("25.1") << false << QByteArray::fromHex("01030200FBF9C7") << "25.1";
    QTest::newRow("25 at 0.01") << true << QByteArray::fromHex("01030209C4BF87") << "25";
    // The word -2048 is the error marker at either resolution. It shows the error text instead of
    // a number.
    QTest::newRow("error 0.1") << false << ReadReply({-2048}) << "错误";
    QTest::newRow("error 0.01") << true << ReadReply({-2048}) << "错误";
    QTest::newRow("-0.5") << false << ReadReply({-5}) << "-0.5";
    QTest::newRow("-0.05") << true << ReadReply({-5}) << "-0.05";
}

void tst_LiveTemperatures::singleChannel()
{
    QFETCH(bool, hundredths);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.find<QCheckBox>("temp_High")->setChecked(hundredths);
    fixture.button("Command8")->click();
    // Clicking blanks the box to a single space before any reply comes. This is different from the
    // empty text a box has before any request.
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral(" "));
    const QColor before = TextColour(fixture.box("CH1"));
    DeliverReply(fixture, reply);
    QCOMPARE(fixture.box("CH1")->text(), shown);
    // A single-channel read never changes the colour, even at hundredths.
    QCOMPARE(TextColour(fixture.box("CH1")), before);
    // A good reply is logged as the receive header, a newline, then the frame in hex from
    // `BytesToHexText`, then a newline.
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("接收: \n") +
                                           Module1::BytesToHexText(reply) + QLatin1Char('\n')));
}

void tst_LiveTemperatures::readAllFillsInRegisterOrder()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command12")->click();
    const QByteArray reply = ReadReply({251, 252, 253, 254, 255, 256, 257, -2048});
    // Three header bytes, plus two bytes for each of eight values, plus two CRC bytes, make 21.
    QCOMPARE(reply.size(), 21);
    DeliverReply(fixture, reply);
    const QStringList expected = {"25.1", "25.2", "25.3", "25.4", "25.5", "25.6", "25.7", "错误"};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(fixture.box(QStringLiteral("CH%1").arg(i + 1).toLatin1())->text(), expected[i]);
}

// At hundredths the test expects 24.95 to 25.05, inclusive, to keep the normal colour, and
// anything beyond to turn red. The error marker is never coloured.
void tst_LiveTemperatures::passBandColours()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.find<QCheckBox>("temp_High")->setChecked(true);
    fixture.button("Command12")->click();
    DeliverReply(fixture, ReadReply({2505, 2506, 2495, 2494, -2048, 2500, -1, 3000}));
    const QStringList texts = {"25.05", "25.06", "24.95", "24.94", "错误", "25", "-0.01", "30"};
    // The flags pair with the values by index. For example, 2506 (25.06) is just outside the band,
    // and -1 (-0.01) is far below it.
    const bool red[] = {false, true, false, true, false, false, true, true};
    for (int i = 0; i < 8; ++i) {
        QLineEdit *box = fixture.box(QStringLiteral("CH%1").arg(i + 1).toLatin1());
        QCOMPARE(box->text(), texts[i]);
        QCOMPARE(TextColour(box) == kRed, red[i]);
    }
}

// The colour changes only on a read-all at hundredths that gives a number. Single reads, tenths
// reads and error markers leave the last colour in place.
void tst_LiveTemperatures::colourPersists()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    auto *high = fixture.find<QCheckBox>("temp_High");
    high->setChecked(true);
    fixture.button("Command12")->click();
    DeliverReply(fixture, ReadReply({3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000}));
    QCOMPARE(TextColour(fixture.box("CH1")), kRed);

    fixture.button("Command8")->click(); // single read in band: colour stays
    DeliverReply(fixture, ReadReply({2500}));
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(TextColour(fixture.box("CH1")), kRed);

    high->setChecked(false); // read all at 0.1 °C: colour stays
    fixture.button("Command12")->click();
    DeliverReply(fixture, ReadReply({250, 250, 250, 250, 250, 250, 250, 250}));
    // A tenths read-all of 25 leaves CH2 red from the first read.
    QCOMPARE(TextColour(fixture.box("CH2")), kRed);

    high->setChecked(true); // error marker in 0.01 °C read all: colour stays
    fixture.button("Command12")->click();
    DeliverReply(fixture, ReadReply({-2048, 2500, 2500, 2500, 2500, 2500, 2500, 2500}));
    QCOMPARE(TextColour(fixture.box("CH1")), kRed);
    // An in-band value in a hundredths read-all resets the colour to the one a button's text uses.
    QCOMPARE(TextColour(fixture.box("CH2")), ButtonTextColour());
}

// The scale comes from the request actually sent, not from the box's state when the reply arrives.
void tst_LiveTemperatures::scaledByTheRequestSent()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command8")->click();
    QCOMPARE(fixture.serial.written, QByteArray::fromHex("0103002800010402"));
    // Ticked after the 0.1 °C request went out: the reply is still tenths.
    fixture.find<QCheckBox>("temp_High")->setChecked(true);
    DeliverReply(fixture, ReadReply({251}));
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral("25.1"));
}

void tst_LiveTemperatures::damagedReplyDropped()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command8")->click();
    const QString before = fixture.monitorText();
    // The last CRC byte is off by one, so the frame fails the check. The box stays blank and
    // nothing is logged.
    DeliverReply(fixture, QByteArray::fromHex("01030200FBF9C8"));
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(fixture.monitorText(), before);
    // A single byte is too short to check, so it is dropped without a log entry.
    DeliverReply(fixture, QByteArray::fromHex("01"));
    QCOMPARE(fixture.monitorText(), before);
}

void tst_LiveTemperatures::shortReplyLeavesBoxBlank()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command9")->click();
    DeliverReply(fixture, ReadReply({251}));
    QCOMPARE(fixture.box("CH2")->text(), QStringLiteral("25.1"));
    fixture.button("Command8")->click();
    // The byte count says two bytes follow, but none do. The CRC still passes, so the frame is
    // logged, yet nothing is decoded.
    DeliverReply(fixture, WithCrc(QByteArray::fromHex("010302"))); // good CRC, no data
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral(" "));
    QVERIFY(fixture.monitorText().endsWith(
        QStringLiteral("接收: \n01 03 02 ") +
        Module1::BytesToHexText(WithCrc(QByteArray::fromHex("010302")).right(2)) +
        QLatin1Char('\n')));

    fixture.button("Command12")->click(); // cut short after channel 3
    // The header promises 16 bytes, but only three values arrive. The values that are there are
    // shown, and the later channels keep the blank from the click.
    DeliverReply(fixture, WithCrc(QByteArray::fromHex("01031000FB00FC00FD")));
    QCOMPARE(fixture.box("CH3")->text(), QStringLiteral("25.3"));
    QCOMPARE(fixture.box("CH4")->text(), QStringLiteral(" "));
    QCOMPARE(fixture.box("CH8")->text(), QStringLiteral(" "));
}

// Each row gives a button to press first, a CRC-good frame to deliver, and what CH1 must show
// afterwards.
void tst_LiveTemperatures::onlyReadRepliesDecoded_data()
{
    // Every frame here passes the CRC check and is long enough to fill CH1
    // if its bytes 3 and 4 were taken as a register value.
    QTest::addColumn<QString>("button"); // empty: no request made
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("shown");
    QTest::newRow("B value write echo under CH1 read")
        << "Command8" << Frame("010602580F6E") << " ";
    QTest::newRow("B value write-all echo under read all")
        << "Command12" << Frame("011002580008") << " ";
    QTest::newRow("offset write echo under read all")
        << "Command12" << Frame("010601F4000A") << " ";
    QTest::newRow("exception under read all")
        << "Command12" << Frame("01831000FB00FC00FD00FE00FF0100010101020103") << " ";
    QTest::newRow("exception under CH1 read") << "Command8" << Frame("0183020100") << " ";
    // No request was made, so CH1 keeps its first empty text rather than the one-space blank.
    QTest::newRow("write echo, nothing asked") << "" << Frame("010602580F6E") << "";
    // The station byte is not checked: replies from stations 0 and 7 are decoded the same way.
    QTest::newRow("read reply from station 0") << "Command8" << Frame("00030200FB") << "25.1";
    QTest::newRow("read reply from station 7") << "Command8" << Frame("07030200FC") << "25.2";
}

void tst_LiveTemperatures::onlyReadRepliesDecoded()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, frame);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    // An empty button name skips the request, so the frame arrives with nothing asked.
    if (!button.isEmpty())
        fixture.button(button.toLatin1())->click();
    DeliverReply(fixture, frame);
    QCOMPARE(fixture.box("CH1")->text(), shown);
    // Whatever is decoded, every good frame is logged.
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("接收: \n") +
                                           Module1::BytesToHexText(frame) + QLatin1Char('\n')));
}

// The code stored by the newest click decides how every later reply is read. The first reply lands
// in CH2, and CH1 keeps the blank from the first click.
void tst_LiveTemperatures::lateReplyDecodedUnderNewerCode()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command8")->click();
    fixture.button("Command9")->click();
    DeliverReply(fixture, ReadReply({251}));
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral(" "));
    QCOMPARE(fixture.box("CH2")->text(), QStringLiteral("25.1"));
    DeliverReply(fixture, ReadReply({252})); // an unasked second reply
    QCOMPARE(fixture.box("CH2")->text(), QStringLiteral("25.2"));
}

// A pending code of -1 leaves the line to the scanner. Bytes stay in the connection without
// starting the reply timer or reaching the log.
void tst_LiveTemperatures::scannerOwnsLineIgnoresReplies()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.window().SetPendingCmd(-1);
    const QString before = fixture.monitorText();
    fixture.serial.pendingReads.push_back(ReadReply({251}));
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        fixture.window().oComm()->PollTick();
    }
    QVERIFY(!fixture.window().Timer1()->isActive());
    QCOMPARE(fixture.monitorText(), before);
    // The seven bytes of the reply are still held by the connection, unread.
    QCOMPARE(fixture.window().oComm()->DataLen(), 7);
}

// Four 50 ms polls give the connection its idle gap after each burst. Calling the reply tick by
// hand afterwards shows that the two bursts are read together as one frame.
void tst_LiveTemperatures::burstsBeforeTimerJoin()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command8")->click();
    frmMain &window = fixture.window();
    const QByteArray reply = ReadReply({251});
    fixture.serial.pendingReads.push_back(reply.left(3));
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    // This assertion is the first burst complete, with the reply delay running.
    QVERIFY(window.Timer1()->isActive()); // first burst complete, delay running
    fixture.serial.pendingReads.push_back(reply.mid(3));
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    // The reply tick is called by hand, so the test does not wait for the real timer.
    window.Timer1_Timer();
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral("25.1"));
}

void tst_LiveTemperatures::timerFiresInsideSecondBurst_data()
{
    // A first burst raises OnComm and starts the reply delay; the delay runs
    // out while a second burst is arriving.
    QTest::addColumn<QByteArray>("firstBurst");
    // This column is the part of the second burst that has arrived by the time the reply tick
    // runs.
    QTest::addColumn<QByteArray>("arrivedByTick"); // of the second burst
    QTest::addColumn<QByteArray>("restOfBurst");
    QTest::addColumn<QString>("shownAfterTick");
    QTest::addColumn<QString>("shownAfterRest");
    const QByteArray reply251 = Frame("01030200FB"); // 01 03 02 00 FB F9 C7
    const QByteArray reply252 = Frame("01030200FC");
    // The first tick sees 01 03 02 00 FB without its CRC, and the second sees only F9 C7, so both
    // fail the check.
    QTest::newRow("tick inside the reply: both parts fail the CRC")
        << reply251.left(3) << reply251.mid(3, 2) << reply251.mid(5) << " "
        << " ";
    QTest::newRow("tick between two replies: each is a frame")
        << reply251.left(3) << reply251.mid(3) << reply252 << "25.1"
        << "25.2";
}

// After each tick `RecvBuf` starts over: the second tick holds only the bytes that arrived after
// the first.
void tst_LiveTemperatures::timerFiresInsideSecondBurst()
{
    QFETCH(QByteArray, firstBurst);
    QFETCH(QByteArray, arrivedByTick);
    QFETCH(QByteArray, restOfBurst);
    QFETCH(QString, shownAfterTick);
    QFETCH(QString, shownAfterRest);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command8")->click();
    frmMain &window = fixture.window();
    const auto poll = [&] {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    };
    // It counts receive headers in the log, one for each frame that passed the check.
    const auto received = [&] { return fixture.monitorText().count(QStringLiteral("接收: ")); };

    fixture.serial.pendingReads.push_back(firstBurst);
    for (int i = 0; i < 4; ++i)
        poll();
    QVERIFY(window.Timer1()->isActive());
    fixture.serial.pendingReads.push_back(arrivedByTick);
    poll();
    window.Timer1_Timer();
    // A single poll is too short for the idle gap, yet its bytes are already in `RecvBuf` when the
    // tick runs.
    QCOMPARE(window.RecvBuf, firstBurst + arrivedByTick);
    QCOMPARE(fixture.box("CH1")->text(), shownAfterTick);
    // A frame that fails the check leaves no log entry, so the count stays at 0.
    QCOMPARE(received(), shownAfterTick == QLatin1String(" ") ? 0 : 1);

    fixture.serial.pendingReads.push_back(restOfBurst);
    for (int i = 0; i < 4; ++i)
        poll();
    QVERIFY(window.Timer1()->isActive());
    window.Timer1_Timer();
    QCOMPARE(window.RecvBuf, restOfBurst);
    QCOMPARE(fixture.box("CH1")->text(), shownAfterRest);
    QCOMPARE(received(), shownAfterRest == QLatin1String(" ") ? 0 : 2);
}

// The spy counts real timeouts of `Timer1`. `QTRY_COMPARE_WITH_TIMEOUT` spins the event loop for
// up to 10 s until the count matches.
void tst_LiveTemperatures::replyTimerFiresOncePerRestart()
{
    // The real reply timer, not a tick called by hand: each restart gives
    // exactly one tick, and a restart during the countdown still gives one.
    WindowFixture fixture;
    OpenFirstPort(fixture);
    frmMain &window = fixture.window();
    QSignalSpy ticks(window.Timer1(), &QTimer::timeout);
    fixture.button("Command8")->click();
    fixture.serial.pendingReads.push_back(Frame("01030200FB"));
    for (int i = 0; i < 4; ++i) {
        fixture.clock.advance(50);
        window.oComm()->PollTick();
    }
    QVERIFY(window.Timer1()->isActive());
    // No event has been handled since the countdown started: it still runs.
    window.oComm_OnComm();
    // Once it has ticked the timer is stopped, so no second tick can follow.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 1, 10000);
    QVERIFY(!window.Timer1()->isActive());
    QCOMPARE(fixture.box("CH1")->text(), QStringLiteral("25.1"));

    window.oComm_OnComm();
    // Raising `OnComm` again after the tick starts one more countdown, which ticks once and stops.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, 10000);
    QVERIFY(!window.Timer1()->isActive());
}

// The port is never opened, yet the click still blanks the box and stores the pending code. It
// also shows exactly one message, the port-not-open text.
void tst_LiveTemperatures::closedPortStillBlanks()
{
    WindowFixture fixture;
    // The box is pre-filled so that the blank it shows afterwards can only come from the click.
    fixture.box("CH3")->setText(QStringLiteral("20"));
    fixture.button("Command10")->click();
    QCOMPARE(fixture.box("CH3")->text(), QStringLiteral(" "));
    QCOMPARE(fixture.window().PendingCmd, 4);
    QCOMPARE(fixture.messages.size(), 1);
    QCOMPARE(fixture.messages[0].text, QStringLiteral("串口未打开!"));
}

// This test creates widgets, so it needs the full application object that `QTEST_MAIN` provides.
QTEST_MAIN(tst_LiveTemperatures)
#include "tst_livetemperatures.moc"
