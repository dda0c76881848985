#include "trendwindow.h"

#include "core/passband.h"
#include "ui/artwork.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kChannelColours[ReadingSeries::kChannels] = {
    QColor(31, 119, 180),  QColor(255, 127, 14), QColor(44, 160, 44),   QColor(214, 39, 40),
    QColor(148, 103, 189), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127)};

constexpr float kBandLow = PassBand::kLowHundredths / 100.0f;
constexpr float kBandHigh = PassBand::kHighHundredths / 100.0f;
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
constexpr int kTopMargin = 12;
constexpr int kBottomMargin = 28;
constexpr int kTicks = 5;
constexpr int64_t kMinSpanMs = 2000;
constexpr double kZoomStep = 1.25;

double YOf(const QRect &plot, float value, float low, float high)
{
    return plot.bottom() - (value - low) / (high - low) * plot.height();
}

} // namespace

TrendChart::TrendChart(const ReadingSeries &series, QWidget *parent)
    : QWidget(parent)
    , m_series(series)
{
    m_shown.fill(true);
    setObjectName(QStringLiteral("TrendChart"));
    setMinimumSize(480, 260);
    setAutoFillBackground(true);
    FitToNewest();
}

QRect TrendChart::PlotArea() const
{
    return rect().adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

void TrendChart::SetChannelShown(int channel, bool shown)
{
    m_shown[static_cast<size_t>(channel)] = shown;
    update();
}

void TrendChart::Follow()
{
    m_following = true;
    FitToNewest();
    update();
}

void TrendChart::SeriesChanged()
{
    if (m_following)
        FitToNewest();
    update();
}

void TrendChart::FitToNewest()
{
    if (m_series.IsEmpty()) {
        m_viewFrom = 0;
        m_viewTo = kMinSpanMs;
        return;
    }
    m_viewTo = std::max(m_series.LastTime(), m_series.FirstTime() + kMinSpanMs);
    m_viewFrom = m_span > 0 ? m_viewTo - m_span : m_series.FirstTime();
    m_viewTo += 1; // the newest reading lies inside [from, to)
}

// The shown channels' range with some room; `low` and `high` stay as they
// are when no shown channel has a value.
void TrendChart::ValueRange(const ChannelSpans &spans, float &low, float &high) const
{
    bool any = false;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        if (!m_shown[static_cast<size_t>(channel)])
            continue;
        for (const ColumnSpan &span : spans[static_cast<size_t>(channel)]) {
            if (!span.present)
                continue;
            low = any ? std::min(low, span.minimum) : span.minimum;
            high = any ? std::max(high, span.maximum) : span.maximum;
            any = true;
        }
    }
    if (!any)
        return;
    const float padding = std::max((high - low) * 0.05f, 0.05f);
    low -= padding;
    high += padding;
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect plot = PlotArea();
    ChannelSpans spans;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        if (m_shown[static_cast<size_t>(channel)])
            spans[static_cast<size_t>(channel)] =
                Decimate(m_series, channel, m_viewFrom, m_viewTo, std::max(plot.width(), 1));
    }
    float low = kBandLow - 0.5f;
    float high = kBandHigh + 0.5f;
    ValueRange(spans, low, high);

    const double bandTop = std::max<double>(YOf(plot, kBandHigh, low, high), plot.top());
    const double bandBottom = std::min<double>(YOf(plot, kBandLow, low, high), plot.bottom());
    if (bandBottom > bandTop)
        painter.fillRect(QRectF(plot.left(), bandTop, plot.width(), bandBottom - bandTop),
                         QColor(0, 170, 0, 40));
    DrawAxes(painter, plot, low, high);
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        if (m_shown[static_cast<size_t>(channel)])
            DrawChannel(painter, plot, channel, spans[static_cast<size_t>(channel)], low, high);
    }
}

void TrendChart::DrawAxes(QPainter &painter, const QRect &plot, float low, float high) const
{
    const QFontMetrics metrics(font());
    for (int i = 0; i <= kTicks; ++i) {
        const int y = plot.bottom() - i * plot.height() / kTicks;
        const float value = low + (high - low) * i / kTicks;
        painter.setPen(QColor(225, 225, 225));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, y - 10, kLeftMargin - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value, 'f', 2));

        const int x = plot.left() + i * plot.width() / kTicks;
        const int64_t ms = m_viewFrom + (m_viewTo - m_viewFrom) * i / kTicks;
        const QString time =
            QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
        const int width = metrics.horizontalAdvance(time);
        painter.drawText(std::clamp(x - width / 2, 0, this->width() - width),
                         plot.bottom() + metrics.height() + 4, time);
    }
    painter.setPen(Qt::black);
    painter.drawRect(plot);
    painter.drawText(QRect(4, 0, kLeftMargin, kTopMargin + 2), Qt::AlignLeft, QStringLiteral("°C"));
}

void TrendChart::DrawChannel(QPainter &painter, const QRect &plot, int channel,
                             const std::vector<ColumnSpan> &spans, float low, float high) const
{
    QVector<QLineF> lines;
    lines.reserve(static_cast<int>(spans.size()) * 2);
    QPointF last;
    bool haveLast = false;
    for (size_t column = 0; column < spans.size(); ++column) {
        const ColumnSpan &span = spans[column];
        if (!span.present)
            continue;
        const double x = plot.left() + static_cast<double>(column) + 0.5;
        const double top = YOf(plot, span.maximum, low, high);
        const double bottom = YOf(plot, span.minimum, low, high);
        const QPointF middle(x, (top + bottom) / 2);
        if (haveLast && !span.afterGap)
            lines.append(QLineF(last, middle));
        if (bottom - top >= 1)
            lines.append(QLineF(x, top, x, bottom));
        last = middle;
        haveLast = true;
    }
    painter.setPen(QPen(kChannelColours[channel], 0)); // cosmetic: the fast path
    painter.drawLines(lines);
}

void TrendChart::wheelEvent(QWheelEvent *event)
{
    const QRect plot = PlotArea();
    const double factor = event->angleDelta().y() > 0 ? 1 / kZoomStep : kZoomStep;
    const double at =
        std::clamp((event->position().x() - plot.left()) / std::max(plot.width(), 1), 0.0, 1.0);
    const double span = std::max<double>((m_viewTo - m_viewFrom) * factor, kMinSpanMs);
    const double pivot = m_viewFrom + (m_viewTo - m_viewFrom) * at;
    m_viewFrom = static_cast<int64_t>(pivot - span * at);
    m_viewTo = static_cast<int64_t>(m_viewFrom + span);
    m_span = m_viewTo - m_viewFrom;
    m_following = false;
    update();
    event->accept();
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_dragX = static_cast<int>(event->position().x());
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const int x = static_cast<int>(event->position().x());
    const int64_t span = m_viewTo - m_viewFrom;
    const int64_t shift = span * (x - m_dragX) / std::max(PlotArea().width(), 1);
    m_dragX = x;
    m_viewFrom -= shift;
    m_viewTo -= shift;
    m_span = span;
    m_following = false;
    update();
}

void TrendChart::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

TrendWindow::TrendWindow(const ReadingSeries &series, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowTitle(QStringLiteral("趋势图"));
    setWindowIcon(WindowIcon());
    resize(900, 520);
    m_chart = new TrendChart(series, this);

    auto *controls = new QHBoxLayout;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        auto *shown = new QCheckBox(QStringLiteral("CH%1").arg(channel + 1), this);
        shown->setObjectName(QStringLiteral("chkTrendCH%1").arg(channel + 1));
        shown->setChecked(true);
        shown->setStyleSheet(QStringLiteral("color: %1;").arg(kChannelColours[channel].name()));
        connect(shown, &QCheckBox::toggled, this,
                [this, channel](bool on) { m_chart->SetChannelShown(channel, on); });
        controls->addWidget(shown);
    }
    controls->addStretch();
    auto *follow = new QPushButton(QStringLiteral("跟随最新"), this);
    follow->setObjectName(QStringLiteral("cmdTrendFollow"));
    connect(follow, &QPushButton::clicked, m_chart, &TrendChart::Follow);
    controls->addWidget(follow);
    auto *save = new QPushButton(QStringLiteral("保存图片"), this);
    save->setObjectName(QStringLiteral("cmdTrendSave"));
    connect(save, &QPushButton::clicked, this, &TrendWindow::SaveImageAsked);
    controls->addWidget(save);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_chart, 1);
}

void TrendWindow::SeriesChanged()
{
    m_chart->SeriesChanged();
}

bool TrendWindow::SaveImage(const QString &path) const
{
    return m_chart->grab().save(path, "PNG");
}

void TrendWindow::SaveImageAsked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"),
                                                      folder + QStringLiteral("/krt660-trend.png"),
                                                      QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty() && !SaveImage(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("无法保存图片: ") + path);
}
