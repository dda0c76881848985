// A file of readings, whatever it holds, read back as the trend window reads
// it. Properties: nothing crashes or hangs; every row handed on has each
// channel's value within what the module can report (a signed 16-bit
// register in tenths at most: -3276.8 to 3276.7) or NaN, NaN where it is
// open; the rows handed on are those counted; rows and damaged rows
// together are no more than the lines after the header, and the first
// damaged line is one of them; each station is named once.
#include "core/readingrowreader.h"
#include "fuzzsupport.h"

#include <QSet>

#include <cmath>

namespace {

constexpr float kLowest = -3276.8f;
constexpr float kHighest = 3276.7f;

void CheckRow(const ReadBackRow &row)
{
    for (int channel = 0; channel < TemperatureReading::kChannels; ++channel) {
        const float value = row.values[static_cast<size_t>(channel)];
        FUZZ_CHECK(std::isnan(value) || (value >= kLowest && value <= kHighest));
        if (row.openMask & (1u << channel))
            FUZZ_CHECK(std::isnan(value));
    }
}

} // namespace

// The first byte chooses the station asked for (none, or "2"); the rest is
// the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QString station = input.next() & 1 ? QStringLiteral("2") : QString();
    const QByteArray text = input.take(size);
    int handed = 0;
    ReadBackFile file;
    QString error;
    const bool read = ReadReadingRows(
        text, station,
        [&handed](const ReadBackRow &row) {
            CheckRow(row);
            ++handed;
        },
        &file, &error);
    const int lines = static_cast<int>(text.count('\n')) + 1;
    FUZZ_CHECK(handed == file.rows);
    FUZZ_CHECK(file.rows >= 0 && file.damagedRows >= 0);
    FUZZ_CHECK(file.rows + file.damagedRows <= lines - 1);
    FUZZ_CHECK(file.damagedRows == 0 ||
               (file.firstDamagedLine > 1 && file.firstDamagedLine <= lines));
    FUZZ_CHECK(read == error.isEmpty());
    FUZZ_CHECK(!read || file.rows > 0);
    FUZZ_CHECK(file.divisor == 10 || file.divisor == 100);
    if (file.stations.size() > 1)
        FUZZ_CHECK(QSet<QString>(file.stations.begin(), file.stations.end()).size() ==
                   file.stations.size());
    return 0;
}
