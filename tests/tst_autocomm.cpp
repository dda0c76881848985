/*
 * Drives cAutoComm through ScanRig, which writes the scanner's events into a time-stamped log and
 * lets a ScanTimeline move a manual clock, the connection's poll timer and the scanner's own
 * timer. Each test builds a rig with the ports that exist and may schedule a module answer through
 * moduleAt or timeline->respond. It then starts the scan, runs it until AllOK, and checks the log,
 * the bytes written and the state left behind. Every test runs once per tickBeforePoll row, so
 * results must not depend on which of two same-millisecond events goes first.
 */
#include "autodetect/cautocomm.h"
#include "protocol/module1.h"
#include "scantimeline.h"
#include "scriptedserial.h"

#include <QtTest>
#include <memory>

// The auto-detect scanner's state machine in virtual time, over the serial
// double: its attempts, waits and events, where answers end up, and its
// release by the owner while its own code is on the stack.
class tst_AutoComm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();

    void probeWaits_data();
    void probeWaits();
    void noPortsAtAll();
    void silentPortWaits_data();
    void silentPortWaits();
    void silentPortPassesOverUnsupportedRate();
    void answerStaysWithItsAttempt_data();
    void answerStaysWithItsAttempt();
    void answerJustBeforeWaitRunsOut_data();
    void answerJustBeforeWaitRunsOut();
    void lateAnswerTakenInFollowingAttempt();
    void endlessNoiseDoesNotHoldTheWait();
    void continueGoesOnWithNextRate();
    void answerSignalledOutsideAWaitIsKept_data();
    void answerSignalledOutsideAWaitIsKept();
    void idleScannerIgnoresTicksAndAnswers();
    void releaseInsideAllOK_data();
    void releaseInsideAllOK();
    void releaseWhilePendingEventsRun();
    void framingUtilities();
};

namespace {

// The probe every attempt writes; framingUtilities checks GetCRC against its last two bytes.
const QByteArray kProbe = QByteArray::fromHex("0003000000058418");

QByteArray IdentityAnswer()
{
    // Carries a real CRC so the scanner's CRC check accepts it; received is compared against this
    // exact array.
    return Module1::WithCRC(QByteArray::fromHex("00030A0294010200080001000000"));
}

// A scanner over a connection and two timers of its own, its events
// written to `log` as "<ms> <event>". The poll and the scanner's tick, when
// due in the same millisecond, run in the order of the global test row.
struct ScanRig : ScannerLine {
    explicit ScanRig(std::set<int32_t> ports)
    {
        // Read from the global row, so a ScanRig can only be built inside a test function.
        QFETCH_GLOBAL(bool, tickBeforePoll);
        serial.existingPorts = std::move(ports);
        // The connection gets its poll timer and the scanner its lent timer before the timeline is
        // built over both.
        comm.InitObject(&pollTimer);
        // Counts every pump and then runs onDoEvents, which tests use to emit OnComm or destroy
        // the scanner while the scanner's own code is on the stack.
        scanner = std::make_unique<cAutoComm>(Events(), [this] {
            ++doEventsCalls;
            if (onDoEvents)
                onDoEvents();
        });
        scanner->InitComm(&comm, &lentTimer, kProbe);
        timeline = std::make_unique<ScanTimeline>(serial, clock, comm, pollTimer, lentTimer,
                                                  tickBeforePoll);
    }

    cAutoComm::Events Events()
    {
        cAutoComm::Events events;
        events.StartDetect = [this](int32_t port, int32_t rate) {
            note(QStringLiteral("start %1 %2").arg(port).arg(rate));
        };
        events.EndDetect = [this](int32_t port, int32_t rate, bool isOK) {
            note(QStringLiteral("end %1 %2 %3").arg(port).arg(rate).arg(isOK ? "ok" : "timeout"));
        };
        events.RecvData = [this](QByteArray &outData, bool &isContinue) {
            // Logs the scanner's current port and rate, which shows which attempt took the answer;
            // isContinue is set from continueAfterAnswer and decides whether the scan goes on.
            note(QStringLiteral("recv %1 %2").arg(scanner->ComPort()).arg(scanner->Baudrate()));
            received << outData;
            isContinue = continueAfterAnswer;
        };
        events.AllOK = [this] {
            note(QStringLiteral("allok"));
            // Set before the optional reset, because runToEnd polls it and the scanner may be gone
            // afterwards.
            ended = true;
            if (releaseInAllOK)
                scanner.reset();
        };
        return events;
    }

    // Lines read "<clock ms> <event>", the form that timeOf and eventsOnly split at the first
    // space.
    void note(const QString &event) { log << QStringLiteral("%1 %2").arg(clock.now).arg(event); }

    // The module on `port` answers a frame written at `rate`, `delayMs` later.
    void moduleAt(int32_t port, int32_t rate, uint32_t delayMs = 20)
    {
        // Replaces any earlier respond hook, so only one module answers per rig. The answer is
        // queued for later rather than handed back, so it arrives through a poll.
        timeline->respond = [this, port, rate, delayMs](int32_t p, int32_t r, const QByteArray &) {
            if (p == port && r == rate)
                timeline->at(clock.now + delayMs,
                             [this] { serial.pendingReads.push_back(IdentityAnswer()); });
        };
    }

    void start()
    {
        timeline->run([this] { scanner->StartAutoDetect(); });
    }
    bool runToEnd(uint32_t limitMs = 120000)
    {
        // Returns false when limitMs of virtual time pass without AllOK.
        return timeline->runUntil([this] { return ended; }, limitMs);
    }

    // Time of the first logged event that ends with `event`, or -1.
    int timeOf(const QString &event) const
    {
        for (const QString &line : log) {
            // section(' ', 1) is everything after the first space, so the whole event must match:
            // "350 end 1 300 timeout" matches "end 1 300 timeout" and nothing shorter.
            if (line.section(QLatin1Char(' '), 1) == event)
                return line.section(QLatin1Char(' '), 0, 0).toInt();
        }
        return -1;
    }
    QStringList eventsOnly() const
    {
        QStringList events;
        for (const QString &line : log)
            events << line.section(QLatin1Char(' '), 1);
        return events;
    }

    std::unique_ptr<cAutoComm> scanner;
    std::unique_ptr<ScanTimeline> timeline;
    std::function<void()> onDoEvents;
    int doEventsCalls = 0;
    bool continueAfterAnswer = false;
    bool releaseInAllOK = false;
    bool ended = false;
    QStringList log;
    QList<QByteArray> received;
};

// The rates a port is tried at: the connection cannot open 56000.
const QList<int32_t> kTriedRates = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

} // namespace

void tst_AutoComm::initTestCase_data()
{
    // Each test runs with the poll first and again with the scanner's tick first when both fall
    // due in the same millisecond.
    QTest::addColumn<bool>("tickBeforePoll");
    QTest::newRow("poll first") << false;
    QTest::newRow("tick first") << true;
}

void tst_AutoComm::probeWaits_data()
{
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<int32_t>("probeTime");
    QTest::addColumn<int32_t>("waitUsed");
    // Each row holds the rate, ProbeTime for 8 bytes at that rate, and the wait used. For example,
    // 300 gives 1200 and uses it, while 4800 gives 75, which is raised to 100; 56000 appears here
    // because ProbeTime is computed without opening a port.
    const int32_t table[][3] = {{300, 1200, 1200}, {600, 600, 600}, {1200, 300, 300},
                                {2400, 150, 150},  {4800, 75, 100}, {9600, 38, 100},
                                {19200, 19, 100},  {38400, 9, 100}, {56000, 6, 100},
                                {57600, 6, 100},   {115200, 3, 100}};
    for (const auto &row : table)
        QTest::addRow("%d", row[0]) << row[0] << row[1] << row[2];
}

void tst_AutoComm::probeWaits()
{
    QFETCH(int32_t, rate);
    QFETCH(int32_t, probeTime);
    QFETCH(int32_t, waitUsed);
    QCOMPARE(cAutoComm::ProbeTime(8, rate), probeTime);
    // The wait used is the probe time raised to at least kShortestWait.
    QCOMPARE(std::max<int64_t>(probeTime, cAutoComm::kShortestWait.count()), int64_t{waitUsed});
}

void tst_AutoComm::noPortsAtAll()
{
    // With no ports, every open fails: each of the 16 ports logs only a start and an end at 300,
    // and nothing is written.
    ScanRig rig({});
    rig.start();
    QVERIFY(rig.runToEnd());

    QStringList expected;
    for (int port = 1; port <= 16; ++port) {
        // The first attempt comes at 300 ms, one tick after the start, and each later port 10 ms
        // after the last: port 16 at 450 and AllOK at 460.
        const int t = 300 + 10 * (port - 1);
        expected << QStringLiteral("%1 start %2 300").arg(t).arg(port)
                 << QStringLiteral("%1 end %2 300 timeout").arg(t).arg(port);
    }
    expected << QStringLiteral("460 allok");
    QCOMPARE(rig.log, expected);
    // The port counter stops one past the last port scanned.
    QCOMPARE(rig.scanner->ComPort(), 17);
    QCOMPARE(rig.scanner->State(), cAutoComm::Idle);
    QVERIFY(!rig.lentTimer.isActive());
    QCOMPARE(rig.serial.countCalls(QStringLiteral("sio_write")), 0);
}

void tst_AutoComm::silentPortWaits_data()
{
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<int>("wait");
    // These match probeWaits without 56000, which the connection cannot open.
    const int table[][2] = {{300, 1200}, {600, 600},   {1200, 300},  {2400, 150},  {4800, 100},
                            {9600, 100}, {19200, 100}, {38400, 100}, {57600, 100}, {115200, 100}};
    for (const auto &row : table)
        QTest::addRow("%d", row[0]) << row[0] << row[1];
}

void tst_AutoComm::silentPortWaits()
{
    QFETCH(int32_t, rate);
    QFETCH(int, wait);
    ScanRig rig({1});
    rig.start();
    QVERIFY(rig.runToEnd());

    const int started = rig.timeOf(QStringLiteral("start 1 %1").arg(rate));
    QVERIFY(started >= 300);
    QCOMPARE(rig.timeOf(QStringLiteral("end 1 %1 timeout").arg(rate)) - started, wait);
    // The first rate has no predecessor in kTriedRates, so it is checked against the scan's start
    // instead.
    if (rate == 300)
        QCOMPARE(started, 300);
    else // 10 ms after the previous attempt ended
        QCOMPARE(started - rig.timeOf(QStringLiteral("end 1 %1 timeout")
                                          .arg(kTriedRates[kTriedRates.indexOf(rate) - 1])),
                 10);
}

void tst_AutoComm::silentPortPassesOverUnsupportedRate()
{
    ScanRig rig({1});
    rig.start();
    QVERIFY(rig.runToEnd());

    QStringList onPort1;
    for (const QString &event : rig.eventsOnly()) {
        if (event.startsWith(QLatin1String("start 1 ")) ||
            event.startsWith(QLatin1String("end 1 ")))
            onPort1 << event;
    }
    // 56000 leaves neither a start nor an end: the scanner moves from 38400 straight to 57600.
    QCOMPARE(onPort1,
             QStringList({"start 1 300",         "end 1 300 timeout",   "start 1 600",
                          "end 1 600 timeout",   "start 1 1200",        "end 1 1200 timeout",
                          "start 1 2400",        "end 1 2400 timeout",  "start 1 4800",
                          "end 1 4800 timeout",  "start 1 9600",        "end 1 9600 timeout",
                          "start 1 19200",       "end 1 19200 timeout", "start 1 38400",
                          "end 1 38400 timeout", "start 1 57600",       "end 1 57600 timeout",
                          "start 1 115200",      "end 1 115200 timeout"}));
    // The next port starts 10 ms after the last rate times out, the same gap as between rates.
    QCOMPARE(rig.timeOf(QStringLiteral("start 2 300")) -
                 rig.timeOf(QStringLiteral("end 1 115200 timeout")),
             10);
    // Ten probes went out, one per rate the connection could open.
    QCOMPARE(rig.serial.countCalls(QStringLiteral("sio_write(1,8)")), 10);
    // The written stream holds nothing but the probes, back to back.
    QCOMPARE(rig.serial.written, kProbe.repeated(10));
    QVERIFY(!rig.serial.isOpen(1));
    QCOMPARE(rig.scanner->ComPort(), 17);
}

void tst_AutoComm::answerStaysWithItsAttempt_data()
{
    QTest::addColumn<int32_t>("rate");
    for (const int32_t rate : kTriedRates)
        QTest::addRow("%d", rate) << rate;
}

void tst_AutoComm::answerStaysWithItsAttempt()
{
    // The connection signals a burst 100-150 ms after its last read, later
    // than the waits from 2400 bit/s up; the answer must still be taken in
    // the attempt whose probe it answered.
    QFETCH(int32_t, rate);
    // Port 1 has no module, so it times out at every rate before port 2 is tried.
    ScanRig rig({1, 2});
    rig.moduleAt(2, rate);
    rig.start();
    QVERIFY(rig.runToEnd());

    const int started = rig.timeOf(QStringLiteral("start 2 %1").arg(rate));
    QVERIFY(started > 0);
    const QStringList events = rig.eventsOnly();
    // The tail runs from the attempt that answered: with continueAfterAnswer false, the scan ends
    // right there.
    const QStringList tail = events.mid(events.indexOf(QStringLiteral("start 2 %1").arg(rate)));
    QCOMPARE(tail, QStringList({QStringLiteral("start 2 %1").arg(rate),
                                QStringLiteral("recv 2 %1").arg(rate),
                                QStringLiteral("end 2 %1 ok").arg(rate), QStringLiteral("allok")}));
    // Read at the first poll (50 ms), signalled after the idle gap (200 ms),
    // taken 300 ms later.
    QCOMPARE(rig.timeOf(QStringLiteral("recv 2 %1").arg(rate)) - started, 500);
    QCOMPARE(rig.received, QList<QByteArray>({IdentityAnswer()}));
    QVERIFY(!rig.serial.isOpen(2));
    QVERIFY(!rig.lentTimer.isActive());
    // In the window this timer is Timer1, and the window test also expects it to be stopped at 300
    // ms after a scan.
    QCOMPARE(rig.lentTimer.interval(), 300);
}

void tst_AutoComm::answerJustBeforeWaitRunsOut_data()
{
    QTest::addColumn<int32_t>("rate");
    QTest::addColumn<uint32_t>("delayMs"); // from the probe to the answer's bytes
    // The rows place the answer just past the first poll, or 1 ms inside each wait: 99 for 100 ms,
    // 149 for 150 ms and 1199 for 1200 ms.
    QTest::newRow("9600, after the first poll") << 9600 << 55u;
    QTest::newRow("9600, 1 ms before the wait runs out") << 9600 << 99u;
    QTest::newRow("2400, 1 ms before the wait runs out") << 2400 << 149u;
    QTest::newRow("300, 1 ms before the wait runs out") << 300 << 1199u;
    QTest::newRow("115200, 1 ms before the wait runs out") << 115200 << 99u;
}

void tst_AutoComm::answerJustBeforeWaitRunsOut()
{
    // Bytes that came before the wait ran out answer this attempt, whether
    // or not a poll has read them yet.
    QFETCH(int32_t, rate);
    QFETCH(uint32_t, delayMs);
    ScanRig rig({1});
    rig.moduleAt(1, rate, delayMs);
    rig.start();
    QVERIFY(rig.runToEnd());

    const QStringList events = rig.eventsOnly();
    const QString started = QStringLiteral("start 1 %1").arg(rate);
    QCOMPARE(events.mid(events.indexOf(started)),
             QStringList({started, QStringLiteral("recv 1 %1").arg(rate),
                          QStringLiteral("end 1 %1 ok").arg(rate), QStringLiteral("allok")}));
    QCOMPARE(rig.received, QList<QByteArray>({IdentityAnswer()}));
    QVERIFY(!rig.serial.isOpen(1));
}

void tst_AutoComm::lateAnswerTakenInFollowingAttempt()
{
    // The answer to the 2400 bit/s probe arrives only after that attempt's
    // wait ran out: the scanner cannot tell, and the next attempt takes it.
    ScanRig rig({1});
    // Only the 2400 probe is answered, 155 ms later, which is past its 150 ms wait, so the bytes
    // land during the 4800 attempt.
    rig.timeline->respond = [&rig](int32_t, int32_t rate, const QByteArray &) {
        if (rate == 2400)
            rig.timeline->at(rig.clock.now + 155,
                             [&rig] { rig.serial.pendingReads.push_back(IdentityAnswer()); });
    };
    rig.start();
    QVERIFY(rig.runToEnd());

    const QStringList events = rig.eventsOnly();
    const QStringList tail = events.mid(events.indexOf(QStringLiteral("start 1 2400")));
    QCOMPARE(tail, QStringList({"start 1 2400", "end 1 2400 timeout", "start 1 4800", "recv 1 4800",
                                "end 1 4800 ok", "allok"}));
    QCOMPARE(rig.received, QList<QByteArray>({IdentityAnswer()}));
}

void tst_AutoComm::endlessNoiseDoesNotHoldTheWait()
{
    // Bytes that keep coming never let the connection signal a burst; the
    // wait is extended only a bounded number of times.
    ScanRig rig({1});
    rig.timeline->respond = [&rig](int32_t, int32_t rate, const QByteArray &) {
        if (rate != 9600)
            return;
        // One byte every 50 ms from 5 ms to 1455 ms after the probe, 30 bytes in all, so no 200 ms
        // quiet gap ever lets a burst be signalled.
        for (uint32_t t = 5; t < 1500; t += 50)
            rig.timeline->at(rig.clock.now + t,
                             [&rig] { rig.serial.pendingReads.push_back("\x55"); });
    };
    rig.start();
    QVERIFY(rig.runToEnd());

    const int started = rig.timeOf(QStringLiteral("start 1 9600"));
    const int grace = static_cast<int>(cAutoComm::kAnswerGrace.count());
    // The end comes after the 100 ms wait at 9600 plus kMaxGraceExtensions grace periods, and it
    // is still a timeout.
    QCOMPARE(rig.timeOf(QStringLiteral("end 1 9600 timeout")) - started,
             100 + cAutoComm::kMaxGraceExtensions * grace);
}

void tst_AutoComm::continueGoesOnWithNextRate()
{
    ScanRig rig({1});
    // With continue set, the 1200 answer is reported and 2400 starts 10 ms later; AllOK still
    // comes once, after the last port.
    rig.continueAfterAnswer = true;
    rig.moduleAt(1, 1200);
    rig.start();
    QVERIFY(rig.runToEnd());

    const QStringList events = rig.eventsOnly();
    const int answered = events.indexOf(QStringLiteral("recv 1 1200"));
    QVERIFY(answered > 0);
    QCOMPARE(events.mid(answered, 3),
             QStringList({"recv 1 1200", "end 1 1200 ok", "start 1 2400"}));
    QCOMPARE(rig.timeOf(QStringLiteral("start 1 2400")) -
                 rig.timeOf(QStringLiteral("end 1 1200 ok")),
             10);
    QCOMPARE(events.count(QStringLiteral("allok")), 1);
    QCOMPARE(events.last(), QStringLiteral("allok"));
    QCOMPARE(rig.scanner->ComPort(), 17);
}

void tst_AutoComm::answerSignalledOutsideAWaitIsKept_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("pending events before the open") << "before open";
    QTest::newRow("pending events after the probe") << "after probe";
    QTest::newRow("between two attempts") << "between";
}

void tst_AutoComm::answerSignalledOutsideAWaitIsKept()
{
    // A burst completing while no probe is out is neither lost (overwritten
    // by the next wait) nor reported for an attempt already reported: the
    // next attempt to send its probe takes it.
    QFETCH(QString, when);
    ScanRig rig({1});
    // Counts pumps while the rate is 600: per the rows, the first falls before the open and the
    // second after the probe.
    int doEventsAt600 = 0;
    rig.onDoEvents = [&] {
        if (rig.scanner->Baudrate() != 600)
            return;
        ++doEventsAt600;
        if ((when == "before open" && doEventsAt600 == 1) ||
            (when == "after probe" && doEventsAt600 == 2))
            emit rig.comm.OnComm();
    };
    // The 300 attempt ends at 300 + 1200 and the 600 attempt starts 10 ms later, so at this moment
    // no probe is out.
    if (when == "between")
        rig.timeline->at(300 + 1200 + 5, [&rig] { emit rig.comm.OnComm(); });
    rig.start();
    QVERIFY(rig.runToEnd());

    const QStringList events = rig.eventsOnly();
    QCOMPARE(events.mid(events.indexOf(QStringLiteral("start 1 300"))),
             QStringList({"start 1 300", "end 1 300 timeout", "start 1 600", "recv 1 600",
                          "end 1 600 ok", "allok"}));
    // In every row the kept signal is taken 300 ms into the 600 attempt, not in the attempt that
    // had already ended.
    QCOMPARE(rig.timeOf(QStringLiteral("recv 1 600")) - rig.timeOf(QStringLiteral("start 1 600")),
             300);
}

void tst_AutoComm::idleScannerIgnoresTicksAndAnswers()
{
    ScanRig rig({1});
    QVERIFY(!rig.lentTimer.isActive());
    QCOMPARE(rig.lentTimer.interval(), 300);
    rig.timeline->run([&rig] {
        emit rig.comm.OnComm();
        FireTimeout(rig.lentTimer);
    });
    QVERIFY(!rig.lentTimer.isActive());
    QCOMPARE(rig.scanner->State(), cAutoComm::Idle);
    QVERIFY(rig.log.isEmpty());

    // Nor does a scan that has ended take anything more.
    rig.start();
    // lentTimerDue is dereferenced here, which relies on start() having left the timer running.
    QCOMPARE(*rig.timeline->lentTimerDue(), 300u); // first tick one interval after the start
    QVERIFY(rig.runToEnd());
    const int logged = rig.log.size();
    // After AllOK, a further signal and 2000 ms of time add no log lines and leave the timer
    // stopped.
    rig.timeline->run([&rig] { emit rig.comm.OnComm(); });
    rig.timeline->advance(2000);
    QCOMPARE(rig.log.size(), logged);
    QVERIFY(!rig.lentTimer.isActive());
}

void tst_AutoComm::releaseInsideAllOK_data()
{
    QTest::addColumn<bool>("moduleAnswers");
    QTest::newRow("after port 16") << false;
    QTest::newRow("after an answer") << true;
}

void tst_AutoComm::releaseInsideAllOK()
{
    QFETCH(bool, moduleAnswers);
    ScanRig rig({1});
    // AllOK destroys the scanner inside its own callback; ended was set first, so runToEnd still
    // stops.
    rig.releaseInAllOK = true;
    if (moduleAnswers)
        rig.moduleAt(1, 300);
    rig.start();
    QVERIFY(rig.runToEnd());
    QVERIFY(!rig.scanner);
    QVERIFY(!rig.lentTimer.isActive());
    QVERIFY(!rig.serial.isOpen(1));
    // The released scanner no longer hears the timer or the connection.
    FireTimeout(rig.lentTimer);
    emit rig.comm.OnComm();
    // The last line is still the AllOK logged at the final clock time.
    QCOMPARE(rig.log.last(), QStringLiteral("%1 allok").arg(rig.clock.now));
}

void tst_AutoComm::releaseWhilePendingEventsRun()
{
    // The window may close while the scanner lets it process events.
    ScanRig rig({1});
    // The scanner is destroyed at its first pump, after "start 1 300" is logged; no end follows,
    // even once 1000 ms pass and the timer fires.
    rig.onDoEvents = [&rig] { rig.scanner.reset(); };
    rig.start();
    rig.timeline->advance(1000);
    QVERIFY(!rig.scanner);
    QCOMPARE(rig.eventsOnly(), QStringList({"start 1 300"}));
    FireTimeout(rig.lentTimer);
    QCOMPARE(rig.eventsOnly(), QStringList({"start 1 300"}));
}

void tst_AutoComm::framingUtilities()
{
    // An empty port set is enough, because no scan is started.
    ScanRig rig({});
    cAutoComm &scanner = *rig.scanner;
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    // The CRC over the first 6 bytes equals the probe's last two bytes, low byte first; over 0
    // bytes it stays at its starting value FF FF.
    scanner.GetCRC(kProbe, 6, crcL, crcH);
    QCOMPARE(crcL, uint8_t{0x84});
    QCOMPARE(crcH, uint8_t{0x18});
    scanner.GetCRC(kProbe, 0, crcL, crcH);
    QCOMPARE(crcL, uint8_t{0xFF});
    QCOMPARE(crcH, uint8_t{0xFF});

    // Only a length that covers the frame and its CRC passes; lengths that are too short, past the
    // data or negative are refused.
    QVERIFY(scanner.CheckCRC(kProbe, 8));
    QVERIFY(!scanner.CheckCRC(kProbe, 2));
    QVERIFY(!scanner.CheckCRC(kProbe, 9)); // more than the data holds
    QVERIFY(!scanner.CheckCRC(kProbe, -1));

    // Upper-case pairs are joined by single spaces with none trailing; empty input gives an empty
    // string.
    QCOMPARE(scanner.GetHEXString(kProbe), QStringLiteral("00 03 00 00 00 05 84 18"));
    QCOMPARE(scanner.GetHEXString(QByteArray()), QString());

    // Fields are split on the separator and trimmed, and hex digits of either case parse. A
    // non-hex digit or a three-digit field yields no value.
    QCOMPARE(scanner.GetByteArrForHexString(QStringLiteral(" 0a;FF;1 "), QStringLiteral(";")),
             std::optional<QByteArray>(QByteArray::fromHex("0AFF01")));
    QVERIFY(!scanner.GetByteArrForHexString(QStringLiteral("00 1G"), QStringLiteral(" ")));
    QVERIFY(!scanner.GetByteArrForHexString(QStringLiteral("100"), QStringLiteral(" ")));
}

QTEST_GUILESS_MAIN(tst_AutoComm)
#include "tst_autocomm.moc"
