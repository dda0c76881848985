// The main window's send pipeline and traffic monitor.
#include "core/linesequencer.h"
#include "frmmain.h"
#include "protocol/module1.h"
#include "protocol/pendingcodes.h"

#include <QScrollBar>
#include <QTextCursor>

namespace {
const QString kSentTag = QStringLiteral("发送: ");
const QString kSendFailedTag = QStringLiteral("发送失败: ");
} // namespace

bool frmMain::SendWithPrefix(const QString &fixedPart)
{
    // An empty result means the station box does not hold a valid number; nothing is sent.
    const auto prefix = Module1::StationPrefix(m_slaveaddr->text());
    if (!prefix) {
        ShowMessage(QStringLiteral("配置地址不是有效的数字，请输入站地址（例如 1）"), true);
        return false;
    }
    return SendHexCommand(*prefix + fixedPart);
}

bool frmMain::SendHexCommand(const QString &text)
{
    const auto frame = Module1::FrameFromHexText(text);
    if (!frame) {
        ShowMessage(QStringLiteral("命令格式错误: ") + text, true);
        return false;
    }
    if (!m_oComm->PortOpen()) {
        ShowMessage(QStringLiteral("串口未打开!"), true);
        return false;
    }
    QByteArray bytes = *frame;
    const bool sent = m_oComm->SendData(bytes);
    // RequestedRegisters is set only after a successful send, so a reply after a failed send
    // matches no read.
    if (sent)
        RequestedRegisters = PendingCode::RequestedRegisters(bytes);
    if (AllowMonitor)
        AppendMonitor((sent ? kSentTag : kSendFailedTag) + QStringLiteral("\n") +
                      Module1::BytesToHexText(bytes));
    // The sequencer hears only of requests that actually went out.
    if (sent)
        m_line->OnRequestSent();
    return sent;
}

void frmMain::RunRequest(const std::function<void()> &request)
{
    m_line->RunUserRequest(request);
}

void frmMain::AppendMonitor(const QString &line)
{
    // Inserting at the end keeps each entry's cost independent of the
    // monitor's length.
    QTextCursor end(m_txtMonitor->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line + QLatin1Char('\n'));
    m_txtMonitor->setTextCursor(end);
    // The view is kept scrolled to the newest entry.
    m_txtMonitor->verticalScrollBar()->setValue(m_txtMonitor->verticalScrollBar()->maximum());
}

void frmMain::Command23_Click()
{
    m_txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::byte_to_Integer(float &nums, uint8_t a, uint8_t B)
{
    nums = static_cast<float>(Module1::SignedWord(a, B));
}
