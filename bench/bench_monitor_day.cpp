// A day of continuous monitoring at a 1 s interval in virtual time: the main
// window over the serial double, every read answered, the run recorded to a
// CSV file. Counts the rows, checks each against its slot on the grid
// (start + n x 1 s) and measures the process's resident memory as the run
// goes on, so that what a long run keeps (the readings, the traffic monitor
// up to its limit) shows, and anything else that grows stands out.
#include "core/settingsstore.h"
#include "monitor/continuousmonitor.h"
#include "soakoracle.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kReadsPerHour = 3600;
constexpr uint32_t kStepMs = 10;
constexpr uint32_t kReplyDelayMs = 300; // the window's quiet gap before it takes a reply
// The wall clock starts at 14:03:04.120: the first read is due at 14:03:05.
constexpr uint32_t kFirstDue = 880;

// Read all eight 0.01 degC temperatures of station 1, and a reply:
// 25, 25.01, 24.95, 25.02, -5, 0, error, 10.
const QByteArray kReadAllFineReply =
    QByteArray::fromHex("01031009C409C509BF09C6FE0C0000F80003E84007");
// The random number (register 0x21): 4242.
const QByteArray kIdentityReply = QByteArray::fromHex("01030210923429");

double ResidentMegabytes()
{
    return SoakOracle::ResidentKilobytes() / 1024.0;
}

class DayRig : public WindowFixture {
public:
    DayRig()
    {
        QObject::connect(window().oComm(), &cComm::OnComm,
                         [this] { m_replyDue = clock.now + kReplyDelayMs; });
    }
    ContinuousMonitor &monitor() { return *window().Monitor(); }

    void runTo(uint32_t t)
    {
        while (clock.now < t) {
            clock.advance(kStepMs);
            window().oComm()->PollTick();
            if (window().Timer1()->isActive() && clock.now >= m_replyDue)
                window().Timer1_Timer();
            window().Line()->Tick();
            monitor().Tick();
        }
        // What the event loop would do meanwhile: posted events (queued
        // signals, deferred deletes) otherwise pile up as if they leaked.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The double's own call log is not the console's memory.
        serial.calls.clear();
        serial.written.clear();
    }
    void reply(const QByteArray &bytes) { serial.pendingReads.push_back(bytes); }

private:
    uint32_t m_replyDue = 0;
};

struct RowCheck {
    int rows = 0;
    int ok = 0;
    int offGrid = 0; // rows not stamped with their slot's time
};

RowCheck CheckRows(const QString &path, const QDateTime &firstSlot)
{
    RowCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    const qint64 first = firstSlot.toMSecsSinceEpoch();
    bool header = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('#'))
            continue;
        if (header) {
            header = false;
            continue;
        }
        const QDateTime time = QDateTime::fromString(
            QString::fromLatin1(line.left(line.indexOf(','))), Qt::ISODateWithMs);
        if (time.toMSecsSinceEpoch() != first + 1000LL * check.rows)
            ++check.offGrid;
        if (line.endsWith(",ok"))
            ++check.ok;
        ++check.rows;
    }
    return check;
}

} // namespace

int main(int argc, char *argv[])
{
    const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir config;
    QTemporaryDir files;
    WindowFixture::UsePrivateSettings(config);
    SettingsStore(QStringLiteral("krt660-console"))
        .Write(QStringLiteral("Monitor"), QStringLiteral("Resolution"), QStringLiteral("100"));

    DayRig rig;
    rig.savePath = files.filePath(QStringLiteral("day.csv"));
    rig.find<QSpinBox>("MonitorInterval")->setValue(1);
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    OpenFirstPort(rig);
    rig.button("cmdMonitor")->click();
    rig.button("cmdTrend")->click(); // the chart follows the whole day
    rig.reply(kIdentityReply);
    rig.runTo(kFirstDue - kStepMs);
    const double atStart = ResidentMegabytes();

    QElapsedTimer elapsed;
    elapsed.start();
    const int reads = hours * kReadsPerHour;
    std::printf("monitoring at 1 s over %d h of virtual time (%d reads)\n", hours, reads);
    // Two lines a read: the traffic monitor holds its 20,000 lines from
    // read 10,000 on; from then on only the readings kept for the chart grow.
    const int monitorFullHour = 3;
    double atFirstHour = atStart;
    double atMonitorFull = atStart;
    for (int i = 0; i < reads; ++i) {
        rig.runTo(kFirstDue + 1000 * static_cast<uint32_t>(i));
        rig.reply(kReadAllFineReply);
        if ((i + 1) % kReadsPerHour == 0) {
            const double now = ResidentMegabytes();
            if (i + 1 == kReadsPerHour)
                atFirstHour = now;
            if (i + 1 == monitorFullHour * kReadsPerHour)
                atMonitorFull = now;
            std::printf("  after %2d h: resident %.1f MB\n", (i + 1) / kReadsPerHour, now);
            std::fflush(stdout);
        }
    }
    rig.runTo(kFirstDue + 1000 * static_cast<uint32_t>(reads) - 500);
    const double atEnd = ResidentMegabytes();
    rig.button("cmdMonitor")->click();

    const RowCheck rows = CheckRows(rig.savePath, rig.wallStart.addMSecs(kFirstDue));
    std::printf("rows %d of %d (%d ok), %d lost, %d off their slot; readings held %zu\n", rows.rows,
                reads, rows.ok, reads - rows.rows, rows.offGrid, rig.monitor().Series().Size());
    std::printf("resident memory: %.1f MB at the start, %.1f MB after 1 h, %.1f MB at the end: "
                "growth %.1f MB over the run (goal: under 10 MB)\n",
                atStart, atFirstHour, atEnd, atEnd - atStart);
    if (hours > monitorFullHour)
        std::printf("growth from %d h (traffic monitor full) to the end: %.1f MB\n",
                    monitorFullHour, atEnd - atMonitorFull);
    std::printf("(%.0f s of real time)\n", elapsed.elapsed() / 1000.0);
    const bool memoryMet = atEnd - atStart < 10.0;
    if (!memoryMet)
        std::printf("memory goal missed\n");
    return rows.rows == reads && rows.offGrid == 0 && memoryMet ? 0 : 1;
}
