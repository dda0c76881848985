// The main window's auto-detect: the hidden "自动查找" button starts a scan
// over the window's connection and reply timer, every attempt is logged in
// the monitor, and the port and rate of an answer are selected in the port
// frame.
#include "frmmain.h"
#include "autodetect/cautocomm.h"
#include "protocol/module1.h"
#include "protocol/pendingcodes.h"

#include <QComboBox>
#include <QVariant>

namespace {

// Station 00, read five registers from 0x0000; the answer is not decoded.
const QString kProbeText = QStringLiteral("00 03 00 00 00 05");
const QString kBlank = QStringLiteral(" ");

void SetTextOf(QWidget *window, const char *name, const QString &text)
{
    if (auto *control = window->findChild<QWidget *>(QString::fromLatin1(name)))
        control->setProperty("text", text);
}

void SelectFirstEntryOf(QWidget *window, const char *name)
{
    if (auto *list = window->findChild<QComboBox *>(QString::fromLatin1(name)))
        list->setCurrentIndex(0);
}

QString AttemptText(int32_t port, int32_t rate)
{
    return QStringLiteral("COM-%1, 波特率 = %2").arg(port).arg(rate);
}

} // namespace

std::unique_ptr<cAutoComm> frmMain::NewScanner()
{
    cAutoComm::Events events;
    events.RecvData = [this](QByteArray &outData, bool &isContinue) {
        oAC_RecvData(outData, isContinue);
    };
    events.StartDetect = [this](int32_t port, int32_t rate) { oAC_StartDetect(port, rate); };
    events.EndDetect = [this](int32_t port, int32_t rate, bool isOK) {
        oAC_EndDetect(port, rate, isOK);
    };
    events.AllOK = [this] { oAC_AllOK(); };
    DoEventsFn doEvents = m_env.doEvents ? m_env.doEvents : DoEventsFn(ProcessPendingEventsOnce);
    return std::make_unique<cAutoComm>(std::move(events), std::move(doEvents));
}

void frmMain::Command1_Click()
{
    SetTextOf(this, "CH1", kBlank);
    SelectFirstEntryOf(this, "bt");
    SetTextOf(this, "just1", kBlank);
    SetTextOf(this, "fhGPRSaddr", kBlank);
    const QByteArray probe = Module1::FrameFromHexText(kProbeText).value_or(QByteArray());
    m_command1->setEnabled(false);
    PendingCmd = PendingCode::AutoDetect;
    m_oAC = NewScanner();
    m_oAC->InitComm(m_oComm.get(), m_timer1, probe);
    m_oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate)
{
    AppendMonitor(QStringLiteral("开始检测: ") + AttemptText(CurCommPort, CurBaudrate));
}

void frmMain::oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)
{
    AppendMonitor(QStringLiteral("完成检测: ") + AttemptText(CurCommPort, CurBaudrate) +
                  (isOK ? QStringLiteral(", 通讯正常") : QStringLiteral(", 通讯超时")));
}

void frmMain::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    AppendMonitor(QStringLiteral("收到: \n    ") + m_oAC->GetHEXString(outData));
    isContinue = false;
    // The port list holds only the ports found at start-up, so the found
    // port is picked by name rather than by its number.
    m_comboPort->setCurrentIndex(
        m_comboPort->findText(QStringLiteral("COM%1").arg(m_oAC->ComPort())));
    for (int i = 0; i < m_combt->count(); ++i) {
        if (m_combt->itemText(i).toInt() == m_oAC->Baudrate()) {
            m_combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(QStringLiteral("检测完成!"));
    m_oAC.reset();
    m_command1->setEnabled(true);
}
