/*
 * Draws the chart at the foot of the certificate: each channel's readings before and after the
 * write form one series against reading number, over the shaded pass band. DrawReadingsPlot scans
 * every channel for the longest series and the range of finite values. It then widens that range
 * by the band and a margin and builds a Plot that maps index and temperature into the frame. Axes,
 * the write marker, the clipped lines and the legend follow, all sized from the painter's font.
 */
#include "certificateplot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// Distinct on paper and in grey.
const QColor kChannelColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                  QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                  QColor(0xff, 0x7f, 0x0e), QColor(0x8c, 0x56, 0x4b),
                                  QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

// The eight colours repeat, so CH1 and CH9 share one; the double modulo keeps CH0 in range, on the
// last colour.
QColor ChannelColour(int channel)
{
    return kChannelColours[((channel - 1) % 8 + 8) % 8];
}

// Index 0 is the first reading before the write, and the after readings continue from the end of
// the before ones.
std::vector<std::optional<double>> RunReadings(const ChannelRecord &channel)
{
    std::vector<std::optional<double>> readings = channel.readingsBefore;
    readings.insert(readings.end(), channel.readingsAfter.begin(), channel.readingsAfter.end());
    return readings;
}

struct Range {
    double low = 0;
    double high = 0;
    bool empty = true;

    void Take(double value)
    {
        low = empty ? value : std::min(low, value);
        high = empty ? value : std::max(high, value);
        empty = false;
    }
};

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double TickStep(double span, int ticks)
{
    // Span 3.4 with 5 ticks: rough is 0.68 and power 0.1; none of 0.1, 0.2 or 0.5 reaches it, so
    // the step is 1.
    const double rough = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough)
            return factor * power;
    }
    return 10.0 * power;
}

// Step 0.2 gives 1 decimal, 0.05 gives 2, and 1 or more gives 0; the cap is 4.
int Decimals(double step)
{
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step))), 0, 4);
}

class Plot {
public:
    // A count of at least 2 keeps count − 1 from being zero; the caller widens the value range by
    // at least 0.05, so its height is never zero.
    Plot(const QRectF &frame, Range values, int count)
        : m_frame(frame)
        , m_values(values)
        , m_count(std::max(count, 2))
    {
    }

    QPointF At(int index, double value) const
    {
        const double x = m_frame.left() + m_frame.width() * index / (m_count - 1);
        const double y = m_frame.bottom() -
                         m_frame.height() * (value - m_values.low) / (m_values.high - m_values.low);
        return {x, y};
    }

    double Y(double value) const { return At(0, value).y(); }
    double X(double index) const
    {
        return m_frame.left() + m_frame.width() * index / (m_count - 1);
    }

private:
    QRectF m_frame;
    Range m_values;
    int m_count;
};

void DrawAxes(QPainter &painter, const QRectF &frame, const Plot &plot, const Range &values,
              int count)
{
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    const QFontMetricsF metrics(painter.font());
    const double step = TickStep(values.high - values.low, 5);
    // Counted, so that a step lost in a large value's rounding cannot stall it.
    const double first = std::ceil(values.low / step) * step;
    // At most 21 grid lines; the 1e-6 tolerance keeps a tick that falls exactly on the top end.
    for (int index = 0; index <= 20 && first + index * step <= values.high + step * 1e-6; ++index) {
        const double tick = first + index * step;
        const double y = plot.Y(tick);
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        painter.setPen(Qt::black);
        const QString label = QString::number(tick, 'f', Decimals(step));
        painter.drawText(QRectF(frame.left() - 170, y - 30, 160, 60),
                         Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // With 30 readings, 29 over 8 gives rough 3.6 and a step of 5: ticks at indices 0 to 25,
    // labelled 1, 6, …, 26.
    const double xStep = std::max(1.0, TickStep(std::max(count - 1, 1), 8));
    for (double tick = 0; tick <= count - 1; tick += xStep) {
        const double x = plot.X(tick);
        painter.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + 12));
        painter.drawText(QRectF(x - 60, frame.bottom() + 14, 120, metrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, QString::number(tick + 1, 'f', 0));
    }
    painter.drawText(QRectF(frame.left(), frame.bottom() + 14 + metrics.height(), frame.width(),
                            metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("读数序号 / Reading number"));
    painter.save();
    painter.translate(frame.left() - 190, frame.center().y());
    painter.rotate(-90);
    painter.drawText(
        QRectF(-frame.height() / 2, -metrics.height(), frame.height(), metrics.height()),
        Qt::AlignCenter, QStringLiteral("温度 / Temperature (°C)"));
    painter.restore();
}

// A missing or non-finite reading breaks the line, so the next good one starts a new subpath. Each
// good reading gets a dot, and the line is stroked over the dots.
void DrawChannel(QPainter &painter, const Plot &plot,
                 const std::vector<std::optional<double>> &readings, const QColor &colour)
{
    QPainterPath path;
    bool drawing = false;
    for (size_t index = 0; index < readings.size(); ++index) {
        if (!readings[index] || !std::isfinite(*readings[index])) {
            drawing = false;
            continue;
        }
        const QPointF point = plot.At(static_cast<int>(index), *readings[index]);
        if (drawing)
            path.lineTo(point);
        else
            path.moveTo(point);
        drawing = true;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(point, 6, 6);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 4));
    painter.drawPath(path);
}

void DrawLegend(QPainter &painter, const QRectF &frame, const TestRecord &record)
{
    const QFontMetricsF metrics(painter.font());
    double x = frame.left();
    const double y = frame.top() - metrics.height() - 10;
    for (size_t index = 0; index < record.channels.size(); ++index) {
        const ChannelRecord &channel = record.channels[index];
        const QColor colour = ChannelColour(channel.channel);
        painter.setPen(QPen(colour, 6));
        painter.drawLine(QPointF(x, y + metrics.height() / 2),
                         QPointF(x + 60, y + metrics.height() / 2));
        painter.setPen(Qt::black);
        const QString name = QStringLiteral("CH%1").arg(channel.channel);
        painter.drawText(QPointF(x + 70, y + metrics.ascent()), name);
        // The name starts 70 units in, and the next entry starts 50 units after the name ends.
        x += 90 + metrics.horizontalAdvance(name) + 30;
    }
}

} // namespace

void DrawReadingsPlot(QPainter &painter, const QRectF &area, const TestRecord &record,
                      const std::optional<CertificateBand> &band)
{
    const QFontMetricsF metrics(painter.font());
    // Leaves 220 units on the left for value labels and the axis title, one line plus 30 above for
    // the legend, and two lines plus 30 below.
    const QRectF frame =
        area.adjusted(220, metrics.height() + 30, -20, -(2 * metrics.height() + 30));
    Range values;
    int count = 0;
    int before = 0;
    for (const ChannelRecord &channel : record.channels) {
        const std::vector<std::optional<double>> readings = RunReadings(channel);
        count = std::max(count, static_cast<int>(readings.size()));
        before = std::max(before, static_cast<int>(channel.readingsBefore.size()));
        for (const std::optional<double> &reading : readings) {
            if (reading && std::isfinite(*reading))
                values.Take(*reading);
        }
    }
    // Taken before the band widens the range, so a band with no readings still gets its frame and
    // shading, plus the message.
    const bool readingsSeen = !values.empty;
    if (band && std::isfinite(band->low) && std::isfinite(band->high)) {
        values.Take(band->low);
        values.Take(band->high);
    }
    if (values.empty) {
        painter.setPen(QPen(Qt::black, 2));
        painter.drawRect(frame);
        painter.drawText(frame, Qt::AlignCenter, QStringLiteral("无读数 / No readings"));
        return;
    }
    // A flat series at 25.00 becomes a 24.95 to 25.05 axis instead of a range of zero height.
    const double margin = std::max((values.high - values.low) * 0.1, 0.05);
    values.low -= margin;
    values.high += margin;
    const Plot plot(frame, values, count);
    if (band) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xc8, 0xe6, 0xc9));
        painter.drawRect(QRectF(QPointF(frame.left(), plot.Y(band->high)),
                                QPointF(frame.right(), plot.Y(band->low))));
    }
    DrawAxes(painter, frame, plot, values, std::max(count, 2));
    // With 10 readings before, the dashed line falls between the 10th and 11th points; it needs
    // readings on both sides.
    if (before > 0 && count > before) {
        const double x = (plot.X(before - 1) + plot.X(before)) / 2;
        painter.setPen(QPen(Qt::darkGray, 2, Qt::DashLine));
        painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x + 10, frame.top() + 5, 400, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, QStringLiteral("写入 / Write"));
    }
    painter.save();
    // Save and restore drop the clip again before the legend, which sits above the frame.
    painter.setClipRect(frame);
    for (const ChannelRecord &channel : record.channels)
        DrawChannel(painter, plot, RunReadings(channel), ChannelColour(channel.channel));
    painter.restore();
    DrawLegend(painter, frame, record);
    if (!readingsSeen)
        painter.drawText(frame, Qt::AlignCenter, QStringLiteral("无读数 / No readings"));
}
