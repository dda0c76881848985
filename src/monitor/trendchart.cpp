/*
 * A QCustomPlot widget that draws the eight channels of a ReadingSeries, read through a pointer,
 * over a window [m_viewFrom, m_viewTo) in milliseconds. Every change of window, channels, band or
 * data ends in Refresh. Refresh decimates each shown channel to one span per pixel column, feeds
 * the lines and open-sensor crosses, sets both axes, the legend and the tick format, and replots.
 * The mode decides what FitView does: Whole and Latest place the window on the data, while Free
 * keeps what the wheel and drag set. The crosshair sits on its own buffered layer, and left clicks
 * place cursors A and B in turn.
 */
#include "trendchart.h"

#include "core/passband.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

// Indexed by channel; a channel's line and its crosses share the colour.
const QColor TrendChart::kChannelColours[ReadingSeries::kChannels] = {
    QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(23, 190, 207),
    QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127)};

namespace {

// The narrowest window FitView makes, so a single reading or a short run still spans two seconds.
constexpr int64_t kMinSpanMs = 2000;
// The wheel zooms time between a second and a year.
constexpr double kZoomSpanLimitsMs[2] = {1000.0, 366.0 * 24 * 3600 * 1000};
constexpr int kClickSlackPixels = 3; // a press that moves no further is a click
constexpr int kMarksAboveBottom = 6; // pixels from the plot's bottom edge to the crosses
constexpr size_t kMarkSpacing = 12;  // pixels between crosses of one open stretch
// Each wheel notch multiplies a span by 1.25, or by 1/1.25 = 0.8.
constexpr double kZoomStep = 1.25;
// Windows up to 15 minutes label their ticks with seconds.
constexpr int64_t kSecondsShownUpToMs = 15 * 60 * 1000;
const QString kCrosshairLayer = QStringLiteral("crosshair");
const QString kBandLayer = QStringLiteral("band");
const QString kMarksLayer = QStringLiteral("marks");

// Plot keys are seconds since the epoch as a double, which is what the date-time ticker reads:
// 1500 ms is key 1.5.
double KeyOf(int64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// A value is shown with two decimals. Without one, "open" means the module flagged the sensor, and
// a dash means no value was read.
QString ValueText(const ReadingSeries &series, size_t index, int channel)
{
    const float value = series.ValueAt(index, channel);
    if (!std::isnan(value))
        return QStringLiteral("%1 °C").arg(static_cast<double>(value), 0, 'f', 2);
    return series.IsOpen(index, channel) ? QStringLiteral("open") : QStringLiteral("—");
}

} // namespace

TrendChart::TrendChart(const ReadingSeries &series, QWidget *parent)
    : QCustomPlot(parent)
    , m_series(&series)
    , m_band{PassBand::kLowHundredths / 100.0f, PassBand::kHighHundredths / 100.0f}
{
    // All channels start shown. The Build steps create the graphs and items that FitView and
    // Refresh then fill, so they come first.
    m_shown.fill(true);
    setObjectName(QStringLiteral("TrendChart"));
    setMinimumSize(480, 260);
    setMouseTracking(true);
    BuildPlot();
    BuildCrosshair();
    BuildCursors();
    FitView();
    Refresh();
}

void TrendChart::BuildPlot()
{
    // Legend entries are added by hand so that only the lines appear in the legend, not the cross
    // graphs.
    setAutoAddPlottableToLegend(false);
    // A 2 px line through every column's minimum and maximum costs
    // hundreds of milliseconds stroked as one antialiased polyline, and
    // some 20 ms drawn as plain segments.
    setPlottingHint(QCP::phFastPolylines, true);
    // Both tickers are kept so that SetElapsedTime can swap between them without rebuilding
    // either.
    m_timeTicker.reset(new QCPAxisTickerDateTime);
    m_timeTicker->setDateTimeSpec(Qt::LocalTime);
    m_timeTicker->setTickCount(6);
    xAxis->setTicker(m_timeTicker);
    m_elapsedTicker.reset(new ElapsedTimeTicker);
    m_elapsedTicker->setTickCount(6);
    m_elapsedTicker->setTimeFormat(QStringLiteral("%h:%m:%s"));
    yAxis->ticker()->setTickCount(6);
    yAxis->setLabel(QStringLiteral("°C"));
    xAxis2->setVisible(true);
    xAxis2->setTicks(false);
    yAxis2->setVisible(true);
    yAxis2->setTicks(false);

    // The band shade is drawn just above the grid and beneath the lines.
    addLayer(kBandLayer, layer(QStringLiteral("grid")), QCustomPlot::limAbove);
    m_bandShade = new QCPItemRect(this);
    m_bandShade->setLayer(kBandLayer);
    m_bandShade->setPen(Qt::NoPen);
    m_bandShade->setBrush(QColor(0, 170, 0, 40));
    for (QCPItemPosition *corner : {m_bandShade->topLeft, m_bandShade->bottomRight}) {
        // Across the plot's full width (ratio 0 to 1), while its height follows the band in
        // degrees.
        corner->setTypeX(QCPItemPosition::ptAxisRectRatio);
        corner->setTypeY(QCPItemPosition::ptPlotCoords);
    }

    // The crosses above every line, where no other channel hides them.
    addLayer(kMarksLayer, layer(QStringLiteral("main")), QCustomPlot::limAbove);
    // Graphs are added in pairs, a line then its crosses, and both arrays are indexed by channel.
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const QColor colour = kChannelColours[channel];
        QCPGraph *line = addGraph();
        line->setPen(QPen(colour, 2));
        line->setAntialiased(false);
        line->setName(QStringLiteral("CH%1").arg(channel + 1));
        line->addToLegend();
        m_lines[static_cast<size_t>(channel)] = line;
        QCPGraph *marks = addGraph();
        marks->setLayer(kMarksLayer);
        marks->setLineStyle(QCPGraph::lsNone);
        marks->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCross, QPen(colour, 2), Qt::NoBrush, 9));
        m_openMarks[static_cast<size_t>(channel)] = marks;
    }
    legend->setVisible(true);
    legend->setBrush(QColor(255, 255, 255, 210));
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
}

void TrendChart::BuildCrosshair()
{
    // A buffered layer of its own lets SetCrosshair replot just the crosshair while the pointer
    // moves, instead of the whole chart.
    addLayer(kCrosshairLayer, layer(QStringLiteral("overlay")), QCustomPlot::limBelow);
    m_crosshairLayer = layer(kCrosshairLayer);
    m_crosshairLayer->setMode(QCPLayer::lmBuffered);
    m_crosshairLine = new QCPItemLine(this);
    m_crosshairLine->setLayer(m_crosshairLayer);
    m_crosshairLine->setPen(QPen(QColor(80, 80, 80), 1, Qt::DashLine));
    for (QCPItemPosition *end : {m_crosshairLine->start, m_crosshairLine->end}) {
        // X is a time key and y is a ratio of the plot's height, so the line runs from top to
        // bottom whatever the value range.
        end->setTypeX(QCPItemPosition::ptPlotCoords);
        end->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    m_crosshairText = new QCPItemText(this);
    m_crosshairText->setLayer(m_crosshairLayer);
    // Placed in widget pixels by PlaceReadout.
    m_crosshairText->position->setType(QCPItemPosition::ptAbsolute);
    m_crosshairText->setPositionAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_crosshairText->setTextAlignment(Qt::AlignLeft);
    m_crosshairText->setBrush(QColor(255, 255, 255, 220));
    m_crosshairText->setPen(QPen(QColor(160, 160, 160)));
    m_crosshairText->setPadding(QMargins(4, 2, 4, 2));
    m_crosshairLine->setVisible(false);
    m_crosshairText->setVisible(false);
}

void TrendChart::BuildCursors()
{
    const QPen pen(QColor(40, 40, 40), 1);
    for (int which = 0; which < 2; ++which) {
        auto *line = new QCPItemLine(this);
        line->setPen(pen);
        for (QCPItemPosition *end : {line->start, line->end}) {
            end->setTypeX(QCPItemPosition::ptPlotCoords);
            end->setTypeY(QCPItemPosition::ptAxisRectRatio);
        }
        auto *name = new QCPItemText(this);
        name->setText(which == 0 ? QStringLiteral("A") : QStringLiteral("B"));
        // Anchored to the line's start, at ratio 0 (the top edge), so the label moves with its
        // line.
        name->position->setParentAnchor(line->start);
        name->setPositionAlignment(Qt::AlignTop | Qt::AlignHCenter);
        name->setBrush(QColor(255, 255, 255, 220));
        name->setPadding(QMargins(2, 0, 2, 0));
        line->setVisible(false);
        name->setVisible(false);
        m_cursorLines[static_cast<size_t>(which)] = line;
        m_cursorNames[static_cast<size_t>(which)] = name;
    }
}

void TrendChart::SetCursor(int which, std::optional<int64_t> ms)
{
    // Any nonzero `which` selects cursor B.
    const auto index = static_cast<size_t>(which != 0);
    // A cursor snaps to the nearest reading's time; on an empty series it is removed instead.
    if (ms && !m_series->IsEmpty())
        ms = m_series->TimeAt(m_series->NearestIndex(*ms));
    else
        ms.reset();
    m_cursors[index] = ms;
    m_cursorLines[index]->setVisible(ms.has_value());
    m_cursorNames[index]->setVisible(ms.has_value());
    if (ms) {
        m_cursorLines[index]->start->setCoords(KeyOf(*ms), 0);
        m_cursorLines[index]->end->setCoords(KeyOf(*ms), 1);
    }
    replot();
    emit CursorsChanged();
}

void TrendChart::SetSeries(const ReadingSeries &series)
{
    // A new series resets to the whole run and drops the crosshair and both cursors, whose times
    // belong to the old data.
    m_series = &series;
    m_mode = Mode::Whole;
    SetCrosshair(std::nullopt);
    SetCursor(0, std::nullopt);
    SetCursor(1, std::nullopt);
    m_nextCursor = 0;
    FitView();
    Refresh();
}

QRect TrendChart::PlotArea() const
{
    EnsureLayout();
    return axisRect()->rect();
}

// A hidden chart gets no resize event until shown; its layout follows its
// size all the same.
void TrendChart::EnsureLayout() const
{
    // Only acts when the viewport lags behind the widget's size. The const_cast lets const callers
    // such as PlotArea use it.
    if (viewport() == rect())
        return;
    auto *self = const_cast<TrendChart *>(this);
    self->setViewport(rect());
    self->updateLayout();
}

void TrendChart::ShowRange(int64_t fromMs, int64_t toMs)
{
    m_viewFrom = fromMs;
    // To is at least from + 1, so the window is never empty or reversed.
    m_viewTo = std::max(toMs, fromMs + 1);
    m_mode = Mode::Free;
    Refresh();
}

void TrendChart::SetChannelShown(int channel, bool shown)
{
    m_shown[static_cast<size_t>(channel)] = shown;
    // The legend lists the shown channels in their order.
    legend->clearItems();
    for (int each = 0; each < ReadingSeries::kChannels; ++each) {
        const auto index = static_cast<size_t>(each);
        m_lines[index]->setVisible(m_shown[index]);
        m_openMarks[index]->setVisible(m_shown[index]);
        if (m_shown[index])
            m_lines[index]->addToLegend();
    }
    Refresh();
}

void TrendChart::SetLatestMinutes(int minutes)
{
    // At least one minute, so 0 or a negative count becomes 60000 ms. The window moves at once
    // only while showing the latest minutes.
    m_latestMs = std::max(minutes, 1) * 60'000LL;
    if (m_mode == Mode::Latest) {
        FitView();
        Refresh();
    }
}

void TrendChart::SetFixedValueRange(std::optional<QCPRange> range)
{
    // nullopt returns the value axis to automatic fitting in Refresh.
    m_fixedValues = range;
    Refresh();
}

void TrendChart::SetBand(TemperatureBand band)
{
    m_band = band;
    Refresh();
}

void TrendChart::Follow()
{
    m_mode = Mode::Latest;
    FitView();
    Refresh();
}

void TrendChart::ShowWhole()
{
    m_mode = Mode::Whole;
    FitView();
    Refresh();
}

void TrendChart::SeriesChanged()
{
    // IsFollowing decides whether new readings move the window; otherwise only the drawing is
    // redone over the same window.
    if (IsFollowing())
        FitView();
    Refresh();
}

// The newest reading at the right edge: the whole run, or its last minutes.
void TrendChart::FitView()
{
    // An empty series still gets a non-empty window of kMinSpanMs.
    if (m_series->IsEmpty()) {
        m_viewFrom = 0;
        m_viewTo = kMinSpanMs;
        return;
    }
    // Example: a run from 10000 to 10500 ms gets to = 12000 and from = 10000, then to = 12001. In
    // Latest mode with 10 minutes, a run from 0 to 3600000 gets from = 3000000.
    m_viewTo = std::max(m_series->LastTime(), m_series->FirstTime() + kMinSpanMs);
    m_viewFrom = m_mode == Mode::Latest ? std::max(m_series->FirstTime(), m_viewTo - m_latestMs)
                                        : m_series->FirstTime();
    m_viewTo += 1; // the newest reading lies inside [from, to)
}

void TrendChart::Refresh()
{
    EnsureLayout();
    // One column per plot pixel, and at least one column.
    const int columns = std::max(axisRect()->width(), 1);
    std::array<std::vector<ColumnSpan>, ReadingSeries::kChannels> spans;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const auto index = static_cast<size_t>(channel);
        // Hidden channels keep empty spans, which FeedChannel turns into empty graph data.
        if (m_shown[index])
            spans[index] = Decimate(*m_series, channel, m_viewFrom, m_viewTo, columns);
        FeedChannel(channel, spans[index]);
    }
    xAxis->setRange(KeyOf(m_viewFrom), KeyOf(m_viewTo));
    // The automatic range is computed from the spans just made, so it fits only what is in view.
    yAxis->setRange(m_fixedValues ? *m_fixedValues : AutoValueRange(spans));
    // Both steps read the value range set above: the tick decimals and the crosses' pixel height
    // depend on it.
    UpdateValueLabels();
    PlaceOpenMarks();
    m_bandShade->topLeft->setCoords(0, m_band.high);
    m_bandShade->bottomRight->setCoords(1, m_band.low);
    UpdateTimeFormat();
    UpdateLegend();
    emit ViewChanged(m_viewFrom, m_viewTo);
    replot();
}

// The shown channels' range with some room, or the band's surroundings
// when none has a value.
QCPRange TrendChart::AutoValueRange(
    const std::array<std::vector<ColumnSpan>, ReadingSeries::kChannels> &spans) const
{
    bool any = false;
    float low = 0;
    float high = 0;
    for (const std::vector<ColumnSpan> &channel : spans) {
        for (const ColumnSpan &span : channel) {
            if (!span.present)
                continue;
            low = any ? std::min(low, span.minimum) : span.minimum;
            high = any ? std::max(high, span.maximum) : span.maximum;
            any = true;
        }
    }
    if (!any)
        return QCPRange(m_band.low - 0.5, m_band.high + 0.5);
    // Adds 5% of the spread on each side, and at least 0.05 °C. Values from 20 to 30 give 19.5 to
    // 30.5; a flat 25 gives 24.95 to 25.05.
    const double padding = std::max((high - low) * 0.05, 0.05);
    return QCPRange(low - padding, high + padding);
}

// Per column its minimum and maximum (the vertical stroke starting at the
// end nearer the last point), a NaN point to break the line at a gap, and
// crosses where readings marked the sensor open.
void TrendChart::FeedChannel(int channel, const std::vector<ColumnSpan> &spans)
{
    QVector<QCPGraphData> line;
    QVector<QCPGraphData> marks;
    line.reserve(static_cast<int>(spans.size()) * 2 + 16);
    // Seconds per column: a 60 s window over 600 columns is 0.1 s.
    const double columnKeys =
        (KeyOf(m_viewTo) - KeyOf(m_viewFrom)) / std::max<size_t>(spans.size(), 1);
    double last = std::numeric_limits<double>::quiet_NaN();
    size_t nextMarkColumn = 0;
    for (size_t column = 0; column < spans.size(); ++column) {
        const ColumnSpan &span = spans[column];
        const double key = KeyOf(m_viewFrom) + (static_cast<double>(column) + 0.5) * columnKeys;
        if (span.present) {
            if (span.afterGap && !line.isEmpty())
                line.append({key - columnKeys / 2, std::numeric_limits<double>::quiet_NaN()});
            // Drawn top-down when the previous point lies above the column's middle, so the
            // joining segment meets the nearer end. Example: with last = 26 and a span of 24 to 25
            // (middle 24.5), 25 is drawn, then 24.
            const bool downwards = !std::isnan(last) && last > (span.minimum + span.maximum) / 2.0;
            line.append({key, downwards ? span.maximum : span.minimum});
            // A column holding a single value gets one point.
            if (span.maximum != span.minimum)
                line.append({key, downwards ? span.minimum : span.maximum});
            last = line.last().value;
        }
        // At most one cross every 12 columns, so a long open stretch shows spaced crosses rather
        // than a solid bar.
        if (span.open && column >= nextMarkColumn) {
            marks.append({key, 0}); // its height once the value range is known
            nextMarkColumn = column + kMarkSpacing;
        }
    }
    // The true flag tells QCustomPlot the data is already sorted by key, which holds since columns
    // go left to right.
    m_lines[static_cast<size_t>(channel)]->data()->set(line, true);
    m_openMarks[static_cast<size_t>(channel)]->data()->set(marks, true);
}

int DecimalsShowing(const QVector<double> &ticks)
{
    constexpr int kMostDecimals = 3;
    int decimals = 0;
    for (const double tick : ticks) {
        // The 1e-6 tolerance absorbs binary rounding, so 0.1 × 10 counts as whole.
        while (decimals < kMostDecimals &&
               std::abs(tick * std::pow(10.0, decimals) -
                        std::round(tick * std::pow(10.0, decimals))) > 1e-6)
            ++decimals;
    }
    return decimals;
}

// Every label of the value axis with the same decimals: 24.5, 25.0, 25.5.
void TrendChart::UpdateValueLabels()
{
    QVector<double> ticks;
    // Generates the ticks the way the axis will, to learn their decimals before it draws.
    yAxis->ticker()->generate(yAxis->range(), locale(), QLatin1Char('f'), 3, ticks, nullptr,
                              nullptr);
    yAxis->setNumberFormat(QStringLiteral("f"));
    yAxis->setNumberPrecision(DecimalsShowing(ticks));
}

void TrendChart::PlaceOpenMarks()
{
    // A fixed pixel offset from the bottom edge is turned into a value, so the crosses keep their
    // place on screen as the range changes. This needs the final value range, hence its place in
    // Refresh.
    const double bottom = yAxis->pixelToCoord(axisRect()->bottom() - kMarksAboveBottom);
    for (QCPGraph *marks : m_openMarks) {
        for (auto point = marks->data()->begin(); point != marks->data()->end(); ++point)
            point->value = bottom;
    }
}

// Seconds only for short spans; the date too when the span crosses
// midnight.
void TrendChart::SetElapsedTime(bool elapsed)
{
    m_elapsed = elapsed;
    xAxis->setTicker(elapsed ? QSharedPointer<QCPAxisTicker>(m_elapsedTicker)
                             : QSharedPointer<QCPAxisTicker>(m_timeTicker));
    Refresh();
}

void TrendChart::UpdateTimeFormat()
{
    // Elapsed time counts from the run's first reading, not from the window's left edge.
    if (!m_series->IsEmpty())
        m_elapsedTicker->SetOrigin(KeyOf(m_series->FirstTime()));
    const QDate first = QDateTime::fromMSecsSinceEpoch(m_viewFrom).date();
    // viewTo - 1 is the last millisecond inside the half-open window.
    const QDate last = QDateTime::fromMSecsSinceEpoch(m_viewTo - 1).date();
    const QString time = m_viewTo - m_viewFrom <= kSecondsShownUpToMs ? QStringLiteral("HH:mm:ss")
                                                                      : QStringLiteral("HH:mm");
    m_timeTicker->setDateTimeFormat(first != last ? QStringLiteral("MM-dd\n") + time : time);
    // Steps counted from local midnight, not from the epoch's: every 3 h is
    // 00:00, 03:00 ... at any offset from UTC, and hours stay whole where
    // the offset has half hours.
    m_timeTicker->setTickOrigin(first.startOfDay());
}

// Each shown channel with its newest value; red when that value is outside
// the band or the sensor is open.
void TrendChart::UpdateLegend()
{
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        if (!m_shown[static_cast<size_t>(channel)])
            continue;
        QCPGraph *line = m_lines[static_cast<size_t>(channel)];
        QString text = QStringLiteral("CH%1").arg(channel + 1);
        bool alarm = false;
        if (!m_series->IsEmpty()) {
            const size_t newest = m_series->Size() - 1;
            const float value = m_series->ValueAt(newest, channel);
            text += QLatin1Char(' ') + ValueText(*m_series, newest, channel);
            alarm = std::isnan(value) ? m_series->IsOpen(newest, channel) : !m_band.Contains(value);
        }
        line->setName(text);
        if (QCPPlottableLegendItem *item = legend->itemWithPlottable(line))
            item->setTextColor(alarm ? QColor(Qt::red) : QColor(Qt::black));
    }
}

void TrendChart::SetCrosshair(std::optional<int64_t> ms, std::optional<int> pointerY)
{
    // Shows the nearest reading rather than the pointer's exact time, and replots only the
    // crosshair layer below.
    const bool shown = ms && !m_series->IsEmpty();
    m_crosshairLine->setVisible(shown);
    m_crosshairText->setVisible(shown);
    if (shown) {
        const size_t index = m_series->NearestIndex(*ms);
        const double key = KeyOf(m_series->TimeAt(index));
        m_crosshairLine->start->setCoords(key, 0);
        m_crosshairLine->end->setCoords(key, 1);
        QStringList lines{QDateTime::fromMSecsSinceEpoch(m_series->TimeAt(index))
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
            if (m_shown[static_cast<size_t>(channel)])
                lines << QStringLiteral("CH%1  %2")
                             .arg(channel + 1)
                             .arg(ValueText(*m_series, index, channel));
        }
        m_crosshairText->setText(lines.join(QLatin1Char('\n')));
        PlaceReadout(xAxis->coordToPixel(key), pointerY);
    }
    m_crosshairLayer->replot();
}

void TrendChart::PlaceReadout(double lineX, std::optional<int> pointerY)
{
    constexpr int kGap = 12; // pixels between the line (and the pointer) and the readout
    const QRect plot = PlotArea();
    const QMargins padding = m_crosshairText->padding();
    // Measured inside a large rectangle so multi-line text gets its full size, then grown by the
    // padding.
    const QSize size =
        QFontMetrics(m_crosshairText->font())
            .boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, m_crosshairText->text())
            .size()
            .grownBy(padding);
    const int x = static_cast<int>(lineX);
    // The readout goes right of the line when it fits, otherwise left. The clamp keeps it inside
    // the plot even when it is wider than the plot's remaining room.
    const bool rightFits = x + kGap + size.width() <= plot.right();
    int left = rightFits ? x + kGap : x - kGap - size.width();
    left = std::clamp(left, plot.left(), std::max(plot.left(), plot.right() - size.width()));
    // Below the pointer when it fits, otherwise above it. Without a pointer it sits near the top,
    // or ends at the bottom edge.
    int top = pointerY ? *pointerY + kGap : plot.top() + kGap / 2;
    if (top + size.height() > plot.bottom())
        top = std::max(plot.top(), (pointerY ? *pointerY - kGap : plot.bottom()) - size.height());
    m_crosshairText->position->setCoords(left, top);
    m_readoutRect = QRect(QPoint(left, top), size);
}

QRect TrendChart::ReadoutRect() const
{
    return m_crosshairText->visible() ? m_readoutRect : QRect();
}

QString TrendChart::CrosshairText() const
{
    return m_crosshairText->visible() ? m_crosshairText->text() : QString();
}

int64_t TrendChart::MsAtX(double x) const
{
    // The inverse of KeyOf: the key at a pixel, in seconds, rounded to whole milliseconds.
    return static_cast<int64_t>(std::llround(xAxis->pixelToCoord(x) * 1000.0));
}

void TrendChart::resizeEvent(QResizeEvent *)
{
    // The viewport follows the new size before Refresh, so the column count matches the new width.
    setViewport(rect());
    Refresh();
}

void TrendChart::wheelEvent(QWheelEvent *event)
{
    // Ctrl, or the pointer left of the plot over the value axis, zooms values; any other position
    // zooms time.
    if (event->modifiers().testFlag(Qt::ControlModifier) ||
        event->position().x() < PlotArea().left())
        ZoomValues(*event);
    else
        ZoomTime(*event);
    event->accept();
}

void TrendChart::ZoomTime(const QWheelEvent &event)
{
    const QRect plot = PlotArea();
    const double factor = event.angleDelta().y() > 0 ? 1 / kZoomStep : kZoomStep;
    // The fraction of the width under the pointer: 0 at the left edge, 1 at the right.
    const double at =
        std::clamp((event.position().x() - plot.left()) / std::max(plot.width(), 1), 0.0, 1.0);
    const double span = std::clamp<double>((m_viewTo - m_viewFrom) * factor, kZoomSpanLimitsMs[0],
                                           kZoomSpanLimitsMs[1]);
    // The time under the pointer stays under it. Example: a 100 s window with the pointer at 0.25,
    // zoomed in to 80 s, gets its pivot at from + 25 s and a new from at pivot - 20 s, which is
    // old from + 5 s.
    const double pivot = m_viewFrom + (m_viewTo - m_viewFrom) * at;
    m_viewFrom = static_cast<int64_t>(pivot - span * at);
    m_viewTo = static_cast<int64_t>(m_viewFrom + span);
    m_mode = Mode::Free;
    Refresh();
}

void TrendChart::ZoomValues(const QWheelEvent &event)
{
    const double factor = event.angleDelta().y() > 0 ? 1 / kZoomStep : kZoomStep;
    const QCPRange range = yAxis->range();
    // The pivot is clamped into the range, so a pointer past the axis zooms about the nearer end.
    const double pivot =
        std::clamp(yAxis->pixelToCoord(event.position().y()), range.lower, range.upper);
    const QCPRange zoomed(pivot - (pivot - range.lower) * factor,
                          pivot + (range.upper - pivot) * factor);
    // A value zoom fixes the range, which ends automatic fitting until SetFixedValueRange is given
    // nullopt.
    m_fixedValues = zoomed;
    Refresh();
    emit ValueRangeZoomed(zoomed.lower, zoomed.upper);
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    // The right button clears both cursors and starts again with A.
    if (event->button() == Qt::RightButton) {
        SetCursor(0, std::nullopt);
        SetCursor(1, std::nullopt);
        m_nextCursor = 0;
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_dragged = false;
    // The press position tells a click from a drag, while m_dragX follows the pointer for panning.
    m_dragX = m_pressX = static_cast<int>(event->position().x());
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    const QRect plot = PlotArea();
    if (!m_dragging) {
        const QPoint at = event->position().toPoint();
        // Without a drag, moving only updates the crosshair, and only inside the plot.
        if (plot.contains(at))
            SetCrosshair(MsAtX(at.x()), at.y());
        else
            SetCrosshair(std::nullopt);
        return;
    }
    const int x = static_cast<int>(event->position().x());
    m_dragged = m_dragged || std::abs(x - m_pressX) > kClickSlackPixels;
    const int64_t span = m_viewTo - m_viewFrom;
    // Pixels moved times ms per pixel. Example: 100 px on a 1000 px plot showing 60 s shifts the
    // window by 6 s, towards earlier times when dragging right.
    const int64_t shift = span * (x - m_dragX) / std::max(plot.width(), 1);
    m_dragX = x;
    m_viewFrom -= shift;
    m_viewTo -= shift;
    m_mode = Mode::Free;
    Refresh();
}

void TrendChart::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_dragging && !m_dragged;
    m_dragging = false;
    // Only a press and release that stayed within the slack, ending inside the plot, places a
    // cursor.
    if (!click || !PlotArea().contains(event->position().toPoint()))
        return;
    SetCursor(m_nextCursor, MsAtX(event->position().x()));
    // Clicks alternate between the cursors: A, B, A and so on.
    m_nextCursor = 1 - m_nextCursor;
}

void TrendChart::leaveEvent(QEvent *)
{
    // Leaving the widget hides the crosshair, which mouseMoveEvent shows only while the pointer is
    // inside the plot.
    SetCrosshair(std::nullopt);
}
