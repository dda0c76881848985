/*
 * Drives the console window through E2eConsole against the module simulator on a pseudo-terminal.
 * A value is typed into a box, written with one button, then the box is overwritten and a read
 * button must bring the module's value back. clickAndAwaitReply clicks and waits for an answer.
 * clickAndAwaitIgnored is used where none may come, with receivedCount() checked unchanged before
 * and after. Monitor text checks confirm which request went out, and console.messages collects the
 * message boxes shown. Options given to E2eConsole set the simulator's temperatures, delays and
 * faults.
 */
#include "app/startup.h"
#include "e2e.h"

#include <QCheckBox>
#include <QtTest>
#include <cmath>

// B values, offsets, station address, line settings, identity and
// resistances through the console's real serial layer against the simulated
// module on a pseudo-terminal: what is written reads back as written.
class tst_E2eDevices : public QObject {
    Q_OBJECT

private slots:
    void bValuesWriteThenRead();
    void bValuesSetAllThenReadAll();
    void offsetsWriteThenRead();
    void offsetsSetAllThenReadAll();
    void stationAddressTakesEffect();
    void lineSettingReopen_data();
    void lineSettingReopen();
    void selectionTestSendsNothing();
    void moduleTemperatureAndRandomNumber();
    void resistances();
    void replyCutShortFillsLeadingChannels_data();
    void replyCutShortFillsLeadingChannels();
    void lateReadAllReplyStaysOutOfModuleTemperature();
};

// Fails the test with the console's own error text when it reports a setup error.
#define REQUIRE_SIM(console) QVERIFY2((console).error().isEmpty(), qPrintable((console).error()))

namespace {

// Reads eight boxes numbered first to first + 7. Resistance boxes start at RES0, so they pass
// first = 0; the other patterns take the default 1.
QStringList Boxes(E2eConsole &console, const QString &pattern, int first = 1)
{
    QStringList texts;
    for (int i = 0; i < 8; ++i)
        texts << console.box(pattern.arg(first + i))->text();
    return texts;
}

// Always numbers boxes 1 to 8, so it suits only patterns that start at 1, and texts needs at least
// eight entries.
void Fill(E2eConsole &console, const QString &pattern, const QStringList &texts)
{
    for (int i = 0; i < 8; ++i)
        console.box(pattern.arg(i + 1))->setText(texts[i]);
}

// What the module's 10 kOhm, B 3950 thermistor measures at `celsius`.
QString Ohms(double celsius)
{
    // At 25 °C the exponent is 0 and the result is 10000. At 0 °C: 3950 × (1/273.15 − 1/298.15) ≈
    // 1.2125, and e^1.2125 ≈ 3.362, so about 33620 ohms. At −60 °C the result is about 1.97
    // million, far beyond 65535.
    const double ohms = 10000.0 * std::exp(3950.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    // Rounded to whole ohms and printed as an integer, the form the resistance boxes are compared
    // in.
    return QString::number(static_cast<qint64>(std::round(ohms)));
}

// Box name patterns for the eight B values and the eight offsets, filled in with channel numbers 1
// to 8.
const QString kBBoxes = QStringLiteral("Array_type_CH%1");
const QString kOffsetBoxes = QStringLiteral("just%1");

} // namespace

void tst_E2eDevices::bValuesWriteThenRead()
{
    E2eConsole console;
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));

    console.box(QStringLiteral("Array_type_CH3"))->setText(QStringLiteral("4100"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command43")));
    // Only the leading bytes of the request built from the box are compared.
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n01 06 02 5A 10 04")));
    // Cleared before the read, so 4100 afterwards can only have come from the module.
    console.box(QStringLiteral("Array_type_CH3"))->setText(QStringLiteral("0"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command42")));
    QCOMPARE(console.box(QStringLiteral("Array_type_CH3"))->text(), QStringLiteral("4100"));

    // Written signed, read back unsigned.
    console.box(QStringLiteral("Array_type_CH8"))->setText(QStringLiteral("-5"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command53")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command52")));
    // −5 stored in 16 bits comes back unsigned: 65536 − 5 = 65531.
    QCOMPARE(console.box(QStringLiteral("Array_type_CH8"))->text(), QStringLiteral("65531"));
    // No message box may have appeared during any of these steps.
    QVERIFY(console.messages.isEmpty());
}

void tst_E2eDevices::bValuesSetAllThenReadAll()
{
    E2eConsole console;
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // 32767 is the top of a signed 16-bit word. 12.5 comes back as 12, so the fraction is not
    // kept.
    const QStringList values = {"3950", "3435", "3380", "4050", "3977", "3470", "12.5", "32767"};
    Fill(console, kBBoxes, values);
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command55")));

    // Clicked without waiting, and the boxes are checked at once, so the reset changes only the
    // window; the read-all then has to refill every box.
    console.button(QStringLiteral("Command56"))->click(); // Reset: 3950 everywhere
    QCOMPARE(Boxes(console, kBBoxes), QStringList(8, QStringLiteral("3950")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command54")));
    // Confirms the read-all request went out before the boxes are compared.
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n00 03 02 58 00 08")));
    QCOMPARE(Boxes(console, kBBoxes),
             QStringList({"3950", "3435", "3380", "4050", "3977", "3470", "12", "32767"}));
}

void tst_E2eDevices::offsetsWriteThenRead()
{
    // CH1 measures 25, so after the offset read it must show 25 plus its offset.
    E2eConsole console({QStringLiteral("--temps"), QStringLiteral("25")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));

    // Channel 8 is written −10, the box is cleared, and the read must show −10 again.
    console.box(QStringLiteral("just8"))->setText(QStringLiteral("-10"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command33")));
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n01 06 01 FB FC 18")));
    console.box(QStringLiteral("just8"))->setText(QStringLiteral("0"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command32")));
    QCOMPARE(console.box(QStringLiteral("just8"))->text(), QStringLiteral("-10"));

    // The module adds the offset to what it measures.
    console.box(QStringLiteral("just1"))->setText(QStringLiteral("1.5"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command3")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command2")));
    QCOMPARE(console.box(QStringLiteral("just1"))->text(), QStringLiteral("1.5"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    // 25 measured plus the 1.5 offset gives 26.5.
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("26.5"));
}

void tst_E2eDevices::offsetsSetAllThenReadAll()
{
    E2eConsole console;
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // The extremes −327.68 and 327.67 are −32768 and 32767 hundredths, the ends of a signed 16-bit
    // range. 0.125 has three decimals and comes back as 0.12.
    Fill(console, kOffsetBoxes,
         {"1.5", "-1.5", "0.05", "10", "0.125", "-327.68", "327.67", "-0.01"});
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command19")));

    console.button(QStringLiteral("Command24"))->click(); // Reset: 0 everywhere
    QCOMPARE(Boxes(console, kOffsetBoxes), QStringList(8, QStringLiteral("0")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command22")));
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n00 03 01 F4 00 08")));
    QCOMPARE(Boxes(console, kOffsetBoxes),
             QStringList({"1.5", "-1.5", "0.05", "10", "0.12", "-327.68", "327.67", "-0.01"}));
}

void tst_E2eDevices::stationAddressTakesEffect()
{
    E2eConsole console({QStringLiteral("--log")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // The address is read back first, so a later change in the box shows the write took effect.
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command20")));
    QCOMPARE(console.box(QStringLiteral("fhGPRSaddr"))->text(), QStringLiteral("1"));

    console.box(QStringLiteral("fhGPRSaddr"))->setText(QStringLiteral("7"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command21")));
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n01 06 00 1E 00 07")));

    // Station 1 is gone; station 7 answers.
    const int received = console.receivedCount();
    // Slaveaddr is still 1, so nothing answers. receivedCount stays put and the box is left at a
    // single space.
    QVERIFY(console.clickAndAwaitIgnored(QStringLiteral("Command20")));
    QCOMPARE(console.receivedCount(), received);
    QCOMPARE(console.box(QStringLiteral("fhGPRSaddr"))->text(), QStringLiteral(" "));
    // Only once Slaveaddr names 7 does the read get an answer showing 7.
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("7"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command20")));
    QCOMPARE(console.box(QStringLiteral("fhGPRSaddr"))->text(), QStringLiteral("7"));

    // The fixed read-all texts address station 00, whatever Slaveaddr holds.
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command54")));
    // The factory 3950 in all eight boxes comes from the module now at 7, though Slaveaddr holds
    // 1.
    QCOMPARE(Boxes(console, kBBoxes), QStringList(8, QStringLiteral("3950")));
}

void tst_E2eDevices::lineSettingReopen_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("setButton");
    QTest::addColumn<QString>("readButton");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("stopIndex");
    QTest::addColumn<int>("parityIndex");
    // position is the entry picked in the named list. baud, stopIndex and parityIndex are what the
    // console reopens with. Each row changes one setting, and the others stay at 9600 with index
    // 0.
    QTest::newRow("baud 19200") << "bt"
                                << "Command6"
                                << "Command7" << 6 << "19200" << 0 << 0;
    QTest::newRow("baud 2400") << "bt"
                               << "Command6"
                               << "Command7" << 3 << "2400" << 0 << 0;
    QTest::newRow("parity EVEN") << "usart_PS"
                                 << "Command60"
                                 << "Command57" << 2 << "9600" << 0 << 2;
    QTest::newRow("parity ODD") << "usart_PS"
                                << "Command60"
                                << "Command57" << 1 << "9600" << 0 << 1;
    QTest::newRow("stop 2.0") << "usart_stop"
                              << "Command64"
                              << "Command65" << 2 << "9600" << 1 << 0;
}

void tst_E2eDevices::lineSettingReopen()
{
    QFETCH(QString, list);
    QFETCH(QString, setButton);
    QFETCH(QString, readButton);
    QFETCH(int, position);
    QFETCH(QString, baud);
    QFETCH(int, stopIndex);
    QFETCH(int, parityIndex);
    E2eConsole console({QStringLiteral("--log")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QComboBox *setting = console.list(list);
    setting->setCurrentIndex(position);
    // Kept before the write, to compare once the read has refilled the list.
    const QString chosen = setting->currentText();
    // The echo still comes at the old settings.
    QVERIFY(console.clickAndAwaitReply(setButton));

    // Afterwards the module no longer answers on the old line ...
    const int received = console.receivedCount();
    QVERIFY(console.clickAndAwaitIgnored(readButton));
    QCOMPARE(console.receivedCount(), received);

    // ... but does once the console reopens at the new one.
    console.close();
    // Reopened at the row's baud and list indexes, where the module now answers.
    QVERIFY(console.open(baud, stopIndex, parityIndex));
    // With the selection cleared, the read has to set it again from the module's reply.
    setting->setCurrentIndex(-1);
    QVERIFY(console.clickAndAwaitReply(readButton));
    QCOMPARE(setting->currentText(), chosen);
    QVERIFY(console.messages.isEmpty());
}

void tst_E2eDevices::selectionTestSendsNothing()
{
    E2eConsole console;
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    const QString monitor = console.monitorText();
    // The set buttons for baud, stop bits and parity, clicked right after open with no entry
    // chosen in their lists.
    for (const QString &button :
         {QStringLiteral("Command6"), QStringLiteral("Command64"), QStringLiteral("Command60")})
        console.button(button)->click();
    // An unchanged monitor shows that no click sent anything. Each click raised one message with
    // the same text and the application title as caption.
    QCOMPARE(console.monitorText(), monitor);
    QCOMPARE(console.messages.size(), 3);
    for (const ConsoleMessage &message : console.messages) {
        QCOMPARE(message.text, QStringLiteral("请先选择\r\n"));
        QCOMPARE(message.caption, QString::fromUtf8(Module1::kAppTitle));
    }
}

void tst_E2eDevices::moduleTemperatureAndRandomNumber()
{
    // Starts the simulator with a module temperature of −20 and random number 65535, the largest
    // 16-bit value.
    E2eConsole console({QStringLiteral("--module-temp"), QStringLiteral("-20"),
                        QStringLiteral("--random"), QStringLiteral("65535")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command25")));
    QCOMPARE(console.box(QStringLiteral("NtcTemp"))->text(), QStringLiteral("-20"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command58")));
    QCOMPARE(console.box(QStringLiteral("random_ID"))->text(), QStringLiteral("65535"));

    // Changed on the running simulator, so the next read must show it without restarting.
    QVERIFY(console.sim().command(QStringLiteral("set module-temp 25.3")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command25")));
    QCOMPARE(console.box(QStringLiteral("NtcTemp"))->text(), QStringLiteral("25.3"));
    // In the error state the box shows the same error text that an open channel shows in the
    // temperature boxes.
    QVERIFY(console.sim().command(QStringLiteral("set module-temp error")));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command25")));
    QCOMPARE(console.box(QStringLiteral("NtcTemp"))->text(), QStringLiteral("错误"));
}

void tst_E2eDevices::resistances()
{
    // One temperature per channel. 25 gives exactly 10000 ohms, −60 and −40 give more than 65535,
    // and open is a broken channel.
    E2eConsole console(
        {QStringLiteral("--temps"), QStringLiteral("25,0,-10,-60,100,37.5,open,-40")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    const QString res = QStringLiteral("RES%1");

    // The single read fills RES0 alone, and Command66 then reads all eight into RES0 to RES7.
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command70")));
    QCOMPARE(console.box(QStringLiteral("RES0"))->text(), QStringLiteral("10000"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command66")));
    // Beyond 65535 ohms the 16-bit registers saturate; an open channel reads all ones.
    QCOMPARE(Boxes(console, res, 0), QStringList({"10000", Ohms(0), Ohms(-10), "65535", Ohms(100),
                                                  Ohms(37.5), "65535", "65535"}));

    // With H_RES checked, the channel at −60 °C shows its full value of about 1.97 million instead
    // of 65535.
    console.find<QCheckBox>(QStringLiteral("H_RES"))->setChecked(true);
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command67")));
    QCOMPARE(console.box(QStringLiteral("RES3"))->text(), Ohms(-60));
    // An open channel reads all ones: too large to show, the box stays empty.
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command66")));
    // Here the channel at −40 °C also shows its full value, about 402000 ohms.
    QCOMPARE(Boxes(console, res, 0), QStringList({"10000", Ohms(0), Ohms(-10), Ohms(-60), Ohms(100),
                                                  Ohms(37.5), "", Ohms(-40)}));
}

// "读取所有" whose reply the module sends 1.5 s late, and a read of the
// module temperature meanwhile: the module answers the second request first,
// then the late eight registers come while the module temperature is still
// the pending request.
void tst_E2eDevices::lateReadAllReplyStaysOutOfModuleTemperature()
{
    E2eConsole console({QStringLiteral("--reply-delay-ms"), QStringLiteral("1500:1")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    // Clicked without waiting, so the module-temperature request goes out while the read-all reply
    // is still held back.
    console.button(QStringLiteral("Command12"))->click();
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command25")));
    QCOMPARE(console.box(QStringLiteral("NtcTemp"))->text(), QStringLiteral("25.3"));

    const int received = console.receivedCount();
    // Waits up to 10 s for the late read-all reply to be received.
    QVERIFY(QTest::qWaitFor([&] { return console.receivedCount() > received; }, 10000));
    QVERIFY(console.monitorText().contains(QStringLiteral("接收: \n01 03 10 00 FB ")));
    QCOMPARE(console.box(QStringLiteral("NtcTemp"))->text(), QStringLiteral("25.3"));
    // The late frame fills no channel either: CH1 keeps its single space.
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral(" "));
}

QTEST_MAIN(tst_E2eDevices)
#include "tst_e2e_devices.moc"

void tst_E2eDevices::replyCutShortFillsLeadingChannels_data()
{
    QTest::addColumn<QString>("readAll");
    QTest::addColumn<QString>("boxes");
    QTest::addColumn<QString>("blank");
    // blank is what a box shows when its channel got no data: empty for B values and resistances,
    // a single space for offsets and temperatures.
    QTest::newRow("B values") << "Command54" << kBBoxes << "";
    QTest::newRow("offsets") << "Command22" << kOffsetBoxes << " ";
    QTest::newRow("temperatures") << "Command12"
                                  << "CH%1"
                                  << " ";
    QTest::newRow("resistances") << "Command66"
                                 << "RES%1"
                                 << "";
}

void tst_E2eDevices::replyCutShortFillsLeadingChannels()
{
    QFETCH(QString, readAll);
    QFETCH(QString, boxes);
    QFETCH(QString, blank);
    // The checks below expect the first reply to fill only three boxes and leave the other five at
    // the blank text.
    E2eConsole console({QStringLiteral("--cut-reply-after=3:1")});
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    QVERIFY(console.clickAndAwaitReply(readAll));
    // Resistance boxes are numbered from 0, the rest from 1.
    const int first = boxes.startsWith(QLatin1String("RES")) ? 0 : 1;
    const QStringList shown = Boxes(console, boxes, first);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(!shown[i].trimmed().isEmpty(), qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(shown.mid(3), QStringList(5, blank));

    QVERIFY(console.clickAndAwaitReply(readAll)); // the next reply is whole again
    // A filled box for channel 8 shows the second reply carried all eight values.
    QVERIFY(!Boxes(console, boxes, first).last().trimmed().isEmpty());
}
