#include "calibrationdialog.h"

#include "protocol/module1.h"
#include "records/calibrationrecord.h"
#include "records/recordstore.h"
#include "ui/look.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QSysInfo>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QString kCommand = QStringLiteral("console calibrate");
constexpr int kMaxOffset = 1000; // the offset boxes' range, ±10.00 °C

// Degrees from hundredths: two decimals for register values, three for
// means, which need not be whole hundredths.
QString Hundredths(int hundredths)
{
    return QString::number(hundredths / 100.0, 'f', 2);
}

QString Mean(double hundredths)
{
    return QString::number(std::round(hundredths * 10.0) / 1000.0, 'f', 3);
}

QString ResultText(CalibrationRun::Phase phase, const Calibration::ChannelOutcome &outcome)
{
    if (outcome.plan.refusal != Calibration::Refusal::None)
        return QStringLiteral("拒绝");
    if (phase == CalibrationRun::Phase::Refused)
        return QStringLiteral("未写入");
    if (phase == CalibrationRun::Phase::Done)
        return outcome.pass ? QStringLiteral("合格") : QStringLiteral("不合格");
    return {};
}

} // namespace

CalibrationDialog::CalibrationDialog(CalibrationRun &run, CalibrationContext context,
                                     QWidget *parent)
    : QDialog(parent)
    , m_run(run)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("偏移校准"));
    setWindowModality(Qt::WindowModal);
    setFont(SongFont(10.5));
    new QVBoxLayout(this); // the sections below fill it
    BuildChoices();
    BuildTable();
    BuildButtons();
    connect(&m_run, &CalibrationRun::Changed, this, &CalibrationDialog::Refresh);
    connect(&m_run, &CalibrationRun::Finished, this, &CalibrationDialog::KeepRecord);
    Refresh();
}

void CalibrationDialog::BuildChoices()
{
    auto *form = new QFormLayout;
    m_reference = new QDoubleSpinBox(this);
    m_reference->setObjectName(QStringLiteral("calReference"));
    m_reference->setDecimals(2);
    m_reference->setRange(-327.68, 327.67); // the 0.01 °C registers' range
    m_reference->setValue(25.0);
    form->addRow(QStringLiteral("参考温度(℃)"), m_reference);

    auto *channels = new QHBoxLayout;
    for (int i = 0; i < CalibrationRun::kChannels; ++i) {
        m_channels[static_cast<size_t>(i)] = new QCheckBox(QStringLiteral("CH%1").arg(i + 1), this);
        m_channels[static_cast<size_t>(i)]->setObjectName(QStringLiteral("calCh%1").arg(i + 1));
        m_channels[static_cast<size_t>(i)]->setChecked(true);
        channels->addWidget(m_channels[static_cast<size_t>(i)]);
    }
    form->addRow(QStringLiteral("通道"), channels);

    m_samples = new QSpinBox(this);
    m_samples->setObjectName(QStringLiteral("calSamples"));
    m_samples->setRange(1, 100);
    m_samples->setValue(10);
    form->addRow(QStringLiteral("采样次数"), m_samples);

    m_tolerance = new QDoubleSpinBox(this);
    m_tolerance->setObjectName(QStringLiteral("calTolerance"));
    m_tolerance->setDecimals(2);
    m_tolerance->setRange(0.0, 10.0);
    m_tolerance->setSingleStep(0.01);
    m_tolerance->setValue(0.02);
    form->addRow(QStringLiteral("允差(℃)"), m_tolerance);

    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("calSerial"));
    form->addRow(QStringLiteral("序列号"), m_serial);
    static_cast<QVBoxLayout *>(layout())->addLayout(form);
}

void CalibrationDialog::BuildTable()
{
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("calTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("通道"), QStringLiteral("校准前均值"),
                                        QStringLiteral("校准前偏移"), QStringLiteral("校准后偏移"),
                                        QStringLiteral("校准后均值"), QStringLiteral("偏差"),
                                        QStringLiteral("结果")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setMinimumHeight(
        m_table->horizontalHeader()->sizeHint().height() +
        CalibrationRun::kChannels * m_table->verticalHeader()->defaultSectionSize() + 4);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("calStatus"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for the state, a note and the record's fate without the dialog
    // changing size as they come.
    m_status->setMinimumHeight(4 * m_status->fontMetrics().lineSpacing());
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
}

void CalibrationDialog::BuildButtons()
{
    m_start = new QPushButton(QStringLiteral("开始"), this);
    m_start->setObjectName(QStringLiteral("calStart"));
    m_write = new QPushButton(QStringLiteral("写入"), this);
    m_write->setObjectName(QStringLiteral("calWrite"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("calCancel"));
    m_start->setAutoDefault(false);
    m_write->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_start);
    row->addWidget(m_write);
    row->addWidget(m_cancel);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
    connect(m_start, &QPushButton::clicked, this, &CalibrationDialog::StartClicked);
    connect(m_write, &QPushButton::clicked, this, &CalibrationDialog::WriteClicked);
    connect(m_cancel, &QPushButton::clicked, this, &CalibrationDialog::CancelClicked);
}

CalibrationSetup CalibrationDialog::ChosenSetup() const
{
    CalibrationSetup setup;
    setup.limits.reference = static_cast<int>(std::lround(m_reference->value() * 100.0));
    setup.limits.tolerance = static_cast<int>(std::lround(m_tolerance->value() * 100.0));
    setup.limits.maxOffset = kMaxOffset;
    for (int i = 0; i < CalibrationRun::kChannels; ++i) {
        if (m_channels[static_cast<size_t>(i)]->isChecked())
            setup.channels.push_back(i + 1);
    }
    setup.samples = m_samples->value();
    return setup;
}

QJsonObject CalibrationDialog::Parameters() const
{
    const CalibrationSetup &setup = m_run.setup();
    QJsonArray channels;
    for (const int channel : setup.channels)
        channels.append(channel);
    return {{QStringLiteral("reference"), setup.limits.reference / 100.0},
            {QStringLiteral("channels"), channels},
            {QStringLiteral("samples"), setup.samples},
            {QStringLiteral("sample_interval"),
             static_cast<double>(CalibrationRun::kSampleInterval.count()) / 1000.0},
            {QStringLiteral("tolerance"), setup.limits.tolerance / 100.0},
            {QStringLiteral("max_offset"), setup.limits.maxOffset / 100.0}};
}

void CalibrationDialog::StartClicked()
{
    m_recordNote.clear();
    m_refusal.clear();
    m_refusal = m_run.Start(ChosenSetup());
    Refresh();
}

void CalibrationDialog::WriteClicked()
{
    m_refusal.clear();
    m_refusal = m_run.Write();
    Refresh();
}

void CalibrationDialog::CancelClicked()
{
    if (m_run.IsRunning()) {
        m_run.Cancel();
        return;
    }
    reject();
}

void CalibrationDialog::reject()
{
    m_run.Cancel();
    QDialog::reject();
}

void CalibrationDialog::SetChoicesEnabled(bool enabled)
{
    m_reference->setEnabled(enabled);
    for (QCheckBox *channel : m_channels)
        channel->setEnabled(enabled);
    m_samples->setEnabled(enabled);
    m_tolerance->setEnabled(enabled);
    m_serial->setEnabled(enabled);
}

void CalibrationDialog::Refresh()
{
    const bool running = m_run.IsRunning();
    SetChoicesEnabled(!running);
    m_start->setEnabled(!running);
    m_write->setEnabled(m_run.phase() == CalibrationRun::Phase::Planned);
    const auto &outcomes = m_run.Outcomes();
    m_table->setRowCount(static_cast<int>(outcomes.size()));
    for (size_t i = 0; i < outcomes.size(); ++i)
        FillRow(static_cast<int>(i), outcomes[i]);
    QStringList status;
    status << m_refusal << m_run.Status() << m_recordNote;
    status.removeAll(QString());
    m_status->setText(status.join(QLatin1Char('\n')));
}

void CalibrationDialog::FillRow(int row, const Calibration::ChannelOutcome &outcome)
{
    using Phase = CalibrationRun::Phase;
    const Phase phase = m_run.phase();
    const Calibration::ChannelPlan &plan = outcome.plan;
    const bool offsetsKnown = m_run.OffsetsBefore().has_value();
    SetCell(row, Channel, QStringLiteral("CH%1").arg(outcome.channel));
    SetCell(row, MeanBefore, plan.before.count > 0 ? Mean(plan.before.Mean()) : QString());
    SetCell(row, OffsetBefore, offsetsKnown ? Hundredths(plan.oldOffset) : QString());
    QString after;
    if (outcome.offsetAfter)
        after = Hundredths(*outcome.offsetAfter);
    else if (m_run.HasPlan() && plan.refusal != Calibration::Refusal::ErrorMark)
        after = Hundredths(plan.newOffset);
    SetCell(row, OffsetAfter, after);
    const bool measuredAfter = outcome.after && outcome.after->count > 0;
    SetCell(row, MeanAfter, measuredAfter ? Mean(outcome.after->Mean()) : QString());
    SetCell(row, Deviation,
            measuredAfter ? Mean(Calibration::Deviation(*outcome.after, m_run.setup().limits))
                          : QString());
    SetCell(row, Result, ResultText(phase, outcome));
}

void CalibrationDialog::SetCell(int row, int column, const QString &text)
{
    QTableWidgetItem *item = m_table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, column, item);
    }
    item->setText(text);
}

// A run that measured something changed, or may have, what is known of the
// module: refused or carried out, it is recorded. One cut short is not.
void CalibrationDialog::KeepRecord()
{
    const CalibrationRun::Phase phase = m_run.phase();
    if (phase != CalibrationRun::Phase::Done && phase != CalibrationRun::Phase::Refused)
        return;
    TestRecord record;
    record.SetTime(m_context.now ? m_context.now() : QDateTime::currentDateTime());
    record.host = QSysInfo::machineHostName();
    record.port = m_context.portName();
    const auto prefix = Module1::StationPrefix(m_context.stationText());
    record.station = prefix ? prefix->toInt(nullptr, 16) : 0;
    record.module = m_run.ModuleNumber();
    record.serial = m_serial->text().trimmed();
    record.command = kCommand;
    record = CalibrationRecord(record, m_run.Outcomes(), Parameters());
    QString error;
    const std::optional<RecordsUrl> url =
        ChosenRecordsUrl(QString(), m_context.settingsName, &error);
    const std::unique_ptr<RecordStore> store = url ? OpenRecordStore(*url, &error) : nullptr;
    if (store && store->Append(record, &error))
        m_recordNote = record.id ? QStringLiteral("记录已保存 (编号 %1)").arg(*record.id)
                                 : QStringLiteral("记录已保存");
    else
        m_recordNote = QStringLiteral("记录未保存: %1").arg(error);
    Refresh();
}
