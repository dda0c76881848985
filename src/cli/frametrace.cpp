/*
 * Writes one trace line per frame to the shared error stream, giving the milliseconds since
 * construction, the port, the direction and the frame as hex text.
 */
#include "frametrace.h"

#include "protocol/module1.h"

FrameTrace::FrameTrace(QTextStream &err, std::mutex &lock)
    : m_err(err)
    , m_lock(lock)
    , m_start(std::chrono::steady_clock::now())
{
}

void FrameTrace::Frame(const QString &port, bool sent, const QByteArray &bytes)
{
    // The elapsed time is taken before waiting for the lock, so it stamps the moment the frame was
    // seen rather than the moment the line could be written.
    const std::chrono::duration<double, std::milli> since =
        std::chrono::steady_clock::now() - m_start;
    const std::lock_guard<std::mutex> hold(m_lock);
    m_err << QStringLiteral("%1 ms  %2  %3 %4\n")
                 .arg(since.count(), 10, 'f', 3)
                 .arg(port, sent ? QStringLiteral("tx") : QStringLiteral("rx"),
                      Module1::BytesToHexText(bytes));
    m_err.flush();
}
