#pragma once

#include "linematch.h"
#include "registers.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace Sim {

// The module's end of the line: the master side of a new pseudo-terminal, or
// an existing serial device.
class SerialLine {
public:
    // A new pseudo-terminal whose slave side is set raw at `line` and, when
    // `linkPath` is not empty, linked there. An existing symbolic link at
    // `linkPath` is replaced; any other file makes this fail.
    static std::unique_ptr<SerialLine>
    createPseudoTerminal(const QString &linkPath, const LineSettings &line, QString *error);
    static std::unique_ptr<SerialLine> openDevice(const QString &path, const LineSettings &line,
                                                  QString *error);
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    int fd() const { return m_fd; }
    // Tells when others open or close the slave side; -1 when not watched.
    int watchFd() const { return m_watchFd; }
    // The path the console opens.
    QString path() const { return m_linkPath.isEmpty() ? m_devicePath : m_linkPath; }

    // What the console set on a pseudo-terminal; empty on a device, whose
    // settings the simulator makes itself.
    std::optional<ObservedLine> observedLine() const;
    // A pseudo-terminal only: the line goes away as a pulled-out adapter
    // does (the other side's reads and writes fail; the link is removed),
    // and comes back as a new pseudo-terminal at the same link.
    bool unplug(QString *error);
    bool plug(const LineSettings &line, QString *error);
    bool isPlugged() const { return m_fd >= 0; }

    // A device takes new settings once its output has drained.
    bool applyLine(const LineSettings &line);

    // Takes the opens and closes of the slave side that the watch reports
    // and counts its holders again (see countHolders).
    void handleWatchEvents();
    // Counts the processes that hold the slave side, from /proc: the watch's
    // events only say that something changed (the kernel merges two opens
    // in a row into one event). When the last holder has gone, what it left
    // unread is dropped and an exclusive-use flag it set is cleared, as on a
    // real port, so the next open neither sees stale bytes nor fails.
    void countHolders();
    bool hasListener() const { return isPlugged() && (m_holders > 0 || m_watchFd < 0); }

    // Reads what is waiting (never blocks). Empty and `ok` false on an error.
    QByteArray readAvailable(bool *ok);
    // Writes without blocking; bytes the other side cannot take are dropped,
    // like characters a receiver overruns. Returns false on an error.
    bool write(const QByteArray &bytes);

private:
    SerialLine() = default;
    bool startWatching(QString *error);
    void closeAll();

    int m_fd = -1;
    int m_slaveFd = -1; // held so that the master never sees a hang-up; never read
    int m_watchFd = -1;
    int m_holders = 0;
    // Opens minus closes reported by the watch: the count only where /proc
    // hides a holder (another user's process).
    int m_eventCount = 0;
    dev_t m_slaveDevice = 0;
    bool m_pseudoTerminal = false;
    QString m_devicePath; // the slave's /dev/pts/N or the device
    QString m_linkPath;
};

} // namespace Sim
