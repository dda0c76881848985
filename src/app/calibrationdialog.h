#pragma once

#include "device/calibrationrun.h"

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
};

// The dialog "偏移校准": the operator's choices, a table that fills as the
// run goes on, and its status. It only shows the run's state and hands the
// clicks on; the run does the work. Each run that ends measured (written and
// verified, or refused) leaves a record in the records database; one that
// cannot be kept says so in the status line, and the result stays shown.
class CalibrationDialog : public QDialog {
    Q_OBJECT

public:
    // The table's columns, one row per chosen channel.
    enum Column {
        Channel,
        MeanBefore,
        OffsetBefore,
        OffsetAfter, // the new offset until it is read back
        MeanAfter,
        Deviation,
        Result,
        ColumnCount
    };

    CalibrationDialog(CalibrationRun &run, CalibrationContext context, QWidget *parent);

    // The parameters of the run as the record keeps them.
    QJsonObject Parameters() const;

private:
    void BuildChoices();
    void BuildTable();
    void BuildButtons();
    void StartClicked();
    void WriteClicked();
    void CancelClicked();
    CalibrationSetup ChosenSetup() const;
    void Refresh();
    void FillRow(int row, const Calibration::ChannelOutcome &outcome);
    void SetCell(int row, int column, const QString &text);
    void KeepRecord();
    void SetChoicesEnabled(bool enabled);
    void reject() override;

    CalibrationRun &m_run;
    CalibrationContext m_context;
    QDoubleSpinBox *m_reference = nullptr;
    std::array<QCheckBox *, CalibrationRun::kChannels> m_channels{};
    QSpinBox *m_samples = nullptr;
    QDoubleSpinBox *m_tolerance = nullptr;
    QLineEdit *m_serial = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_write = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_refusal;    // why the last click did nothing
    QString m_recordNote; // whether the run's record was kept
};
