#pragma once

#include "device/calibrationrun.h"
#include "records/testrecord.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <array>
#include <functional>

// Who and where, for the record of a calibration.
struct CalibrationContext {
    std::function<QString()> portName;    // "COM3"
    std::function<QString()> stationText; // as the window's address box holds it
    QString settingsName;                 // the console's settings store: [Records] Url
    std::function<QDateTime()> now;
    // The certificate of a kept record as a PDF at `pdfPath`; false with the
    // reason. Empty: no certificate can be written ("证书…" stays disabled).
    std::function<bool(const TestRecord &record, const QString &pdfPath, QString *error)>
        writeCertificate;
    // The PDF's path, asked of the operator; empty: not chosen. Empty
    // function: a save dialog.
    std::function<QString(QWidget *parent, const QString &suggestedPath)> askCertificatePath;
};

class RecordKeeper;

// The dialog "偏移校准": the operator's choices, a table that fills as the
// run goes on, and its status. It only shows the run's state and hands the
// clicks on; the run does the work. Each run that ends measured (written and
// verified, or refused) or that wrote and was then ended (cancelled, closed,
// the line failed) leaves a record in the records database, written on a
// thread of its own while the dialog goes on; one that cannot be kept says
// so in the status line, and the result stays shown. The operator and the
// reference thermometer are remembered in the settings store, [Calibration]
// Operator and Reference.
class CalibrationDialog : public QDialog {
    Q_OBJECT

public:
    // The table's columns, one row per chosen channel.
    enum Column {
        Channel,
        MeanBefore,
        Spread, // before, and "before / after" once measured after
        OffsetBefore,
        OffsetAfter, // the new offset until it is read back, marked when not written
        MeanAfter,
        Deviation,
        Result,
        Reason, // why the channel was refused
        ColumnCount
    };

    CalibrationDialog(CalibrationRun &run, CalibrationContext context, QWidget *parent);

    // The parameters of the run as the record keeps them.
    QJsonObject Parameters() const;
    // Where the lead connects the certificate writer.
    CalibrationContext &Context() { return m_context; }
    RecordKeeper &Records() { return *m_records; }
    // Writes the records handed over (bounded wait); the window calls it as
    // it closes.
    void FinishRecords();
    // The record last kept, as written.
    const std::optional<TestRecord> &KeptRecord() const { return m_kept; }

private:
    void BuildChoices();
    void BuildTable();
    void BuildButtons();
    void StartClicked();
    void WriteClicked();
    void CancelClicked();
    void CertificateClicked();
    bool ConfirmBroadcast();
    QString FieldsRefusal() const;
    void RememberFields();
    CalibrationSetup ChosenSetup() const;
    void Refresh();
    void FillRow(int row, const Calibration::ChannelOutcome &outcome);
    void SetCell(int row, int column, const QString &text, bool greyed = false);
    QString OffsetAfterText(const Calibration::ChannelOutcome &outcome, bool *greyed) const;
    QString RestoreHint() const;
    void KeepRecord();
    TestRecord RunRecord(const QString &verdict) const;
    void RecordKept(const TestRecord &record);
    void RecordNotKept(const QString &error);
    void SetChoicesEnabled(bool enabled);
    void reject() override;

    CalibrationRun &m_run;
    CalibrationContext m_context;
    QDoubleSpinBox *m_reference = nullptr;
    std::array<QCheckBox *, CalibrationRun::kChannels> m_channels{};
    QSpinBox *m_samples = nullptr;
    QSpinBox *m_settle = nullptr;
    QLineEdit *m_operator = nullptr;
    QLineEdit *m_thermometer = nullptr;
    QDoubleSpinBox *m_tolerance = nullptr;
    QLineEdit *m_serial = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_write = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_certificate = nullptr;
    RecordKeeper *m_records = nullptr;
    std::optional<TestRecord> m_kept;
    QString m_refusal;    // why the last click did nothing
    QString m_recordNote; // whether the run's record was kept
};
