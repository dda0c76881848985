/*
 * Starts the simulator executable with --link and the given path. It waits up to 10 s for the
 * process to start and print a line beginning with "ready", and keeps any failure text in m_error.
 * Control lines go to its stdin and are answered on its stdout. The destructor asks the process to
 * end and kills it after 3 s.
 */
#include "simprocess.h"

#include <QElapsedTimer>

namespace {

constexpr int kStartWaitMs = 10000;

} // namespace

SimProcess::SimProcess(const QString &linkPath, const QStringList &extraArguments)
    : m_linkPath(linkPath)
{
    m_process.start(QStringLiteral(KRT_SIM_PATH),
                    QStringList{QStringLiteral("--link"), linkPath} + extraArguments);
    if (!m_process.waitForStarted(kStartWaitMs)) {
        m_error = QStringLiteral("simulator did not start: ") + m_process.errorString();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Waits in 100 ms slices within the same 10 s budget; if no line arrives, the text is empty
    // and fails the check below.
    while (!m_process.canReadLine() && clock.elapsed() < kStartWaitMs)
        m_process.waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith(QStringLiteral("ready")))
        m_error = QStringLiteral("simulator not ready: ") + line +
                  QString::fromUtf8(m_process.readAllStandardError());
}

SimProcess::~SimProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool SimProcess::command(const QString &line)
{
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(1000);
    QElapsedTimer clock;
    clock.start();
    // Lines other than "ok" or "error…" are skipped; no answer within 3 s counts as failure.
    while (clock.elapsed() < 3000) {
        while (m_process.canReadLine()) {
            const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
            if (answer == QLatin1String("ok"))
                return true;
            if (answer.startsWith(QLatin1String("error")))
                return false;
        }
        m_process.waitForReadyRead(50);
    }
    return false;
}

QString SimProcess::log()
{
    // Adds to m_log because readAllStandardError removes what it returns.
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}
