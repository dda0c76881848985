#pragma once

#include "serial/serialroutines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <set>

// Serial routines double: ports that exist, scripted results, bytes that the
// next reads return, and a log of every call in order.
class ScriptedSerial : public SerialRoutines {
public:
    std::set<int32_t> existingPorts;
    // Routine name -> result to return. "sio_read" answers once the pending
    // reads are used up; "sio_write" writes nothing and returns it.
    std::map<QString, int32_t> failures;
    std::deque<QByteArray> pendingReads; // each read returns the front chunk
    QStringList calls;                   // "sio_ioctl(3,12,3)" ...
    bool keepCalls = true;               // off: `calls` stays empty (fuzzing)
    QByteArray written;
    std::map<int32_t, int32_t> baudOf; // port -> current rate (bit/s)
    uint32_t writeTimeoutMs = 0;
    std::vector<uint32_t> writeTimeoutsDuringWrite;

    int32_t sio_open(int32_t port) override;
    int32_t sio_close(int32_t port) override;
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t mode) override;
    int32_t sio_flowctrl(int32_t port, int32_t mode) override;
    int32_t sio_DTR(int32_t port, int32_t on) override;
    int32_t sio_RTS(int32_t port, int32_t on) override;
    int32_t sio_getbaud(int32_t port) override;
    int32_t sio_GetWriteTimeouts(int32_t port, uint32_t &totalMs) override;
    int32_t sio_SetWriteTimeouts(int32_t port, uint32_t totalMs) override;
    int32_t sio_read(int32_t port, char *buf, int32_t len) override;
    int32_t sio_write(int32_t port, const char *buf, int32_t len) override;

    bool isOpen(int32_t port) const { return m_open.count(port) != 0; }
    int openPorts() const { return static_cast<int>(m_open.size()); }
    int countCalls(const QString &prefix) const;

private:
    template <typename Text>
    void note(Text text)
    {
        if (keepCalls)
            calls << text();
    }
    int32_t result(const QString &name) const;
    std::set<int32_t> m_open;
};

// A clock the test moves by hand.
struct ManualClock {
    uint32_t now = 0;
    void advance(uint32_t ms) { now += ms; }
};
