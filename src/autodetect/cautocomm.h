#pragma once

#include "serial/ccomm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Lets the window process its pending events once and returns.
using DoEventsFn = std::function<void()>;
void ProcessPendingEventsOnce();

// Searches for a responding module: walks COM1 to COM16 and, on each port,
// a fixed list of baud rates, sending the owner's probe over the owner's
// connection and waiting for any answer. One step per tick of the owner's
// timer; nothing blocks.
//
// Events are plain callbacks to the single owner, called synchronously on
// the window's thread (RecvData hands out the reply and the continue flag by
// reference, which a queued signal could not). The owner may release the
// scanner from inside any of them, and from inside the pending events it
// processes: the scanner then touches nothing of itself afterwards.
class cAutoComm : public QObject {
    Q_OBJECT

public:
    struct Events {
        std::function<void(QByteArray &outData, bool &isContinue)> RecvData;
        std::function<void(int32_t CurCommPort, int32_t CurBaudrate)> StartDetect;
        std::function<void(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)> EndDetect;
        std::function<void()> AllOK;
    };

    enum Mode : int32_t { Idle = 0, NextAttemptDue = 1, AwaitingAnswer = 2, AnswerSignalled = 3 };

    static constexpr int32_t kLastPort = 16;
    static constexpr std::chrono::milliseconds kFirstTickDelay{300};
    static constexpr std::chrono::milliseconds kBetweenAttempts{10};
    static constexpr std::chrono::milliseconds kAnswerDelay{300};
    static constexpr std::chrono::milliseconds kShortestWait{100};
    // The connection signals a burst at most 150 ms after its last read
    // (50 ms polls, more than 100 ms of quiet); one poll more as margin.
    static constexpr std::chrono::milliseconds kAnswerGrace{200};
    static constexpr int kMaxGraceExtensions = 5;

    explicit cAutoComm(Events events, DoEventsFn doEvents = ProcessPendingEventsOnce,
                       QObject *parent = nullptr);
    ~cAutoComm() override;

    void InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff);
    void StartAutoDetect();

    // The framing of Module1, offered to the owner.
    bool CheckCRC(const QByteArray &Data, int32_t Nums) const;
    void GetCRC(const QByteArray &Data, int32_t Nums, uint8_t &crcL, uint8_t &crcH) const;
    QString GetHEXString(const QByteArray &bData) const;
    std::optional<QByteArray> GetByteArrForHexString(const QString &inHexString,
                                                     const QString &Delimiter) const;

    int32_t ComPort() const { return iComPort; }
    // The rate of the current attempt; 0 when no attempt is current.
    int32_t Baudrate() const;
    Mode State() const { return static_cast<Mode>(iMode); }

    // 4.5 times the probe's time on the line at ten bits a byte, in whole
    // milliseconds (halves to even), before the 100 ms floor.
    static int32_t ProbeTime(int probeBytes, int32_t rate);

public slots:
    void oTimer_Timer();
    void oComm_OnComm();

private:
    void NextAttempt();
    // Steps to the next rate to try, on this port or the next; false once
    // the last port is done.
    bool MoveToNextRate();
    static bool ConnectionSupports(int32_t rate);
    void WaitRanOut();
    void TakeAnswer();
    void SendProbe();
    void SignalAnswer();
    void EndScan();
    void Rearm(std::chrono::milliseconds interval);
    bool AnswerArriving();
    // Calls out of the scanner; false when the callee released the scanner
    // or took away the lent connection or timer.
    template <typename Handler, typename... Args>
    bool Raise(const Handler &handler, Args &&...args);
    bool DoEvents();
    int LastRateIndex() const { return static_cast<int>(arrBaudrate.size()) - 1; }

    Events m_events;
    DoEventsFn m_doEvents;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QPointer<cComm> oComm;
    QPointer<QTimer> oTimer;
    int32_t iMode = Idle;
    std::vector<int32_t> arrBaudrate;
    int32_t iComPort = 0;
    int32_t iBaudIndex = -1;
    QByteArray arrProbe;
    QByteArray arrReply;
    bool bContinue = false;

    bool m_inTick = false;
    // An answer signalled while no probe was out; the next probe takes it.
    bool m_answerHeld = false;
    int32_t m_collectedAtLastLook = 0;
    int m_graceExtensions = 0;
};
