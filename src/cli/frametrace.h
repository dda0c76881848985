#pragma once

#include <QByteArray>
#include <QString>
#include <QTextStream>
#include <chrono>
#include <mutex>

// --trace: every frame sent and received, one line each on stderr, in the
// console's traffic-monitor hex form, with the milliseconds since the run
// began and the port: "    12.345 ms  COM1  tx 01 03 00 28 00 08 C4 04".
// Threads (scan's ports) take turns at stderr under `lock`.
class FrameTrace {
public:
    FrameTrace(QTextStream &err, std::mutex &lock);

    void Frame(const QString &port, bool sent, const QByteArray &bytes);

private:
    QTextStream &m_err;
    std::mutex &m_lock;
    std::chrono::steady_clock::time_point m_start;
};
