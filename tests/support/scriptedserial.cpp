/*
 * Puts the serial routines on in-memory state: the open ports, scripted results, queued read
 * chunks, a rate per port and a buffer of written bytes. Most routines log their call first and
 * then return the scripted result, so a failing call still shows up in calls. sio_read,
 * sio_getbaud and sio_GetWriteTimeouts are never logged.
 */
#include "scriptedserial.h"

#include "serial/baudtable.h"

#include <cstring>

int32_t ScriptedSerial::result(const QString &name) const
{
    const auto it = failures.find(name);
    // A routine with no scripted entry succeeds with 0.
    return it == failures.end() ? 0 : it->second;
}

int ScriptedSerial::countCalls(const QString &prefix) const
{
    int n = 0;
    for (const QString &call : calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

int32_t ScriptedSerial::sio_open(int32_t port)
{
    note([&] { return QStringLiteral("sio_open(%1)").arg(port); });
    // A port that does not exist or is already open fails with -1 before any scripted result is
    // looked at.
    if (!existingPorts.count(port) || m_open.count(port))
        return -1;
    if (const int32_t r = result(QStringLiteral("sio_open")); r != 0)
        return r;
    m_open.insert(port);
    return 0;
}

int32_t ScriptedSerial::sio_close(int32_t port)
{
    note([&] { return QStringLiteral("sio_close(%1)").arg(port); });
    // Closing a port that is not open still returns 0.
    m_open.erase(port);
    return 0;
}

int32_t ScriptedSerial::sio_ioctl(int32_t port, int32_t baudCode, int32_t mode)
{
    note([&] { return QStringLiteral("sio_ioctl(%1,%2,%3)").arg(port).arg(baudCode).arg(mode); });
    if (const int32_t r = result(QStringLiteral("sio_ioctl")); r != 0)
        return r;
    // The rate is stored only on success, so a failed ioctl keeps the earlier rate, or the 9600
    // default of sio_getbaud.
    baudOf[port] = BaudTable::RateOfCode(baudCode);
    return 0;
}

int32_t ScriptedSerial::sio_flowctrl(int32_t port, int32_t mode)
{
    note([&] { return QStringLiteral("sio_flowctrl(%1,%2)").arg(port).arg(mode); });
    return result(QStringLiteral("sio_flowctrl"));
}

int32_t ScriptedSerial::sio_DTR(int32_t port, int32_t on)
{
    note([&] { return QStringLiteral("sio_DTR(%1,%2)").arg(port).arg(on); });
    return result(QStringLiteral("sio_DTR"));
}

int32_t ScriptedSerial::sio_RTS(int32_t port, int32_t on)
{
    note([&] { return QStringLiteral("sio_RTS(%1,%2)").arg(port).arg(on); });
    return result(QStringLiteral("sio_RTS"));
}

int32_t ScriptedSerial::sio_getbaud(int32_t port)
{
    if (const int32_t failure = result(QStringLiteral("sio_getbaud")); failure != 0)
        return failure;
    const auto it = baudOf.find(port);
    return it == baudOf.end() ? 9600 : it->second;
}

int32_t ScriptedSerial::sio_GetWriteTimeouts(int32_t, uint32_t &totalMs)
{
    totalMs = writeTimeoutMs;
    return 0;
}

int32_t ScriptedSerial::sio_SetWriteTimeouts(int32_t port, uint32_t totalMs)
{
    note([&] { return QStringLiteral("sio_SetWriteTimeouts(%1,%2)").arg(port).arg(totalMs); });
    writeTimeoutMs = totalMs;
    return 0;
}

int32_t ScriptedSerial::sio_read(int32_t port, char *buf, int32_t len)
{
    // A closed port reads no bytes and no chunk is used up.
    if (!m_open.count(port))
        return 0;
    if (pendingReads.empty())
        return result(QStringLiteral("sio_read")); // e.g. the line lost, after the last chunk
    QByteArray &chunk = pendingReads.front();
    // A chunk bigger than len is handed out over several reads, and a read never spans two chunks.
    // Example: a chunk of 10 read with len 4 gives 4, 4, then 2.
    const int32_t n = std::min<int32_t>(len, static_cast<int32_t>(chunk.size()));
    std::memcpy(buf, chunk.constData(), static_cast<size_t>(n));
    chunk.remove(0, n);
    if (chunk.isEmpty())
        pendingReads.pop_front();
    return n;
}

int32_t ScriptedSerial::sio_write(int32_t port, const char *buf, int32_t len)
{
    note([&] { return QStringLiteral("sio_write(%1,%2)").arg(port).arg(len); });
    // Recorded before the failure check, so a failing write is counted too.
    writeTimeoutsDuringWrite.push_back(writeTimeoutMs);
    const auto failure = failures.find(QStringLiteral("sio_write"));
    // The failing path appends nothing to written.
    if (failure != failures.end()) // a short count, or an error
        return failure->second;
    written.append(buf, len);
    return len;
}
