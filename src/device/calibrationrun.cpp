/*
 * Runs a calibration of the chosen channels as a chain of phases: identify the module, read the
 * offsets, wait the settle time, sample the temperatures, plan new offsets, wait for Write, write
 * the offsets, read them back, and sample again to verify. Each request goes through the
 * LineSequencer, whose callback lands in FinishExchange. Decoded replies arrive separately through
 * OnReading, OnOffsets and OnIdentity and are kept only while a request is on the line. The
 * single-shot timer and the line's Freed both drive Tick, and End restores the user's resolution.
 */
#include "calibrationrun.h"

#include "protocol/module1.h"

#include <algorithm>

namespace {

constexpr uint8_t kWriteManyFunction = 0x10;
constexpr int kEchoSize = 8; // station, function, start, count, CRC

QString Degrees(int hundredths)
{
    // A hundredths value such as 150 shows as "1.50".
    return QString::number(hundredths / 100.0, 'f', 2);
}

// The echo of a function-16 write: eight bytes, the function, a good CRC.
bool IsWriteEcho(const QByteArray &frame)
{
    // Byte 1 is read only after the size test passes, so a short frame is refused without reading
    // past its end.
    return frame.size() == kEchoSize && static_cast<uint8_t>(frame[1]) == kWriteManyFunction &&
           Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size()));
}

} // namespace

CalibrationRun::CalibrationRun(CalibrationHooks hooks, LineSequencer &line,
                               std::function<uint32_t()> tickCount, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_line(line)
    , m_tickCount(std::move(tickCount))
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerCalibration"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CalibrationRun::Tick);
    // The timer and the line's Freed both re-enter Tick, which then sends, waits longer, or waits
    // for the line.
    connect(&m_line, &LineSequencer::Freed, this, &CalibrationRun::Tick);
}

bool CalibrationRun::IsRunning() const
{
    // Planned counts as running: the forced resolution is still held, and Write or Cancel still
    // applies.
    return m_phase != Phase::Idle && m_phase != Phase::Done && m_phase != Phase::Refused &&
           m_phase != Phase::Failed && m_phase != Phase::Cancelled;
}

bool CalibrationRun::Reached(uint32_t mark) const
{
    return TickReached(m_tickCount(), mark);
}

QString CalibrationRun::StartRefusal(const CalibrationSetup &setup) const
{
    if (IsRunning())
        return QStringLiteral("校准正在进行");
    if (!m_hooks.portOpen())
        return QStringLiteral("串口未打开!");
    if (m_hooks.monitoring())
        return QStringLiteral("连续监测正在进行，请先停止监测");
    // The first failing check is the one reported, so a running calibration is named before a
    // closed port.
    if (!m_line.IsFree())
        return QStringLiteral("通讯尚未结束，请稍后再试");
    if (setup.channels.empty())
        return QStringLiteral("请至少选择一个通道");
    if (setup.samples < 2)
        return QStringLiteral("采样次数至少为 2");
    return {};
}

QString CalibrationRun::Start(const CalibrationSetup &setup)
{
    if (const QString refusal = StartRefusal(setup); !refusal.isEmpty())
        return refusal;
    // Every result of an earlier run is cleared so that nothing from it reaches this run's
    // outcomes or status.
    m_setup = setup;
    m_onLine = false;
    m_failure.clear();
    m_notes.clear();
    m_module.reset();
    m_offsets.reset();
    m_samples = {};
    m_readingsBefore = {};
    m_readingsAfter = {};
    m_taken = 0;
    m_hasPlan = false;
    m_writeSent = false;
    m_outcomes.clear();
    for (const int channel : m_setup.channels) {
        Calibration::ChannelOutcome outcome;
        outcome.channel = channel;
        m_outcomes.push_back(outcome);
    }
    // The user's resolution is saved and hundredths are forced for the run; End gives back the
    // saved divisor.
    m_userDivisor = m_hooks.resolution();
    m_hooks.fixResolution(100, true);
    m_phase = Phase::Identifying;
    // The first request is due at once.
    m_nextSendTick = m_tickCount();
    emit Changed();
    SendNext();
    return {};
}

QString CalibrationRun::Write()
{
    if (m_phase != Phase::Planned)
        return QStringLiteral("没有可写入的偏移值");
    if (!m_hooks.portOpen())
        return QStringLiteral("串口未打开!");
    if (!m_line.IsFree())
        return QStringLiteral("通讯尚未结束，请稍后再试");
    m_phase = Phase::Writing;
    emit Changed();
    SendNext();
    return {};
}

void CalibrationRun::Cancel()
{
    if (!IsRunning())
        return;
    // m_onLine is cleared first, so decoded replies arriving afterwards are dropped by the On
    // handlers.
    if (m_onLine) {
        m_onLine = false;
        m_line.Abandon();
    }
    End(Phase::Cancelled);
}

void CalibrationRun::Tick()
{
    // Planned waits for Write, and a request on the line waits for its own FinishExchange, so
    // neither one sends.
    if (!IsRunning() || m_phase == Phase::Planned || m_onLine)
        return;
    if (!Reached(m_nextSendTick))
        Arm();
    else if (m_line.IsFree())
        SendNext();
    else
        m_timer->stop(); // the line's Freed calls again
}

// Waits for the next request's time; a line that is not free then says so
// with its Freed.
void CalibrationRun::Arm()
{
    if (!IsRunning() || m_phase == Phase::Planned || m_onLine) {
        m_timer->stop();
        return;
    }
    // The uint32 difference read as int32 turns a due tick already past into a negative wait,
    // clamped to zero, even across counter wraparound.
    m_timer->start(std::max<int32_t>(static_cast<int32_t>(m_nextSendTick - m_tickCount()), 0));
}

void CalibrationRun::SendNext()
{
    if (!m_hooks.portOpen()) {
        Fail(QStringLiteral("串口已关闭"));
        return;
    }
    bool sent = false;
    switch (m_phase) {
    case Phase::Identifying:
        sent = SendOwn(m_hooks.sendIdentityRead);
        break;
    case Phase::ReadingOffsets:
    case Phase::ReadingBack:
        sent = SendOwn(m_hooks.sendOffsetRead);
        break;
    case Phase::Sampling:
    case Phase::Verifying:
        sent = SendOwn(m_hooks.sendTemperatureRead);
        break;
    case Phase::Writing: {
        // The write carries all eight registers: the offsets read at the start, with the chosen
        // channels' planned offsets laid over them, so the other channels keep theirs.
        std::array<uint16_t, kChannels> words{};
        for (int i = 0; i < kChannels; ++i)
            words[static_cast<size_t>(i)] =
                static_cast<uint16_t>((*m_offsets)[static_cast<size_t>(i)]);
        for (const Calibration::ChannelOutcome &outcome : m_outcomes)
            words[static_cast<size_t>(outcome.channel - 1)] =
                static_cast<uint16_t>(outcome.plan.newOffset);
        sent = SendOwn([this, words] { m_hooks.sendOffsetWrite(words); });
        // Once any write has gone out, a later failure or cancel adds a note about what the module
        // may hold.
        m_writeSent = m_writeSent || sent;
        break;
    }
    default:
        return;
    }
    // The send pipeline has said why nothing went out.
    if (!sent)
        Fail(QStringLiteral("请求未能发出"));
}

bool CalibrationRun::SendOwn(const std::function<void()> &send)
{
    // Decoded results of the earlier exchange are cleared so TakeReply sees only what this request
    // brought.
    m_reading.reset();
    m_values.reset();
    m_identity.reset();
    m_onLine = true;
    const bool sent =
        m_line.Send(send, [this](LineSequencer::Outcome outcome, const QByteArray &frame) {
            FinishExchange(outcome, frame);
        });
    if (!sent)
        m_onLine = false;
    return sent;
}

void CalibrationRun::OnReading(const TemperatureReading &reading)
{
    // Values decoded while this run has no request on the line are ignored.
    if (m_onLine)
        m_reading = reading;
}

void CalibrationRun::OnOffsets(const ChannelSettings::Values &values)
{
    if (m_onLine)
        m_values = values;
}

void CalibrationRun::OnIdentity(int randomNumber)
{
    if (m_onLine)
        m_identity = randomNumber;
}

void CalibrationRun::FinishExchange(LineSequencer::Outcome outcome, const QByteArray &frame)
{
    m_onLine = false;
    // The next request is timed from when this exchange ended, not from when it was sent.
    m_nextSendTick = m_tickCount();
    if (outcome == LineSequencer::Outcome::LineLost) {
        Fail(QStringLiteral("串口已关闭"));
        return;
    }
    TakeReply(outcome == LineSequencer::Outcome::Replied, frame);
    Arm();
    emit Changed();
}

void CalibrationRun::TakeReply(bool replied, const QByteArray &frame)
{
    const QString nothing = replied ? QStringLiteral("应答无效") : QStringLiteral("无应答");
    switch (m_phase) {
    case Phase::Identifying:
        // A reply that decoded nothing fails the run, with "no reply" or "invalid reply" chosen by
        // the outcome.
        if (!m_identity)
            return Fail(QStringLiteral("读取模块随机数") + nothing);
        m_module = m_identity;
        m_phase = Phase::ReadingOffsets;
        return;
    case Phase::ReadingOffsets:
        if (!m_values)
            return Fail(QStringLiteral("读取偏移值") + nothing);
        return TakeOffsetsBefore();
    case Phase::Sampling:
    case Phase::Verifying:
        if (!m_reading)
            return Fail(QStringLiteral("读取温度") + nothing);
        return TakeReading();
    case Phase::Writing:
        return TakeEcho(replied, frame);
    case Phase::ReadingBack:
        if (!m_values)
            return Fail(QStringLiteral("读回偏移值") + nothing +
                        QStringLiteral("，模块中的偏移值不明"));
        return TakeOffsetsAfter();
    default:
        return;
    }
}

void CalibrationRun::TakeOffsetsBefore()
{
    std::array<int, kChannels> offsets{};
    for (int i = 0; i < kChannels; ++i) {
        const auto value = (*m_values)[static_cast<size_t>(i)];
        // All eight offsets must be present, because the later write sends all eight.
        if (!value)
            return Fail(QStringLiteral("偏移值的应答不完整"));
        offsets[static_cast<size_t>(i)] = *value;
    }
    m_offsets = offsets;
    for (Calibration::ChannelOutcome &outcome : m_outcomes)
        outcome.plan.oldOffset = offsets[static_cast<size_t>(outcome.channel - 1)];
    m_phase = Phase::Sampling;
    // Settle is added in ticks to the time the offsets came back: offsets at tick 1000 with a
    // settle of 5000 make the first read due at 6000.
    m_samplingStart = m_nextSendTick + static_cast<uint32_t>(m_setup.settle.count());
    m_nextSendTick = m_samplingStart;
}

// One read of the eight: the chosen channels' values (or error marks) join
// their samples; a reply cut short before a chosen channel is no reading.
void CalibrationRun::TakeReading()
{
    for (const Calibration::ChannelOutcome &outcome : m_outcomes) {
        const auto &channel = m_reading->channels[static_cast<size_t>(outcome.channel - 1)];
        if (channel.state == TemperatureReading::State::Missing)
            return Fail(QStringLiteral("温度的应答不完整"));
    }
    for (int i = 0; i < kChannels; ++i) {
        const auto &channel = m_reading->channels[static_cast<size_t>(i)];
        // Every channel's sample is kept, with a sensor error as no value, but only the chosen
        // channels are summarized and planned.
        m_samples[static_cast<size_t>(i)].push_back(
            channel.state == TemperatureReading::State::Value ? std::optional<int>(channel.raw)
                                                              : std::nullopt);
    }
    ++m_taken;
    const bool before = m_phase == Phase::Sampling;
    (before ? m_readingsBefore : m_readingsAfter) = m_samples;
    for (Calibration::ChannelOutcome &outcome : m_outcomes) {
        const Calibration::Summary summary =
            Calibration::Summarize(m_samples[static_cast<size_t>(outcome.channel - 1)]);
        if (before)
            outcome.plan.before = summary;
        else
            outcome.after = summary;
    }
    if (m_taken == m_setup.samples)
        return before ? Plan() : Verify();
    // Reads fall at fixed steps from the sampling start, not from the last reply: with start 6000,
    // interval 2000 and two taken, the next is due at 10000, and when that is already past it goes
    // at once.
    const uint32_t due = m_samplingStart + static_cast<uint32_t>(kSampleInterval.count()) *
                                               static_cast<uint32_t>(m_taken);
    if (static_cast<int32_t>(due - m_nextSendTick) > 0)
        m_nextSendTick = due;
}

void CalibrationRun::Plan()
{
    bool refused = false;
    for (Calibration::ChannelOutcome &outcome : m_outcomes) {
        outcome.plan = Calibration::Plan(m_samples[static_cast<size_t>(outcome.channel - 1)],
                                         outcome.plan.oldOffset, m_setup.limits);
        // A single refused channel stops the whole run before anything is written.
        refused = refused || outcome.plan.refusal != Calibration::Refusal::None;
    }
    m_hasPlan = true;
    // Refused ends before any write, so the module's offsets stay as they were read.
    if (refused)
        return End(Phase::Refused);
    m_phase = Phase::Planned;
}

// Whatever the echo, the offsets read back tell what the module holds.
void CalibrationRun::TakeEcho(bool replied, const QByteArray &frame)
{
    // The write is not sent again; the run moves on to reading back in every case.
    if (!replied)
        m_notes << QStringLiteral("写入偏移值无回应，以读回的偏移值为准");
    else if (!IsWriteEcho(frame))
        m_notes << QStringLiteral("写入偏移值的应答不是回显 (%1)，以读回的偏移值为准")
                       .arg(Module1::BytesToHexText(frame).trimmed());
    m_phase = Phase::ReadingBack;
}

void CalibrationRun::TakeOffsetsAfter()
{
    for (Calibration::ChannelOutcome &outcome : m_outcomes) {
        outcome.offsetAfter = (*m_values)[static_cast<size_t>(outcome.channel - 1)];
        if (!outcome.offsetAfter)
            return Fail(QStringLiteral("读回的偏移值不完整，模块中的偏移值不明"));
        // A different read-back offset is only noted here; Verify then fails that channel instead
        // of ending the run.
        if (*outcome.offsetAfter != outcome.plan.newOffset)
            m_notes << QStringLiteral("CH%1 模块中的偏移值为 %2，不是写入的 %3")
                           .arg(outcome.channel)
                           .arg(Degrees(*outcome.offsetAfter), Degrees(outcome.plan.newOffset));
    }
    m_samples = {};
    m_taken = 0;
    m_phase = Phase::Verifying;
    // The first reading after the write one interval on, as between readings.
    m_samplingStart = m_nextSendTick + static_cast<uint32_t>(kSampleInterval.count());
    m_nextSendTick = m_samplingStart;
}

void CalibrationRun::Verify()
{
    for (Calibration::ChannelOutcome &outcome : m_outcomes)
        outcome.pass = outcome.after && Calibration::Passes(*outcome.after, m_setup.limits) &&
                       outcome.offsetAfter == outcome.plan.newOffset;
    End(Phase::Done);
}

void CalibrationRun::Fail(const QString &reason)
{
    m_failure = reason;
    End(Phase::Failed);
}

QString CalibrationRun::WrittenOffsetsKnown() const
{
    // A cancel or failure before read-back leaves some offset unknown; a full read-back either
    // confirms all of them or points to the table.
    const bool readBack = std::all_of(m_outcomes.begin(), m_outcomes.end(),
                                      [](const auto &outcome) { return outcome.offsetAfter; });
    if (!readBack)
        return QStringLiteral("新偏移值可能已写入模块，未经读回确认");
    const bool held = std::all_of(m_outcomes.begin(), m_outcomes.end(), [](const auto &outcome) {
        return outcome.offsetAfter == outcome.plan.newOffset;
    });
    return held ? QStringLiteral("新偏移值已写入模块，已读回确认")
                : QStringLiteral("模块中的偏移值已读回，见“校准后偏移”列");
}

void CalibrationRun::End(Phase phase)
{
    m_phase = phase;
    // The note is added only after a write has gone out, and only for Cancelled or Failed endings.
    if (m_writeSent && (phase == Phase::Cancelled || phase == Phase::Failed))
        m_notes << WrittenOffsetsKnown();
    m_timer->stop();
    // The resolution is restored on every ending: Done, Refused, Failed and Cancelled alike.
    m_hooks.fixResolution(m_userDivisor, false);
    emit Changed();
    emit Finished();
}

QString CalibrationRun::Status() const
{
    QString status;
    switch (m_phase) {
    case Phase::Idle:
        break;
    case Phase::Identifying:
        status = QStringLiteral("正在读取模块随机数…");
        break;
    case Phase::ReadingOffsets:
        status = QStringLiteral("正在读取偏移值…");
        break;
    case Phase::Sampling:
        status = QStringLiteral("校准前采样 %1/%2…").arg(m_taken).arg(m_setup.samples);
        break;
    case Phase::Planned:
        status = QStringLiteral("测量稳定。新偏移值见“校准后偏移”列，按“写入”写入模块");
        break;
    case Phase::Writing:
        status = QStringLiteral("正在写入偏移值…");
        break;
    case Phase::ReadingBack:
        status = QStringLiteral("正在读回偏移值…");
        break;
    case Phase::Verifying:
        status = QStringLiteral("校准后采样 %1/%2…").arg(m_taken).arg(m_setup.samples);
        break;
    case Phase::Done: {
        const bool all = std::all_of(m_outcomes.begin(), m_outcomes.end(),
                                     [](const auto &outcome) { return outcome.pass; });
        status =
            all ? QStringLiteral("校准完成，全部合格") : QStringLiteral("校准完成，有通道不合格");
        break;
    }
    case Phase::Refused: {
        const auto refused = std::count_if(m_outcomes.begin(), m_outcomes.end(), [](const auto &o) {
            return o.plan.refusal != Calibration::Refusal::None;
        });
        status = QStringLiteral("未写入任何偏移值：%1 个通道被拒绝，原因见表格").arg(refused);
        break;
    }
    case Phase::Failed:
        status = QStringLiteral("校准中止: ") + m_failure;
        break;
    case Phase::Cancelled:
        status = QStringLiteral("已取消");
        break;
    }
    // The status comes first and the notes follow, one per line; removeAll drops the empty status
    // of Idle.
    QStringList parts = m_notes;
    parts.prepend(status);
    parts.removeAll(QString());
    return parts.join(QLatin1Char('\n'));
}
