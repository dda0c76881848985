// The monitoring run held for the trend chart, and its decimation to pixel
// columns.
#include "monitor/readingseries.h"
#include "monitor/trendwindow.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

ReadingSeries::Values Channel0(float value)
{
    ReadingSeries::Values values = ReadingSeries::Gap();
    values[0] = value;
    return values;
}

// Readings every 100 ms from t = 0 with these channel-0 values.
ReadingSeries SeriesOf(const QList<float> &values)
{
    ReadingSeries series;
    for (int i = 0; i < values.size(); ++i)
        series.Append(i * 100, Channel0(values[i]));
    return series;
}

// A reading a second for ten minutes from t = 0, every channel at 25 °C.
ReadingSeries TenMinutesAt25()
{
    ReadingSeries series;
    const ReadingSeries::Values values{25, 25, 25, 25, 25, 25, 25, 25};
    for (int i = 0; i <= 600; ++i)
        series.Append(1000LL * i, values);
    return series;
}

struct Span {
    float minimum;
    float maximum;
    bool present;
    bool afterGap;
};

} // namespace

Q_DECLARE_METATYPE(QList<Span>)

class tst_ReadingSeries : public QObject {
    Q_OBJECT

private slots:
    void valuesOfReading();
    void decimation_data();
    void decimation();
    void holeBreaksTheLine_data();
    void holeBreaksTheLine();
    void timeNeverGoesBack();
    void openSensorMarked();
    void chartFollowsAndDragsBackInTime();
    void openMarksAlongTheBottom();
    void noChannelDrawnInAlarmRed();
    void elapsedTimeAxis();
    void readoutFollowsThePointer();
    void valueLabelsShareTheirDecimals_data();
    void valueLabelsShareTheirDecimals();
    void wheelZoomStopsAtASecondAndAYear();
};

void tst_ReadingSeries::valuesOfReading()
{
    using State = TemperatureReading::State;
    TemperatureReading reading;
    reading.divisor = 10;
    reading.channels = {{{State::Value, 251},
                         {State::Value, -5},
                         {State::SensorError, -2048},
                         {State::Missing, 0},
                         {State::Missing, 0},
                         {State::Value, 1000},
                         {State::Value, 22543},
                         {State::Missing, 0}}};
    const ReadingSeries::Values values = ReadingSeries::ValuesOf(reading);
    QCOMPARE(values[0], 25.1f);
    QCOMPARE(values[1], -0.5f);
    QVERIFY(std::isnan(values[2]));
    QVERIFY(std::isnan(values[3]));
    QVERIFY(std::isnan(values[4]));
    QCOMPARE(values[5], 100.0f);
    QCOMPARE(values[6], 2254.3f);
    QVERIFY(std::isnan(values[7]));
    QCOMPARE(ReadingSeries::OpenMaskOf(reading), uint8_t(0b100));
}

void tst_ReadingSeries::decimation_data()
{
    QTest::addColumn<QList<float>>("values"); // one per 100 ms from t = 0
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<Span>>("expected");

    QTest::newRow("one reading per column")
        << QList<float>{1, 2, 3} << qint64(0) << qint64(300) << 3
        << QList<Span>{{1, 1, true, false}, {2, 2, true, false}, {3, 3, true, false}};
    QTest::newRow("minimum and maximum kept, order ignored")
        << QList<float>{5, -1, 7, 2, 0, 0} << qint64(0) << qint64(600) << 2
        << QList<Span>{{-1, 7, true, false}, {0, 2, true, false}};
    QTest::newRow("range cuts readings off at both ends")
        << QList<float>{100, 1, 2, 100} << qint64(100) << qint64(300) << 1
        << QList<Span>{{1, 2, true, false}};
    QTest::newRow("empty column and gap")
        << QList<float>{1, NaN, NaN, NaN, 4} << qint64(0) << qint64(500) << 5
        << QList<Span>{{1, 1, true, false}, {}, {}, {}, {4, 4, true, true}};
    QTest::newRow("gap inside a column marks it")
        << QList<float>{1, NaN, 3} << qint64(0) << qint64(300) << 1
        << QList<Span>{{1, 3, true, true}};
    QTest::newRow("gap then value inside one column")
        << QList<float>{1, NaN, 3, 4} << qint64(0) << qint64(400) << 2
        << QList<Span>{{1, 1, true, false}, {3, 4, true, true}};
    QTest::newRow("more columns than readings")
        << QList<float>{2, 3} << qint64(0) << qint64(200) << 4
        << QList<Span>{{2, 2, true, false}, {}, {3, 3, true, false}, {}};
    QTest::newRow("empty range") << QList<float>{1, 2} << qint64(200) << qint64(200) << 2
                                 << QList<Span>{{}, {}};
}

void tst_ReadingSeries::decimation()
{
    QFETCH(QList<float>, values);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(int, columns);
    QFETCH(QList<Span>, expected);
    const std::vector<ColumnSpan> spans = Decimate(SeriesOf(values), 0, from, to, columns);
    QCOMPARE(int(spans.size()), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const ColumnSpan &span = spans[static_cast<size_t>(i)];
        QVERIFY2(span.present == expected[i].present, qPrintable(QString::number(i)));
        if (!span.present)
            continue;
        QCOMPARE(span.minimum, expected[i].minimum);
        QCOMPARE(span.maximum, expected[i].maximum);
        QCOMPARE(span.afterGap, expected[i].afterGap);
    }
}

// Readings at 0, 100 and 1000 ms, one per column of 100 ms: whether the
// line goes on from 100 ms to 1000 ms depends on the interval.
void tst_ReadingSeries::holeBreaksTheLine_data()
{
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<bool>("afterGap");
    QTest::newRow("100 ms: a hole") << qint64(100) << true;
    QTest::newRow("450 ms: no hole") << qint64(450) << false;
    QTest::newRow("not known: no hole") << qint64(0) << false;
}

void tst_ReadingSeries::holeBreaksTheLine()
{
    QFETCH(qint64, intervalMs);
    ReadingSeries series;
    series.SetIntervalMs(intervalMs);
    for (const int64_t ms : {0, 100, 1000})
        series.Append(ms, Channel0(25));
    const std::vector<ColumnSpan> spans = Decimate(series, 0, 0, 1100, 11);
    QVERIFY(spans[0].present && !spans[0].afterGap);
    QVERIFY(spans[1].present && !spans[1].afterGap);
    QVERIFY(spans[10].present);
    QTEST(spans[10].afterGap, "afterGap");
    // A range that starts after the hole draws from its first reading.
    QVERIFY(!Decimate(series, 0, 500, 1100, 6)[5].afterGap);
}

void tst_ReadingSeries::timeNeverGoesBack()
{
    ReadingSeries series;
    series.Append(1000, Channel0(1));
    series.Append(900, Channel0(2)); // the clock was set back
    QCOMPARE(series.TimeAt(1), int64_t(1000));
    QCOMPARE(series.LowerBound(1000), size_t(0));
    QCOMPARE(series.LowerBound(1001), size_t(2));
}

// A sensor the module marked open is a gap with a mark, kept per reading
// and per pixel column.
void tst_ReadingSeries::openSensorMarked()
{
    ReadingSeries series;
    series.Append(0, Channel0(1));
    series.Append(100, ReadingSeries::Gap(), 0b1);
    series.Append(200, Channel0(3), 0b10);
    QVERIFY(!series.IsOpen(0, 0));
    QVERIFY(series.IsOpen(1, 0));
    QVERIFY(!series.IsOpen(2, 0));
    QVERIFY(series.IsOpen(2, 1));
    const std::vector<ColumnSpan> spans = Decimate(series, 0, 0, 300, 3);
    QVERIFY(spans[0].present && !spans[0].open);
    QVERIFY(!spans[1].present && spans[1].open);
    QVERIFY(spans[2].present && spans[2].afterGap && !spans[2].open);
    QCOMPARE(spans[2].minimum, 3.0f);
    const std::vector<ColumnSpan> whole = Decimate(series, 0, 0, 300, 1);
    QVERIFY(whole[0].present && whole[0].open);
    QCOMPARE(whole[0].minimum, 1.0f);
    QCOMPARE(whole[0].maximum, 3.0f);
}

// While the chart follows, each new reading moves the view with it.
// Dragging to the right shows earlier readings, by the time the pointer
// moved over the plot, and stops the following.
void tst_ReadingSeries::chartFollowsAndDragsBackInTime()
{
    ReadingSeries series = TenMinutesAt25();
    const ReadingSeries::Values values{25, 25, 25, 25, 25, 25, 25, 25};
    TrendChart chart(series);
    chart.resize(800, 400);
    QVERIFY(chart.IsFollowing());
    QCOMPARE(chart.ViewTo(), 600001);
    series.Append(601000, values);
    chart.SeriesChanged();
    QCOMPARE(chart.ViewFrom(), 0);
    QCOMPARE(chart.ViewTo(), 601001);

    const QRect plot = chart.PlotArea();
    const QPoint start(plot.left() + 100, plot.center().y());
    QTest::mousePress(&chart, Qt::LeftButton, {}, start);
    QTest::mouseMove(&chart, start + QPoint(plot.width() / 4, 0));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, start + QPoint(plot.width() / 4, 0));
    QVERIFY(!chart.IsFollowing());
    // A quarter of the plot's width: a quarter of the 601001 ms shown.
    const int64_t shift = 601001LL * (plot.width() / 4) / plot.width();
    QVERIFY(shift > 140000 && shift <= 150250);
    QCOMPARE(chart.ViewFrom(), -shift);
    QCOMPARE(chart.ViewTo(), 601001 - shift);

    series.Append(602000, values);
    chart.SeriesChanged();
    QCOMPARE(chart.ViewTo(), 601001 - shift);
}

// Crosses for an open sensor lie along the plot's bottom edge, not over the
// lines, whatever the value range.
void tst_ReadingSeries::openMarksAlongTheBottom()
{
    ReadingSeries series;
    ReadingSeries::Values values{25, 25, 25, 25, 25, 25, 25, 25};
    for (int i = 0; i < 60; ++i)
        series.Append(1000LL * i, values, i >= 30 ? 0b100 : 0);
    TrendChart chart(series);
    chart.resize(800, 400);
    chart.ShowWhole();
    for (const std::optional<QCPRange> &range :
         {std::optional<QCPRange>(), std::optional<QCPRange>(QCPRange(24, 26))}) {
        chart.SetFixedValueRange(range);
        const QCPGraph *marks = chart.OpenMarks(2);
        QVERIFY(!marks->data()->isEmpty());
        QVERIFY(chart.OpenMarks(1)->data()->isEmpty());
        for (auto point = marks->data()->constBegin(); point != marks->data()->constEnd();
             ++point) {
            const double pixel = chart.yAxis->coordToPixel(point->value);
            QVERIFY2(pixel > chart.PlotArea().bottom() - 10 && pixel < chart.PlotArea().bottom(),
                     qPrintable(QString::number(pixel)));
        }
    }
}

void tst_ReadingSeries::wheelZoomStopsAtASecondAndAYear()
{
    ReadingSeries series = TenMinutesAt25();
    TrendChart chart(series);
    chart.resize(800, 400);
    const QPointF middle = chart.PlotArea().center();
    const auto turn = [&](int notches) {
        for (int i = 0; i < 200; ++i) {
            QWheelEvent wheel(middle, chart.mapToGlobal(middle), {}, QPoint(0, notches),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&chart, &wheel);
        }
    };
    turn(-120);
    QCOMPARE(chart.ViewTo() - chart.ViewFrom(), int64_t(366) * 24 * 3600 * 1000);
    QVERIFY(chart.ViewFrom() < 0 && chart.ViewTo() > 600000);
    turn(120);
    QCOMPARE(chart.ViewTo() - chart.ViewFrom(), int64_t(1000));
}

void tst_ReadingSeries::valueLabelsShareTheirDecimals_data()
{
    QTest::addColumn<QVector<double>>("ticks");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("whole degrees") << QVector<double>{20, 25, 30} << 0 << 15.0 << 35.0;
    QTest::newRow("halves") << QVector<double>{24.5, 25, 25.5} << 1 << 24.3 << 25.7;
    QTest::newRow("quarters") << QVector<double>{24.75, 25, 25.25} << 2 << 24.7 << 25.3;
    QTest::newRow("below zero") << QVector<double>{-0.2, 0, 0.2} << 1 << -0.25 << 0.25;
    QTest::newRow("no finer than thousandths")
        << QVector<double>{0.0001, 0.0002} << 3 << 25.0 << 25.001;
}

// One decimal count per axis, as many as its finest tick needs.
void tst_ReadingSeries::valueLabelsShareTheirDecimals()
{
    QFETCH(QVector<double>, ticks);
    QTEST(DecimalsShowing(ticks), "decimals");

    QFETCH(double, low);
    QFETCH(double, high);
    ReadingSeries series;
    series.Append(0, ReadingSeries::Gap());
    TrendChart chart(series);
    chart.resize(800, 400);
    chart.SetFixedValueRange(QCPRange(low, high));
    chart.replot();
    const QVector<QString> labels = chart.yAxis->tickVectorLabels();
    QVERIFY(labels.size() >= 2);
    const auto decimalsOf = [](const QString &label) {
        const qsizetype point = label.indexOf(QLatin1Char('.'));
        return point < 0 ? 0 : label.size() - point - 1;
    };
    for (const QString &label : labels)
        QVERIFY2(decimalsOf(label) == decimalsOf(labels.first()), qPrintable(labels.join(' ')));
}

// The readout stays inside the plot beside the crosshair, at the pointer's
// height, and never under the pointer, in every corner.
void tst_ReadingSeries::readoutFollowsThePointer()
{
    ReadingSeries series = TenMinutesAt25();
    TrendChart chart(series);
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QRect plot = chart.PlotArea();
    QList<QRect> readouts;
    for (const QPoint &pointer :
         {plot.topLeft() + QPoint(5, 5), plot.topRight() + QPoint(-5, 5),
          plot.bottomLeft() + QPoint(5, -5), plot.bottomRight() + QPoint(-5, -5), plot.center()}) {
        QTest::mouseMove(&chart, pointer);
        QTRY_VERIFY(!chart.ReadoutRect().isEmpty());
        const QRect readout = chart.ReadoutRect();
        QVERIFY2(plot.contains(readout), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(readout.x())
                                                        .arg(readout.y())
                                                        .arg(readout.width())
                                                        .arg(readout.height())));
        QVERIFY(!readout.contains(pointer));
        QVERIFY(std::abs(readout.center().y() - pointer.y()) < plot.height() / 2);
        readouts << readout;
    }
    QVERIFY(readouts[0].left() < readouts[1].left());
    QVERIFY(readouts[0].top() < readouts[2].top());
}

// The time axis counts from the first reading: its labels start at
// 00:00:00 and run past 24 hours, wherever the run began on the clock.
void tst_ReadingSeries::elapsedTimeAxis()
{
    ReadingSeries series;
    const ReadingSeries::Values values{25, 25, 25, 25, 25, 25, 25, 25};
    const int64_t start = 1797127234567; // a run started at no round time
    for (int hour = 0; hour <= 30; ++hour)
        series.Append(start + 3600000LL * hour, values);
    TrendChart chart(series);
    chart.resize(800, 400);
    chart.ShowWhole();
    chart.SetElapsedTime(true);
    chart.replot();
    const QVector<QString> labels = chart.xAxis->tickVectorLabels();
    const QVector<double> ticks = chart.xAxis->tickVector();
    QVERIFY(labels.size() >= 3);
    QCOMPARE(labels.first(), QStringLiteral("00:00:00"));
    QCOMPARE(ticks.first(), start / 1000.0);
    QVERIFY2(labels.last().startsWith(QStringLiteral("30:")) ||
                 labels.last().startsWith(QStringLiteral("25:")),
             qPrintable(QStringList(labels.begin(), labels.end()).join(' ')));
    chart.SetElapsedTime(false);
    chart.replot();
    QVERIFY(chart.xAxis->tickVectorLabels().first() != QStringLiteral("00:00:00"));
}

// Red means an alarm: no channel's colour may be taken for it (a hue within
// 25 degrees of red, well saturated).
void tst_ReadingSeries::noChannelDrawnInAlarmRed()
{
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const QColor colour = TrendChart::kChannelColours[channel];
        const int hue = colour.hslHue();
        const bool reddish = hue >= 0 && (hue <= 25 || hue >= 335) && colour.hslSaturationF() > 0.4;
        QVERIFY2(!reddish,
                 qPrintable(QStringLiteral("CH%1 %2").arg(channel + 1).arg(colour.name())));
    }
}

QTEST_MAIN(tst_ReadingSeries)
#include "tst_readingseries.moc"
