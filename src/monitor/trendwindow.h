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
#include <vector>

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
    // Begins to read the record at `path` on a thread of its own, to show it
    // instead of the run: of a file with several stations, `station`'s rows,
    // or the first station's when it is empty. The window goes on meanwhile
    // and the chart keeps what it shows until the record has been read;
    // RecordLoadEnded tells how it went. A load begun while another runs
    // replaces it: the earlier one is stopped and ends without a word.
    void LoadRecord(const QString &path, const QString &station = QString());
    bool IsLoadingRecord() const { return m_currentLoad != nullptr; }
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

    ~TrendWindow() override;

signals:
    // The record LoadRecord began to read is shown (`shown`), or could not
    // be read, with the reason in `error`, and the chart kept what it showed.
    void RecordLoadEnded(bool shown, const QString &error);

public slots:
    void SeriesChanged();

private:
    enum class Asked { ByCaller, ByUser, ByUserForStation };
    struct RecordLoad;
    void BeginLoad(const QString &path, const QString &station, Asked asked);
    void LoadFinished(RecordLoad *load);
    void ShowRecord(std::unique_ptr<LoadedRecord> loaded);
    // "当前运行": back from an opened record to the run.
    void ShowLiveRun();
    void AskStation();
    void ShowMessage(const QString &text);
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
    void UpdateCursorChanges();
    void CheckAlarms();
    void UpdateTitle();
    bool ExportCsv(const QString &path, QString *error) const;
    bool ExportPicture(const QString &path, bool pdf, QString *error);
    QString PictureTitle() const;

    const ReadingSeries &m_liveSeries; // the run's readings; alarms watch these
    std::unique_ptr<LoadedRecord> m_loaded;
    QPushButton *m_showLive = nullptr;
    std::vector<std::unique_ptr<RecordLoad>> m_loads; // running, the current one last
    RecordLoad *m_currentLoad = nullptr;              // the one whose record will be shown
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
    QLabel *m_cursors = nullptr;
    QString m_livePort;
    QString m_liveRecordPath;
    std::array<bool, ReadingSeries::kChannels> m_outside{};
};
