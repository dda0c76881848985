/*
 * Builds the trend window around a TrendChart: a row of channel boxes and view buttons, a row for
 * the fixed value range, band and alarm logging, the cursor line, a statistics table and an alarm
 * log. The chart's ViewChanged, a band change and a switch of series all recompute the table's
 * figures. CursorsChanged refills its change columns. Records are read on threads of their own
 * through BeginLoad; only the newest load is shown, and earlier ones are told to stop and are
 * dropped when they end. Alarms always watch the live series. Exports write the shown time range
 * as the console's CSV record, or as a titled PNG or PDF.
 */
#include "trendwindow.h"

#include "core/csvfile.h"
#include "core/readingrecord.h"
#include "ui/artwork.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kTitle = QStringLiteral("趋势图");
// UpdateStatistics fills the columns from the second to the eighth in this order; the last two are
// kChangeColumn and kSlopeColumn.
const QStringList kStatisticsColumns = {QStringLiteral("通道"),     QStringLiteral("个数"),
                                        QStringLiteral("最小"),     QStringLiteral("最大"),
                                        QStringLiteral("平均"),     QStringLiteral("标准差"),
                                        QStringLiteral("峰峰值"),   QStringLiteral("带内时间"),
                                        QStringLiteral("ΔT (B−A)"), QStringLiteral("°C/分")};
// The columns the cursors fill.
constexpr int kChangeColumn = 8;
constexpr int kSlopeColumn = 9;
// The log keeps this many lines; setMaximumBlockCount drops the oldest beyond it.
constexpr int kAlarmLines = 500;
// Stations a note names before "…".
constexpr int kStationsNamed = 20;
// Limits of every degrees box, the fixed range's and the band's.
constexpr double kLowestDegrees = -60;
constexpr double kHighestDegrees = 200;

// Hours don't wrap at a day, and fractions of a second are cut: 95400500 ms gives 95400 s,
// "26:30:00".
QString DurationText(int64_t ms)
{
    const int64_t seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString DegreesText(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

// A row of the console's record from a reading of the chart, written as
// ReadingRow writes every row: values with the decimals of the series'
// resolution, "open", or empty. A row whose status is not known (a series
// filled without one) is "ok" with any value or open mark, "no reply"
// without.
QStringList RowFields(const ReadingSeries &series, size_t index)
{
    const int decimals = TemperatureReading::DecimalsOf(series.Divisor());
    ReadingRow::Text row;
    row.time = ReadingRow::TimeText(QDateTime::fromMSecsSinceEpoch(series.TimeAt(index)));
    bool any = false;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const float value = series.ValueAt(index, channel);
        const bool open = series.IsOpen(index, channel);
        row.channels << ReadingRow::ChannelText(
            std::isnan(value) ? std::nullopt : std::optional<double>(value), open, decimals);
        // Whether any channel had a value or an open mark; it picks Ok or NoReply when the series
        // holds no status for the row.
        any = any || open || !std::isnan(value);
    }
    row.status =
        ToText(series.StatusAt(index).value_or(any ? ReadStatus::Ok : ReadStatus::NoReply));
    return row.RecordFields();
}

} // namespace

TrendWindow::TrendWindow(const ReadingSeries &series, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_liveSeries(series)
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowIcon(WindowIcon());
    resize(1000, 700);
    // The chart comes first: BuildChannelRow and BuildRangeRow connect to it and read its band.
    m_chart = new TrendChart(series, this);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("lblTrendNote"));
    m_note->setTextFormat(Qt::PlainText); // it names stations and rows of a file
    m_alarms = new QPlainTextEdit(this);
    m_alarms->setObjectName(QStringLiteral("txtTrendAlarms"));
    m_alarms->setReadOnly(true);
    m_alarms->setMaximumBlockCount(kAlarmLines);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(BuildStatisticsTable(), 3);
    bottom->addWidget(m_alarms, 1);
    m_cursors = new QLabel(this);
    m_cursors->setObjectName(QStringLiteral("lblTrendCursors"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(BuildChannelRow());
    layout->addLayout(BuildRangeRow());
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_cursors);
    layout->addLayout(bottom);
    connect(m_chart, &TrendChart::CursorsChanged, this, &TrendWindow::UpdateCursorChanges);
    // Fills the cursor line and the change columns once, before any cursor exists.
    UpdateCursorChanges();

    connect(m_chart, &TrendChart::ViewChanged, this, &TrendWindow::UpdateStatistics);
    connect(m_chart, &TrendChart::ValueRangeZoomed, this, &TrendWindow::ValueRangeZoomed);
    // Figures for the chart's first view, before any ViewChanged arrives.
    UpdateStatistics(m_chart->ViewFrom(), m_chart->ViewTo());
    UpdateTitle();
}

QLayout *TrendWindow::BuildChannelRow()
{
    auto *row = new QHBoxLayout;
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        auto *shown = new QCheckBox(QStringLiteral("CH%1").arg(channel + 1), this);
        shown->setObjectName(QStringLiteral("chkTrendCH%1").arg(channel + 1));
        shown->setChecked(true);
        shown->setStyleSheet(
            QStringLiteral("color: %1;").arg(TrendChart::kChannelColours[channel].name()));
        // Hiding a channel hides its table row too; UpdateStatistics skips hidden channels, so
        // their cells keep older figures until shown again.
        connect(shown, &QCheckBox::toggled, this, [this, channel](bool on) {
            m_chart->SetChannelShown(channel, on);
            m_statistics->setRowHidden(channel, !on);
        });
        row->addWidget(shown);
    }
    row->addStretch();
    const auto button = [this, row](const char *name, const QString &text) {
        auto *made = new QPushButton(text, this);
        made->setObjectName(QLatin1String(name));
        row->addWidget(made);
        return made;
    };
    connect(button("cmdTrendWhole", QStringLiteral("全部")), &QPushButton::clicked, m_chart,
            &TrendChart::ShowWhole);
    connect(button("cmdTrendFollow", QStringLiteral("跟随最新")), &QPushButton::clicked, m_chart,
            &TrendChart::Follow);
    auto *minutes = new QSpinBox(this);
    minutes->setObjectName(QStringLiteral("spnTrendMinutes"));
    // From one minute up to a week (7 * 24 * 60 = 10080 minutes).
    minutes->setRange(1, 7 * 24 * 60);
    minutes->setValue(10);
    minutes->setSuffix(QStringLiteral(" 分钟"));
    connect(minutes, &QSpinBox::valueChanged, m_chart, &TrendChart::SetLatestMinutes);
    // setValue ran before the connection existed, so the chart is given the starting value here.
    m_chart->SetLatestMinutes(minutes->value());
    row->addWidget(minutes);
    connect(button("cmdTrendOpen", QStringLiteral("打开记录")), &QPushButton::clicked, this,
            &TrendWindow::OpenRecordAsked);
    m_showLive = button("cmdTrendLive", QStringLiteral("当前运行"));
    // Enabled only while a loaded record is shown; ShowRecord enables it and ShowLiveRun disables
    // it.
    m_showLive->setEnabled(false);
    connect(m_showLive, &QPushButton::clicked, this, &TrendWindow::ShowLiveRun);
    connect(button("cmdTrendExport", QStringLiteral("导出")), &QPushButton::clicked, this,
            &TrendWindow::ExportAsked);
    connect(button("cmdTrendSave", QStringLiteral("保存图片")), &QPushButton::clicked, this,
            &TrendWindow::SaveImageAsked);
    return row;
}

QDoubleSpinBox *TrendWindow::MakeDegreesBox(const QString &name, double value)
{
    auto *box = new QDoubleSpinBox(this);
    box->setObjectName(name);
    box->setRange(kLowestDegrees, kHighestDegrees);
    box->setDecimals(2);
    box->setSingleStep(0.01);
    box->setValue(value);
    box->setSuffix(QStringLiteral(" °C"));
    return box;
}

QLayout *TrendWindow::BuildRangeRow()
{
    auto *row = new QHBoxLayout;
    m_fixRange = new QCheckBox(QStringLiteral("固定Y轴"), this);
    m_fixRange->setObjectName(QStringLiteral("chkTrendFixY"));
    // These values only seed the boxes; the chart gets a fixed range once the check box is ticked.
    m_rangeLow = MakeDegreesBox(QStringLiteral("spnTrendYLow"), 24.5);
    m_rangeHigh = MakeDegreesBox(QStringLiteral("spnTrendYHigh"), 25.5);
    const TemperatureBand band = m_chart->Band();
    m_bandLow = MakeDegreesBox(QStringLiteral("spnTrendBandLow"), band.low);
    m_bandHigh = MakeDegreesBox(QStringLiteral("spnTrendBandHigh"), band.high);
    m_logAlarms = new QCheckBox(QStringLiteral("记录越限"), this);
    m_logAlarms->setObjectName(QStringLiteral("chkTrendLogAlarms"));
    connect(m_fixRange, &QCheckBox::toggled, this, &TrendWindow::FixedRangeChanged);
    // Any change of either box re-applies the range; FixedRangeChanged orders the two values
    // itself.
    for (QDoubleSpinBox *box : {m_rangeLow, m_rangeHigh})
        connect(box, &QDoubleSpinBox::valueChanged, this, &TrendWindow::FixedRangeChanged);
    for (QDoubleSpinBox *box : {m_bandLow, m_bandHigh})
        connect(box, &QDoubleSpinBox::valueChanged, this, &TrendWindow::BandChanged);
    row->addWidget(m_fixRange);
    row->addWidget(m_rangeLow);
    row->addWidget(m_rangeHigh);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("合格带"), this));
    row->addWidget(m_bandLow);
    row->addWidget(m_bandHigh);
    row->addWidget(m_logAlarms);
    auto *elapsed = new QCheckBox(QStringLiteral("经过时间"), this);
    elapsed->setObjectName(QStringLiteral("chkTrendElapsed"));
    elapsed->setToolTip(QStringLiteral("时间轴从第一个读数起计时"));
    connect(elapsed, &QCheckBox::toggled, m_chart, &TrendChart::SetElapsedTime);
    row->addWidget(elapsed);
    row->addSpacing(16);
    row->addWidget(m_note, 1);
    return row;
}

QWidget *TrendWindow::BuildStatisticsTable()
{
    m_statistics = new QTableWidget(ReadingSeries::kChannels, kStatisticsColumns.size(), this);
    m_statistics->setObjectName(QStringLiteral("tblTrendStats"));
    m_statistics->setHorizontalHeaderLabels(kStatisticsColumns);
    m_statistics->verticalHeader()->setVisible(false);
    m_statistics->verticalHeader()->setDefaultSectionSize(20);
    m_statistics->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for one 20-pixel row per channel plus the header.
    m_statistics->setMaximumHeight(20 * ReadingSeries::kChannels + 30);
    for (int row = 0; row < ReadingSeries::kChannels; ++row) {
        for (int column = 0; column < kStatisticsColumns.size(); ++column)
            m_statistics->setItem(row, column, new QTableWidgetItem);
        m_statistics->item(row, 0)->setText(QStringLiteral("CH%1").arg(row + 1));
        m_statistics->item(row, 0)->setForeground(TrendChart::kChannelColours[row]);
    }
    return m_statistics;
}

void TrendWindow::UpdateStatistics(int64_t fromMs, int64_t toMs)
{
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        if (!m_chart->IsChannelShown(channel))
            continue;
        // Computed over the same range and band as the chart shows, on whichever series it draws.
        const ChannelStatistics figures =
            StatisticsOf(m_chart->Series(), channel, fromMs, toMs, m_chart->Band());
        // The count and band time are always written; the value columns stay empty when the range
        // holds no valid reading.
        const bool any = figures.count > 0;
        const QStringList cells = {QString::number(figures.count),
                                   any ? DegreesText(figures.minimum) : QString(),
                                   any ? DegreesText(figures.maximum) : QString(),
                                   any ? DegreesText(figures.mean, 3) : QString(),
                                   any ? DegreesText(figures.standardDeviation, 3) : QString(),
                                   any ? DegreesText(figures.peakToPeak) : QString(),
                                   DurationText(figures.msInBand)};
        // Offset by one: the first column holds the channel's name, and the cursor columns are
        // left to UpdateCursorChanges.
        for (int column = 0; column < cells.size(); ++column)
            m_statistics->item(channel, column + 1)->setText(cells[column]);
    }
}

// The cursors' times and Δt above the table; per channel the change from A
// to B and its rate in the table.
void TrendWindow::UpdateCursorChanges()
{
    const std::optional<int64_t> a = m_chart->Cursor(0);
    const std::optional<int64_t> b = m_chart->Cursor(1);
    const auto timeText = [](std::optional<int64_t> ms) {
        return ms ? QDateTime::fromMSecsSinceEpoch(*ms).toString(QStringLiteral("HH:mm:ss"))
                  : QStringLiteral("-");
    };
    QString text =
        QStringLiteral("光标 A %1  B %2 (单击图表放置, 右键清除)").arg(timeText(a), timeText(b));
    // The sign comes first and the magnitude after: A at 10:00:30 and B at 10:00:00 gives "Δt
    // -00:00:30".
    if (a && b)
        text +=
            QStringLiteral("  Δt %1%2")
                .arg(*b < *a ? QStringLiteral("-") : QString(), DurationText(std::abs(*b - *a)));
    m_cursors->setText(text);
    const ReadingSeries &series = m_chart->Series();
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        // Left invalid while either cursor is missing, which clears both change cells.
        CursorChange change;
        if (a && b)
            change = ChangeBetween(series, channel, *a, *b);
        m_statistics->item(channel, kChangeColumn)
            ->setText(change.valid ? QString::asprintf("%+.2f", change.degrees) : QString());
        m_statistics->item(channel, kSlopeColumn)
            ->setText(change.valid && change.degreesPerMinute
                          ? QString::asprintf("%+.3f", *change.degreesPerMinute)
                          : QString());
    }
}

void TrendWindow::FixedRangeChanged()
{
    // The boxes may be in either order: 25.5 and 24.5 give 24.5 to 25.5. Equal values fail high >
    // low and return the chart to its automatic range.
    const double low = std::min(m_rangeLow->value(), m_rangeHigh->value());
    const double high = std::max(m_rangeLow->value(), m_rangeHigh->value());
    m_chart->SetFixedValueRange(m_fixRange->isChecked() && high > low
                                    ? std::optional<QCPRange>(QCPRange(low, high))
                                    : std::nullopt);
}

// The wheel fixed the values' range: the boxes show it.
void TrendWindow::ValueRangeZoomed(double low, double high)
{
    // The boxes round to two decimals and clamp to their limits; without the blockers each
    // setValue would call FixedRangeChanged and push those rounded values back into the chart over
    // the range the wheel set.
    const QSignalBlocker blockLow(m_rangeLow);
    const QSignalBlocker blockHigh(m_rangeHigh);
    const QSignalBlocker blockFix(m_fixRange);
    m_rangeLow->setValue(low);
    m_rangeHigh->setValue(high);
    m_fixRange->setChecked(true);
}

void TrendWindow::BandChanged()
{
    // The boxes are ordered as for the fixed range; the figures are redone because time in the
    // band depends on the band.
    m_chart->SetBand({static_cast<float>(std::min(m_bandLow->value(), m_bandHigh->value())),
                      static_cast<float>(std::max(m_bandLow->value(), m_bandHigh->value()))});
    UpdateStatistics(m_chart->ViewFrom(), m_chart->ViewTo());
}

void TrendWindow::SeriesChanged()
{
    // The chart redraws first, then the newest live reading is checked against the band.
    m_chart->SeriesChanged();
    CheckAlarms();
}

// A channel whose newest value in the run has just left the band gets a
// line in the log, when "记录越限" is on, whatever record is shown.
void TrendWindow::CheckAlarms()
{
    // Always the live series, even while a loaded record is shown.
    const ReadingSeries &series = m_liveSeries;
    if (series.IsEmpty())
        return;
    const size_t newest = series.Size() - 1;
    const TemperatureBand band = m_chart->Band();
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const float value = series.ValueAt(newest, channel);
        const bool outside = !std::isnan(value) && !band.Contains(value);
        // The remembered state makes a channel that stays outside log only once. A missing value
        // counts as inside, so a failed read between two outside values logs again. The state is
        // updated even while logging is off, so ticking the box logs nothing until a channel comes
        // back in and leaves again.
        bool &was = m_outside[static_cast<size_t>(channel)];
        if (outside && !was && m_logAlarms->isChecked())
            m_alarms->appendPlainText(
                QStringLiteral("%1 CH%2 %3 °C 超出 %4~%5")
                    .arg(QDateTime::fromMSecsSinceEpoch(series.TimeAt(newest))
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .arg(channel + 1)
                    .arg(DegreesText(value), DegreesText(band.low), DegreesText(band.high)));
        was = outside;
    }
}

QStringList TrendWindow::AlarmLines() const
{
    const QString text = m_alarms->toPlainText();
    // An empty log gives an empty list, not the single empty string that split would return.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TrendWindow::SetLiveSource(const QString &port, const QString &recordPath)
{
    m_livePort = port;
    m_liveRecordPath = recordPath;
    UpdateTitle();
}

// "趋势图 - COM1 - krt660-20261213-101500.csv"
void TrendWindow::UpdateTitle()
{
    // A loaded record's port and path take the place of the live ones.
    const QString port = m_loaded ? m_loaded->port : m_livePort;
    const QString path = m_loaded ? m_loaded->path : m_liveRecordPath;
    QStringList parts{kTitle};
    if (!port.isEmpty())
        parts << port;
    if (!path.isEmpty())
        parts << QFileInfo(path).fileName();
    setWindowTitle(parts.join(QStringLiteral(" - ")));
}

// A record being read on a thread of its own; the thread writes `read`,
// `record` and `error`, the window reads them once the thread has ended.
struct TrendWindow::RecordLoad {
    Asked asked = Asked::ByCaller;
    // Atomic because the reading thread polls it while the window's thread sets it.
    std::atomic_bool stop{false};
    std::unique_ptr<QThread> thread;
    bool read = false;
    // Allocated up front, so the thread writes into an object that already exists.
    std::unique_ptr<LoadedRecord> record = std::make_unique<LoadedRecord>();
    QString error;
};

TrendWindow::~TrendWindow()
{
    // All loads are told to stop before any is waited for, so they wind down together; the wait is
    // needed because each thread writes into its RecordLoad through a raw pointer.
    for (const std::unique_ptr<RecordLoad> &load : m_loads)
        load->stop = true;
    for (const std::unique_ptr<RecordLoad> &load : m_loads)
        load->thread->wait();
}

void TrendWindow::LoadRecord(const QString &path, const QString &station)
{
    BeginLoad(path, station, Asked::ByCaller);
}

void TrendWindow::BeginLoad(const QString &path, const QString &station, Asked asked)
{
    // The previous load is asked to stop but stays in m_loads until its own finished signal
    // arrives.
    if (m_currentLoad)
        m_currentLoad->stop = true;
    auto load = std::make_unique<RecordLoad>();
    RecordLoad *running = load.get();
    running->asked = asked;
    // The lambda holds a raw pointer; the RecordLoad stays alive in m_loads until LoadFinished
    // takes it out.
    running->thread.reset(QThread::create([running, path, station] {
        running->read = ReadReadingCsvFile(path, station, running->record.get(), &running->error,
                                           &running->stop);
    }));
    // The receiver lives on the window's thread, so the finished signal is queued there and
    // LoadFinished runs on the window's thread.
    connect(running->thread.get(), &QThread::finished, this,
            [this, running] { LoadFinished(running); });
    m_currentLoad = running;
    m_loads.push_back(std::move(load));
    setCursor(Qt::BusyCursor);
    running->thread->start();
}

void TrendWindow::LoadFinished(RecordLoad *finished)
{
    // It is also needed because destroying a QThread that still runs is an error in Qt.
    finished->thread->wait(); // "finished" comes just before the thread's very end
    const auto found = std::find_if(
        m_loads.begin(), m_loads.end(),
        [finished](const std::unique_ptr<RecordLoad> &load) { return load.get() == finished; });
    // Taken out of the list here, the load is freed on every return below.
    const std::unique_ptr<RecordLoad> load = std::move(*found);
    m_loads.erase(found);
    // A replaced load ends without a message or a signal, and the busy cursor stays on for the
    // newer one.
    if (load.get() != m_currentLoad)
        return; // replaced by a later load
    m_currentLoad = nullptr;
    unsetCursor();
    if (!load->read) {
        // A load started by LoadRecord reports its failure only through RecordLoadEnded, with no
        // dialog.
        if (load->asked != Asked::ByCaller)
            ShowMessage(load->error);
        emit RecordLoadEnded(false, load->error);
        return;
    }
    ShowRecord(std::move(load->record));
    emit RecordLoadEnded(true, QString());
    // Only a file chosen in the dialog leads to the station question; the reload for a chosen
    // station does not ask again.
    if (load->asked == Asked::ByUser)
        AskStation();
}

void TrendWindow::ShowRecord(std::unique_ptr<LoadedRecord> loaded)
{
    QStringList notes;
    // A note appears only when the file holds several stations; it names the first kStationsNamed
    // and then "…".
    if (loaded->stations.size() > 1) {
        QStringList named = loaded->stations.mid(0, kStationsNamed);
        if (loaded->stations.size() > kStationsNamed)
            named << QStringLiteral("…");
        notes << QStringLiteral("文件中有站号 %1，显示站号 %2")
                     .arg(named.join(QStringLiteral(", ")), loaded->station);
    }
    if (loaded->damagedRows > 0)
        notes << QStringLiteral("%1 行无法读取，已跳过 (第一行: 第 %2 行)")
                     .arg(loaded->damagedRows)
                     .arg(loaded->firstDamagedLine);
    // The chart keeps a reference to loaded->series. Moving the unique_ptr into m_loaded leaves
    // that object where it is. The previous record is freed only after the chart has switched away
    // from it.
    m_chart->SetSeries(loaded->series);
    m_loaded = std::move(loaded);
    m_showLive->setEnabled(true);
    m_note->setText(notes.join(QStringLiteral("; ")));
    UpdateTitle();
    UpdateStatistics(m_chart->ViewFrom(), m_chart->ViewTo());
}

void TrendWindow::ShowLiveRun()
{
    if (!m_loaded)
        return;
    // The same order: the chart moves to the live series before reset() frees the record it drew.
    m_chart->SetSeries(m_liveSeries);
    m_loaded.reset();
    m_showLive->setEnabled(false);
    m_note->clear();
    UpdateTitle();
    m_chart->Follow();
    UpdateStatistics(m_chart->ViewFrom(), m_chart->ViewTo());
}

QStringList TrendWindow::RecordStations() const
{
    // A file of one station gives an empty list, so AskStation asks nothing.
    return m_loaded && m_loaded->stations.size() > 1 ? m_loaded->stations : QStringList();
}

void TrendWindow::OpenRecordAsked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("打开记录"), folder,
                                                      QStringLiteral("CSV (*.csv);;* (*)"));
    if (!path.isEmpty())
        BeginLoad(path, QString(), Asked::ByUser);
}

// A file of several stations shows the first at once; then the user is
// asked which to show.
void TrendWindow::AskStation()
{
    const QStringList stations = RecordStations();
    if (stations.isEmpty())
        return;
    const QString path = m_loaded->path;
    bool chosen = false;
    const QString station = QInputDialog::getItem(
        this, windowTitle(), QStringLiteral("显示哪个站号的记录?"), stations, 0, false, &chosen);
    // The first station is the one already shown; choosing it again, or cancelling, loads nothing.
    if (chosen && station != stations.front())
        BeginLoad(path, station, Asked::ByUserForStation);
}

// Paths and reasons may carry anything a file holds: shown as they are.
void TrendWindow::ShowMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TrendWindow::ExportShown(const QString &path, QString *error)
{
    // The suffix picks the format regardless of case: "Trend.PDF" is saved as a PDF.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return ExportCsv(path, error);
    if (suffix == QLatin1String("png") || suffix == QLatin1String("pdf"))
        return ExportPicture(path, suffix == QLatin1String("pdf"), error);
    *error =
        QStringLiteral("请选择 .csv, .png 或 .pdf 文件: %1").arg(QDir::toNativeSeparators(path));
    return false;
}

// The shown rows in the console's record format.
bool TrendWindow::ExportCsv(const QString &path, QString *error) const
{
    const ReadingSeries &series = m_chart->Series();
    const int64_t from = m_chart->ViewFrom();
    const int64_t to = m_chart->ViewTo();
    CsvFile::Preamble preamble;
    preamble.lines = {
        QStringLiteral("# KRT660 continuous monitoring"),
        ReadingRecord::InfoLine(ReadingRecord::kPortKey, m_loaded ? m_loaded->port : m_livePort),
        ReadingRecord::InfoLine(ReadingRecord::kStationKey,
                                m_loaded ? m_loaded->station : QString())};
    // The interval line is written only when the series knows a positive interval.
    if (series.IntervalMs() > 0)
        preamble.lines << ReadingRecord::InfoLine(ReadingRecord::kIntervalKey,
                                                  ReadingRecord::IntervalText(series.IntervalMs()));
    preamble.lines << ReadingRecord::InfoLine(ReadingRecord::kResolutionKey,
                                              ReadingRecord::ResolutionText(series.Divisor()))
                   << QStringLiteral("# program: %1").arg(ReadingRecord::ProgramText())
                   << QStringLiteral("# exported from the trend chart: %1 to %2")
                          .arg(ReadingRow::TimeText(QDateTime::fromMSecsSinceEpoch(from)),
                               ReadingRow::TimeText(QDateTime::fromMSecsSinceEpoch(to)));
    CsvFile file;
    if (!file.Open(path, false, ReadingColumns::ConsoleRecord(), error, preamble))
        return false;
    // The same [from, to) as the chart's view and the table's figures.
    for (size_t i = series.LowerBound(from); i < series.Size() && series.TimeAt(i) < to; ++i) {
        if (!file.WriteRow(RowFields(series, i))) {
            *error = file.ErrorText();
            return false;
        }
    }
    file.Close();
    return true;
}

QString TrendWindow::PictureTitle() const
{
    const QString port = m_loaded ? m_loaded->port : m_livePort;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    return QStringLiteral("KRT660 %1%2   %3 – %4")
        .arg(kTitle, port.isEmpty() ? QString() : QStringLiteral("   ") + port,
             QDateTime::fromMSecsSinceEpoch(m_chart->ViewFrom()).toString(format),
             QDateTime::fromMSecsSinceEpoch(m_chart->ViewTo()).toString(format));
}

// The chart with a title above it; the crosshair stays out of the picture.
bool TrendWindow::ExportPicture(const QString &path, bool pdf, QString *error)
{
    // The crosshair is hidden before saving, so its line and readout stay out of the file.
    m_chart->SetCrosshair(std::nullopt);
    // The title row exists only while saving. remove() also deletes the title element, simplify()
    // drops the emptied row, and replot() restores the chart on screen.
    m_chart->plotLayout()->insertRow(0);
    auto *title = new QCPTextElement(m_chart, PictureTitle(),
                                     QFont(font().family(), font().pointSize() + 2, QFont::Bold));
    m_chart->plotLayout()->addElement(0, 0, title);
    const bool saved = pdf ? m_chart->savePdf(path) : m_chart->savePng(path);
    m_chart->plotLayout()->remove(title);
    m_chart->plotLayout()->simplify();
    m_chart->replot();
    if (!saved)
        *error = QStringLiteral("无法保存: %1").arg(QDir::toNativeSeparators(path));
    return saved;
}

void TrendWindow::ExportAsked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出"), folder + QStringLiteral("/krt660-trend.csv"),
        QStringLiteral("CSV (*.csv);;PNG (*.png);;PDF (*.pdf)"));
    QString error;
    if (!path.isEmpty() && !ExportShown(path, &error))
        ShowMessage(error);
}

bool TrendWindow::SaveImage(const QString &path) const
{
    // A grab of the widget as it is on screen, crosshair included, unlike ExportPicture.
    return m_chart->grab().save(path, "PNG");
}

void TrendWindow::SaveImageAsked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"),
                                                      folder + QStringLiteral("/krt660-trend.png"),
                                                      QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty() && !SaveImage(path))
        ShowMessage(QStringLiteral("无法保存图片: ") + path);
}
