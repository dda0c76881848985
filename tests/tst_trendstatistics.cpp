// The figures under the trend chart: one channel over the shown range.
#include "monitor/trendstatistics.h"

#include <QtTest>

#include <cmath>

namespace {

// A NaN marks a reading with no value for a channel; such readings are left out of the count, as
// the "only gaps" row shows with a count of 0.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Both ends of the band count as inside. In "band ends included", 24.95 at 0 s and 25.05 at 1 s
// each hold a second, which gives 2000 ms.
constexpr TemperatureBand kBand{24.95f, 25.05f};

// Channel 1 at these values, a reading per second from t = 0.
ReadingSeries SeriesOf(const QList<float> &values)
{
    ReadingSeries series;
    for (int i = 0; i < values.size(); ++i) {
        // Only index 0 is set, and only channel index 0 is asked for below. The other channels
        // keep what Gap() gives.
        ReadingSeries::Values row = ReadingSeries::Gap();
        row[0] = values[i];
        // No interval is set on this series, so, going by the holes test, every stretch between
        // readings counts toward time in band.
        series.Append(1000LL * i, row);
    }
    return series;
}

} // namespace

// Each `_data` slot fills a table of rows. QtTest then runs the slot of the same name once per
// row, and that slot reads the row back with QFETCH and QTEST.
class tst_TrendStatistics : public QObject {
    Q_OBJECT

private slots:
    void figures_data();
    void figures();
    void holesHoldNoTime_data();
    void holesHoldNoTime();
    void changeBetweenCursors_data();
    void changeBetweenCursors();
};

void tst_TrendStatistics::figures_data()
{
    QTest::addColumn<QList<float>>("values");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("deviation");
    QTest::addColumn<double>("peakToPeak");
    QTest::addColumn<qint64>("msInBand");

    // Deviations 0, +0.02, -0.02, 0: variance 0.0008 / 4. The newest
    // reading holds for no time.
    QTest::newRow("steady inside the band")
        << QList<float>{25.00f, 25.02f, 24.98f, 25.00f} << qint64(0) << qint64(4000) << 4 << 24.98
        << 25.02 << 25.00 << 0.0141421 << 0.04 << qint64(3000);
    // Mean 125.10 / 5; squares of -0.02, 0.08, -0.12, 0.02, 0.04 sum to
    // 0.0232. Inside: 25.00 at 0 s and 25.04 at 4 s, a second each.
    QTest::newRow("outside, a gap and back")
        << QList<float>{25.00f, 25.10f, NaN, 24.90f, 25.04f, 25.06f} << qint64(0) << qint64(6000)
        << 5 << 24.90 << 25.10 << 25.02 << 0.0681175 << 0.20 << qint64(2000);
    // 24.90 at 3 s and 25.04 at 4 s; 25.04 holds to the range's end, 4.5 s.
    QTest::newRow("range cuts both ends")
        << QList<float>{25.00f, 25.10f, NaN, 24.90f, 25.04f, 25.06f} << qint64(1500) << qint64(4500)
        << 2 << 24.90 << 25.04 << 24.97 << 0.07 << 0.14 << qint64(500);
    // Mean 100.06 / 4; squares of -0.065, 0.035, 0.045, -0.015 sum to 0.0077.
    QTest::newRow("band ends included")
        << QList<float>{24.95f, 25.05f, 25.06f, 25.00f} << qint64(0) << qint64(4000) << 4 << 24.95
        << 25.06 << 25.015 << 0.0438748 << 0.11 << qint64(2000);
    // With no value in range, every figure is expected to be 0 rather than NaN.
    QTest::newRow("only gaps") << QList<float>{NaN, NaN} << qint64(0) << qint64(2000) << 0 << 0.0
                               << 0.0 << 0.0 << 0.0 << 0.0 << qint64(0);
    // The only reading, at 0 s, lies after the range, so nothing is counted.
    QTest::newRow("range before the run") << QList<float>{25.0f} << qint64(-5000) << qint64(-1000)
                                          << 0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << qint64(0);
}

void tst_TrendStatistics::figures()
{
    QFETCH(QList<float>, values);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    // The range cuts off the 25.10 at 1 s in "range cuts both ends", so it is not counted even
    // though it holds into the range. The deviations expected divide by the count: 0.0008 / 4
    // gives 0.0002, and its root is 0.0141421.
    const ChannelStatistics figures = StatisticsOf(SeriesOf(values), 0, from, to, kBand);
    QTEST(figures.count, "count");
    QTEST(qint64(figures.msInBand), "msInBand");
    // The limit is absolute. Expected values are written to about seven digits and come from float
    // readings.
    constexpr double kTolerance = 1e-5;
    const auto near = [](double actual, double expected) {
        return std::abs(actual - expected) < kTolerance;
    };
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, mean);
    QFETCH(double, deviation);
    QFETCH(double, peakToPeak);
    QVERIFY2(near(figures.minimum, minimum), qPrintable(QString::number(figures.minimum)));
    QVERIFY2(near(figures.maximum, maximum), qPrintable(QString::number(figures.maximum)));
    // On failure, the actual figure is printed to seven decimals so it can be set against the
    // expected one.
    QVERIFY2(near(figures.mean, mean), qPrintable(QString::number(figures.mean, 'f', 7)));
    QVERIFY2(near(figures.standardDeviation, deviation),
             qPrintable(QString::number(figures.standardDeviation, 'f', 7)));
    QVERIFY2(near(figures.peakToPeak, peakToPeak),
             qPrintable(QString::number(figures.peakToPeak, 'f', 7)));
}

// Readings further apart than twice the interval have a hole between them:
// the one before the hole holds for no time.
void tst_TrendStatistics::holesHoldNoTime_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<qint64>("msInBand");

    // Two 10-minute runs at 1 s, the second starting 2 h after the first
    // ended: 599 s each.
    QList<qint64> twoRuns;
    for (qint64 second = 0; second < 600; ++second)
        twoRuns << second * 1000;
    for (qint64 second = 0; second < 600; ++second)
        twoRuns << (600 + 7200 + second) * 1000;
    QTest::newRow("two runs two hours apart") << twoRuns << qint64(1000) << qint64(1198000);
    // With no interval known, the hole counts as well: from the first reading at 0 s to the last
    // at 8399 s gives 8399000 ms.
    QTest::newRow("interval not known: all time counts") << twoRuns << qint64(0) << qint64(8399000);
    QTest::newRow("twice the interval is no hole")
        << QList<qint64>{0, 2000, 3000} << qint64(1000) << qint64(3000);
    QTest::newRow("a millisecond more is")
        << QList<qint64>{0, 2001, 3001} << qint64(1000) << qint64(1000);
}

void tst_TrendStatistics::holesHoldNoTime()
{
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, intervalMs);
    ReadingSeries series;
    // The interval must be set before the figures are asked for. A value of 0 stands for "not
    // known".
    series.SetIntervalMs(intervalMs);
    ReadingSeries::Values row = ReadingSeries::Gap();
    row[0] = 25.0f;
    for (const qint64 ms : times)
        series.Append(ms, row);
    // `to` is one past the last reading so that every reading lies in range. The count then equals
    // the number of times, and since 25.0 is in the band, msInBand is all of the time held.
    const ChannelStatistics figures = StatisticsOf(series, 0, 0, times.last() + 1, kBand);
    QCOMPARE(figures.count, times.size());
    QTEST(qint64(figures.msInBand), "msInBand");
}

// Channel 1: 25.00 at 0 s, 25.10 at 60 s, none at 120 s, 26.00 at 180 s.
void tst_TrendStatistics::changeBetweenCursors_data()
{
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("perMinute"); // NaN: none
    const double none = std::numeric_limits<double>::quiet_NaN();
    // 25.10 - 25.00 over one minute gives 0.10 and 0.10 per minute.
    QTest::newRow("a minute apart")
        << qint64(0) << qint64(60000) << true << qint64(60000) << 0.10 << 0.10;
    // 31 s is 29 s from the 60 s reading and 31 s from the 0 s one, so A takes 60 s. B takes 180
    // s. 26.00 - 25.10 over 2 minutes gives 0.45 a minute.
    QTest::newRow("to the nearest readings")
        << qint64(31000) << qint64(175000) << true << qint64(120000) << 0.90 << 0.45;
    // 25.00 - 26.00 = -1.00 over -3 minutes gives a positive rate of 1/3.
    QTest::newRow("B before A") << qint64(180000) << qint64(0) << true << qint64(-180000) << -1.00
                                << 1.00 / 3;
    // 121 s takes the 120 s reading, which has no value. The change is invalid, yet ms is still
    // reported.
    QTest::newRow("B on a reading without a value")
        << qint64(0) << qint64(121000) << false << qint64(120000) << 0.0 << none;
    // Both cursors take the 0 s reading, so 0 ms pass and no rate is given, rather than dividing
    // by zero minutes.
    QTest::newRow("both at one reading")
        << qint64(1000) << qint64(29000) << true << qint64(0) << 0.0 << none;
}

void tst_TrendStatistics::changeBetweenCursors()
{
    ReadingSeries series;
    const float values[] = {25.00f, 25.10f, NaN, 26.00f};
    for (int i = 0; i < 4; ++i) {
        ReadingSeries::Values row = ReadingSeries::Gap();
        row[0] = values[i];
        series.Append(60000LL * i, row);
    }
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    const CursorChange change = ChangeBetween(series, 0, a, b);
    QTEST(change.valid, "valid");
    QTEST(qint64(change.ms), "ms");
    // An invalid change is checked only for valid and ms.
    if (!change.valid)
        return;
    QTEST(change.degrees, "degrees"); // exact: rounded to hundredths
    QFETCH(double, perMinute);
    // A NaN in the row means no rate is expected.
    QCOMPARE(change.degreesPerMinute.has_value(), !std::isnan(perMinute));
    if (change.degreesPerMinute)
        QVERIFY(std::abs(*change.degreesPerMinute - perMinute) < 1e-9);
}

QTEST_GUILESS_MAIN(tst_TrendStatistics)
#include "tst_trendstatistics.moc"
