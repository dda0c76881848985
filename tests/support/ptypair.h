#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

// What the terminal side has put on the line, as seen from the master. The
// kernel keeps every pseudo-terminal at 8 data bits and clears PARENB, so
// parity counts as on when input parity checking (INPCK) is set.
struct LineSettings {
    int32_t baud = 0;           // bit/s
    int dataBits = 0;           // always 8 on a pseudo-terminal
    char parity = 'N';          // N, O, E, M (mark), S (space)
    int stopBits = 0;           // 1 or 2
    bool raw = false;           // no echo, no line editing, no translation, receiver on
    bool hardwareFlow = false;  // CRTSCTS
    bool xonXoffOutput = false; // IXON
    bool xonXoffInput = false;  // IXOFF
};

// A pseudo-terminal pair for tests: the code under test opens the slave side
// (by its /dev/pts path or through a symlink), the test talks on the master.
//
// By default the pair holds one descriptor of the slave open for its whole
// life and never reads from it. Without it, the master reads EIO whenever no
// one has the slave open (between a close and the next open), and bytes the
// test wrote while the slave was closed would be gone. Holding it does not
// get in the way of exclusive opens: TIOCEXCL only turns away opens made
// after it is set, and the pair takes no flock. The held descriptor also
// lets a test ask the slave's state (TIOCGEXCL) without opening it again.
class PtyPair {
public:
    // linkPath: when not empty, a symlink created there to the slave (an
    // existing symlink at that path is replaced) and removed again at the end.
    explicit PtyPair(const QString &linkPath = QString(), bool holdSlave = true);
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString errorString() const { return m_error; }
    int masterFd() const { return m_master; }
    int heldSlaveFd() const { return m_heldSlave; }
    QString slavePath() const { return m_slavePath; }
    QString linkPath() const { return m_linkPath; }

    // Speed, character format and modes of the slave side. On Linux the
    // master's termios calls answer with the slave's settings.
    LineSettings lineSettings() const;

    // Writes every byte to the master; false on error.
    bool writeMaster(const QByteArray &bytes) const;
    // Reads from the master until `count` bytes have come or `wait` has passed.
    QByteArray readMaster(int count, std::chrono::milliseconds wait) const;
    // Everything the master can read without waiting.
    QByteArray drainMaster() const;

private:
    int m_master = -1;
    int m_heldSlave = -1;
    QString m_slavePath;
    QString m_linkPath;
    QString m_error;
};
