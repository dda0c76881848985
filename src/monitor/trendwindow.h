#pragma once

#include "readingcsv.h"
#include "readingseries.h"
#include "trendchart.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <memory>

// The window "趋势图": the chart of the running monitoring (or of a record
// opened with "打开记录"), a check box per channel, "全部", "跟随最新" with
// its minutes, "固定Y轴" with its range, the band, "记录越限", the
// statistics of the shown range per channel, "导出" (CSV, PNG or PDF of the
// shown range) and "保存图片".
class TrendWindow : public QWidget {
    Q_OBJECT

public:
    explicit TrendWindow(const ReadingSeries &series, QWidget *parent = nullptr);
    TrendChart *Chart() const { return m_chart; }
    bool SaveImage(const QString &path) const;

    // The port and record file of the running monitoring, for the title
    // while the window shows it.
    void SetLiveSource(const QString &port, const QString &recordPath);
    // Shows the record at `path` instead of the run: of a file with several
    // stations, `station`'s rows, or the first station's when it is empty.
    // False, with a reason, when it cannot be read; the chart then keeps
    // what it showed.
    bool LoadRecord(const QString &path, QString *error, const QString &station = QString());
    // The stations of the record shown; empty for the run or a file of one.
    QStringList RecordStations() const;
    // The shown range as the console's CSV record (".csv"), a PNG or a PDF
    // with a title, by the name's suffix. False, with a reason, when it
    // cannot be written.
    bool ExportShown(const QString &path, QString *error);
    // What the window says about the record it shows (stations, rows left out).
    QString NoteText() const { return m_note->text(); }
    // The alarm log's lines.
    QStringList AlarmLines() const;

public slots:
    void SeriesChanged();

private:
    QLayout *BuildChannelRow();
    QLayout *BuildRangeRow();
    QWidget *BuildStatisticsTable();
    QDoubleSpinBox *MakeDegreesBox(const QString &name, double value);
    void SaveImageAsked();
    void OpenRecordAsked();
    void ExportAsked();
    void FixedRangeChanged();
    void BandChanged();
    void ValueRangeZoomed(double low, double high);
    void UpdateStatistics(int64_t fromMs, int64_t toMs);
    void CheckAlarms();
    void UpdateTitle();
    bool ExportCsv(const QString &path, QString *error) const;
    bool ExportPicture(const QString &path, bool pdf, QString *error);
    QString PictureTitle() const;

    std::unique_ptr<LoadedRecord> m_loaded;
    TrendChart *m_chart = nullptr;
    QCheckBox *m_fixRange = nullptr;
    QDoubleSpinBox *m_rangeLow = nullptr;
    QDoubleSpinBox *m_rangeHigh = nullptr;
    QDoubleSpinBox *m_bandLow = nullptr;
    QDoubleSpinBox *m_bandHigh = nullptr;
    QCheckBox *m_logAlarms = nullptr;
    QTableWidget *m_statistics = nullptr;
    QPlainTextEdit *m_alarms = nullptr;
    QLabel *m_note = nullptr;
    QString m_livePort;
    QString m_liveRecordPath;
    std::array<bool, ReadingSeries::kChannels> m_outside{};
};
