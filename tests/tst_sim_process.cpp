// The simulator as a process on a pseudo-terminal, driven with plain POSIX
// calls the way a serial port is.

#include "protocol/module1.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reached only when a reply never comes.
constexpr std::chrono::milliseconds ReplyWait{10000};
constexpr int ProcessWaitMs = 10000;

QByteArray frame(const char *text)
{
    return Module1::FrameFromHexText(QString::fromLatin1(text)).value_or(QByteArray());
}

struct Line {
    speed_t speed = B9600;
    tcflag_t cflags = 0; // PARENB, PARODD, CSTOPB
};

bool configure(int fd, const Line &line)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    settings.c_cflag |= CLOCAL | CREAD | line.cflags;
    settings.c_iflag &= ~INPCK;
    if (line.cflags & PARENB)
        settings.c_iflag |= INPCK; // what a serial layer sets with parity
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetspeed(&settings, line.speed);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

int openPort(const QString &path, const Line &line = {})
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 && !configure(fd, line)) {
        close(fd);
        return -1;
    }
    return fd;
}

// What arrives within `wait`, stopping early once `expected` bytes are in.
QByteArray receive(int fd, std::chrono::milliseconds wait, int expected = 1 << 20)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < expected && timer.elapsed() < wait.count()) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 10) <= 0)
            continue;
        char buffer[256];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0)
            bytes.append(buffer, static_cast<int>(count));
    }
    return bytes;
}

QByteArray transact(int fd, const QByteArray &request, int replyLength)
{
    if (write(fd, request.constData(), request.size()) != request.size())
        return QByteArray("write failed");
    return receive(fd, ReplyWait, replyLength);
}

class Simulator {
public:
    explicit Simulator(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(KRT_SIM_PATH), arguments);
        if (m_process.waitForReadyRead(ProcessWaitMs))
            m_readyLine = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~Simulator()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    QString readyLine() const { return m_readyLine; }
    QProcess &process() { return m_process; }

    // The last line of the answer: "ok" or "error: ...".
    QString command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        for (;;) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(ProcessWaitMs))
                return QStringLiteral("no answer");
            const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
            if (answer == QLatin1String("ok") || answer.startsWith(QLatin1String("error")))
                return answer;
        }
    }
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

private:
    QProcess m_process;
    QString m_readyLine;
    QString m_log;
};

// What the line holds once the simulator, started with --log, has logged
// that it ignores `request` for the line's settings: having decided so, it
// sends nothing for it, late or not.
QByteArray silenceAfter(Simulator &sim, int fd, const QByteArray &request)
{
    const QString ignored = QStringLiteral("ignored: line settings mismatch");
    const qsizetype before = sim.log().count(ignored);
    if (write(fd, request.constData(), request.size()) != request.size())
        return QByteArray("write failed");
    if (!QTest::qWaitFor([&] { return sim.log().count(ignored) > before; }, ProcessWaitMs))
        return QByteArray("not ignored");
    QByteArray bytes;
    char buffer[256];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<int>(count));
    return bytes;
}

} // namespace

class tst_SimProcess : public QObject {
    Q_OBJECT

private slots:
    void init();
    void answersOnMatchingLine();
    void lineStartsAtTheModuleRate_data();
    void lineStartsAtTheModuleRate();
    void silentOnMismatchedLine_data();
    void silentOnMismatchedLine();
    void lineSettingsChangeAfterEcho();
    void commandsChangeTheModule();
    void closedPortGetsNoLateBytes();
    void secondHolderKeepsTheLine();
    void refusesToReplaceAFile();
    void removesItsLinkAtExit();

private:
    QString linkPath() const { return m_dir->filePath(QStringLiteral("com1")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SimProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_SimProcess::answersOnMatchingLine()
{
    Simulator sim({QStringLiteral("--link"), linkPath()});
    QCOMPARE(sim.readyLine(), QStringLiteral("ready ") + linkPath());
    const int fd = openPort(linkPath());
    QVERIFY(fd >= 0);

    QCOMPARE(transact(fd, frame("01 03 00 28 00 01"), 7), QByteArray::fromHex("010302 00FB F9C7"));
    QCOMPARE(transact(fd, frame("00 03 00 00 00 05"), 15),
             frame("00 03 0A 02 94 01 02 00 08 00 01 00 00"));
    close(fd);
}

// A program that reads the speed through <termios.h> (stty, a terminal
// program) sees the module's rate before anyone has set the line.
void tst_SimProcess::lineStartsAtTheModuleRate_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<uint>("speed");

    QTest::newRow("default") << QStringList{} << uint(B9600);
    QTest::newRow("19200") << QStringList{QStringLiteral("--baud=19200")} << uint(B19200);
    QTest::newRow("115200") << QStringList{QStringLiteral("--baud=115200")} << uint(B115200);
}

void tst_SimProcess::lineStartsAtTheModuleRate()
{
    QFETCH(QStringList, arguments);
    QFETCH(uint, speed);
    Simulator sim(QStringList{QStringLiteral("--link"), linkPath()} + arguments);
    QVERIFY(!sim.readyLine().isEmpty());
    const int fd = open(QFile::encodeName(linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios settings{};
    const bool gotSettings = tcgetattr(fd, &settings) == 0;
    close(fd);

    QVERIFY(gotSettings);
    QCOMPARE(uint(cfgetospeed(&settings)), speed);
}

void tst_SimProcess::silentOnMismatchedLine_data()
{
    QTest::addColumn<uint>("speed");
    QTest::addColumn<uint>("cflags");

    QTest::newRow("19200 bit/s") << uint(B19200) << uint(0);
    QTest::newRow("odd parity") << uint(B9600) << uint(PARENB | PARODD);
    QTest::newRow("even parity") << uint(B9600) << uint(PARENB);
    QTest::newRow("2 stop bits") << uint(B9600) << uint(CSTOPB);
}

void tst_SimProcess::silentOnMismatchedLine()
{
    QFETCH(uint, speed);
    QFETCH(uint, cflags);
    Simulator sim({QStringLiteral("--link"), linkPath(), QStringLiteral("--log")});
    QVERIFY(!sim.readyLine().isEmpty());
    const int fd = openPort(linkPath(), {speed_t(speed), tcflag_t(cflags)});
    QVERIFY(fd >= 0);

    QCOMPARE(silenceAfter(sim, fd, frame("01 03 00 28 00 01")), QByteArray());

    // A late reply to the ignored request would come before this one.
    QVERIFY(configure(fd, {}));
    QCOMPARE(transact(fd, frame("01 03 00 28 00 01"), 7), QByteArray::fromHex("01030200FBF9C7"));
    close(fd);
}

void tst_SimProcess::lineSettingsChangeAfterEcho()
{
    Simulator sim({QStringLiteral("--link"), linkPath(), QStringLiteral("--log")});
    QVERIFY(!sim.readyLine().isEmpty());
    const int fd = openPort(linkPath());
    QVERIFY(fd >= 0);
    const QByteArray setBaud19200 = frame("01 06 00 1F 00 06");
    const QByteArray setParityEven = frame("00 06 00 23 00 02");

    QCOMPARE(transact(fd, setBaud19200, 8), setBaud19200);
    QCOMPARE(silenceAfter(sim, fd, frame("01 03 00 28 00 01")), QByteArray());
    QVERIFY(configure(fd, {B19200, 0}));
    QCOMPARE(transact(fd, setParityEven, 8), setParityEven);
    QCOMPARE(silenceAfter(sim, fd, frame("01 03 00 28 00 01")), QByteArray());
    QVERIFY(configure(fd, {B19200, PARENB}));
    QCOMPARE(transact(fd, frame("01 03 00 1F 00 01"), 7), frame("01 03 02 00 06"));
    QCOMPARE(transact(fd, frame("01 03 00 23 00 01"), 7), frame("01 03 02 00 02"));
    close(fd);
}

void tst_SimProcess::commandsChangeTheModule()
{
    Simulator sim({QStringLiteral("--link"), linkPath()});
    QVERIFY(!sim.readyLine().isEmpty());
    const int fd = openPort(linkPath());
    QVERIFY(fd >= 0);
    const QByteArray readCh1 = frame("01 03 00 28 00 01");

    QCOMPARE(sim.command(QStringLiteral("set temp 1 open")), QStringLiteral("ok"));
    QCOMPARE(transact(fd, readCh1, 7), frame("01 03 02 F8 00"));
    QCOMPARE(sim.command(QStringLiteral("set fault damage-crc 1")), QStringLiteral("ok"));
    const QByteArray damaged = transact(fd, readCh1, 7);
    QCOMPARE(damaged.size(), 7);
    QVERIFY(!Module1::CheckFrameCRC(damaged, 7));
    QCOMPARE(transact(fd, readCh1, 7), frame("01 03 02 F8 00"));
    QVERIFY(sim.command(QStringLiteral("set temp 1 hot")).startsWith(QLatin1String("error: ")));
    close(fd);
}

// Bytes that the module sends while the port is closed are lost, and an
// exclusive-use flag left by the last user does not stop the next open.
void tst_SimProcess::closedPortGetsNoLateBytes()
{
    Simulator sim({QStringLiteral("--link"), linkPath(), QStringLiteral("--log"),
                   QStringLiteral("--extra-reply"), QStringLiteral("--extra-reply-gap-ms=100")});
    QVERIFY(!sim.readyLine().isEmpty());
    int fd = openPort(linkPath());
    QVERIFY(fd >= 0);
    QVERIFY(ioctl(fd, TIOCEXCL) == 0);
    QCOMPARE(transact(fd, frame("01 03 00 28 00 01"), 7), QByteArray::fromHex("01030200FBF9C7"));
    close(fd);
    QTRY_VERIFY_WITH_TIMEOUT(
        sim.log().contains(QLatin1String("(unasked second reply) not delivered")), 10000);

    fd = openPort(linkPath());
    QVERIFY(fd >= 0);
    int exclusive = -1;
    QVERIFY(ioctl(fd, TIOCGEXCL, &exclusive) == 0);
    QCOMPARE(exclusive, 0);
    // Bytes kept from before the open would come ahead of this reply.
    QCOMPARE(transact(fd, frame("01 03 00 28 00 01"), 7), QByteArray::fromHex("01030200FBF9C7"));
    close(fd);
}

// Two opens of the line in quick succession, then one close: the other
// holder is still answered and keeps its exclusive use. The simulator is
// stopped while the two opens happen, so that the kernel reports them to it
// as one event.
void tst_SimProcess::secondHolderKeepsTheLine()
{
    Simulator sim({QStringLiteral("--link"), linkPath()});
    QVERIFY(!sim.readyLine().isEmpty());
    const auto pid = static_cast<pid_t>(sim.process().processId());
    QVERIFY(kill(pid, SIGSTOP) == 0);
    const int first = openPort(linkPath());
    const int second = openPort(linkPath());
    QVERIFY(kill(pid, SIGCONT) == 0);
    QVERIFY(first >= 0 && second >= 0);
    QVERIFY(ioctl(second, TIOCEXCL) == 0);
    // The kernel queued the opens' events before the command was written, and
    // the simulator takes events before commands: its answer shows it has
    // counted them.
    QCOMPARE(sim.command(QStringLiteral("dump")), QStringLiteral("ok"));

    close(first);
    QCOMPARE(sim.command(QStringLiteral("dump")), QStringLiteral("ok"));

    QCOMPARE(transact(second, frame("01 03 00 28 00 01"), 7),
             QByteArray::fromHex("01030200FBF9C7"));
    int exclusive = -1;
    QVERIFY(ioctl(second, TIOCGEXCL, &exclusive) == 0);
    QCOMPARE(exclusive, 1);
    close(second);
}

void tst_SimProcess::refusesToReplaceAFile()
{
    QFile file(linkPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    QProcess process;
    process.start(QStringLiteral(KRT_SIM_PATH), {QStringLiteral("--link"), linkPath()});
    QVERIFY(process.waitForFinished(5000));

    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void tst_SimProcess::removesItsLinkAtExit()
{
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), linkPath())); // left by a killed run
    {
        Simulator sim({QStringLiteral("--link"), linkPath()});
        QVERIFY(!sim.readyLine().isEmpty());
        QVERIFY(QFileInfo(linkPath()).symLinkTarget().startsWith(QLatin1String("/dev/pts/")));
    }
    QVERIFY(!QFileInfo::exists(linkPath()));
    QVERIFY(!QFileInfo(linkPath()).isSymLink());
}

QTEST_GUILESS_MAIN(tst_SimProcess)
#include "tst_sim_process.moc"
