#pragma once

#include "readingseries.h"
#include "trendstatistics.h"

#include <qcustomplot.h>

#include <array>
#include <optional>

// The chart of a run: CH1 to CH8 over local time, °C upwards, on
// QCustomPlot. Each channel is fed the minimum and maximum per pixel column
// of the shown range (Decimate), recomputed whenever the range changes, so
// drawing costs the same however long the run. Lines break where a read
// failed; a cross marks where the module reported a sensor open. The band is
// shaded, the legend gives each channel's newest value (red when outside the
// band), and the pointer shows a crosshair with the time and the shown
// channels' values there, drawn on a layer of its own so that moving it
// redraws no curve.
//
// x: the wheel zooms around the pointer, dragging pans; either stops
// following. y: the wheel over the value axis, or with Ctrl anywhere,
// zooms the values and fixes their range (YRangeZoomed).
// The fewest decimals (at most 3) that show each of `ticks` exactly.
int DecimalsShowing(const QVector<double> &ticks);

// The time axis as time since `origin` (seconds since the epoch, the
// chart's keys): "00:00:00", "26:30:00".
class ElapsedTimeTicker : public QCPAxisTickerTime {
public:
    void SetOrigin(double origin)
    {
        m_origin = origin;
        setTickOrigin(origin);
    }

protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                         int precision) override
    {
        return QCPAxisTickerTime::getTickLabel(tick - m_origin, locale, formatChar, precision);
    }

private:
    double m_origin = 0;
};

class TrendChart : public QCustomPlot {
    Q_OBJECT

public:
    // Eight colours told apart easily, none of them a red: red is the alarm's.
    static const QColor kChannelColours[ReadingSeries::kChannels];
    enum class Mode { Whole, Latest, Free };

    explicit TrendChart(const ReadingSeries &series, QWidget *parent = nullptr);

    // The chart draws `series` from now on; it must outlive the chart.
    void SetSeries(const ReadingSeries &series);
    const ReadingSeries &Series() const { return *m_series; }
    void SetChannelShown(int channel, bool shown);
    bool IsChannelShown(int channel) const { return m_shown[static_cast<size_t>(channel)]; }
    bool IsFollowing() const { return m_mode != Mode::Free; }
    // Shown time range, ms since the epoch, [from, to).
    int64_t ViewFrom() const { return m_viewFrom; }
    int64_t ViewTo() const { return m_viewTo; }
    QRect PlotArea() const;
    // Shows [fromMs, toMs) and stops following.
    void ShowRange(int64_t fromMs, int64_t toMs);
    // "跟随最新" shows the last `minutes` (the run, while shorter).
    void SetLatestMinutes(int minutes);
    // A fixed value range, or none: the shown channels' range.
    void SetFixedValueRange(std::optional<QCPRange> range);
    QCPRange ValueRange() const { return yAxis->range(); }
    // Where `channel` marked the sensor open: crosses along the plot's
    // bottom edge, clear of the lines.
    const QCPGraph *OpenMarks(int channel) const
    {
        return m_openMarks[static_cast<size_t>(channel)];
    }
    void SetBand(TemperatureBand band);
    // The time axis as time since the series' first reading instead of the
    // clock.
    void SetElapsedTime(bool elapsed);
    bool IsElapsedTime() const { return m_elapsed; }
    TemperatureBand Band() const { return m_band; }
    // The crosshair at `ms`: its time and the shown channels' nearest
    // values, as the chart shows them; hidden with std::nullopt. The
    // readout sits beside the line, at the pointer's height `pointerY`
    // (the plot's top without one), on whichever side keeps it inside the
    // plot, never under the pointer.
    void SetCrosshair(std::optional<int64_t> ms, std::optional<int> pointerY = std::nullopt);
    QString CrosshairText() const;
    // Where the readout is drawn, in the chart's pixels; empty while hidden.
    QRect ReadoutRect() const;
    // Cursor A (0) or B (1) at the reading nearest `ms`, or removed. A click
    // on the plot (without dragging) places A, the next one B, then A again;
    // a right click removes both.
    void SetCursor(int which, std::optional<int64_t> ms);
    std::optional<int64_t> Cursor(int which) const { return m_cursors[which != 0]; }

public slots:
    void Follow();
    void ShowWhole();
    void SeriesChanged();

signals:
    // The shown time range changed (a zoom, a pan, a new reading while
    // following).
    void ViewChanged(int64_t fromMs, int64_t toMs);
    // The wheel zoomed the values; the range is now fixed there.
    void ValueRangeZoomed(double low, double high);
    void CursorsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void UpdateValueLabels();
    void PlaceOpenMarks();
    void BuildCursors();
    void PlaceReadout(double lineX, std::optional<int> pointerY);

private:
    void BuildPlot();
    void BuildCrosshair();
    void FitView();
    // Feeds the graphs the shown range and redraws everything.
    void Refresh();
    void EnsureLayout() const;
    QCPRange AutoValueRange(
        const std::array<std::vector<ColumnSpan>, ReadingSeries::kChannels> &spans) const;
    void FeedChannel(int channel, const std::vector<ColumnSpan> &spans);
    void UpdateTimeFormat();
    void UpdateLegend();
    void ZoomValues(const QWheelEvent &event);
    void ZoomTime(const QWheelEvent &event);
    int64_t MsAtX(double x) const;

    const ReadingSeries *m_series;
    std::array<bool, ReadingSeries::kChannels> m_shown{};
    std::array<QCPGraph *, ReadingSeries::kChannels> m_lines{};
    std::array<QCPGraph *, ReadingSeries::kChannels> m_openMarks{};
    QSharedPointer<QCPAxisTickerDateTime> m_timeTicker;
    QSharedPointer<ElapsedTimeTicker> m_elapsedTicker;
    bool m_elapsed = false;
    QCPItemRect *m_bandShade = nullptr;
    QCPLayer *m_crosshairLayer = nullptr;
    QCPItemLine *m_crosshairLine = nullptr;
    QCPItemText *m_crosshairText = nullptr;
    QRect m_readoutRect;
    Mode m_mode = Mode::Whole;
    int64_t m_latestMs = 10 * 60 * 1000;
    int64_t m_viewFrom = 0;
    int64_t m_viewTo = 0;
    std::optional<QCPRange> m_fixedValues;
    TemperatureBand m_band;
    bool m_dragging = false;
    bool m_dragged = false; // the pointer moved while pressed: no cursor placed
    int m_dragX = 0;
    int m_pressX = 0;
    std::array<std::optional<int64_t>, 2> m_cursors;
    std::array<QCPItemLine *, 2> m_cursorLines{};
    std::array<QCPItemText *, 2> m_cursorNames{};
    int m_nextCursor = 0;
};
