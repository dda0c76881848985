#include "cautocomm.h"

#include "protocol/module1.h"
#include "serial/global.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>

namespace {

const QString kBaudrateText =
    QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");

constexpr int32_t kMaxFrameCount = std::numeric_limits<int16_t>::max();

} // namespace

template <typename Handler, typename... Args>
bool cAutoComm::Raise(const Handler &handler, Args &&...args)
{
    if (!handler)
        return true;
    const Handler local = handler; // outlives the scanner if the handler releases it
    const auto alive = m_alive;
    local(std::forward<Args>(args)...);
    return *alive && oComm && oTimer;
}

void ProcessPendingEventsOnce()
{
    QCoreApplication::processEvents();
}

cAutoComm::cAutoComm(Events events, DoEventsFn doEvents, QObject *parent)
    : QObject(parent)
    , m_events(std::move(events))
    , m_doEvents(std::move(doEvents))
{
    for (const QString &piece : kBaudrateText.split(QLatin1Char(',')))
        arrBaudrate.push_back(piece.toInt());
}

cAutoComm::~cAutoComm()
{
    *m_alive = false;
}

void cAutoComm::InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kFirstTickDelay);
    }
    if (oComm)
        disconnect(oComm, nullptr, this, nullptr);
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oComm)
        connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);
    if (oTimer)
        connect(oTimer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer);
    arrProbe = arrSendBuff;
    iMode = Idle;
    iComPort = 0;
    iBaudIndex = -1;
    m_answerHeld = false;
}

void cAutoComm::StartAutoDetect()
{
    iMode = NextAttemptDue;
    iComPort = 0;
    iBaudIndex = -1;
    m_answerHeld = false;
    if (oTimer)
        oTimer->start();
}

bool cAutoComm::CheckCRC(const QByteArray &Data, int32_t Nums) const
{
    if (Nums < 0 || Nums > kMaxFrameCount)
        return false;
    return Module1::CheckFrameCRC(Data, static_cast<int16_t>(Nums));
}

void cAutoComm::GetCRC(const QByteArray &Data, int32_t Nums, uint8_t &crcL, uint8_t &crcH) const
{
    Module1::CalcCRC(Data, static_cast<int16_t>(std::clamp(Nums, 0, kMaxFrameCount)), crcL, crcH);
}

QString cAutoComm::GetHEXString(const QByteArray &bData) const
{
    return Module1::BytesToHexText(bData);
}

std::optional<QByteArray> cAutoComm::GetByteArrForHexString(const QString &inHexString,
                                                            const QString &Delimiter) const
{
    return Module1::HexTextToBytes(inHexString, Delimiter);
}

int32_t cAutoComm::Baudrate() const
{
    if (iBaudIndex < 0 || iBaudIndex > LastRateIndex())
        return 0;
    return arrBaudrate[static_cast<size_t>(iBaudIndex)];
}

int32_t cAutoComm::ProbeTime(int probeBytes, int32_t rate)
{
    if (rate <= 0)
        return std::numeric_limits<int32_t>::max();
    // probeBytes x 10 bits / rate x 4.5 x 1000 ms, kept exact so that
    // halves (37.5 ms at 9600 bit/s) round to even reliably.
    const int64_t numerator = int64_t{probeBytes} * 45000;
    int64_t ms = numerator / rate;
    const int64_t twiceRest = 2 * (numerator % rate);
    if (twiceRest > rate || (twiceRest == rate && ms % 2 != 0))
        ++ms;
    return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

void cAutoComm::oTimer_Timer()
{
    if (m_inTick || !oTimer)
        return;
    oTimer->stop();
    if (!oComm)
        return;
    const auto alive = m_alive;
    m_inTick = true;
    switch (iMode) {
    case NextAttemptDue:
        NextAttempt();
        break;
    case AwaitingAnswer:
        WaitRanOut();
        break;
    case AnswerSignalled:
        TakeAnswer();
        break;
    default:
        break;
    }
    if (*alive)
        m_inTick = false;
}

void cAutoComm::oComm_OnComm()
{
    if (iMode == Idle)
        return;
    // Only an attempt whose probe is out can take an answer; a burst that
    // completes between attempts or inside a step is kept for the next probe.
    if (m_inTick || iMode == NextAttemptDue) {
        m_answerHeld = true;
        return;
    }
    SignalAnswer();
}

void cAutoComm::NextAttempt()
{
    if (!MoveToNextRate()) {
        EndScan();
        return;
    }
    const int32_t rate = Baudrate();
    if (!Raise(m_events.StartDetect, iComPort, rate))
        return;
    oComm->CloseComm();
    if (!DoEvents())
        return;
    oComm->OpenComm(iComPort, rate, 0, 0);
    if (oComm->PortOpen()) {
        SendProbe();
        return;
    }
    if (!Raise(m_events.EndDetect, iComPort, rate, false))
        return;
    iBaudIndex = LastRateIndex();
    Rearm(kBetweenAttempts);
    iMode = NextAttemptDue;
}

bool cAutoComm::MoveToNextRate()
{
    // A rate the connection cannot open at all is no attempt: it is passed
    // over, and the port is still tried at the rates after it.
    do {
        if (iBaudIndex == LastRateIndex() || iComPort == 0) {
            iBaudIndex = -1;
            ++iComPort;
            if (iComPort > kLastPort)
                return false;
        }
        ++iBaudIndex;
    } while (!ConnectionSupports(Baudrate()));
    return true;
}

bool cAutoComm::ConnectionSupports(int32_t rate)
{
    return Global::BaudCode(rate) >= 0;
}

void cAutoComm::SendProbe()
{
    oComm->SendData(arrProbe);
    m_collectedAtLastLook = oComm->DataLen();
    m_graceExtensions = 0;
    if (!DoEvents())
        return;
    iMode = AwaitingAnswer;
    if (m_answerHeld) {
        SignalAnswer();
        return;
    }
    const std::chrono::milliseconds wait{ProbeTime(static_cast<int>(arrProbe.size()), Baudrate())};
    Rearm(std::max(wait, kShortestWait));
}

bool cAutoComm::AnswerArriving()
{
    // The connection signals a burst only after its idle gap, which is
    // longer than the waits of the faster rates: bytes that came during the
    // wait are this attempt's answer, so wait for the signal instead of
    // failing the attempt and handing the answer to the next one.
    const int32_t collected = oComm->DataLen();
    if (collected <= m_collectedAtLastLook || m_graceExtensions >= kMaxGraceExtensions)
        return false;
    m_collectedAtLastLook = collected;
    ++m_graceExtensions;
    return true;
}

void cAutoComm::WaitRanOut()
{
    // The wait can run out just before the poll that would have read the
    // answer: read the port once more before calling the attempt failed.
    oComm->PollTick();
    if (m_answerHeld) {
        SignalAnswer();
        return;
    }
    if (AnswerArriving()) {
        Rearm(kAnswerGrace);
        return;
    }
    oComm->CloseComm();
    Rearm(kBetweenAttempts);
    iMode = NextAttemptDue;
    Raise(m_events.EndDetect, iComPort, Baudrate(), false);
}

void cAutoComm::TakeAnswer()
{
    arrReply = oComm->GetData();
    bContinue = false;
    oComm->CloseComm();
    if (!Raise(m_events.RecvData, arrReply, bContinue))
        return;
    if (!Raise(m_events.EndDetect, iComPort, Baudrate(), true))
        return;
    if (!bContinue) {
        EndScan();
        return;
    }
    Rearm(kBetweenAttempts);
    iMode = NextAttemptDue;
}

void cAutoComm::SignalAnswer()
{
    m_answerHeld = false;
    Rearm(kAnswerDelay);
    iMode = AnswerSignalled;
}

void cAutoComm::EndScan()
{
    // The owner may release the scanner in AllOK: nothing may follow it.
    iMode = Idle;
    Raise(m_events.AllOK);
}

void cAutoComm::Rearm(std::chrono::milliseconds interval)
{
    oTimer->stop();
    oTimer->setInterval(interval);
    oTimer->start();
}

bool cAutoComm::DoEvents()
{
    return Raise(m_doEvents);
}
