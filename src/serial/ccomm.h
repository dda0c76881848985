#pragma once

#include "serialroutines.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// Milliseconds on a 32-bit counter that wraps, like the system tick count.
using TickSource = std::function<uint32_t()>;
uint32_t SystemTickCount();

// One serial port connection. It reads the open port on each tick of the
// owner's timer, collects the bytes, and raises OnComm once per burst when
// the line has been quiet for more than IdleMs.
class cComm : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{50};
    static constexpr int kReadBufSize = 1024;
    static constexpr int kRxBufSize = 20480;

    struct CommSettings {
        bool open = false;
        int32_t Port = 1;
        int16_t BaudRateCode = 12;
        int16_t ParityCode = 0;
        int16_t ByteSizeCode = 3;
        int16_t StopBitsCode = 0;
        int16_t HwFlow = 0;
        int16_t SwFlow = 0;
        int16_t DtrOn = 1;
        int16_t RtsOn = 1;
    };

    explicit cComm(SerialRoutines &routines, TickSource tickCount = SystemTickCount,
                   QObject *parent = nullptr);
    ~cComm() override;

    void InitObject(QTimer *oFrmTimer);
    int32_t GetComPortList(std::vector<int32_t> &outComPortList);
    int32_t OpenComm(int32_t ComPort, int32_t Baudrate, int32_t StopBit, int32_t Parity);
    void CloseComm();
    // True when every byte was written; OnSend is raised only then.
    bool SendData(QByteArray &arrData);
    QByteArray GetData();
    int32_t DataLen() const { return m_DataLen; }
    bool PortOpen() const { return PortCfg.open; }

    const CommSettings &Settings() const { return PortCfg; }
    int32_t Port() const { return PortCfg.Port; }
    // Bytes that arrived while the receive buffer was full and were dropped.
    int64_t DroppedBytes() const { return m_dropped; }

public slots:
    // The poll run on each tick of the owner's timer.
    void PollTick();

signals:
    void OnComm();
    void OnSend(const QByteArray &SendBytes);
    // The device went away while open (adapter unplugged): the port has been
    // closed. A burst collected before still completes with OnComm.
    void OnLineLost();

private:
    bool ApplyLineSettings();
    void LoseLine();
    int32_t WriteTimeoutForWrite() const;

    SerialRoutines &m_routines;
    TickSource m_tickCount;

    std::vector<char> ReadBuf;
    uint32_t LastRxTick = 0;
    bool RxIdle = true;
    int32_t IdleMs = 100;
    std::vector<char> RxBuf;
    int32_t m_DataLen = 0;
    CommSettings PortCfg;
    int32_t LastReadCount = 0;
    QPointer<QTimer> oTimer;
    int64_t m_dropped = 0;
};
