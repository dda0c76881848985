/*
 * Lets the operator set up an offset calibration: reference temperature, channels, sample count,
 * settle time, tolerance and identifying fields. It hands that setup to a CalibrationRun and
 * mirrors the run's state in a per-channel table and a status label. Start checks the fields, then
 * the run's own refusal, then asks for broadcast confirmation before starting. Write asks the run
 * to write its planned offsets. The run's Changed signal redraws the dialog, and Finished stores a
 * record through a RecordKeeper whose signals update the record note. Once a record is kept, a
 * certificate can be written through the context's callback. The operator and thermometer fields
 * are remembered between openings in the settings store.
 */
#include "calibrationdialog.h"

#include "core/settingsstore.h"
#include "protocol/module1.h"
#include "records/calibrationrecord.h"
#include "records/recordkeeper.h"
#include "ui/look.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QMessageBox>
#include <QScrollBar>
#include <QSysInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Stored as the command of every record this dialog keeps.
const QString kCommand = QStringLiteral("console calibrate");
constexpr int kMaxOffset = 1000; // the offset boxes' range, ±10.00 °C
// The operator and reference thermometer are stored under this section and read back when the
// dialog is built.
const QString kSettingsSection = QStringLiteral("Calibration");
const QString kOperatorKey = QStringLiteral("Operator");
const QString kReferenceKey = QStringLiteral("Reference");

// Degrees from hundredths: two decimals for register values, three for
// means, which need not be whole hundredths.
QString Hundredths(int hundredths)
{
    // Example: 2513 gives "25.13" and -5 gives "-0.05".
    return QString::number(hundredths / 100.0, 'f', 2);
}

QString Mean(double hundredths)
{
    // Rounds to thousandths of a degree. For example, 2512.46 hundredths becomes 25124.6, which
    // rounds to 25125 and gives "25.125".
    return QString::number(std::round(hundredths * 10.0) / 1000.0, 'f', 3);
}

QString ResultText(const CalibrationRun &run, const Calibration::ChannelOutcome &outcome)
{
    using Phase = CalibrationRun::Phase;
    // A refused channel reads as refused in every phase. Other channels depend on how the run
    // ended.
    if (outcome.plan.refusal != Calibration::Refusal::None)
        return QStringLiteral("拒绝");
    switch (run.phase()) {
    case Phase::Refused:
        return QStringLiteral("未写入");
    case Phase::Done:
        return outcome.pass ? QStringLiteral("合格") : QStringLiteral("不合格");
    case Phase::Cancelled:
        // A run stopped before its write leaves the cell blank, because nothing on the module
        // changed.
        return run.WriteSent() ? QStringLiteral("已中断") : QString();
    case Phase::Failed:
        return run.WriteSent() ? QStringLiteral("未验证") : QString();
    default:
        return {};
    }
}

// Why a channel is refused, as the table and the record say it.
QString RefusalReason(const Calibration::ChannelPlan &plan, const Calibration::Limits &limits)
{
    // Limits are in hundredths like the plan's figures, so they format the same way.
    switch (plan.refusal) {
    case Calibration::Refusal::None:
        return {};
    case Calibration::Refusal::ErrorMark:
        return QStringLiteral("传感器开路或短路（模块显示错误标志）");
    case Calibration::Refusal::Unstable:
        return QStringLiteral("读数波动 %1 ℃，超过允差 %2 ℃，恒温槽未稳定")
            .arg(Hundredths(plan.before.spread), Hundredths(limits.tolerance));
    case Calibration::Refusal::BeyondRegister:
        return QStringLiteral("新偏移值 %1 ℃ 超出偏移寄存器的范围（-327.68 ~ 327.67 ℃）")
            .arg(Hundredths(plan.newOffset));
    case Calibration::Refusal::BeyondLimit:
        // Falls through to the return below, which also serves any value not listed here.
        break;
    }
    return QStringLiteral("新偏移值 %1 ℃ 超过允许的最大值 ±%2 ℃")
        .arg(Hundredths(plan.newOffset), Hundredths(limits.maxOffset));
}

bool HasControlCharacter(const QString &text)
{
    // Tabs, newlines and other control characters count, so a pasted line break is caught as well.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The record's verdict for how the run ended; empty: no record.
QString Verdict(const CalibrationRun &run)
{
    using Phase = CalibrationRun::Phase;
    // Runs that are still going, merely planned, or stopped before the write give an empty verdict
    // and so leave no record.
    switch (run.phase()) {
    case Phase::Done: {
        const auto &outcomes = run.Outcomes();
        // A run with no outcomes counts as passing.
        const bool all = std::all_of(outcomes.begin(), outcomes.end(),
                                     [](const auto &outcome) { return outcome.pass; });
        return all ? QStringLiteral("pass") : QStringLiteral("fail");
    }
    case Phase::Refused:
        return QStringLiteral("refused");
    case Phase::Cancelled:
        return run.WriteSent() ? QStringLiteral("interrupted") : QString();
    case Phase::Failed:
        return run.WriteSent() ? QStringLiteral("unverified") : QString();
    default:
        return {};
    }
}

} // namespace

CalibrationDialog::CalibrationDialog(CalibrationRun &run, CalibrationContext context,
                                     QWidget *parent)
    : QDialog(parent)
    , m_run(run)
    , m_context(std::move(context))
{
    // The object names let the dialog and its widgets be found by name.
    setObjectName(QStringLiteral("frmCalibrate"));
    setWindowTitle(QStringLiteral("偏移校准"));
    setWindowModality(Qt::WindowModal);
    setFont(SongFont(10.5));
    // Parented to the dialog, so this layout becomes the dialog's layout, which the Build
    // functions fetch with layout(). Their call order sets the top-to-bottom order of the
    // sections.
    new QVBoxLayout(this); // the sections below fill it
    BuildChoices();
    BuildTable();
    BuildButtons();
    // Created after the widgets, since its signals refresh them.
    m_records = new RecordKeeper(m_context.settingsName, this);
    connect(m_records, &RecordKeeper::Kept, this, &CalibrationDialog::RecordKept);
    connect(m_records, &RecordKeeper::NotKept, this,
            [this](const TestRecord &, const QString &error) { RecordNotKept(error); });
    connect(m_records, &RecordKeeper::Spooled, this,
            [this](const TestRecord &, const QString &spoolPath, const QString &error) {
                m_recordNote =
                    QStringLiteral("记录已暂存于 %1，数据库可用时转存 (%2)").arg(spoolPath, error);
                Refresh();
            });
    connect(m_records, &RecordKeeper::Retrying, this, [this](int attempt, const QString &) {
        m_recordNote = QStringLiteral("正在保存记录…（数据库暂不可用，第 %1 次重试）").arg(attempt);
        Refresh();
    });
    connect(&m_run, &CalibrationRun::Changed, this, &CalibrationDialog::Refresh);
    connect(&m_run, &CalibrationRun::Finished, this, &CalibrationDialog::KeepRecord);
    // Sets the initial enabled state and empty table before the dialog is shown.
    Refresh();
}

void CalibrationDialog::BuildChoices()
{
    auto *form = new QFormLayout;
    m_reference = new QDoubleSpinBox(this);
    m_reference->setObjectName(QStringLiteral("calReference"));
    m_reference->setDecimals(2);
    // The value is in degrees and becomes hundredths in ChosenSetup.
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
    // The lower bound of 2 keeps the spread meaningful.
    m_samples->setRange(2, 100); // one reading has no spread
    m_samples->setValue(10);
    form->addRow(QStringLiteral("采样次数"), m_samples);

    m_settle = new QSpinBox(this);
    m_settle->setObjectName(QStringLiteral("calSettle"));
    m_settle->setRange(0, 3600);
    m_settle->setValue(0);
    form->addRow(QStringLiteral("稳定时间(秒)"), m_settle);

    m_tolerance = new QDoubleSpinBox(this);
    m_tolerance->setObjectName(QStringLiteral("calTolerance"));
    m_tolerance->setDecimals(2);
    m_tolerance->setRange(0.0, 10.0);
    m_tolerance->setSingleStep(0.01);
    // 0.02 °C, which becomes a tolerance of 2 hundredths.
    m_tolerance->setValue(0.02);
    form->addRow(QStringLiteral("允差(℃)"), m_tolerance);

    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("calSerial"));
    form->addRow(QStringLiteral("序列号"), m_serial);

    const SettingsStore store(m_context.settingsName);
    // Pre-filled with the last values remembered by RememberFields.
    m_operator =
        new QLineEdit(store.ReadText(kSettingsSection, kOperatorKey).value_or(QString()), this);
    m_operator->setObjectName(QStringLiteral("calOperator"));
    form->addRow(QStringLiteral("操作员"), m_operator);
    m_thermometer =
        new QLineEdit(store.ReadText(kSettingsSection, kReferenceKey).value_or(QString()), this);
    m_thermometer->setObjectName(QStringLiteral("calThermometer"));
    m_thermometer->setPlaceholderText(QStringLiteral("编号及证书号"));
    form->addRow(QStringLiteral("标准温度计"), m_thermometer);
    static_cast<QVBoxLayout *>(layout())->addLayout(form);
}

void CalibrationDialog::BuildTable()
{
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("calTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("通道"), QStringLiteral("校准前均值"), QStringLiteral("波动"),
         QStringLiteral("校准前偏移"), QStringLiteral("校准后偏移"), QStringLiteral("校准后均值"),
         QStringLiteral("偏差"), QStringLiteral("结果"), QStringLiteral("原因")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    // The header, one row per channel, a horizontal scrollbar and a few pixels, so every channel
    // row fits without vertical scrolling.
    m_table->setMinimumHeight(m_table->horizontalHeader()->sizeHint().height() +
                              CalibrationRun::kChannels *
                                  m_table->verticalHeader()->defaultSectionSize() +
                              m_table->horizontalScrollBar()->sizeHint().height() + 4);
    // The figures and a reason of some twenty characters side by side.
    m_table->setMinimumWidth(m_table->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 120);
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
    // With no auto-default button, pressing Enter in a field does not start or write.
    m_start->setAutoDefault(false);
    m_write->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_certificate = new QPushButton(QStringLiteral("证书…"), this);
    m_certificate->setObjectName(QStringLiteral("calCertificate"));
    m_certificate->setAutoDefault(false);
    auto *row = new QHBoxLayout;
    row->addWidget(m_certificate);
    row->addStretch();
    row->addWidget(m_start);
    row->addWidget(m_write);
    row->addWidget(m_cancel);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
    connect(m_start, &QPushButton::clicked, this, &CalibrationDialog::StartClicked);
    connect(m_write, &QPushButton::clicked, this, &CalibrationDialog::WriteClicked);
    connect(m_cancel, &QPushButton::clicked, this, &CalibrationDialog::CancelClicked);
    connect(m_certificate, &QPushButton::clicked, this, &CalibrationDialog::CertificateClicked);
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
    setup.settle = std::chrono::seconds(m_settle->value());
    return setup;
}

QJsonObject CalibrationDialog::Parameters() const
{
    // Taken from the run's own setup, so the record describes the run that was carried out.
    const CalibrationSetup &setup = m_run.setup();
    QJsonArray channels;
    for (const int channel : setup.channels)
        channels.append(channel);
    // Temperatures are turned from hundredths back into degrees for the record.
    return {{QStringLiteral("reference"), setup.limits.reference / 100.0},
            {QStringLiteral("channels"), channels},
            {QStringLiteral("samples"), setup.samples},
            {QStringLiteral("sample_interval"),
             static_cast<double>(CalibrationRun::kSampleInterval.count()) / 1000.0},
            {QStringLiteral("settle"), static_cast<double>(setup.settle.count()) / 1000.0},
            {QStringLiteral("tolerance"), setup.limits.tolerance / 100.0},
            {QStringLiteral("max_offset"), setup.limits.maxOffset / 100.0}};
}

// The first refusal wins: field contents, then the run's own check, then a declined broadcast.
// Fields are remembered and the earlier record state is cleared only when a start is actually
// attempted.
void CalibrationDialog::StartClicked()
{
    const CalibrationSetup setup = ChosenSetup();
    m_refusal = FieldsRefusal();
    if (m_refusal.isEmpty())
        m_refusal = m_run.StartRefusal(setup);
    if (m_refusal.isEmpty() && !ConfirmBroadcast())
        m_refusal = QStringLiteral("未开始：站号为 0（广播）");
    if (m_refusal.isEmpty()) {
        RememberFields();
        m_recordNote.clear();
        // Forgetting the previous record disables the certificate button until this run's record
        // is kept.
        m_kept.reset();
        // Start can still refuse, and its text, or an empty one, becomes the refusal shown.
        m_refusal = m_run.Start(setup);
    }
    Refresh();
}

QString CalibrationDialog::FieldsRefusal() const
{
    if (HasControlCharacter(m_serial->text()))
        return QStringLiteral("序列号含有控制字符");
    if (HasControlCharacter(m_operator->text()))
        return QStringLiteral("操作员含有控制字符");
    if (HasControlCharacter(m_thermometer->text()))
        return QStringLiteral("标准温度计含有控制字符");
    return {};
}

void CalibrationDialog::RememberFields()
{
    SettingsStore store(m_context.settingsName);
    store.Write(kSettingsSection, kOperatorKey, m_operator->text().trimmed());
    store.Write(kSettingsSection, kReferenceKey, m_thermometer->text().trimmed());
}

// Station 0 is the broadcast: every module on the line takes the write.
bool CalibrationDialog::ConfirmBroadcast()
{
    // The station text is read as hexadecimal. Without a parsable prefix, no confirmation is
    // asked.
    const auto prefix = Module1::StationPrefix(m_context.stationText());
    if (!prefix || prefix->toInt(nullptr, 16) != 0)
        return true;
    // No is the default button, so a hasty Enter does not confirm the broadcast.
    return QMessageBox::question(
               this, QStringLiteral("偏移校准"),
               QStringLiteral("站号为 0（广播地址）：线路上的每个模块都会写入新的偏移值。\n"
                              "确定要继续吗？"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CalibrationDialog::CertificateClicked()
{
    // A certificate needs both a kept record and a writer from the context.
    if (!m_kept || !m_context.writeCertificate)
        return;
    // The file name carries the record's id, or 0 when the keeper gave none.
    const QString suggested = QDir::home().filePath(
        QStringLiteral("krt660-certificate-%1.pdf").arg(m_kept->id.value_or(0)));
    // The context's path callback, when set, replaces the file dialog.
    const QString path =
        m_context.askCertificatePath
            ? m_context.askCertificatePath(this, suggested)
            : QFileDialog::getSaveFileName(this, QStringLiteral("保存证书"), suggested,
                                           QStringLiteral("PDF (*.pdf)"));
    // An empty path means the choice was cancelled.
    if (path.isEmpty())
        return;
    QString error;
    m_recordNote = m_context.writeCertificate(*m_kept, path, &error)
                       ? QStringLiteral("证书已保存: %1").arg(QDir::toNativeSeparators(path))
                       : QStringLiteral("证书未保存: %1").arg(error);
    Refresh();
}

void CalibrationDialog::FinishRecords()
{
    m_records->Finish();
}

void CalibrationDialog::WriteClicked()
{
    m_refusal.clear();
    // Write returns refusal text, or an empty string when the write was accepted.
    m_refusal = m_run.Write();
    Refresh();
}

void CalibrationDialog::CancelClicked()
{
    // While the run is going, Cancel only stops it and keeps the dialog open with its results. A
    // second press closes the dialog.
    if (m_run.IsRunning()) {
        m_run.Cancel();
        return;
    }
    reject();
}

void CalibrationDialog::reject()
{
    // Closing the dialog, by Esc or the window's close button as well as Cancel, also cancels the
    // run.
    m_run.Cancel();
    QDialog::reject();
}

void CalibrationDialog::SetChoicesEnabled(bool enabled)
{
    m_reference->setEnabled(enabled);
    for (QCheckBox *channel : m_channels)
        channel->setEnabled(enabled);
    m_samples->setEnabled(enabled);
    m_settle->setEnabled(enabled);
    m_tolerance->setEnabled(enabled);
    m_serial->setEnabled(enabled);
    m_operator->setEnabled(enabled);
    m_thermometer->setEnabled(enabled);
}

void CalibrationDialog::Refresh()
{
    // The choices and Start are locked while running. Write is enabled only while a plan waits.
    const bool running = m_run.IsRunning();
    SetChoicesEnabled(!running);
    m_start->setEnabled(!running);
    m_write->setEnabled(m_run.phase() == CalibrationRun::Phase::Planned);
    m_certificate->setEnabled(!running && m_kept && m_context.writeCertificate);
    const auto &outcomes = m_run.Outcomes();
    // Rows follow the run's outcomes, so a new run can shrink or grow the table.
    m_table->setRowCount(static_cast<int>(outcomes.size()));
    for (size_t i = 0; i < outcomes.size(); ++i)
        FillRow(static_cast<int>(i), outcomes[i]);
    QStringList status;
    status << m_refusal << m_run.Status() << RestoreHint() << m_recordNote;
    // Drops empty parts, so the label shows no blank lines.
    status.removeAll(QString());
    m_status->setText(status.join(QLatin1Char('\n')));
}

void CalibrationDialog::FillRow(int row, const Calibration::ChannelOutcome &outcome)
{
    const Calibration::ChannelPlan &plan = outcome.plan;
    // The offset-before column stays blank until the run has read the module's offsets.
    const bool offsetsKnown = m_run.OffsetsBefore().has_value();
    SetCell(row, Channel, QStringLiteral("CH%1").arg(outcome.channel));
    SetCell(row, MeanBefore, plan.before.count > 0 ? Mean(plan.before.Mean()) : QString());
    const bool measuredAfter = outcome.after && outcome.after->count > 0;
    // Shows the before spread, or "before / after" once readings after the write exist, for
    // example "0.02 / 0.01".
    QString spread = plan.before.count > 0 ? Hundredths(plan.before.spread) : QString();
    if (measuredAfter)
        spread += QStringLiteral(" / ") + Hundredths(outcome.after->spread);
    SetCell(row, Spread, spread);
    SetCell(row, OffsetBefore, offsetsKnown ? Hundredths(plan.oldOffset) : QString());
    bool greyed = false;
    const QString after = OffsetAfterText(outcome, &greyed);
    SetCell(row, OffsetAfter, after, greyed);
    SetCell(row, MeanAfter, measuredAfter ? Mean(outcome.after->Mean()) : QString());
    SetCell(row, Deviation,
            measuredAfter ? Mean(Calibration::Deviation(*outcome.after, m_run.setup().limits))
                          : QString());
    SetCell(row, Result, ResultText(m_run, outcome));
    SetCell(row, Reason, RefusalReason(plan, m_run.setup().limits));
}

// The offset read back; else the one planned, marked "(未写)" where nothing
// was written and "(未读回)" where it was sent but not read back. Refused
// runs write nothing; while a plan waits for "写入" it shows unmarked.
QString CalibrationDialog::OffsetAfterText(const Calibration::ChannelOutcome &outcome,
                                           bool *greyed) const
{
    using Phase = CalibrationRun::Phase;
    *greyed = false;
    if (outcome.offsetAfter)
        return Hundredths(*outcome.offsetAfter);
    if (!m_run.HasPlan() || outcome.plan.refusal == Calibration::Refusal::ErrorMark)
        return {};
    const QString planned = Hundredths(outcome.plan.newOffset);
    // Planned offsets show plainly while the run is going.
    if (m_run.IsRunning())
        return planned;
    *greyed = true;
    const bool ended = m_run.phase() == Phase::Cancelled || m_run.phase() == Phase::Failed;
    if (ended && m_run.WriteSent())
        return planned + QStringLiteral(" (未读回)");
    return planned + QStringLiteral(" (未写)");
}

// After a write that was not seen through: the offsets the chosen channels
// held before, for the operator to put back from the main window.
QString CalibrationDialog::RestoreHint() const
{
    using Phase = CalibrationRun::Phase;
    // Shown only when the run ended after sending its write and the old offsets are known.
    // Example: "CH1 0.15 CH2 -0.20".
    const bool ended = m_run.phase() == Phase::Cancelled || m_run.phase() == Phase::Failed;
    if (!ended || !m_run.WriteSent() || !m_run.OffsetsBefore())
        return {};
    QStringList offsets;
    for (const Calibration::ChannelOutcome &outcome : m_run.Outcomes())
        offsets << QStringLiteral("CH%1 %2")
                       .arg(outcome.channel)
                       .arg(Hundredths(outcome.plan.oldOffset));
    return QStringLiteral("原偏移值：%1，可在主窗口“偏移值设置”中写回")
        .arg(offsets.join(QLatin1Char(' ')));
}

void CalibrationDialog::SetCell(int row, int column, const QString &text, bool greyed)
{
    // setRowCount leaves new cells empty, so items are created on first use and reused afterwards.
    QTableWidgetItem *item = m_table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, column, item);
    }
    item->setText(text);
    // Greyed text uses the palette's disabled text brush, which marks offsets that were planned
    // but not confirmed.
    item->setForeground(
        palette().brush(greyed ? QPalette::Disabled : QPalette::Active, QPalette::Text));
}

// A run that measured something changed, or may have, what is known of the
// module: refused, carried out, or ended after its write, it is recorded.
// One cut short before the write is not.
void CalibrationDialog::KeepRecord()
{
    const QString verdict = Verdict(m_run);
    if (verdict.isEmpty())
        return;
    // The note is set before Keep, so a note from a later keeper signal replaces it.
    m_recordNote = QStringLiteral("正在保存记录…");
    m_records->Keep(RunRecord(verdict));
    Refresh();
}

TestRecord CalibrationDialog::RunRecord(const QString &verdict) const
{
    TestRecord record;
    // The context's clock, when set, replaces the system time.
    record.SetTime(m_context.now ? m_context.now() : QDateTime::currentDateTime());
    record.host = QSysInfo::machineHostName();
    record.port = m_context.portName();
    const auto prefix = Module1::StationPrefix(m_context.stationText());
    // The station is read as hexadecimal like in ConfirmBroadcast, and is 0 when no prefix can be
    // parsed.
    record.station = prefix ? prefix->toInt(nullptr, 16) : 0;
    record.module = m_run.ModuleNumber();
    record.serial = m_serial->text().trimmed();
    record.operatorName = m_operator->text().trimmed();
    record.reference = m_thermometer->text().trimmed();
    record.command = kCommand;
    CalibrationCourse course;
    course.limits = m_run.setup().limits;
    course.before = m_run.ReadingsBefore();
    course.after = m_run.ReadingsAfter();
    course.written = m_run.WriteSent();
    // Only interrupted and unverified runs set an end here. Other verdicts keep the course's
    // default.
    if (verdict == QLatin1String("interrupted"))
        course.end = CalibrationCourse::End::Stopped;
    else if (verdict == QLatin1String("unverified"))
        course.end = CalibrationCourse::End::LineFailed;
    return CalibrationRecord(record, m_run.Outcomes(), Parameters(), course);
}

void CalibrationDialog::RecordKept(const TestRecord &record)
{
    // Kept for the certificate button, which needs a stored record.
    m_kept = record;
    // The id is shown only when the keeper assigned one.
    m_recordNote = record.id ? QStringLiteral("记录已保存 (编号 %1)").arg(*record.id)
                             : QStringLiteral("记录已保存");
    Refresh();
}

void CalibrationDialog::RecordNotKept(const QString &error)
{
    // The keeper's error text is shown as given.
    m_recordNote = QStringLiteral("记录未保存: %1").arg(error);
    Refresh();
}
