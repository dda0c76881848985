/*
 * Paints the splash picture and the window icon at run time with QPainter. SplashPicture fills a
 * vertical gradient, then draws a grid and an NTC resistance curve in a fixed chart band. It then
 * writes the title lines and draws a row of eight channel cells with bars. WindowIcon paints a
 * thermometer on a rounded square at four sizes, all from one 64-unit design.
 */
#include "artwork.h"

#include "look.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// NTC curve R(T) = R25 * exp(B * (1/T - 1/T25)) for B = 3950, over -20..120 °C,
// mapped into `area` on a log scale of resistance.
QPainterPath NtcCurve(const QRectF &area)
{
    constexpr double kB = 3950.0;
    constexpr double kT25 = 298.15;
    // logR is the natural log of resistance for R25 = 10000. The log scale keeps the steep cold
    // end of the curve inside the chart.
    const auto logR = [&](double celsius) {
        return std::log(10000.0) + kB * (1.0 / (celsius + 273.15) - 1.0 / kT25);
    };
    // The coldest end has the highest log resistance and maps to the top of the area. Worked
    // values: logR(-20) ≈ 9.21 + 3950 × (1/253.15 − 1/298.15) ≈ 11.57, logR(25) ≈ 9.21 and
    // logR(120) ≈ 6.01.
    const double top = logR(-20.0);
    const double bottom = logR(120.0);
    QPainterPath path;
    // 141 samples, one per degree. step is both the offset in degrees from -20 and the x fraction
    // step/140.
    for (int step = 0; step <= 140; ++step) {
        const double celsius = -20.0 + step;
        const QPointF point(area.left() + area.width() * step / 140.0,
                            area.top() + area.height() * (top - logR(celsius)) / (top - bottom));
        step == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    return path;
}

void DrawGrid(QPainter &painter, const QRectF &area)
{
    painter.setPen(QPen(QColor(255, 255, 255, 28), 1));
    // 8 vertical and 6 horizontal lines split the area into 7 by 5 cells.
    for (int i = 0; i <= 7; ++i) {
        const double x = area.left() + area.width() * i / 7.0;
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int i = 0; i <= 5; ++i) {
        const double y = area.top() + area.height() * i / 5.0;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
}

void DrawChannels(QPainter &painter, const QRectF &area)
{
    painter.setPen(Qt::NoPen);
    for (int channel = 0; channel < 8; ++channel) {
        // Each cell takes an eighth of the width, less a 10 px gap on its right.
        const QRectF cell(area.left() + channel * area.width() / 8.0, area.top(),
                          area.width() / 8.0 - 10, area.height());
        painter.setBrush(QColor(255, 255, 255, 30));
        painter.drawRoundedRect(cell, 6, 6);
        painter.setBrush(QColor(255, 140, 60));
        // Fixed levels, not data. (channel × 5) % 8 runs 0, 5, 2, 7, 4, 1, 6, 3, so levels fall
        // between 0.35 and 0.84 in scattered order.
        const double level = 0.35 + 0.07 * ((channel * 5) % 8);
        // The bar is inset 6 px on every side and rises from the bottom of the cell.
        painter.drawRoundedRect(QRectF(cell.left() + 6,
                                       cell.bottom() - 6 - (cell.height() - 12) * level,
                                       cell.width() - 12, (cell.height() - 12) * level),
                                3, 3);
        painter.setPen(QColor(220, 230, 255));
        painter.setFont(SongFont(9));
        painter.drawText(cell.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("CH%1").arg(channel + 1));
        // The pen is cleared again so the next cell's shapes have no outline.
        painter.setPen(Qt::NoPen);
    }
}

} // namespace

QPixmap SplashPicture(QSize size)
{
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(12, 34, 74));
    sky.setColorAt(1.0, QColor(22, 78, 122));
    // The pixmap is not cleared first, because the gradient fill covers all of it.
    painter.fillRect(pixmap.rect(), sky);

    // Fixed band: 70 px margins on either side and 250 to 470 px down. The channel row at 520 to
    // 620 px falls outside a shorter picture.
    const QRectF chart(70, 250, size.width() - 140, 220);
    DrawGrid(painter, chart);
    painter.setPen(QPen(QColor(255, 190, 80), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(NtcCurve(chart));

    painter.setPen(Qt::white);
    painter.setFont(SongFont(40, true));
    painter.drawText(QRectF(70, 60, size.width() - 140, 80), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("KRT660"));
    painter.setFont(SongFont(18));
    painter.setPen(QColor(200, 220, 255));
    painter.drawText(QRectF(72, 140, size.width() - 140, 40), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("八通道 NTC 热敏电阻温度变送模块"));
    painter.setFont(SongFont(11));
    painter.drawText(QRectF(72, 185, size.width() - 140, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Modbus RTU · 配置与测试"));
    painter.drawText(QRectF(chart.left(), chart.bottom() + 6, chart.width(), 20), Qt::AlignRight,
                     QStringLiteral("R(T) = R25 · e^(B(1/T − 1/T25))"));

    DrawChannels(painter, QRectF(70, 520, size.width() - 130, 100));
    return pixmap;
}

QIcon WindowIcon()
{
    QIcon icon;
    // Each size scales the same 64-unit design by side/64, giving QIcon one pixmap per size to
    // choose from.
    for (const int side : {16, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        // A transparent fill keeps the corners outside the rounded square clear.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 64.0, side / 64.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(22, 78, 122));
        painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(26, 8, 12, 38), 6, 6);
        painter.drawEllipse(QPointF(32, 47), 10, 10);
        // The red column and bulb are drawn inside the white tube and bulb.
        painter.setBrush(QColor(230, 60, 40));
        painter.drawRoundedRect(QRectF(29, 22, 6, 26), 3, 3);
        painter.drawEllipse(QPointF(32, 47), 7, 7);
        icon.addPixmap(pixmap);
    }
    return icon;
}
