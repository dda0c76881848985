/*
 * Lays out one A4 portrait PDF page for a calibration record. WriteCertificate checks the record,
 * opens a save file and sets 254 dots per inch, so that painter units are tenths of a millimetre.
 * It then hands the printable rectangle to DrawPage. DrawPage stacks the title, fields, coloured
 * verdict and channel table through a Page that keeps a running top coordinate, and gives the rest
 * of the page to DrawReadingsPlot. The target file changes only when the save file commits after
 * the page is finished.
 */
#include "certificate.h"

#include "certificateplot.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

// At 254 dots per inch one dot is 0.1 mm: every length below is in tenths
// of a millimetre.
constexpr int kResolution = 254;
// Unlike the lengths below, this one is in millimetres, since QPageLayout takes it in Millimeter
// units: 15 mm on every side.
constexpr double kMarginMm = 15;
// 12 tenths, or 1.2 mm, left below every field and text block, and once after the table.
constexpr double kRowGap = 12;

// Fonts with the Chinese glyphs, in the order tried; fonts-arphic-uming
// carries the first. Its Latin letters make no ligatures, so that "ff" and
// "fi" come out of the PDF as the letters they are. Without any, Qt's
// fallback draws what it can.
const QStringList kFontFamilies = {
    QStringLiteral("AR PL UMing CN"),      QStringLiteral("AR PL UMing TW"),
    QStringLiteral("Noto Sans CJK SC"),    QStringLiteral("Noto Serif CJK SC"),
    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("SimSun")};

// Stands in for every absent number or empty text, so no field or cell is left blank.
const QString kMissing = QStringLiteral("—");

QFont PageFont(double points, bool bold = false)
{
    QFont font;
    font.setFamilies(kFontFamilies);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QString Degrees(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 2) : kMissing;
}

QString TextOrMissing(const QString &text)
{
    return text.isEmpty() ? kMissing : text;
}

// A missing key, or a value that is not a JSON number (a string such as "20.0" included), gives no
// value.
std::optional<double> Parameter(const TestRecord &record, const char *name)
{
    const QJsonValue value = record.parameters.value(QLatin1String(name));
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

// Needs both numbers: reference 25.00 with tolerance 0.50 gives the band 24.50 to 25.50.
std::optional<CertificateBand> Band(const TestRecord &record)
{
    const std::optional<double> reference = Parameter(record, "reference");
    const std::optional<double> tolerance = Parameter(record, "tolerance");
    if (!reference || !tolerance)
        return std::nullopt;
    return CertificateBand{*reference - *tolerance, *reference + *tolerance};
}

// Any word other than these five passes through unchanged, so an unexpected verdict still shows.
QString VerdictText(const QString &verdict)
{
    if (verdict == QLatin1String("pass"))
        return QStringLiteral("合格 / pass");
    if (verdict == QLatin1String("fail"))
        return QStringLiteral("不合格 / fail");
    if (verdict == QLatin1String("refused"))
        return QStringLiteral("拒绝 / refused");
    if (verdict == QLatin1String("interrupted"))
        return QStringLiteral("中断 / interrupted");
    if (verdict == QLatin1String("unverified"))
        return QStringLiteral("未验证 / unverified");
    return verdict;
}

// An explicit verdict word wins; only when it is empty does the pass flag choose between pass and
// fail.
QString RecordVerdict(const TestRecord &record)
{
    if (!record.verdict.isEmpty())
        return record.verdict;
    return record.pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

// A refusal reason outranks the pass flag; with neither, the cell shows the dash.
QString ChannelVerdict(const ChannelRecord &channel)
{
    if (!channel.refusal.isEmpty())
        return VerdictText(QStringLiteral("refused"));
    if (!channel.pass)
        return kMissing;
    return VerdictText(*channel.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
}

// Takes the raw word, not the translated text: only exactly "pass" is green, and every other word,
// unverified included, is red.
QColor VerdictColour(const QString &verdict)
{
    return verdict == QLatin1String("pass") ? QColor(0x1b, 0x5e, 0x20) : QColor(0xb7, 0x1c, 0x1c);
}

// Draws the lines from `top` down; gives the height taken.
class Page {
public:
    // Holds only a reference to the painter; the cursor starts at 0, the top of the printable
    // area.
    Page(QPainter &painter, double width)
        : m_painter(painter)
        , m_width(width)
    {
    }

    double top() const { return m_top; }
    void Skip(double height) { m_top += height; }

    void Title(const QString &text)
    {
        m_painter.setFont(PageFont(16, true));
        Text(QRectF(0, m_top, m_width, 0), Qt::AlignHCenter, text);
    }

    // A label and its value, wrapped where long.
    void Field(const QString &label, const QString &value)
    {
        constexpr double labelWidth = 560;
        m_painter.setFont(PageFont(9, true));
        // Label and value are measured in their own fonts before either is drawn, and the row
        // takes the taller height; a value that wraps to three lines pushes the next field down by
        // three lines.
        const double labelHeight = Measure(labelWidth, label);
        m_painter.setFont(PageFont(9));
        const double valueHeight = Measure(m_width - labelWidth, value);
        m_painter.setFont(PageFont(9, true));
        m_painter.drawText(QRectF(0, m_top, labelWidth, labelHeight), Qt::TextWordWrap, label);
        m_painter.setFont(PageFont(9));
        m_painter.drawText(QRectF(labelWidth, m_top, m_width - labelWidth, valueHeight),
                           Qt::TextWordWrap, value);
        m_top += std::max(labelHeight, valueHeight) + kRowGap;
    }

    // Only the left edge and width of `where` are used: the top comes from the cursor and the
    // height from measuring, so callers pass height 0. It draws in the painter's current font and
    // pen.
    void Text(const QRectF &where, int flags, const QString &text)
    {
        const double height = Measure(where.width(), text);
        m_painter.drawText(QRectF(where.left(), m_top, where.width(), height),
                           flags | Qt::TextWordWrap, text);
        m_top += height + kRowGap;
    }

    double Measure(double width, const QString &text) const
    {
        // The 1e6 box (100 m) never clips, so the height returned is what word wrapping needs.
        return m_painter.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
    }

private:
    QPainter &m_painter;
    double m_width;
    double m_top = 0;
};

// The line parameter is read with toString, so a numeric value there shows as the dash. Line, port
// and host are each dashed on their own.
void DrawFields(Page &page, const TestRecord &record)
{
    const std::optional<CertificateBand> band = Band(record);
    // A tolerance of 0.5 with the "± " prefix reads "± 0.50 °C".
    const auto degreesParameter = [&record](const char *name, const QString &prefix) {
        const std::optional<double> value = Parameter(record, name);
        return value ? prefix + QString::number(*value, 'f', 2) + QStringLiteral(" °C") : kMissing;
    };
    const QString line = record.parameters.value(QLatin1String("line")).toString();
    page.Field(QStringLiteral("模块编号 / Module number"),
               record.module ? QString::number(*record.module) : kMissing);
    page.Field(QStringLiteral("序列号 / Serial number"), TextOrMissing(record.serial));
    page.Field(QStringLiteral("站号 / Station"), QString::number(record.station));
    page.Field(
        QStringLiteral("线路 / Line"),
        QStringLiteral("%1, %2 @ %3")
            .arg(TextOrMissing(line), TextOrMissing(record.port), TextOrMissing(record.host)));
    page.Field(QStringLiteral("操作员 / Operator"), TextOrMissing(record.operatorName));
    page.Field(QStringLiteral("参考温度计 / Reference thermometer"),
               TextOrMissing(record.reference));
    page.Field(QStringLiteral("时间 / Time"), TextOrMissing(record.time));
    page.Field(QStringLiteral("参考温度 / Reference temperature"),
               degreesParameter("reference", QString()));
    page.Field(QStringLiteral("允差 / Tolerance"),
               degreesParameter("tolerance", QStringLiteral("± ")));
    page.Field(QStringLiteral("合格带 / Band"), band ? QStringLiteral("%1 … %2 °C")
                                                           .arg(QString::number(band->low, 'f', 2),
                                                                QString::number(band->high, 'f', 2))
                                                     : kMissing);
    page.Field(QStringLiteral("记录编号 / Record"),
               record.id ? QString::number(*record.id) : kMissing);
}

// Ten titles, each split over two lines; their order must match ChannelCells, since DrawTableRow
// indexes kColumnShares by cell position.
const QStringList kColumnTitles = {QStringLiteral("通道\nChannel"),
                                   QStringLiteral("校准前均值\nMean before"),
                                   QStringLiteral("校准前离散\nSpread before"),
                                   QStringLiteral("原偏移\nOffset before"),
                                   QStringLiteral("计划偏移\nOffset planned"),
                                   QStringLiteral("新偏移\nOffset after"),
                                   QStringLiteral("校准后均值\nMean after"),
                                   QStringLiteral("校准后离散\nSpread after"),
                                   QStringLiteral("偏差\nDeviation"),
                                   QStringLiteral("结论\nVerdict")};

QStringList ChannelCells(const ChannelRecord &channel)
{
    return {QStringLiteral("CH%1").arg(channel.channel),
            Degrees(channel.meanBefore),
            Degrees(channel.spreadBefore),
            Degrees(channel.offsetBefore),
            Degrees(channel.offsetPlanned),
            Degrees(channel.offsetAfter),
            Degrees(channel.value),
            Degrees(channel.spreadAfter),
            Degrees(channel.deviation),
            ChannelVerdict(channel)};
}

// The columns' shares of the width: the channel narrow, the verdict wide.
const double kColumnShares[] = {0.8, 1, 1, 1, 1, 1, 1, 1, 1, 1.6};

// One row of cells, as high as its highest cell; gives its height.
double DrawTableRow(QPainter &painter, double top, double width, const QStringList &cells)
{
    // The shares sum to 10.4, so on the 1800-unit width the channel column gets about 138 units
    // and the verdict column about 277.
    double total = 0;
    for (const double share : kColumnShares)
        total += share;
    constexpr double padding = 10;
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    std::vector<double> widths;
    double height = 0;
    // The first pass sizes the row to its tallest wrapped cell; the second draws every cell at
    // that common height, so the borders line up.
    for (int column = 0; column < cells.size(); ++column) {
        widths.push_back(width * kColumnShares[column] / total);
        const QRectF space(0, 0, widths.back() - 2 * padding, 1e6);
        height = std::max(height, painter.boundingRect(space, flags, cells[column]).height());
    }
    height += 2 * padding;
    double left = 0;
    for (int column = 0; column < cells.size(); ++column) {
        const QRectF cell(left, top, widths[column], height);
        painter.drawRect(cell);
        painter.drawText(cell.adjusted(padding, padding, -padding, -padding), flags, cells[column]);
        left += widths[column];
    }
    return height;
}

void DrawTable(QPainter &painter, Page &page, double width, const TestRecord &record)
{
    // The 2-unit (0.2 mm) pen draws the borders; the header uses a smaller bold font than the data
    // rows.
    painter.setPen(QPen(Qt::black, 2));
    painter.setFont(PageFont(7.5, true));
    page.Skip(DrawTableRow(painter, page.top(), width, kColumnTitles));
    painter.setFont(PageFont(8));
    for (const ChannelRecord &channel : record.channels)
        page.Skip(DrawTableRow(painter, page.top(), width, ChannelCells(channel)));
    page.Skip(kRowGap);
    painter.setFont(PageFont(7.5));
    page.Text(QRectF(0, 0, width, 0), Qt::AlignLeft,
              QStringLiteral("单位 °C。偏差 = 校准后均值 − 参考温度。"
                             " / Values in °C. Deviation = mean after − reference."));
    // Each refused channel gets its own line with the reason, since its cell shows only the word.
    for (const ChannelRecord &channel : record.channels) {
        if (!channel.refusal.isEmpty())
            page.Text(QRectF(0, 0, width, 0), Qt::AlignLeft,
                      QStringLiteral("CH%1 拒绝原因 / refused: %2")
                          .arg(channel.channel)
                          .arg(channel.refusal));
    }
}

void DrawPage(QPainter &painter, const QRectF &paper, const TestRecord &record)
{
    Page page(painter, paper.width());
    painter.setPen(Qt::black);
    page.Title(QStringLiteral("偏移校准证书 / Offset calibration certificate"));
    page.Skip(20);
    DrawFields(page, record);
    page.Skip(10);
    const QString verdict = RecordVerdict(record);
    painter.setFont(PageFont(12, true));
    // Only the verdict line is coloured; the pen goes back to black so the table stays black.
    painter.setPen(VerdictColour(verdict));
    page.Text(QRectF(0, 0, paper.width(), 0), Qt::AlignLeft,
              QStringLiteral("结论 / Verdict: %1").arg(VerdictText(verdict)));
    painter.setPen(Qt::black);
    DrawTable(painter, page, paper.width(), record);
    page.Skip(20);
    // The plot takes the rest of the page, at least a third of it.
    const double plotTop = std::min(page.top(), paper.height() * 2 / 3);

    // The plot sizes its margins from the painter's current font, so the font is set first.
    painter.setFont(PageFont(8));
    DrawReadingsPlot(painter, QRectF(0, plotTop, paper.width(), paper.height() - plotTop), record,
                     Band(record));
}

} // namespace

// `error` is written on every failure, so it must not be null then; on success it is left alone.
bool WriteCertificate(const TestRecord &record, const QString &pdfPath, QString *error)
{
    // Returns before the file is opened, so an existing file at pdfPath stays as it was.
    if (!record.IsCalibration()) {
        *error = QStringLiteral("a certificate is made of a calibration, and this record is of "
                                "\"%1\"")
                     .arg(record.command);
        return false;
    }
    // Written beside the file and renamed over it once whole.
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(pdfPath, file.errorString());
        return false;
    }
    QPdfWriter writer(&file);
    writer.setCreator(QStringLiteral("krt660"));
    writer.setTitle(QStringLiteral("偏移校准证书 / Offset calibration certificate"));
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));
    QPainter painter;
    // Returning here without commit leaves the target untouched, because QSaveFile discards its
    // temporary file.
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("%1: the PDF writer did not start").arg(pdfPath);
        return false;
    }
    // At 254 dpi this is the area inside the margins in tenths of a millimetre, about 1800 by
    // 2670.
    const QRect paper = writer.pageLayout().paintRectPixels(kResolution);
    DrawPage(painter, QRectF(0, 0, paper.width(), paper.height()), record);
    // Ending the painter finishes the PDF into the save file; only then does commit rename it over
    // pdfPath.
    painter.end();
    if (!file.commit()) {
        *error = QStringLiteral("%1: %2").arg(pdfPath, file.errorString());
        return false;
    }
    return true;
}
