// The main window's reply handling: wait for the line to stay quiet, take
// the collected bytes as one frame, check its CRC, decode it under the
// pending-request code and log it.
#include "core/linesequencer.h"
#include "frmmain.h"
#include "protocol/module1.h"
#include "protocol/pendingcodes.h"

#include <limits>

namespace {
const QString kReceivedTag = QStringLiteral("接收: ");
}

void frmMain::oComm_OnComm()
{
    if (PendingCmd == PendingCode::AutoDetect)
        return;
    m_timer1->stop();
    m_timer1->start();
}

void frmMain::Timer1_Timer()
{
    // While a scan owns the timer the scanner re-arms it; leave it alone.
    if (PendingCmd == PendingCode::AutoDetect)
        return;
    m_timer1->stop();
    HandleResponse();
    m_line->OnReplyHandled(RecvBuf);
}

void frmMain::HandleResponse()
{
    if (PendingCmd == PendingCode::AutoDetect)
        return;
    RecvBuf = m_oComm->GetData();
    if (RecvBuf.size() < 2)
        return;
    if (RecvBuf.size() > std::numeric_limits<int16_t>::max() ||
        !Module1::CheckFrameCRC(RecvBuf, static_cast<int16_t>(RecvBuf.size())))
        return;
    if (PendingCode::IsReadReply(RecvBuf) &&
        PendingCode::AnswersRead(RecvBuf, RequestedRegisters)) {
        for (const auto &group : m_groups) {
            if (group->Decode(PendingCmd, RecvBuf))
                break;
        }
    }
    if (AllowMonitor)
        AppendMonitor(kReceivedTag + QStringLiteral("\n") + Module1::BytesToHexText(RecvBuf));
}
