#pragma once

#include "readingseries.h"

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>

#include <array>

// The chart itself: CH1 to CH8 over time, °C upwards, the 24.95 to 25.05 °C
// band shaded, gaps where a reading failed or showed "错误". Each channel is
// drawn from the minimum and maximum per pixel column, so drawing costs the
// same however long the run. The wheel zooms around the pointer, dragging
// pans; either stops following the newest reading.
class TrendChart : public QWidget {
    Q_OBJECT

public:
    explicit TrendChart(const ReadingSeries &series, QWidget *parent = nullptr);

    void SetChannelShown(int channel, bool shown);
    bool IsFollowing() const { return m_following; }
    // Shown time range, ms since the epoch.
    int64_t ViewFrom() const { return m_viewFrom; }
    int64_t ViewTo() const { return m_viewTo; }
    QRect PlotArea() const;

public slots:
    void Follow();
    void SeriesChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void FitToNewest();
    void DrawAxes(QPainter &painter, const QRect &plot, float low, float high) const;
    using ChannelSpans = std::array<std::vector<ColumnSpan>, ReadingSeries::kChannels>;
    void DrawChannel(QPainter &painter, const QRect &plot, int channel,
                     const std::vector<ColumnSpan> &spans, float low, float high) const;
    void ValueRange(const ChannelSpans &spans, float &low, float &high) const;

    const ReadingSeries &m_series;
    std::array<bool, ReadingSeries::kChannels> m_shown{};
    bool m_following = true;
    int64_t m_span = 0; // 0: the whole run
    int64_t m_viewFrom = 0;
    int64_t m_viewTo = 0;
    bool m_dragging = false;
    int m_dragX = 0;
};

// The window "趋势图": the chart, a check box per channel, "跟随最新" and
// "保存图片".
class TrendWindow : public QWidget {
    Q_OBJECT

public:
    explicit TrendWindow(const ReadingSeries &series, QWidget *parent = nullptr);
    TrendChart *Chart() const { return m_chart; }
    bool SaveImage(const QString &path) const;

public slots:
    void SeriesChanged();

private:
    void SaveImageAsked();

    TrendChart *m_chart = nullptr;
};
