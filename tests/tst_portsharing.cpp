// Ports that other programs use, lock files, and lines that go away while
// open: the POSIX serial routines and the connection on pseudo-terminals.
#include "ptypair.h"
#include "serial/ccomm.h"
#include "serial/portlock.h"
#include "serial/posixserial.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int32_t Com1 = 1;
constexpr int32_t Com2 = 2;
constexpr int32_t Code9600 = 12;
constexpr int32_t Mode8N1 = LineCode::ParityNone | LineCode::Bits8 | LineCode::StopBits1;

// A pseudo-terminal slave as a terminal program leaves it: line editing and
// echo on, and a line typed that nobody has read yet.
struct TerminalInUse {
    PtyPair pty;
    explicit TerminalInUse(const QString &link = QString())
        : pty(link)
    {
        termios settings{};
        tcgetattr(pty.heldSlaveFd(), &settings);
        settings.c_lflag |= ICANON | ECHO;
        tcsetattr(pty.heldSlaveFd(), TCSANOW, &settings);
        pty.writeMaster("unread\n");
        // The echo ends with the line's newline; by then the line is in.
        QByteArray echo;
        lineIn = QTest::qWaitFor(
            [&] {
                echo += pty.drainMaster();
                return echo.endsWith('\n');
            },
            10000);
    }
    bool lineIn = false; // the typed line has reached the slave
    bool canonical() const { return lflag() & ICANON; }
    bool echo() const { return lflag() & ECHO; }
    int unreadBytes() const
    {
        int count = -1;
        ioctl(pty.heldSlaveFd(), FIONREAD, &count);
        return count;
    }
    tcflag_t lflag() const
    {
        termios settings{};
        tcgetattr(pty.heldSlaveFd(), &settings);
        return settings.c_lflag;
    }
};

// Another process that has a device open, without any lock, until the end.
class OtherHolder {
public:
    // `name`: the process name the holder takes (up to 15 bytes).
    explicit OtherHolder(const QString &path, const QByteArray &name = QByteArray())
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only the device: the test's own descriptors (a pseudo-terminal
            // master among them) are not this process's business.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1])
                    ::close(fd);
            }
            const bool named = name.isEmpty() || prctl(PR_SET_NAME, name.constData()) == 0;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
            [[maybe_unused]] const ssize_t sent =
                ::write(ready[1], fd >= 0 && named ? "y" : "n", 1);
            for (;;)
                pause();
        }
        char answer = 'n';
        [[maybe_unused]] const ssize_t got = ::read(ready[0], &answer, 1);
        m_holds = answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~OtherHolder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool holds() const { return m_holds; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

pid_t PidOfEndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray LockContentOf(pid_t pid)
{
    return QString::asprintf("%10d\n", pid).toLatin1();
}

// The 4-byte binary form some programs write.
QByteArray BinaryLockContentOf(pid_t pid)
{
    const int32_t value = pid;
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

QByteArray NamedLockContentOf(pid_t pid)
{
    return QString::asprintf("%10d minicom root\n", pid).toLatin1();
}

using Reason = PosixSerialRoutines::Refusal::Reason;

// Runs `work` in a child process and returns what it wrote; nothing when it
// did not end within 5 s (it is killed then), so that a call that blocks
// fails the test instead of hanging it. `unprivileged`: when this test runs
// as root, the child runs as the user nobody, to whom root's reach is shut.
// `beforeWork` runs here with the child's pid before the child starts work.
std::optional<QByteArray> InChild(const std::function<QByteArray()> &work,
                                  bool unprivileged = false,
                                  const std::function<void(pid_t)> &beforeWork = {})
{
    int output[2];
    int start[2];
    if (pipe(output) != 0)
        return std::nullopt;
    if (pipe(start) != 0) {
        ::close(output[0]);
        ::close(output[1]);
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(output[0]);
        ::close(start[1]);
        char go = 0;
        if (::read(start[0], &go, 1) != 1)
            _exit(3);
        constexpr uid_t nobody = 65534;
        if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(2);
        const QByteArray result = work();
        [[maybe_unused]] const ssize_t sent =
            ::write(output[1], result.constData(), static_cast<size_t>(result.size()));
        _exit(0);
    }
    ::close(output[1]);
    ::close(start[0]);
    if (beforeWork)
        beforeWork(child);
    [[maybe_unused]] const ssize_t started = ::write(start[1], "g", 1);
    ::close(start[1]);
    QByteArray result;
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    while (!ended && clock.elapsed() < 5000) {
        pollfd waitFor{output[0], POLLIN, 0};
        if (poll(&waitFor, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t count = ::read(output[0], buffer, sizeof buffer);
        if (count > 0)
            result.append(buffer, static_cast<int>(count));
        ended = count == 0;
    }
    ::close(output[0]);
    if (!ended)
        kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return ended ? std::optional<QByteArray>(result) : std::nullopt;
}

// The outcome of an open in a few words, to hand from a child process.
QByteArray OpenOutcome(PosixSerialRoutines &serial, int32_t port)
{
    const int32_t result = serial.sio_open(port);
    const PosixSerialRoutines::Refusal refusal = serial.lastRefusal(port);
    return QByteArray::number(result) + ' ' + QByteArray::number(int(refusal.reason)) + ' ' +
           QFile::encodeName(refusal.lockPath);
}

QByteArray OutcomeOf(int32_t result, Reason reason, const QString &lockPath = QString())
{
    return QByteArray::number(result) + ' ' + QByteArray::number(int(reason)) + ' ' +
           QFile::encodeName(lockPath);
}

bool IsExclusive(const PtyPair &pty)
{
    int exclusive = -1;
    return ioctl(pty.heldSlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive == 1;
}

// A process that has opened the port and made its line raw, ready to be
// ended in any way.
class PortUser {
public:
    PortUser(const QString &devicePath, const QString &lockDirectory)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_command) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signalNumber, SIG_DFL);
            auto *serial = new PosixSerialRoutines(PortMap({{Com1, devicePath}}), lockDirectory);
            const bool opened =
                serial->sio_open(Com1) == 0 && serial->sio_ioctl(Com1, Code9600, Mode8N1) == 0;
            [[maybe_unused]] const ssize_t sent = ::write(ready[1], opened ? "y" : "n", 1);
            char command = 0;
            while (::read(m_command[0], &command, 1) != 1)
                ;
            std::exit(0); // the open port is never closed
        }
        char answer = 'n';
        [[maybe_unused]] const ssize_t got = ::read(ready[0], &answer, 1);
        m_opened = answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~PortUser()
    {
        end(SIGKILL);
        ::close(m_command[0]);
        ::close(m_command[1]);
    }
    bool opened() const { return m_opened; }
    // Ends the process by the signal, or with exit() for 0; its wait status.
    int end(int signalNumber)
    {
        if (m_pid <= 0)
            return 0;
        // A command that cannot be written ends the process by SIGKILL
        // instead, so that the wait below returns.
        if (signalNumber != 0)
            kill(m_pid, signalNumber);
        else if (::write(m_command[1], "x", 1) != 1)
            kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_command[2] = {-1, -1};
    bool m_opened = false;
};

mode_t ModeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

class TestPortSharing : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void lockFileNames_data();
    void lockFileNames();

    void listingChangesNoPort();
    void openChangesNothingUntilFirstUse();
    void processWithoutLockKeepsItsPort();
    void lockFileDecidesOpen_data();
    void lockFileDecidesOpen();
    void lockFileThatIsNoLockNeverBlocks_data();
    void lockFileThatIsNoLockNeverBlocks();
    void staleLockThatCannotGoIsNamed();
    void staleLockReplacedMeanwhileSurvives_data();
    void staleLockReplacedMeanwhileSurvives();
    void filePlantedAtTheDraftNameIsLeftAlone_data();
    void filePlantedAtTheDraftNameIsLeftAlone();
    void printableNames_data();
    void printableNames();
    void holderNameIsPrintable();
    void releaseKeepsALockNoLongerOurs();
    void openWorksWithoutWritableLockDirectory();
    void passingHolderDoesNotFailTheOpen();
    void processEndReleasesThePort_data();
    void processEndReleasesThePort();
    void exclusiveModeLeftByAKilledProgram();

    void lostLineIsReportedToReadAndWrite();
    void connectionClosesOnLostLineAndReopensLater();

private:
    QString lockDir() const { return m_locks.path(); }
    QString lockPathOf(const PtyPair &pty) const
    {
        return QDir(lockDir()).filePath(PortLock::LockFileName(pty.slavePath()));
    }
    QTemporaryDir m_locks;
    QTemporaryDir m_dir;
};

// Each case starts with an empty lock folder, whatever the last one left.
void TestPortSharing::cleanup()
{
    QDir locks(lockDir());
    chmod(QFile::encodeName(lockDir()).constData(), 0700);
    for (const QFileInfo &entry :
         locks.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

void TestPortSharing::lockFileNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::newRow("usb adapter") << "/dev/ttyUSB0"
                                 << "LCK..ttyUSB0";
    QTest::newRow("acm adapter") << "/dev/ttyACM12"
                                 << "LCK..ttyACM12";
    QTest::newRow("pseudo-terminal") << "/dev/pts/3"
                                     << "LCK..pts_3";
    QTest::newRow("outside /dev") << "/tmp/x/port"
                                  << "LCK..tmp_x_port";
}

void TestPortSharing::lockFileNames()
{
    QFETCH(QString, device);
    QFETCH(QString, name);
    QCOMPARE(PortLock::LockFileName(device), name);
}

// Starting the console lists ports by opening and closing each. A port that
// another program uses is left out and keeps its settings and its input;
// a free port is listed and keeps them too.
void TestPortSharing::listingChangesNoPort()
{
    TerminalInUse held;
    TerminalInUse free;
    QVERIFY(held.lineIn && free.lineIn);
    OtherHolder holder(held.pty.slavePath());
    QVERIFY(holder.holds());
    PosixSerialRoutines serial(
        PortMap({{Com1, held.pty.slavePath()}, {Com2, free.pty.slavePath()}}), lockDir());
    QTimer poll;
    cComm comm(serial);
    comm.InitObject(&poll);

    std::vector<int32_t> ports;
    QCOMPARE(comm.GetComPortList(ports), 1);
    QCOMPARE(ports.front(), Com2);
    for (const TerminalInUse *terminal : {&held, &free}) {
        QVERIFY(terminal->canonical());
        QVERIFY(terminal->echo());
        QCOMPARE(terminal->unreadBytes(), 7);
    }
    QVERIFY(!QFile::exists(lockPathOf(free.pty)));

    QCOMPARE(comm.OpenComm(Com1, 9600, 0, 0), 1);
    QVERIFY(!comm.PortOpen());
    QVERIFY(held.canonical());
    QCOMPARE(held.unreadBytes(), 7);
}

void TestPortSharing::openChangesNothingUntilFirstUse()
{
    TerminalInUse terminal;
    QVERIFY(terminal.lineIn);
    PosixSerialRoutines serial(PortMap({{Com1, terminal.pty.slavePath()}}), lockDir());
    QCOMPARE(serial.sio_open(Com1), 0);
    QVERIFY(terminal.canonical());
    QCOMPARE(terminal.unreadBytes(), 7);

    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);
    QVERIFY(terminal.pty.lineSettings().raw);
    QCOMPARE(terminal.unreadBytes(), 0); // input from before the open is dropped

    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(terminal.canonical());
    QVERIFY(terminal.echo());
    QVERIFY(!terminal.pty.lineSettings().raw);
}

void TestPortSharing::processWithoutLockKeepsItsPort()
{
    TerminalInUse terminal(m_dir.filePath(QStringLiteral("by-id-link")));
    QVERIFY(terminal.lineIn);
    OtherHolder holder(terminal.pty.slavePath());
    QVERIFY(holder.holds());
    // Through its device and through a link to it.
    PosixSerialRoutines serial(
        PortMap({{Com1, terminal.pty.slavePath()}, {Com2, terminal.pty.linkPath()}}), lockDir());
    QCOMPARE(serial.sio_open(Com1), SioError::InUse);
    QCOMPARE(serial.sio_open(Com2), SioError::InUse);

    const auto opener = PortLock::OpeningProcess(terminal.pty.slavePath());
    QVERIFY(opener.has_value());
    QCOMPARE(opener->pid, holder.pid());
    QVERIFY(terminal.canonical());
    QCOMPARE(terminal.unreadBytes(), 7);
    QVERIFY(!QFile::exists(lockPathOf(terminal.pty)));
}

void TestPortSharing::lockFileDecidesOpen_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("refusedFor"); // Reason::None: the port opens
    QTest::addColumn<int>("holder");     // the pid named in a refusal, else 0
    const pid_t live = getppid();
    const pid_t ended = PidOfEndedProcess();
    const auto none = int(Reason::None);
    const auto holder = int(Reason::Holder);
    const auto unknown = int(Reason::UnknownLock);
    QTest::newRow("live: 10-digit pid") << LockContentOf(live) << holder << int(live);
    QTest::newRow("live: pid without padding") << QByteArray::number(live) << holder << int(live);
    QTest::newRow("live: pid, program and user") << NamedLockContentOf(live) << holder << int(live);
    QTest::newRow("live: binary pid") << BinaryLockContentOf(live) << holder << int(live);
    QTest::newRow("stale: 10-digit pid") << LockContentOf(ended) << none << 0;
    QTest::newRow("stale: pid, program and user") << NamedLockContentOf(ended) << none << 0;
    QTest::newRow("stale: binary pid") << BinaryLockContentOf(ended) << none << 0;
    QTest::newRow("stale: names this process, left by an earlier one with its pid")
        << LockContentOf(getpid()) << none << 0;
    QTest::newRow("empty") << QByteArray() << unknown << 0;
    QTest::newRow("no process number") << QByteArray("garbage") << unknown << 0;
    QTest::newRow("ended pid followed by junk") << QByteArray::number(ended) + 'x' << unknown << 0;
    QTest::newRow("pid 0") << LockContentOf(0) << unknown << 0;
}

void TestPortSharing::lockFileDecidesOpen()
{
    QFETCH(QByteArray, content);
    QFETCH(int, refusedFor);
    QFETCH(int, holder);
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    WriteFile(lockPath, content);
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}), lockDir());

    const mode_t umaskBefore = umask(077);
    const int32_t opened = serial.sio_open(Com1);
    umask(umaskBefore);
    const PosixSerialRoutines::Refusal refusal = serial.lastRefusal(Com1);
    QCOMPARE(int(refusal.reason), refusedFor);
    if (refusedFor != int(Reason::None)) {
        QCOMPARE(opened, SioError::InUse);
        QCOMPARE(int(refusal.holder.pid), holder);
        QCOMPARE(refusal.lockPath, lockPath);
        QCOMPARE(ReadFile(lockPath), content); // not ours to touch
        QVERIFY(!IsExclusive(pty));
        QFile::remove(lockPath);
        return;
    }
    QCOMPARE(opened, 0);
    QCOMPARE(ReadFile(lockPath), LockContentOf(getpid()));
    QCOMPARE(ModeOf(lockPath), mode_t(0644));
    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(!QFile::exists(lockPath));
}

// Whatever is planted as the lock file, the open neither waits on it nor
// follows it: the port is taken as held by an unknown program.
void TestPortSharing::lockFileThatIsNoLockNeverBlocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symbolic link to a stale lock") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("too large for a lock") << "large";
}

void TestPortSharing::lockFileThatIsNoLockNeverBlocks()
{
    QFETCH(QString, kind);
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    const QByteArray native = QFile::encodeName(lockPath);
    if (kind == QLatin1String("fifo")) {
        QVERIFY(mkfifo(native.constData(), 0644) == 0);
    } else if (kind == QLatin1String("link")) {
        const QString target = m_dir.filePath(QStringLiteral("elsewhere"));
        WriteFile(target, LockContentOf(PidOfEndedProcess()));
        QVERIFY(QFile::link(target, lockPath));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(lockPath));
    } else {
        WriteFile(lockPath, LockContentOf(PidOfEndedProcess()) + QByteArray(4096, ' '));
    }
    const QString device = pty.slavePath();
    const QString locks = lockDir();

    // The console's port list at start-up, then an open.
    const std::optional<QByteArray> outcome = InChild([&device, &locks] {
        PosixSerialRoutines serial(PortMap({{Com1, device}}), locks);
        cComm comm(serial);
        std::vector<int32_t> ports;
        const QByteArray listed = QByteArray::number(comm.GetComPortList(ports));
        return listed + ' ' + OpenOutcome(serial, Com1);
    });

    QVERIFY2(outcome.has_value(), "the open waits on the lock file");
    QCOMPARE(*outcome, "0 " + OutcomeOf(SioError::InUse, Reason::UnknownLock, lockPath));
    QVERIFY(QFileInfo(lockPath).isSymLink() || QFileInfo::exists(lockPath));
    QVERIFY(!IsExclusive(pty));
    if (QFileInfo(lockPath).isDir())
        QDir(lockPath).removeRecursively();
    else
        QFile::remove(lockPath);
}

// A stale lock in a folder this user may not write to stays, and the
// refusal names it.
void TestPortSharing::staleLockThatCannotGoIsNamed()
{
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    const QByteArray content = LockContentOf(PidOfEndedProcess());
    WriteFile(lockPath, content);
    QVERIFY(chmod(QFile::encodeName(pty.slavePath()).constData(), 0666) == 0);
    QVERIFY(chmod(QFile::encodeName(lockDir()).constData(), 0555) == 0);
    const QString device = pty.slavePath();
    const QString locks = lockDir();

    const std::optional<QByteArray> outcome = InChild(
        [&device, &locks] {
            PosixSerialRoutines serial(PortMap({{Com1, device}}), locks);
            return OpenOutcome(serial, Com1);
        },
        true);

    chmod(QFile::encodeName(lockDir()).constData(), 0700);
    QVERIFY(outcome.has_value());
    QCOMPARE(*outcome, OutcomeOf(SioError::InUse, Reason::StaleLock, lockPath));
    QCOMPARE(ReadFile(lockPath), content);
    QVERIFY(!IsExclusive(pty));
    QFile::remove(lockPath);
}

// Another process that found the same stale lock may replace it with its
// own between our reading it and our removing it: its lock stays.
void TestPortSharing::staleLockReplacedMeanwhileSurvives_data()
{
    QTest::addColumn<QString>("meanwhile"); // what another process does
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("left"); // the lock file's content after
    const pid_t live = getppid();
    const auto locked = int(PortLock::LockFile::Outcome::Locked);
    const auto held = int(PortLock::LockFile::Outcome::HeldByOther);
    QTest::newRow("nothing: the stale lock goes, ours comes")
        << "nothing" << locked << LockContentOf(getpid());
    QTest::newRow("removed it: ours comes") << "remove" << locked << LockContentOf(getpid());
    QTest::newRow("put a lock of a live process in its place: it stays")
        << "live" << held << LockContentOf(live);
    QTest::newRow("put another stale lock in its place: that goes too, ours comes")
        << "stale" << locked << LockContentOf(getpid());
}

void TestPortSharing::staleLockReplacedMeanwhileSurvives()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, outcome);
    QFETCH(QByteArray, left);
    const QString device = QStringLiteral("/dev/ttyKRT9-absent");
    const QString lockPath = QDir(lockDir()).filePath(QStringLiteral("LCK..ttyKRT9-absent"));
    WriteFile(lockPath, LockContentOf(PidOfEndedProcess()));
    const QByteArray replacement = meanwhile == QLatin1String("live")
                                       ? LockContentOf(getppid())
                                       : LockContentOf(PidOfEndedProcess());
    PortLock::LockFile lock;
    int removals = 0;
    lock.SetBeforeStaleRemoval([&] {
        if (++removals > 1 || meanwhile == QLatin1String("nothing"))
            return;
        QFile::remove(lockPath);
        if (meanwhile != QLatin1String("remove"))
            WriteFile(lockPath, replacement);
    });

    QCOMPARE(int(lock.acquire(lockDir(), device)), outcome);

    QCOMPARE(ReadFile(lockPath), left);
    if (outcome == int(PortLock::LockFile::Outcome::HeldByOther))
        QCOMPARE(int(lock.found().holder.pid), int(getppid()));
    // Nothing is left behind under another name.
    QCOMPARE(QDir(lockDir()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("LCK..ttyKRT9-absent")});
    lock.release();
}

// Whatever waits at the name another program might guess for the lock's
// draft (the lock's name and this process's pid) is neither opened nor
// changed: no wait on a FIFO, no write through a hard link or a symbolic
// link to a file of someone else's.
void TestPortSharing::filePlantedAtTheDraftNameIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("hard link to another file") << "hard link";
    QTest::newRow("symbolic link to another file") << "symbolic link";
}

void TestPortSharing::filePlantedAtTheDraftNameIsLeftAlone()
{
    QFETCH(QString, kind);
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    WriteFile(victim, "precious\n");
    QVERIFY(chmod(QFile::encodeName(victim).constData(), 0600) == 0);
    QString planted;
    const auto plant = [&](pid_t child) {
        planted = lockPath + QLatin1Char('.') + QString::number(child);
        const QByteArray name = QFile::encodeName(planted);
        if (kind == QLatin1String("fifo"))
            mkfifo(name.constData(), 0666);
        else if (kind == QLatin1String("hard link"))
            link(QFile::encodeName(victim).constData(), name.constData());
        else
            symlink(QFile::encodeName(victim).constData(), name.constData());
    };
    const QString device = pty.slavePath();
    const QString locks = lockDir();

    const std::optional<QByteArray> outcome = InChild(
        [&device, &locks, &lockPath] {
            PosixSerialRoutines serial(PortMap({{Com1, device}}), locks);
            const int32_t opened = serial.sio_open(Com1);
            const QByteArray content = ReadFile(lockPath);
            serial.sio_close(Com1);
            return QByteArray::number(opened) + ' ' +
                   (content == LockContentOf(getpid()) ? "ours" : "not ours");
        },
        false, plant);

    QVERIFY2(outcome.has_value(), "the lock waits on the planted file");
    QCOMPARE(*outcome, QByteArray("0 ours"));
    QFileInfo plantedFile(planted);
    QVERIFY(plantedFile.exists() || plantedFile.isSymLink());
    QCOMPARE(ReadFile(victim), QByteArray("precious\n"));
    QCOMPARE(ModeOf(victim), mode_t(0600));
    QVERIFY(!QFile::exists(lockPath));
}

void TestPortSharing::printableNames_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("printed");
    QTest::newRow("plain") << QByteArray("minicom") << "minicom";
    QTest::newRow("space, dash, dot") << QByteArray("my-tool 2.1") << "my-tool 2.1";
    QTest::newRow("UTF-8 text") << QByteArray("\xe6\xb8\xa9\xe5\xba\xa6")
                                << QString::fromUtf8("\xe6\xb8\xa9\xe5\xba\xa6");
    QTest::newRow("colour sequence") << QByteArray("\x1b[31mred") << "\\x1b[31mred";
    QTest::newRow("window title sequence")
        << QByteArray("\x1b]0;owned\x07") << "\\x1b]0;owned\\x07";
    QTest::newRow("newline, tab, DEL") << QByteArray("a\nb\tc\x7f") << "a\\x0ab\\x09c\\x7f";
    QTest::newRow("C1 control in UTF-8") << QByteArray("\xc2\x9b"
                                                       "2J")
                                         << "\\xc2\\x9b2J";
    QTest::newRow("right-to-left override")
        << QByteArray("\xe2\x80\xaegpj") << "\\xe2\\x80\\xaegpj";
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff\xfe"
                                                            "ab")
                                              << "\\xff\\xfeab";
    QTest::newRow("sequence cut short") << QByteArray("ab\xe6\xb8") << "ab\\xe6\\xb8";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
    QTest::newRow("backslash, so that no escape can be forged")
        << QByteArray("a\\x1b") << "a\\\\x1b";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestPortSharing::printableNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, printed);
    QCOMPARE(PortLock::PrintableName(raw), printed);
}

// A holder whose process name carries a terminal's escape sequence is named
// with the sequence written out.
void TestPortSharing::holderNameIsPrintable()
{
    PtyPair pty;
    OtherHolder holder(pty.slavePath(), QByteArray("\x1b[2Jevil"));
    QVERIFY(holder.holds());

    const auto opener = PortLock::OpeningProcess(pty.slavePath());

    QVERIFY(opener.has_value());
    QCOMPARE(opener->pid, holder.pid());
    QCOMPARE(opener->program, QStringLiteral("\\x1b[2Jevil"));
}

// The lock file goes at the close only while it still names this process.
void TestPortSharing::releaseKeepsALockNoLongerOurs()
{
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}), lockDir());
    QCOMPARE(serial.sio_open(Com1), 0);
    QFile::remove(lockPath);
    WriteFile(lockPath, LockContentOf(getppid()));

    QCOMPARE(serial.sio_close(Com1), 0);

    QCOMPARE(ReadFile(lockPath), LockContentOf(getppid()));
    QFile::remove(lockPath);
}

void TestPortSharing::openWorksWithoutWritableLockDirectory()
{
    PtyPair pty;
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}),
                               m_dir.filePath(QStringLiteral("no-such-folder")));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);
    QCOMPARE(serial.sio_close(Com1), 0);
}

// Another program's probe of the port, open at the moment of ours, is given
// the moment it needs to close.
void TestPortSharing::passingHolderDoesNotFailTheOpen()
{
    PtyPair pty;
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t prober = fork();
    if (prober == 0) {
        // Only the device: the test's pseudo-terminal master would make it
        // the far end of the line.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready[1])
                ::close(fd);
        }
        const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], "y", 1);
        poll(nullptr, 0, 60);
        ::close(fd);
        _exit(0);
    }
    char opened = 'n';
    QCOMPARE(::read(ready[0], &opened, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}), lockDir());

    const int32_t result = serial.sio_open(Com1);

    waitpid(prober, nullptr, 0);
    QCOMPARE(result, 0);
    QCOMPARE(serial.sio_close(Com1), 0);
}

// However the process ends, short of SIGKILL, it lets the port go as the
// close does: no lock file, no exclusive mode, the line as it was found.
void TestPortSharing::processEndReleasesThePort_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the process exits without closing
    QTest::newRow("exit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestPortSharing::processEndReleasesThePort()
{
    QFETCH(int, signalNumber);
    TerminalInUse terminal;
    QVERIFY(terminal.lineIn);
    const QString lockPath = lockPathOf(terminal.pty);
    PortUser user(terminal.pty.slavePath(), lockDir());
    QVERIFY(user.opened());
    QVERIFY(QFile::exists(lockPath));
    QVERIFY(IsExclusive(terminal.pty));
    QVERIFY(!terminal.canonical());

    const int status = user.end(signalNumber);

    // An exit's status is left alone: in a sanitizer build the leak check
    // at exit may fail a forked copy of this many-threaded test.
    if (signalNumber != 0) {
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signalNumber);
    }
    QVERIFY(!QFile::exists(lockPath));
    QVERIFY(!IsExclusive(terminal.pty));
    QVERIFY(terminal.canonical());
    QVERIFY(terminal.echo());
}

// SIGKILL leaves a pseudo-terminal exclusive. The refusal says so, and root,
// who sees every process, clears it when none holds the port.
void TestPortSharing::exclusiveModeLeftByAKilledProgram()
{
    PtyPair pty;
    PortUser user(pty.slavePath(), lockDir());
    QVERIFY(user.opened());
    user.end(SIGKILL);
    QVERIFY(IsExclusive(pty));
    QVERIFY(chmod(QFile::encodeName(pty.slavePath()).constData(), 0666) == 0);
    QVERIFY(chmod(QFile::encodeName(lockDir()).constData(), 0755) == 0);
    const QString device = pty.slavePath();
    const QString locks = lockDir();

    const std::optional<QByteArray> unprivileged = InChild(
        [&device, &locks] {
            PosixSerialRoutines serial(PortMap({{Com1, device}}), locks);
            return OpenOutcome(serial, Com1);
        },
        true);

    QVERIFY(unprivileged.has_value());
    QCOMPARE(*unprivileged, OutcomeOf(SioError::InUse, Reason::LeftExclusive));
    QVERIFY(IsExclusive(pty));
    if (geteuid() != 0)
        return;
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}), lockDir());
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(!IsExclusive(pty));
}

void TestPortSharing::lostLineIsReportedToReadAndWrite()
{
    auto pty = std::make_unique<PtyPair>();
    PosixSerialRoutines serial(PortMap({{Com1, pty->slavePath()}}), lockDir());
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);
    char buf[64];
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), 0); // quiet, not lost

    pty.reset(); // the adapter is pulled out
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), SioError::LineLost);
    QCOMPARE(serial.sio_write(Com1, "x", 1), SioError::LineLost);
    QCOMPARE(serial.sio_close(Com1), 0);
}

// The real routines under the connection: the loss closes the port and is
// told once; a new device at the same link opens again.
void TestPortSharing::connectionClosesOnLostLineAndReopensLater()
{
    const QString link = m_dir.filePath(QStringLiteral("usb-adapter"));
    auto pty = std::make_unique<PtyPair>(link);
    PosixSerialRoutines serial(PortMap({{Com1, link}}), lockDir());
    QTimer poll;
    cComm comm(serial);
    comm.InitObject(&poll);
    QSignalSpy lost(&comm, &cComm::OnLineLost);
    QSignalSpy bursts(&comm, &cComm::OnComm);
    QCOMPARE(comm.OpenComm(Com1, 9600, 0, 0), 0);

    QVERIFY(pty->writeMaster(QByteArray("\x01\x03\x02\x00\xFB\xF9\xC7", 7)));
    QTRY_COMPARE(comm.DataLen(), 7); // read by the poll, burst not yet complete
    pty.reset();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!comm.PortOpen());
    QTRY_COMPARE(bursts.count(), 1); // the reply from before the loss
    QCOMPARE(comm.GetData(), QByteArray("\x01\x03\x02\x00\xFB\xF9\xC7", 7));
    QByteArray frame("\x01\x03\x00\x28\x00\x01\x04\x02", 8);
    QVERIFY(!comm.SendData(frame));
    // The poll goes on after the loss: a few of its ticks tell nothing more.
    QSignalSpy ticks(&poll, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 10000);
    QCOMPARE(lost.count(), 1);

    pty = std::make_unique<PtyPair>(link); // plugged in again
    QCOMPARE(comm.OpenComm(Com1, 9600, 0, 0), 0);
    QSignalSpy sent(&comm, &cComm::OnSend);
    QVERIFY(comm.SendData(frame));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(pty->readMaster(8, 10s), frame);
}

QTEST_GUILESS_MAIN(TestPortSharing)
#include "tst_portsharing.moc"
