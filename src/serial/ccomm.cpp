#include "ccomm.h"

#include "global.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxPortNumber = 100;

// A rate that cannot be read gives 0, which the time-out formulas raise to
// their 1 ms floor.
double MsPerBit(int32_t rate)
{
    return rate > 0 ? 1000.0 / rate : 0.0;
}

} // namespace

uint32_t SystemTickCount()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<uint32_t>(clock.elapsed());
}

cComm::cComm(SerialRoutines &routines, TickSource tickCount, QObject *parent)
    : QObject(parent)
    , m_routines(routines)
    , m_tickCount(std::move(tickCount))
    , ReadBuf(kReadBufSize, 0)
    , RxBuf(kRxBufSize, 0)
{
    Global::InitLineTables();
}

cComm::~cComm()
{
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    oTimer = oFrmTimer;
    oTimer->stop();
    oTimer->setInterval(kPollInterval);
    connect(oTimer, &QTimer::timeout, this, &cComm::PollTick);
}

int32_t cComm::GetComPortList(std::vector<int32_t> &outComPortList)
{
    outComPortList.assign(kMaxPortNumber, 0);
    int32_t count = 0;
    for (int32_t n = 1; n <= kMaxPortNumber; ++n) {
        if (m_routines.sio_open(n) == 0)
            outComPortList[count++] = n;
        m_routines.sio_close(n);
    }
    return count;
}

int32_t cComm::OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity)
{
    if (PortCfg.open)
        return 2;
    PortCfg.Port = ComPort;
    PortCfg.BaudRateCode = static_cast<int16_t>(Global::BaudCode(Baudrate));
    PortCfg.ByteSizeCode = LineCode::Bits8;
    if (StopBit == 0)
        PortCfg.StopBitsCode = LineCode::StopBits1;
    else if (StopBit == 1)
        PortCfg.StopBitsCode = LineCode::StopBits2;
    if (Parity == 0)
        PortCfg.ParityCode = LineCode::ParityNone;
    else if (Parity == 1)
        PortCfg.ParityCode = LineCode::ParityOdd;
    else if (Parity == 2)
        PortCfg.ParityCode = LineCode::ParityEven;
    if (PortCfg.BaudRateCode == -1)
        return 3;

    if (oTimer)
        oTimer->stop();
    if (m_routines.sio_open(PortCfg.Port) != 0) {
        m_routines.sio_close(PortCfg.Port);
        return 1;
    }
    if (!ApplyLineSettings()) {
        m_routines.sio_close(PortCfg.Port);
        return 1;
    }
    PortCfg.open = true;
    if (oTimer)
        oTimer->start();
    return 0;
}

bool cComm::ApplyLineSettings()
{
    const int32_t port = PortCfg.Port;
    const int32_t mode = PortCfg.ParityCode | PortCfg.ByteSizeCode | PortCfg.StopBitsCode;
    if (m_routines.sio_ioctl(port, PortCfg.BaudRateCode, mode) != 0)
        return false;
    const int32_t flow = (PortCfg.HwFlow == 1 ? LineCode::FlowHardware : 0) |
                         (PortCfg.SwFlow == 1 ? LineCode::FlowSoftware : 0);
    if (m_routines.sio_flowctrl(port, flow) != 0)
        return false;
    if (m_routines.sio_DTR(port, PortCfg.DtrOn) != 0)
        return false;
    if (PortCfg.HwFlow == 0 && m_routines.sio_RTS(port, PortCfg.RtsOn) != 0)
        return false;

    double t = std::nearbyint(MsPerBit(m_routines.sio_getbaud(port)));
    t = std::max(t, 1.0) * 1 * 3;
    t = std::max(t, 100.0);
    m_routines.sio_SetWriteTimeouts(port, static_cast<uint32_t>(t));
    return true;
}

void cComm::CloseComm()
{
    m_routines.sio_close(PortCfg.Port);
    PortCfg.open = false;
}

int32_t cComm::WriteTimeoutForWrite() const
{
    // 512 ms from 1000 bit/s up; slower lines get proportionally longer.
    const double t = std::max(MsPerBit(m_routines.sio_getbaud(PortCfg.Port)), 1.0) * 256 * 2;
    return static_cast<int32_t>(std::nearbyint(t));
}

bool cComm::SendData(QByteArray &arrData)
{
    uint32_t saved = 0;
    m_routines.sio_GetWriteTimeouts(PortCfg.Port, saved);
    m_routines.sio_SetWriteTimeouts(PortCfg.Port, static_cast<uint32_t>(WriteTimeoutForWrite()));
    const int32_t written = m_routines.sio_write(PortCfg.Port, arrData.constData(),
                                                 static_cast<int32_t>(arrData.size()));
    m_routines.sio_SetWriteTimeouts(PortCfg.Port, saved);
    if (written == arrData.size()) {
        emit OnSend(arrData);
        return true;
    }
    if (written == kSioLineLost)
        LoseLine();
    return false;
}

void cComm::LoseLine()
{
    if (!PortCfg.open)
        return;
    CloseComm();
    emit OnLineLost();
}

void cComm::PollTick()
{
    const int32_t n = m_routines.sio_read(PortCfg.Port, ReadBuf.data(), kReadBufSize);
    LastReadCount = n;
    const bool lost = n == kSioLineLost && PortCfg.open;
    if (lost)
        CloseComm();
    if (n > 0) {
        const int32_t count = std::min(n, kReadBufSize);
        const int32_t room = kRxBufSize - m_DataLen;
        const int32_t kept = std::min(count, room);
        std::memcpy(RxBuf.data() + m_DataLen, ReadBuf.data(), static_cast<size_t>(kept));
        m_DataLen += kept;
        m_dropped += count - kept;
        RxIdle = false;
        LastRxTick = m_tickCount();
    }
    if (!RxIdle &&
        static_cast<uint32_t>(m_tickCount() - LastRxTick) > static_cast<uint32_t>(IdleMs)) {
        RxIdle = true;
        emit OnComm();
    }
    if (lost)
        emit OnLineLost();
}

QByteArray cComm::GetData()
{
    QByteArray copy(RxBuf.data(), std::max(m_DataLen, 1));
    m_DataLen = 0;
    return copy;
}
