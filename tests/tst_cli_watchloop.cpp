// krt660 watch's loop in virtual time over the serial double: every row
// stamped with the time its read was due, skipped due times with rows of
// their own, and a lost line ridden out.
#include "cli/watchloop.h"
#include "scriptedserial.h"

#include "serial/serialroutines.h"

#include <QTest>

#include <ctime>
#include <deque>
#include <map>

namespace {

// The read-all replies of modules at stations 1 and 2, CH1..CH8 tenths:
// 25.1, -0.5, error mark, 0, 100.0, 3276.7, -3276.8, 24.9; CRC included. The
// module at station 1 answers a broadcast read too.
const QByteArray kReplyOf1 = QByteArray::fromHex("01031000FBFFFBF800000003E87FFF800000F98603");
const QByteArray kReplyOf2 = QByteArray::fromHex("02031000FBFFFBF800000003E87FFF800000F9C247");
// Its channels as a row has them.
const QString kValues = QStringLiteral("25.1,-0.5,open,0.0,100.0,3276.7,-3276.8,24.9");

// What the module does with each request, in turn: answers after so many
// ms, or one of these.
constexpr int kSilent = -1;   // no answer
constexpr int kLineLost = -2; // the adapter goes away, 150 ms after the request
constexpr int64_t kLostAfterMs = 150;
// Steady time of the start; the time of day then is 2026-12-13T10:00:00.250
// in UTC+8.
constexpr int64_t kStartMs = 500000;
const QDateTime kStartTime = QDateTime::fromMSecsSinceEpoch(1797127200250, Qt::UTC);

// Virtual time, shared by the loop and the line's exchanges.
struct VirtualTime {
    int64_t now = kStartMs;
};

// The module on the line, answering each request written as its script
// says, in virtual time.
class ScriptedModule : public ScriptedSerial {
public:
    ScriptedModule(VirtualTime &time, std::deque<int> &script)
        : m_time(time)
        , m_script(script)
    {
        existingPorts.insert(1);
    }

    int32_t sio_write(int32_t port, const char *buf, int32_t len) override
    {
        const int32_t written = ScriptedSerial::sio_write(port, buf, len);
        const int answer = m_script.empty() ? kSilent : m_script.front();
        if (!m_script.empty())
            m_script.pop_front();
        if (answer == kLineLost)
            m_lostAt = m_time.now + kLostAfterMs;
        else if (answer >= 0)
            m_arrivals.emplace_back(m_time.now + answer, buf[0] == 2 ? kReplyOf2 : kReplyOf1);
        return written;
    }

    // The line's wait for input: 1 with input (or once the line is lost,
    // which the read then says), 0 after the time-out.
    int32_t waitForInput(int32_t timeoutMs)
    {
        if (m_lostAt && *m_lostAt <= m_time.now + timeoutMs) {
            m_time.now = std::max(m_time.now, *m_lostAt);
            failures[QStringLiteral("sio_read")] = kSioLineLost;
            return 1;
        }
        if (!pendingReads.empty())
            return 1;
        if (!m_arrivals.empty() && m_arrivals.front().first <= m_time.now + timeoutMs) {
            m_time.now = std::max(m_time.now, m_arrivals.front().first);
            pendingReads.push_back(m_arrivals.front().second);
            m_arrivals.pop_front();
            return 1;
        }
        m_time.now += timeoutMs;
        return 0;
    }

private:
    VirtualTime &m_time;
    std::deque<int> &m_script;
    std::deque<std::pair<int64_t, QByteArray>> m_arrivals;
    std::optional<int64_t> m_lostAt;
};

// The steady clock is the virtual time; the time of day runs with it but is
// set forward by `wallJumpMs` once the steady clock has reached
// `wallJumpAtMs` after the start (a clock put right meanwhile).
class VirtualClock : public WatchClock {
public:
    VirtualClock(VirtualTime &time, int64_t wallJumpAtMs, int64_t wallJumpMs)
        : m_time(time)
        , m_wallJumpAtMs(wallJumpAtMs)
        , m_wallJumpMs(wallJumpMs)
    {
    }

    int64_t SteadyMs() override { return m_time.now; }
    QDateTime WallTime() override
    {
        const int64_t elapsed = m_time.now - kStartMs;
        return kStartTime.addMSecs(elapsed + (elapsed >= m_wallJumpAtMs ? m_wallJumpMs : 0));
    }
    bool SleepUntilOrStopped(int64_t steadyMs) override
    {
        m_time.now = std::max(m_time.now, steadyMs);
        return false;
    }

private:
    VirtualTime &m_time;
    int64_t m_wallJumpAtMs;
    int64_t m_wallJumpMs;
};

// A watch over scripted modules on COM1: the first line, and each line
// opened again after it was lost, or none while `refusedOpens` last.
class WatchRig {
public:
    WatchRig(const std::vector<int> &stations, double intervalSeconds, int count,
             std::deque<int> script)
        : m_script(std::move(script))
    {
        m_options.format.value = OutputFormat::Csv;
        m_options.line.port.value = PortChoice{1, QStringLiteral("COM1"), QString()};
        m_options.line.stations.value = stations;
        m_options.line.timeoutMs.value = 2000;
        m_options.line.retries.value = 0;
        m_options.intervalSeconds.value = intervalSeconds;
        m_options.count.value = count;
    }

    Options &options() { return m_options; }
    VirtualTime &time() { return m_time; }
    int refusedOpens = 0;
    int opens = 0;

    int run(int64_t wallJumpAtMs = INT64_MAX, int64_t wallJumpMs = 0)
    {
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        Runner runner(m_options, out, err);
        VirtualClock clock(m_time, wallJumpAtMs, wallJumpMs);
        CsvFile noFile;
        const LineOpener reopen = [this, &runner]() -> std::unique_ptr<ModuleLine> {
            ++opens;
            if (refusedOpens > 0) {
                --refusedOpens;
                return nullptr;
            }
            return openLine(runner);
        };
        const int exitCode =
            WatchLoop(runner, m_options, noFile, clock, reopen).Run(openLine(runner));
        out.flush();
        err.flush();
        return exitCode;
    }

    // Each row as "time station status" (the header left out).
    QStringList rows() const
    {
        QStringList rows;
        const QStringList lines = m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (int i = 1; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(QLatin1Char(','));
            rows << QStringList{fields.front(), fields[2], fields.back()}.join(QLatin1Char(' '));
        }
        return rows;
    }
    QString out() const { return m_out; }
    QString err() const { return m_err; }

private:
    std::unique_ptr<ModuleLine> openLine(Runner &runner)
    {
        auto routines = std::make_unique<ScriptedModule>(m_time, m_script);
        ScriptedModule *module = routines.get();
        ToolSerial serial{
            std::move(routines),
            [module](int32_t, int32_t timeoutMs) { return module->waitForInput(timeoutMs); },
            [](int32_t) { return std::optional<QString>(); }};
        auto line = std::make_unique<ModuleLine>(
            *m_options.line.port.value, m_options.line.stations.value.front(), runner.timing(),
            std::move(serial), [this] { return m_time.now; });
        if (line->Open(LineSettings()).outcome != OpenResult::Opened)
            return nullptr;
        return line;
    }

    Options m_options;
    VirtualTime m_time;
    std::deque<int> m_script;
    QString m_out;
    QString m_err;
};

} // namespace

class tst_CliWatchLoop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rowsCarryTheirDueTimes_data();
    void rowsCarryTheirDueTimes();
    void rowOfAReading();
    void lostLine_data();
    void lostLine();

private:
    QByteArray m_savedZone;
};

// The rows' times of day in UTC+8, whatever the machine's zone.
void tst_CliWatchLoop::initTestCase()
{
    m_savedZone = qgetenv("TZ");
    qputenv("TZ", "CST-8");
    tzset();
}

void tst_CliWatchLoop::cleanupTestCase()
{
    qputenv("TZ", m_savedZone);
    tzset();
}

void tst_CliWatchLoop::rowsCarryTheirDueTimes_data()
{
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<double>("interval");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("err"); // the failures told and the summary

    // The third reply takes 1.6 s: the read due at 3 s would start 0.6 s
    // late and is skipped. The sixth read has no reply: 2 s of time-out and
    // 2 s of listening for it late, and the reads due meanwhile are
    // skipped. The time of day is set forward 5 s after 1.5 s: the rows stay
    // on their grid.
    QTest::newRow("slow and missing replies")
        << QList<int>{0} << 1.0 << 10 << QList<int>{30, 30, 1600, 30, kSilent, 30}
        << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok",
                       "2026-12-13T10:00:01.250+08:00 0 ok",
                       "2026-12-13T10:00:02.250+08:00 0 ok",
                       "2026-12-13T10:00:03.250+08:00 0 skipped",
                       "2026-12-13T10:00:04.250+08:00 0 ok",
                       "2026-12-13T10:00:05.250+08:00 0 no reply",
                       "2026-12-13T10:00:06.250+08:00 0 skipped",
                       "2026-12-13T10:00:07.250+08:00 0 skipped",
                       "2026-12-13T10:00:08.250+08:00 0 skipped",
                       "2026-12-13T10:00:09.250+08:00 0 ok"}
        << "krt660: no valid reply from station 0 on COM1 at 9600 8N1 after 1 attempt(s): no reply "
           "within 2000 ms\n"
           "krt660: watch: 6 reads (5 ok, 1 failed), 4 skipped, longest time without a good "
           "read 5.00 s\n";
    // Replies of 0.3 s at 0.5 s: each read still starts on its time.
    QTest::newRow("half-second grid")
        << QList<int>{0} << 0.5 << 4 << QList<int>{300, 300, 300, 300}
        << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok", "2026-12-13T10:00:00.750+08:00 0 ok",
                       "2026-12-13T10:00:01.250+08:00 0 ok", "2026-12-13T10:00:01.750+08:00 0 ok"}
        << "krt660: watch: 4 reads (4 ok, 0 failed), 0 skipped, longest time without a good "
           "read 0.50 s\n";
    // Two stations read in turn at each due time; both rows carry it. The
    // second round overruns the next due time: both stations get a skipped
    // row.
    QTest::newRow("two stations")
        << QList<int>{2, 1} << 1.0 << 3 << QList<int>{40, 40, 900, 700, 40, 40}
        << QStringList{"2026-12-13T10:00:00.250+08:00 2 ok",
                       "2026-12-13T10:00:00.250+08:00 1 ok",
                       "2026-12-13T10:00:01.250+08:00 2 ok",
                       "2026-12-13T10:00:01.250+08:00 1 ok",
                       "2026-12-13T10:00:02.250+08:00 2 skipped",
                       "2026-12-13T10:00:02.250+08:00 1 skipped"}
        << "krt660: watch: station 2: 2 reads (2 ok, 0 failed), 1 skipped, longest time without "
           "a good read 1.86 s\n"
           "krt660: watch: station 1: 2 reads (2 ok, 0 failed), 1 skipped, longest time without "
           "a good read 2.52 s\n";
}

void tst_CliWatchLoop::rowsCarryTheirDueTimes()
{
    QFETCH(QList<int>, stations);
    QFETCH(double, interval);
    QFETCH(int, count);
    QFETCH(QList<int>, script);
    WatchRig rig(std::vector<int>(stations.begin(), stations.end()), interval, count,
                 std::deque<int>(script.begin(), script.end()));

    const int exitCode = rig.run(1500, 5000);

    QCOMPARE(exitCode, 0);
    QTEST(rig.rows(), "rows");
    QTEST(rig.err(), "err");
}

// A reading's row: every field as the --csv file has it; a skipped one's
// channels empty.
void tst_CliWatchLoop::rowOfAReading()
{
    WatchRig rig({0}, 1.0, 2, {30, 1700});

    QCOMPARE(rig.run(), 0);

    QCOMPARE(rig.out(), QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,"
                                       "CH7,CH8,status\n"
                                       "2026-12-13T10:00:00.250+08:00,COM1,0,watch,°C,%1,ok\n"
                                       "2026-12-13T10:00:01.250+08:00,COM1,0,watch,°C,%1,ok\n")
                            .arg(kValues));
}

void tst_CliWatchLoop::lostLine_data()
{
    QTest::addColumn<bool>("noReconnect");
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<int>("refusedOpens");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("opens");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("err");

    // Lost 150 ms into the read due at 1 s; the attempts to open it again
    // come 2, 4 and 8 s apart, the third opens it at 15.15 s; the grid goes
    // on at 16 s, the due times meanwhile without rows.
    QTest::newRow("opened again at the third attempt")
        << false << 0 << 2 << 0 << 3 << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok",
                                                    "2026-12-13T10:00:01.400+08:00 0 line lost",
                                                    "2026-12-13T10:00:15.400+08:00 0 resumed",
                                                    "2026-12-13T10:00:16.250+08:00 0 ok",
                                                    "2026-12-13T10:00:17.250+08:00 0 ok",
                                                    "2026-12-13T10:00:18.250+08:00 0 ok",
                                                    "2026-12-13T10:00:19.250+08:00 0 ok"}
        << "krt660: watch: COM1: the line was lost\n"
           "krt660: watch: opening the line again in 2 s\n"
           "krt660: watch: opening the line again in 4 s\n"
           "krt660: watch: opening the line again in 8 s\n"
           "krt660: watch: COM1 is open again\n"
           "krt660: watch: 6 reads (5 ok, 1 failed), 0 skipped, longest time without a good "
           "read 16.00 s\n";
    QTest::newRow("--no-reconnect") << true << 0 << 0 << 6 << 0
                                    << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok",
                                                   "2026-12-13T10:00:01.400+08:00 0 line lost"}
                                    << "krt660: COM1: the line was lost\n"
                                       "krt660: watch: 2 reads (1 ok, 1 failed), 0 skipped, "
                                       "longest time without a good read 1.12 s\n";
    // The lost read and the two attempts that fail make three failures in a
    // row.
    QTest::newRow("--max-failures 3 while the line stays lost")
        << false << 3 << 1000 << 6 << 2
        << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok",
                       "2026-12-13T10:00:01.400+08:00 0 line lost"}
        << "krt660: watch: COM1: the line was lost\n"
           "krt660: watch: opening the line again in 2 s\n"
           "krt660: watch: opening the line again in 4 s\n"
           "krt660: watch: the line is still lost (--max-failures 3: the lost read and each "
           "attempt to open the line again count)\n"
           "krt660: watch: 2 reads (1 ok, 1 failed), 0 skipped, longest time without a good "
           "read 7.12 s\n";
    QTest::newRow("--max-failures 1: the lost read is the one")
        << false << 1 << 0 << 6 << 0
        << QStringList{"2026-12-13T10:00:00.250+08:00 0 ok",
                       "2026-12-13T10:00:01.400+08:00 0 line lost"}
        << "krt660: watch: COM1: the line was lost\n"
           "krt660: watch: 1 failed reads in a row (--max-failures 1), the last of them the "
           "line lost\n"
           "krt660: watch: 2 reads (1 ok, 1 failed), 0 skipped, longest time without a good "
           "read 1.12 s\n";
}

void tst_CliWatchLoop::lostLine()
{
    QFETCH(bool, noReconnect);
    QFETCH(int, maxFailures);
    QFETCH(int, refusedOpens);
    WatchRig rig({0}, 1.0, 6, {30, kLineLost, 30, 30, 30, 30});
    rig.options().noReconnect = noReconnect;
    rig.options().maxFailures.value = maxFailures;
    rig.refusedOpens = refusedOpens;

    const int exitCode = rig.run();

    QTEST(exitCode, "exitCode");
    QTEST(rig.opens, "opens");
    QTEST(rig.rows(), "rows");
    QTEST(rig.err(), "err");
}

QTEST_GUILESS_MAIN(tst_CliWatchLoop)
#include "tst_cli_watchloop.moc"
