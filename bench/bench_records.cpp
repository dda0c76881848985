// 50 benches keeping their records at once in one PostgreSQL database (a
// server of the benchmark's own, tests/support/pgserver): 50 processes
// start together on a database without a schema and append 20 records of
// eight channels each. Records lost, records kept twice and the time from
// the start until the last process ends. Goal: 0 lost, 0 doubled.
#include "pgserver.h"
#include "records/recordstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int kProcesses = 50;
constexpr int kEach = 20;
constexpr int kChannels = 8;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    PgServer pg;
    if (!pg.error().isEmpty()) {
        std::printf("bench_records: no PostgreSQL server: %s\n", qPrintable(pg.error()));
        return 1;
    }
    const QString url = pg.url(true);
    std::vector<std::unique_ptr<QProcess>> writers;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int n = 0; n < kProcesses; ++n) {
        auto writer = std::make_unique<QProcess>();
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QStringLiteral(KRT_RECORD_WRITER_PATH),
                      {url, QStringLiteral("bench-%1").arg(n), QString::number(kEach)});
        writers.push_back(std::move(writer));
    }
    int failed = 0;
    for (const auto &writer : writers) {
        if (!writer->waitForFinished(300000) || writer->exitStatus() != QProcess::NormalExit ||
            writer->exitCode() != 0)
            ++failed;
    }
    const qint64 ms = elapsed.elapsed();

    QString error;
    const auto store = OpenRecordStoreToRead(*RecordsUrl::Parse(url, nullptr), &error);
    const auto all = store ? store->Find({}, &error) : std::nullopt;
    if (!all) {
        std::printf("bench_records: cannot read the records: %s\n", qPrintable(error));
        return 1;
    }
    // Each writer numbers its records in the module field: a serial and a
    // number name one record.
    std::set<std::pair<QString, int>> distinct;
    int channels = 0;
    for (const TestRecord &record : *all) {
        distinct.insert({record.serial, record.module.value_or(-1)});
        channels += static_cast<int>(record.channels.size());
    }
    const int expected = kProcesses * kEach;
    const int lost = expected - static_cast<int>(distinct.size());
    const int doubled = static_cast<int>(all->size()) - static_cast<int>(distinct.size());
    std::printf("bench_records: %d processes x %d records at once into one PostgreSQL: "
                "%d kept of %d, %d lost, %d doubled, %d channel rows (of %d), %d processes "
                "failed; %.2f s, %.1f records/s\n",
                kProcesses, kEach, static_cast<int>(all->size()), expected, lost, doubled, channels,
                expected * kChannels, failed, ms / 1000.0, ms > 0 ? expected * 1000.0 / ms : 0.0);
    return lost == 0 && doubled == 0 && failed == 0 && channels == expected * kChannels ? 0 : 1;
}
