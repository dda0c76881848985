/*
 * Runs the console's auto-detect against a simulator on COM3 and checks the monitor log line by
 * line: each port and rate tried, a timeout where nothing answers, and the identity frame once the
 * module replies. Each test clicks Command1 and then polls until the window's oAC() returns null,
 * taking that as the end of the scan. It then checks that ComboPort and Combt hold the port and
 * rate found. The first test also opens the selected port and reads CH1.
 */
#include "e2e.h"
#include "protocol/module1.h"

#include <QPlainTextEdit>
#include <QtTest>

// Auto-detect with the console's real serial layer, timers and event
// processing against the simulated module on a pseudo-terminal.
class tst_E2eAutoDetect : public QObject {
    Q_OBJECT

private slots:
    void findsModuleOnCom3At9600();
    void findsModuleAtItsRate_data();
    void findsModuleAtItsRate();
};

#define REQUIRE_SIM(console) QVERIFY2((console).error().isEmpty(), qPrintable((console).error()))

namespace {

// COM1, COM2 and COM3 up to 4800 bit/s take about 2.4 s; the answer at
// 9600 bit/s another 0.5 s.
constexpr int kScanLimitMs = 20000;
// MonitorLines skips this many leading lines, so the expected lists start at the scan's first
// line.
const int kIntroLines = 4;

QStringList MonitorLines(E2eConsole &console)
{
    QStringList lines = console.monitorText().split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last item after the split; for example "a\nb\n" gives a,
    // b and an empty string. That item is dropped so that last() is a real line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(kIntroLines);
}

} // namespace

void tst_E2eAutoDetect::findsModuleOnCom3At9600()
{
    // The simulator is COM3 only: COM1 and COM2 have no device.
    E2eConsole console({}, 3);
    REQUIRE_SIM(console);
    // The port list holds one entry, yet the expected lines below show the scan still trying COM1
    // and COM2.
    QCOMPARE(console.list(QStringLiteral("ComboPort"))->count(), 1);

    console.button(QStringLiteral("Command1"))->click();
    QVERIFY(QTest::qWaitFor([&] { return console.window().oAC() == nullptr; }, kScanLimitMs));

    QStringList expected;
    // COM1 and COM2 are each tried only at 300 bit/s and time out. COM3 is walked through 300 to
    // 4800 before 9600 answers.
    for (const int port : {1, 2}) {
        expected << QStringLiteral("开始检测: COM-%1, 波特率 = 300").arg(port)
                 << QStringLiteral("完成检测: COM-%1, 波特率 = 300, 通讯超时").arg(port);
    }
    for (const int rate : {300, 600, 1200, 2400, 4800}) {
        expected << QStringLiteral("开始检测: COM-3, 波特率 = %1").arg(rate)
                 << QStringLiteral("完成检测: COM-3, 波特率 = %1, 通讯超时").arg(rate);
    }
    // The identity reply appears under the 收到 line in the monitor's hex form, indented by four
    // spaces.
    const QByteArray identity =
        *Module1::FrameFromHexText(QStringLiteral("00 03 0A 02 94 01 02 00 08 00 01 00 00"));
    expected << QStringLiteral("开始检测: COM-3, 波特率 = 9600") << QStringLiteral("收到: ")
             << QStringLiteral("    ") + Module1::BytesToHexText(identity)
             << QStringLiteral("完成检测: COM-3, 波特率 = 9600, 通讯正常")
             << QStringLiteral("检测完成!");
    QCOMPARE(MonitorLines(console), expected);

    QCOMPARE(console.list(QStringLiteral("ComboPort"))->currentText(), QStringLiteral("COM3"));
    QCOMPARE(console.list(QStringLiteral("Combt"))->currentText(), QStringLiteral("9600"));
    // The scan leaves the port closed; the port is opened by a separate click.
    QVERIFY(!console.window().oComm()->PortOpen());
    QVERIFY(console.button(QStringLiteral("Command1"))->isEnabled());

    // Opening what the scan selected, a read is answered and shown again.
    console.button(QStringLiteral("cmdOpenPort"))->click();
    QVERIFY(console.window().oComm()->PortOpen());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    QVERIFY(console.messages.isEmpty());
}

void tst_E2eAutoDetect::findsModuleAtItsRate_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("rate");
    QTest::newRow("57600") << QStringList{"--baud", "57600"} << "57600";
    QTest::newRow("115200") << QStringList{"--baud", "115200"} << "115200";
    // Noise ahead of the answer is still an answer.
    QTest::newRow("9600, noise before the answer") << QStringList{"--line-noise"} << "9600";
}

void tst_E2eAutoDetect::findsModuleAtItsRate()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, rate);
    E2eConsole console(simArguments, 3);
    REQUIRE_SIM(console);
    console.button(QStringLiteral("Command1"))->click();
    QVERIFY(QTest::qWaitFor([&] { return console.window().oAC() == nullptr; }, kScanLimitMs));

    const QStringList lines = MonitorLines(console);
    // No line may mention 56000, so the scan never tries that rate on its way to 57600 or 115200.
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("56000")));
    // Only the last five lines are checked: the answered attempt, its 收到 line, the hex, the
    // success line and 检测完成!. The timeouts before them vary with the rate.
    QVERIFY(lines.size() >= 5);
    const QString attempt = QStringLiteral("COM-3, 波特率 = ") + rate;
    QCOMPARE(lines.at(lines.size() - 5), QStringLiteral("开始检测: ") + attempt);
    QCOMPARE(lines.at(lines.size() - 4), QStringLiteral("收到: "));
    // endsWith, unlike the exact match in the first test, lets the received line carry other bytes
    // ahead of the identity, as the noise row needs.
    QVERIFY(lines.at(lines.size() - 3)
                .endsWith(Module1::BytesToHexText(*Module1::FrameFromHexText(
                    QStringLiteral("00 03 0A 02 94 01 02 00 08 00 01 00 00")))));
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral("完成检测: ") + attempt + QStringLiteral(", 通讯正常"));
    QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
    QCOMPARE(console.list(QStringLiteral("ComboPort"))->currentText(), QStringLiteral("COM3"));
    QCOMPARE(console.list(QStringLiteral("Combt"))->currentText(), rate);
}

QTEST_MAIN(tst_E2eAutoDetect)
#include "tst_e2e_autodetect.moc"
