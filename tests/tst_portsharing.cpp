// Ports that other programs use, lock files, and lines that go away while
// open: the POSIX serial routines and the connection on pseudo-terminals.
#include "ptypair.h"
#include "serial/ccomm.h"
#include "serial/portlock.h"
#include "serial/posixserial.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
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
        QTest::qWait(20);
        pty.drainMaster(); // the echo
    }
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
    explicit OtherHolder(const QString &path)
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
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
            (void)::write(ready[1], fd >= 0 ? "y" : "n", 1);
            for (;;)
                pause();
        }
        char answer = 'n';
        (void)::read(ready[0], &answer, 1);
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

} // namespace

class TestPortSharing : public QObject {
    Q_OBJECT

private slots:
    void lockFileNames_data();
    void lockFileNames();

    void listingChangesNoPort();
    void openChangesNothingUntilFirstUse();
    void processWithoutLockKeepsItsPort();
    void lockFileDecidesOpen_data();
    void lockFileDecidesOpen();
    void openWorksWithoutWritableLockDirectory();
    void lockFileGoesAtProcessEnd_data();
    void lockFileGoesAtProcessEnd();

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
    QTest::addColumn<bool>("opens");
    QTest::newRow("live holder") << LockContentOf(getppid()) << false;
    QTest::newRow("live holder, no padding") << QByteArray::number(getppid()) << false;
    QTest::newRow("stale: holder has ended") << LockContentOf(PidOfEndedProcess()) << true;
    QTest::newRow("names no process") << QByteArray("garbage") << false;
}

void TestPortSharing::lockFileDecidesOpen()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, opens);
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    WriteFile(lockPath, content);
    PosixSerialRoutines serial(PortMap({{Com1, pty.slavePath()}}), lockDir());

    QCOMPARE(serial.sio_open(Com1), opens ? 0 : SioError::InUse);
    if (!opens) {
        QCOMPARE(ReadFile(lockPath), content); // not ours to touch
        QFile::remove(lockPath);
        return;
    }
    QCOMPARE(ReadFile(lockPath), LockContentOf(getpid()));
    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(!QFile::exists(lockPath));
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

void TestPortSharing::lockFileGoesAtProcessEnd_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the process exits normally
    QTest::newRow("exit") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestPortSharing::lockFileGoesAtProcessEnd()
{
    QFETCH(int, signalNumber);
    PtyPair pty;
    const QString lockPath = lockPathOf(pty);
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        auto *serial = new PosixSerialRoutines(PortMap({{Com1, pty.slavePath()}}), lockDir());
        const char opened = serial->sio_open(Com1) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &opened, 1);
        if (signalNumber == 0)
            std::exit(0); // the open port is never closed
        for (;;)
            pause();
    }
    char opened = 'n';
    QCOMPARE(::read(ready[0], &opened, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);
    QCOMPARE(opened, 'y');
    if (signalNumber != 0) {
        QVERIFY(QFile::exists(lockPath));
        kill(child, signalNumber);
    }
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(!QFile::exists(lockPath));
    if (signalNumber != 0) {
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), signalNumber);
    }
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
    QTest::qWait(120);
    QCOMPARE(lost.count(), 1);

    pty = std::make_unique<PtyPair>(link); // plugged in again
    QCOMPARE(comm.OpenComm(Com1, 9600, 0, 0), 0);
    QSignalSpy sent(&comm, &cComm::OnSend);
    QVERIFY(comm.SendData(frame));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(pty->readMaster(8, 2000ms), frame);
}

QTEST_GUILESS_MAIN(TestPortSharing)
#include "tst_portsharing.moc"
