/*
 * Checks how the console reads temperatures live against the simulator: single-channel and
 * read-all buttons at both resolutions set by temp_High, and the red text colour for values
 * outside a band around 25. It also checks how replies that are damaged, repeated, split, late or
 * sent at the wrong line settings are framed and decoded. Each case starts E2eConsole with kTemps
 * or its own --temps list plus simulator options. It then compares box texts, the monitor log and
 * receivedCount().
 */
#include "clifixture.h"
#include "e2e.h"

#include <QCheckBox>
#include <QtTest>

// The console's real serial layer and timers against the simulated module on
// a pseudo-terminal.
class tst_E2eLiveTemperatures : public QObject {
    Q_OBJECT

private slots:
    void readOneChannelBothResolutions();
    void readAllBothResolutions();
    void colourBandPersists();
    void damagedReplyDroppedWithoutMonitorLine_data();
    void damagedReplyDroppedWithoutMonitorLine();
    void secondCopyDecodedAgain();
    void writeEchoCopyNotShownAsTemperature();
    void splitReplyTakenAsOneFrame();
    void lateReplyDecodedUnderNewerCode();
    void mismatchedLineGivesNoReply_data();
    void mismatchedLineGivesNoReply();

private:
    // Texts of CH1 to CH8, in channel order.
    static QStringList Boxes(E2eConsole &console);
};

// Fails the test with the console's error text when it reports a setup error.
#define REQUIRE_SIM(console) QVERIFY2((console).error().isEmpty(), qPrintable((console).error()))

namespace {
// 24.95 tells the two resolutions apart, −5 and −20 test negative values, and open is a broken
// channel.
const QStringList kTemps = {QStringLiteral("--temps"),
                            QStringLiteral("25.1,25,24.95,-5,37.5,-20,100,open")};
// The text colour of a box whose value lies outside the band.
const QColor kRed(255, 0, 0);
} // namespace

QStringList tst_E2eLiveTemperatures::Boxes(E2eConsole &console)
{
    QStringList texts;
    for (int i = 1; i <= 8; ++i)
        texts << console.box(QStringLiteral("CH%1").arg(i))->text();
    return texts;
}

void tst_E2eLiveTemperatures::readOneChannelBothResolutions()
{
    E2eConsole console(kTemps);
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // The monitor must show the request and its reply, each under its own header line.
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    QVERIFY(console.monitorText().contains(
        QStringLiteral("发送: \n01 03 00 28 00 01 04 02\n接收: \n01 03 02 00 FB F9 C7\n")));

    console.find<QCheckBox>(QStringLiteral("temp_High"))->setChecked(true);
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command28")));
    // In high resolution the open channel 8 shows the error text.
    QCOMPARE(console.box(QStringLiteral("CH8"))->text(), QStringLiteral("错误"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command11")));
    QCOMPARE(console.box(QStringLiteral("CH4"))->text(), QStringLiteral("-5"));
}

void tst_E2eLiveTemperatures::readAllBothResolutions()
{
    E2eConsole console(kTemps);
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command12")));
    // Normal resolution shows 24.95 as 25; the same read with temp_High below shows 24.95.
    QCOMPARE(Boxes(console), QStringList({"25.1", "25", "25", "-5", "37.5", "-20", "100", "错误"}));

    console.find<QCheckBox>(QStringLiteral("temp_High"))->setChecked(true);
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command12")));
    QCOMPARE(Boxes(console),
             QStringList({"25.1", "25", "24.95", "-5", "37.5", "-20", "100", "错误"}));
}

void tst_E2eLiveTemperatures::colourBandPersists()
{
    E2eConsole console(
        {QStringLiteral("--temps"), QStringLiteral("25.05,25.06,24.95,24.94,open,25,-0.01,30")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.find<QCheckBox>(QStringLiteral("temp_High"))->setChecked(true);
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command12")));
    QCOMPARE(Boxes(console),
             QStringList({"25.05", "25.06", "24.95", "24.94", "错误", "25", "-0.01", "30"}));
    // Red where the value lies outside 24.95 to 25.05: 25.06, 24.94, −0.01 and 30. 25.05 and 24.95
    // sit on the edges and are not red, and neither is the open channel.
    const bool red[] = {false, true, false, true, false, false, true, true};
    for (int i = 0; i < 8; ++i) {
        const QColor colour =
            console.box(QStringLiteral("CH%1").arg(i + 1))->palette().color(QPalette::Text);
        QCOMPARE(colour == kRed, red[i]);
    }
    // CH2 is set to 25, inside the band, and read alone with Command9.
    QVERIFY(console.sim().command(QStringLiteral("set temp 2 25")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command9")));
    QCOMPARE(console.box(QStringLiteral("CH2"))->text(), QStringLiteral("25"));
    // The red set by the read-all stays on CH2 after the single read.
    QCOMPARE(console.box(QStringLiteral("CH2"))->palette().color(QPalette::Text), kRed);
}

void tst_E2eLiveTemperatures::damagedReplyDroppedWithoutMonitorLine_data()
{
    QTest::addColumn<QString>("fault");
    // Two ways to spoil the reply to the first request.
    QTest::newRow("CRC spoilt") << "--damage-crc=1";
    QTest::newRow("noise before the reply") << "--line-noise=1";
}

void tst_E2eLiveTemperatures::damagedReplyDroppedWithoutMonitorLine()
{
    QFETCH(QString, fault);
    E2eConsole console(kTemps + QStringList{fault});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.button(QStringLiteral("Command8"))->click();
    // The console has taken the whole reply in, and dropped it.
    QTRY_VERIFY_WITH_TIMEOUT(console.window().RecvBuf.size() >= 7, 10000);
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral(" "));
    // No frame was accepted: CH1 stays a single space and receivedCount is 0.
    QCOMPARE(console.receivedCount(), 0);
    // The next request is answered whole and decoded, so the console recovers from the dropped
    // frame.
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
}

void tst_E2eLiveTemperatures::secondCopyDecodedAgain()
{
    // The module answers twice, the copy 3 s after the reply: each is a
    // frame of its own, decoded and logged. The gap is far longer than a
    // loaded machine keeps the window from reading the line, so the two
    // never reach it as one burst.
    E2eConsole console(kTemps + QStringList{QStringLiteral("--extra-reply=1"),
                                            QStringLiteral("--extra-reply-gap-ms"),
                                            QStringLiteral("3000")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    // Blanked so the copy has to refill the box for the next check to pass.
    console.box(QStringLiteral("CH1"))->setText(QStringLiteral(" "));
    QVERIFY(QTest::qWaitFor([&] { return console.receivedCount() == 2; }, 10000));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    // Both arrivals appear on the monitor as separate received entries.
    QCOMPARE(console.monitorText().count(QStringLiteral("接收: \n01 03 02 00 FB F9 C7\n")), 2);
}

void tst_E2eLiveTemperatures::writeEchoCopyNotShownAsTemperature()
{
    // A B value write whose echo comes twice; the copy arrives after the
    // next read, of CH1's temperature, has been answered. The copy is
    // logged but never shown as a temperature. The gap leaves a loaded
    // machine time for the read's request and reply.
    E2eConsole console(kTemps + QStringList{QStringLiteral("--extra-reply=1"),
                                            QStringLiteral("--extra-reply-gap-ms"),
                                            QStringLiteral("3000")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // Command26 writes CH1's B value as 3950.
    console.box(QStringLiteral("Array_type_CH1"))->setText(QStringLiteral("3950"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command26")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    // Three receptions: the write echo, the reply to the CH1 read, and the echo copy.
    QVERIFY(QTest::qWaitFor([&] { return console.receivedCount() == 3; }, 10000));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    const QStringList lines = console.monitorText().split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 3);
    // The monitor text ends with a newline, so the last split element is empty. The one before it
    // holds the copy's bytes, and the one before that its header.
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("接收: "));
    QVERIFY(lines.at(lines.size() - 2).startsWith(QLatin1String("01 06 02 58 0F 6E ")));
}

void tst_E2eLiveTemperatures::splitReplyTakenAsOneFrame()
{
    // The gap is longer than the idle gap, so each half raises its own
    // burst; the second restarts the reply delay and both make one frame.
    E2eConsole console(kTemps +
                       QStringList{QStringLiteral("--split-reply-gap-ms"), QStringLiteral("200")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command12")));
    QCOMPARE(Boxes(console), QStringList({"25.1", "25", "25", "-5", "37.5", "-20", "100", "错误"}));
    // A count of 1 shows the two halves were logged as one frame.
    QCOMPARE(console.receivedCount(), 1);
}

void tst_E2eLiveTemperatures::lateReplyDecodedUnderNewerCode()
{
    // The reply to the first request is held back 800 ms.
    E2eConsole console(kTemps + QStringList{QStringLiteral("--reply-delay-ms"),
                                            QStringLiteral("800:1"), QStringLiteral("--log")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.button(QStringLiteral("Command8"))->click();
    // The simulator plans a reply as the request comes in: the fault must
    // come after the first request and before the second.
    QVERIFY(AwaitRequest(console.sim()));
    // This drops the reply to Command9, so the only answer still coming is the late one to
    // Command8.
    QVERIFY(console.sim().command(QStringLiteral("set fault drop-reply 1")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command9")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral(" "));
    // CH2, the pending read, shows channel 1's 25.1, and CH1 stays blank: the late reply is
    // decoded under the newest request.
    QCOMPARE(console.box(QStringLiteral("CH2"))->text(), QStringLiteral("25.1"));
}

void tst_E2eLiveTemperatures::mismatchedLineGivesNoReply_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("parity");
    // Each row changes one setting from the 9600 baud, index 0, index 0 the simulator answers on.
    QTest::newRow("19200") << "19200" << 0 << 0;
    QTest::newRow("even parity") << "9600" << 0 << 2;
    QTest::newRow("two stop bits") << "9600" << 1 << 0;
}

void tst_E2eLiveTemperatures::mismatchedLineGivesNoReply()
{
    QFETCH(QString, baud);
    QFETCH(int, stop);
    QFETCH(int, parity);
    E2eConsole console(kTemps + QStringList{QStringLiteral("--log")});
    REQUIRE_SIM(console);
    QVERIFY(console.open(baud, stop, parity));
    // The read-all request goes out, but nothing answers at the mismatched settings.
    QVERIFY(console.clickAndAwaitIgnored(QStringLiteral("Command12")));
    QCOMPARE(console.receivedCount(), 0);
    QCOMPARE(Boxes(console), QStringList(8, QStringLiteral(" ")));
    // The send header in the monitor shows the request was still written.
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: ")));
}

QTEST_MAIN(tst_E2eLiveTemperatures)
#include "tst_e2e_livetemperatures.moc"
