/*
 * Tests PosixSerialRoutines against a pseudo-terminal pair, with a PortMap that ties a COM number
 * to the slave side. Each test opens the port through the sio_* routines and then checks the
 * effect from outside: the terminal settings the pair reports, the bytes that arrive on the master
 * side, and the exclusive-use flag seen through the slave descriptor the pair holds. Later tests
 * cover how PortMap builds its table from explicit entries, from a settings file, from the user
 * settings store and from the device directory. initTestCase must run first, since it points
 * XDG_CONFIG_HOME into the shared temporary directory that the user-store test writes to.
 */
#include "ptypair.h"
#include "serial/portmap.h"
#include "serial/posixserial.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <thread>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Port number used by most tests; portMapOf maps it to the slave path of the test's own
// pseudo-terminal.
constexpr int32_t Com1 = 1;
// Baud code that the ioctl rows show turning into 9600 bits per second.
constexpr int32_t Code9600 = 12;
// Mode word for 8 data bits, no parity and 1 stop bit, used wherever a test needs a plain valid
// setting.
constexpr int32_t Mode8N1 = LineCode::ParityNone | LineCode::Bits8 | LineCode::StopBits1;
// Upper bound for bytes to cross the pseudo-terminal. Reads return as soon as the data is there,
// so only a failing test waits the full ten seconds.
constexpr std::chrono::milliseconds ArrivalWait{10000};

PortMap portMapOf(const PtyPair &pty)
{
    // A map with one entry, so any other port number is unknown to the routines under test.
    return PortMap({{Com1, pty.slavePath()}});
}

// sio_read never waits: call it until `count` bytes have come or `wait` has passed.
QByteArray readPort(SerialRoutines &serial, int32_t port, int count,
                    std::chrono::milliseconds wait = ArrivalWait)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    char buf[1024];
    // A negative return ends the loop at once and hands back what was gathered. A zero return
    // sleeps 2 ms so the loop does not spin; appending zero bytes changes nothing. On time-out the
    // result is shorter than count, so the caller's comparison fails instead of hanging.
    while (bytes.size() < count && timer.elapsed() < wait.count()) {
        const int32_t got = serial.sio_read(port, buf, sizeof buf);
        if (got < 0)
            break;
        if (got == 0)
            QThread::msleep(2);
        bytes.append(buf, got);
    }
    return bytes;
}

bool exclusiveFlagSet(int slaveFd)
{
    int exclusive = 0;
    // TIOCGEXCL reads the terminal's exclusive-use flag; if the ioctl itself fails, the flag
    // counts as not set.
    return ioctl(slaveFd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Runs sio_open in a child process; true when the child could open the port.
bool childCanOpen(const PortMap &ports)
{
    // Built before the fork, so the child's object has no port open and must go through the full
    // open path against the parent's holder.
    PosixSerialRoutines other(ports);
    const pid_t child = fork();
    if (child == 0)
        _exit(other.sio_open(Com1) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    // Only a normal exit with status 0 counts as success; a crash or signal counts as a failed
    // open.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeTextFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // QVERIFY inside this helper returns from the helper only, so the caller goes on, but the
    // failure is still recorded against the running test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// All byte values, to show that nothing is translated or swallowed.
QByteArray everyByte()
{
    QByteArray bytes;
    // Values 0 through 255, including bytes that a terminal in cooked mode would treat as control
    // characters.
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

} // namespace

class TestPosixSerial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void ioctlPutsSettingsOnTheLine_data();
    void ioctlPutsSettingsOnTheLine();
    void ioctlRefusesUnknownCodes_data();
    void ioctlRefusesUnknownCodes();
    void rateWithoutConstantSurvivesOtherSettings();
    void firstUseLeavesLineRaw();
    void flowControlModes_data();
    void flowControlModes();
    void modemLinesAcceptedOnPseudoTerminal();
    void routinesRefuseClosedPort();

    void writtenBytesReachTheLineUnchanged();
    void readReturnsReceivedBytesWithoutWaiting();
    void waitForInputWakesOnBytesOrTimesOut();
    void openDiscardsInputFromBeforeIt();
    void closeThenReopen();

    void secondOpenInProcessFails();
    void secondOpenFromOtherProcessFails();
    void closeClearsExclusiveFlag();
    void openRefuses_data();
    void openRefuses();
    void openFollowsSymlinkToDevice();

    void writeTimeoutStartsAtDefaultPerOpen();
    void writeGivesUpAfterTimeout_data();
    void writeGivesUpAfterTimeout();
    void writeWaitsForRoomWhileLineDrains();

    void portMapKeepsValidEntries();
    void portMapOverridesFromSettingsFile();
    void portMapFromUserSettingsStore();
    void defaultDevicesOrder();
    void defaultDevicesCappedAtSixteen();
    void defaultDevicesOfThisMachine();

private:
    // One temporary directory for the whole run, holding the config directory, symlinks and files
    // made by the tests; it is removed when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestPosixSerial::initTestCase()
{
    // Runs once before every test function, so the environment is in place before anything reads
    // the user settings store.
    QVERIFY(m_dir.isValid());
    // The user settings store must be looked for here, not in the real home.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("config")));
    // encodeName gives the path in the local file-name encoding that the environment expects.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
}

void TestPosixSerial::ioctlPutsSettingsOnTheLine_data()
{
    // Each row pairs a baud code and mode word with the rate, data bits, parity letter and stop
    // bits the slave must show afterwards.
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");

    using namespace LineCode;
    QTest::newRow("50 8N1") << 0 << (Bits8 | ParityNone) << 50 << 8 << 'N' << 1;
    QTest::newRow("134 8N1") << 3 << (Bits8 | ParityNone) << 134 << 8 << 'N' << 1;
    QTest::newRow("300 8N2") << 5 << (Bits8 | StopBits2) << 300 << 8 << 'N' << 2;
    QTest::newRow("7200 8O1") << 11 << (Bits8 | ParityOdd) << 7200 << 8 << 'O' << 1;
    QTest::newRow("7200 8E2") << 11 << (Bits8 | ParityEven | StopBits2) << 7200 << 8 << 'E' << 2;
    QTest::newRow("9600 8E1") << 12 << (Bits8 | ParityEven) << 9600 << 8 << 'E' << 1;
    QTest::newRow("19200 8O2") << 13 << (Bits8 | ParityOdd | StopBits2) << 19200 << 8 << 'O' << 2;
    QTest::newRow("57600 8N1") << 15 << (Bits8 | ParityNone) << 57600 << 8 << 'N' << 1;
    QTest::newRow("115200 8N1") << 16 << (Bits8 | ParityNone) << 115200 << 8 << 'N' << 1;
    QTest::newRow("115200 8E2") << 16 << (Bits8 | ParityEven | StopBits2) << 115200 << 8 << 'E'
                                << 2;
    QTest::newRow("921600 8N1") << 19 << (Bits8 | ParityNone) << 921600 << 8 << 'N' << 1;
    // The mode values 40 and 56 are not named flags here; the rows expect mark and space parity
    // from them.
    QTest::newRow("9600 8 mark 1") << 12 << (Bits8 | 40) << 9600 << 8 << 'M' << 1;
    QTest::newRow("9600 8 space 1") << 12 << (Bits8 | 56) << 9600 << 8 << 'S' << 1;
}

void TestPosixSerial::ioctlPutsSettingsOnTheLine()
{
    QFETCH(int, baudCode);
    QFETCH(int, mode);
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(char, parity);
    QFETCH(int, stopBits);

    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, baudCode, mode), 0);

    const LineSettings line = pty.lineSettings();
    QCOMPARE(line.baud, baud);
    QCOMPARE(line.dataBits, dataBits);
    QCOMPARE(line.parity, parity);
    QCOMPARE(line.stopBits, stopBits);
    // Besides the requested fields, the line must be raw after the call.
    QVERIFY(line.raw);
    // sio_getbaud reports the rate in bits per second, not the code that was passed in.
    QCOMPARE(serial.sio_getbaud(Com1), baud);
}

void TestPosixSerial::ioctlRefusesUnknownCodes_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("mode");

    // Rows cover baud codes just outside the accepted range, parity field values 16, 32 and 48, an
    // extra mode bit 64 and a negative mode.
    QTest::newRow("baud code -1") << -1 << Mode8N1;
    QTest::newRow("baud code 20") << 20 << Mode8N1;
    QTest::newRow("parity 16") << Code9600 << (LineCode::Bits8 | 16);
    QTest::newRow("parity 32") << Code9600 << (LineCode::Bits8 | 32);
    QTest::newRow("parity 48") << Code9600 << (LineCode::Bits8 | 48);
    QTest::newRow("unknown mode bit") << Code9600 << (Mode8N1 | 64);
    QTest::newRow("negative mode") << Code9600 << -1;
}

void TestPosixSerial::ioctlRefusesUnknownCodes()
{
    QFETCH(int, baudCode);
    QFETCH(int, mode);

    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    // A known valid setting goes first (code 16, 8 bits, odd parity, which gives 115200), so the
    // checks after the refused call can show that it left the line unchanged.
    QCOMPARE(serial.sio_ioctl(Com1, 16, LineCode::Bits8 | LineCode::ParityOdd), 0);

    QVERIFY(serial.sio_ioctl(Com1, baudCode, mode) < 0);
    const LineSettings line = pty.lineSettings();
    QCOMPARE(line.baud, 115200);
    QCOMPARE(line.parity, 'O');
    QCOMPARE(line.dataBits, 8);
}

void TestPosixSerial::rateWithoutConstantSurvivesOtherSettings()
{
    // The rate 7200 must survive a later sio_flowctrl call that rewrites the line settings, and
    // must come back when set again after a switch to 9600 together with two stop bits.
    constexpr int32_t Code7200 = 11;
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code7200, Mode8N1), 0);
    QCOMPARE(serial.sio_flowctrl(Com1, 0), 0);
    QCOMPARE(serial.sio_getbaud(Com1), 7200);

    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);
    QCOMPARE(pty.lineSettings().baud, 9600);
    QCOMPARE(serial.sio_ioctl(Com1, Code7200, Mode8N1 | LineCode::StopBits2), 0);
    QCOMPARE(pty.lineSettings().baud, 7200);
    QCOMPARE(pty.lineSettings().stopBits, 2);
}

void TestPosixSerial::firstUseLeavesLineRaw()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(!pty.lineSettings().raw); // a fresh pseudo-terminal edits lines and echoes
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    // No sio_ioctl is made here, so the raw mode and cleared flow control must come from the first
    // call after the open, here sio_flowctrl.
    QCOMPARE(serial.sio_flowctrl(Com1, 0), 0);

    const LineSettings line = pty.lineSettings();
    QVERIFY(line.raw);
    QVERIFY(!line.hardwareFlow);
    QVERIFY(!line.xonXoffOutput);
    QVERIFY(!line.xonXoffInput);
}

void TestPosixSerial::flowControlModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hardware");
    QTest::addColumn<bool>("xonXoffOutput");
    QTest::addColumn<bool>("xonXoffInput");

    QTest::newRow("none") << 0 << false << false << false;
    QTest::newRow("hardware") << int(LineCode::FlowHardware) << true << false << false;
    QTest::newRow("software") << int(LineCode::FlowSoftware) << false << true << true;
    QTest::newRow("both") << (LineCode::FlowHardware | LineCode::FlowSoftware) << true << true
                          << true;
}

void TestPosixSerial::flowControlModes()
{
    QFETCH(int, mode);
    QFETCH(bool, hardware);
    QFETCH(bool, xonXoffOutput);
    QFETCH(bool, xonXoffInput);

    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    // Calling with 15 first means each row's mode is applied over an earlier flow setting rather
    // than onto a fresh line.
    QCOMPARE(serial.sio_flowctrl(Com1, 15), 0);
    QCOMPARE(serial.sio_flowctrl(Com1, mode), 0);

    LineSettings line = pty.lineSettings();
    QCOMPARE(line.hardwareFlow, hardware);
    QCOMPARE(line.xonXoffOutput, xonXoffOutput);
    QCOMPARE(line.xonXoffInput, xonXoffInput);

    // Out-of-range modes 16 and -1 must fail and leave the settings made by the row's mode in
    // place.
    QVERIFY(serial.sio_flowctrl(Com1, 16) < 0);
    QVERIFY(serial.sio_flowctrl(Com1, -1) < 0);
    line = pty.lineSettings();
    QCOMPARE(line.hardwareFlow, hardware);
    QCOMPARE(line.xonXoffInput, xonXoffInput);
}

void TestPosixSerial::modemLinesAcceptedOnPseudoTerminal()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    // Switches both lines on, off and on again; a pseudo-terminal has no modem lines to observe,
    // so only the return values are checked.
    for (int32_t on : {1, 0, 1}) {
        QCOMPARE(serial.sio_DTR(Com1, on), 0);
        QCOMPARE(serial.sio_RTS(Com1, on), 0);
    }
}

void TestPosixSerial::routinesRefuseClosedPort()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    char buf[16] = {};
    uint32_t timeout = 77;
    // Every routine listed must return a negative value for a port that was never opened.
    const std::vector<std::pair<const char *, std::function<int32_t()>>> calls = {
        {"sio_ioctl", [&] { return serial.sio_ioctl(Com1, Code9600, Mode8N1); }},
        {"sio_flowctrl", [&] { return serial.sio_flowctrl(Com1, 0); }},
        {"sio_DTR", [&] { return serial.sio_DTR(Com1, 1); }},
        {"sio_RTS", [&] { return serial.sio_RTS(Com1, 1); }},
        {"sio_getbaud", [&] { return serial.sio_getbaud(Com1); }},
        {"sio_GetWriteTimeouts", [&] { return serial.sio_GetWriteTimeouts(Com1, timeout); }},
        {"sio_SetWriteTimeouts", [&] { return serial.sio_SetWriteTimeouts(Com1, 100); }},
        {"sio_read", [&] { return serial.sio_read(Com1, buf, sizeof buf); }},
        {"sio_write", [&] { return serial.sio_write(Com1, "x", 1); }},
    };
    for (const auto &[name, call] : calls)
        QVERIFY2(call() < 0, name);
    // The failed get must leave its out-parameter untouched.
    QCOMPARE(timeout, 77u);
    // Closing a port that is not open, or a number not in the map, still returns 0.
    QCOMPARE(serial.sio_close(Com1), 0);
    QCOMPARE(serial.sio_close(42), 0);
}

void TestPosixSerial::writtenBytesReachTheLineUnchanged()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);

    // A short binary frame goes out first, then every byte value; readMaster must return exactly
    // what was written, so no output translation took place.
    const QByteArray frame = QByteArray::fromHex("010300280001 0402");
    QCOMPARE(serial.sio_write(Com1, frame.constData(), frame.size()), frame.size());
    QCOMPARE(pty.readMaster(frame.size(), ArrivalWait), frame);

    const QByteArray bytes = everyByte();
    QCOMPARE(serial.sio_write(Com1, bytes.constData(), bytes.size()), bytes.size());
    QCOMPARE(pty.readMaster(bytes.size(), ArrivalWait), bytes);
    // A zero-length write returns 0.
    QCOMPARE(serial.sio_write(Com1, bytes.constData(), 0), 0);
}

void TestPosixSerial::waitForInputWakesOnBytesOrTimesOut()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    // Before the open, WaitForInput returns the NotOpen error rather than a count.
    QCOMPARE(serial.WaitForInput(Com1, 0), SioError::NotOpen);
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);

    // With nothing sent it returns 0 after 20 ms; once bytes arrive it returns 1, and a single
    // read then gets all seven.
    QCOMPARE(serial.WaitForInput(Com1, 20), 0);
    QVERIFY(pty.writeMaster(QByteArray::fromHex("01030200FBF9C7")));
    QCOMPARE(serial.WaitForInput(Com1, 5000), 1);
    char buf[16];
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), 7);
}

void TestPosixSerial::readReturnsReceivedBytesWithoutWaiting()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_ioctl(Com1, Code9600, Mode8N1), 0);
    char buf[1024];
    // An empty input queue gives 0 at once instead of blocking.
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), 0);

    const QByteArray reply = QByteArray::fromHex("01030200FBF9C7");
    QVERIFY(pty.writeMaster(reply));
    QCOMPARE(readPort(serial, Com1, reply.size()), reply);
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), 0);

    // Never more than asked for; the rest stays for the next read.
    QVERIFY(pty.writeMaster(reply));
    int32_t got = 0;
    QElapsedTimer timer;
    timer.start();
    // Polls every millisecond until the first part of the reply shows up, reading at most three
    // bytes.
    while (got == 0 && timer.elapsed() < ArrivalWait.count()) {
        QThread::msleep(1);
        got = serial.sio_read(Com1, buf, 3);
    }
    QVERIFY(got > 0 && got <= 3);
    // The first chunk plus the rest read afterwards must equal the reply, so the unread bytes
    // stayed queued in order.
    QCOMPARE(QByteArray(buf, got) + readPort(serial, Com1, reply.size() - got), reply);

    const QByteArray bytes = everyByte();
    QVERIFY(pty.writeMaster(bytes));
    QCOMPARE(readPort(serial, Com1, bytes.size()), bytes);
    // A read with size 0 returns 0.
    QCOMPARE(serial.sio_read(Com1, buf, 0), 0);
}

void TestPosixSerial::openDiscardsInputFromBeforeIt()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_close(Com1), 0);

    // Written while the port is closed; after the reopen these bytes must never be returned.
    QVERIFY(pty.writeMaster("late reply"));
    QCOMPARE(serial.sio_open(Com1), 0);
    char buf[16];
    QCOMPARE(serial.sio_read(Com1, buf, sizeof buf), 0); // the first use sets the line up
    // Bytes kept from before the open would come ahead of these.
    QVERIFY(pty.writeMaster("fresh"));
    QCOMPARE(readPort(serial, Com1, 5), QByteArray("fresh"));
}

void TestPosixSerial::closeThenReopen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_close(Com1), 0);
    // A second close is harmless, and after closing the port reports a negative rate.
    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(serial.sio_getbaud(Com1) < 0);

    QCOMPARE(serial.sio_open(Com1), 0);
    // Code 15 gives 57600, as the ioctl rows show; writes and reads both work on the reopened
    // port.
    QCOMPARE(serial.sio_ioctl(Com1, 15, Mode8N1), 0);
    QCOMPARE(serial.sio_getbaud(Com1), 57600);
    QCOMPARE(serial.sio_write(Com1, "ab", 2), 2);
    QCOMPARE(pty.readMaster(2, ArrivalWait), QByteArray("ab"));
    QVERIFY(pty.writeMaster("cd"));
    QCOMPARE(readPort(serial, Com1, 2), QByteArray("cd"));
}

void TestPosixSerial::secondOpenInProcessFails()
{
    // Given a path, the pair also makes a symlink there to the slave, returned by linkPath.
    PtyPair pty(m_dir.filePath(QStringLiteral("second-open-link")));
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    // COM2 is the same device under a symlink.
    const PortMap ports({{Com1, pty.slavePath()}, {2, pty.linkPath()}});
    PosixSerialRoutines first(ports);
    PosixSerialRoutines second(ports);

    QCOMPARE(first.sio_open(Com1), 0);
    // The same object reopening the same port gets AlreadyOpen; the same device under another
    // number, or from another object, gets InUse, so a busy device is recognised by the device
    // itself, not by path or object.
    QCOMPARE(first.sio_open(Com1), SioError::AlreadyOpen);
    QCOMPARE(first.sio_open(2), SioError::InUse);
    QCOMPARE(second.sio_open(Com1), SioError::InUse);
    QCOMPARE(second.sio_open(2), SioError::InUse);

    // The refused opens left the first holder's port working.
    QCOMPARE(first.sio_write(Com1, "x", 1), 1);
    QCOMPARE(pty.readMaster(1, ArrivalWait), QByteArray("x"));

    QCOMPARE(first.sio_close(Com1), 0);
    // Once the first holder closes, the other object can open the device through the symlink.
    QCOMPARE(second.sio_open(2), 0);
}

void TestPosixSerial::secondOpenFromOtherProcessFails()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    const PortMap ports = portMapOf(pty);
    PosixSerialRoutines serial(ports);
    QCOMPARE(serial.sio_open(Com1), 0);
    // The child fails while this process holds the port and succeeds after the close.
    QVERIFY(!childCanOpen(ports));
    QCOMPARE(serial.sio_close(Com1), 0);
    QVERIFY(childCanOpen(ports));
}

void TestPosixSerial::closeClearsExclusiveFlag()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    {
        PosixSerialRoutines serial(portMapOf(pty));
        QCOMPARE(serial.sio_open(Com1), 0);
        // The flag is read through the pair's own slave descriptor, since it belongs to the
        // terminal, not to one descriptor.
        QVERIFY(exclusiveFlagSet(pty.heldSlaveFd()));
        QCOMPARE(serial.sio_close(Com1), 0);
        QVERIFY(!exclusiveFlagSet(pty.heldSlaveFd()));
        QCOMPARE(serial.sio_open(Com1), 0);
        QVERIFY(exclusiveFlagSet(pty.heldSlaveFd()));
    }
    // Leaving the block destroys the routines with the port still open, and that must clear the
    // flag too.
    QVERIFY(!exclusiveFlagSet(pty.heldSlaveFd()));
}

void TestPosixSerial::openRefuses_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");

    // The files exist before the rows are run, in the shared temporary directory.
    const QString regularFile = m_dir.filePath(QStringLiteral("regular"));
    writeTextFile(regularFile, "not a device");
    const QString linkToFile = m_dir.filePath(QStringLiteral("link-to-regular"));
    QFile::link(regularFile, linkToFile);

    // 0 and 101 are outside the accepted numbers, and 7 has no device; an empty path adds no entry
    // to the map.
    QTest::newRow("number 0") << 0 << QString() << SioError::NoSuchPort;
    QTest::newRow("number 101") << 101 << QString() << SioError::NoSuchPort;
    QTest::newRow("number without device") << 7 << QString() << SioError::NoSuchPort;
    // A relative path, regular file, symlink to one, directory and a character device that is not
    // a terminal are all refused as not a device; only a path that does not exist gives
    // OpenFailed.
    QTest::newRow("relative path") << Com1 << QStringLiteral("dev/ptmx") << SioError::NotADevice;
    QTest::newRow("regular file") << Com1 << regularFile << SioError::NotADevice;
    QTest::newRow("symlink to regular file") << Com1 << linkToFile << SioError::NotADevice;
    QTest::newRow("directory") << Com1 << m_dir.path() << SioError::NotADevice;
    QTest::newRow("character device, no terminal")
        << Com1 << QStringLiteral("/dev/null") << SioError::NotADevice;
    QTest::newRow("missing") << Com1 << m_dir.filePath(QStringLiteral("ttyUSB99"))
                             << SioError::OpenFailed;
}

void TestPosixSerial::openRefuses()
{
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(int, result);

    std::map<int, QString> devices;
    if (!path.isEmpty())
        devices[port] = path;
    PosixSerialRoutines serial{PortMap(devices)};
    QCOMPARE(serial.sio_open(port), result);
    // A refused open must not leave the port half open.
    QVERIFY(serial.sio_getbaud(port) < 0);
}

void TestPosixSerial::openFollowsSymlinkToDevice()
{
    // The symlink has the form of a by-id device name; the open must follow it to the
    // pseudo-terminal.
    PtyPair pty(m_dir.filePath(QStringLiteral("usb-FTDI_FT232R_A1B2C3-if00-port0")));
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    PosixSerialRoutines serial{PortMap({{5, pty.linkPath()}})};
    QCOMPARE(serial.sio_open(5), 0);
    // Code 13 gives 19200, as the ioctl rows show.
    QCOMPARE(serial.sio_ioctl(5, 13, Mode8N1 | LineCode::ParityEven), 0);
    QCOMPARE(pty.lineSettings().baud, 19200);
    QCOMPARE(pty.lineSettings().parity, 'E');
}

void TestPosixSerial::writeTimeoutStartsAtDefaultPerOpen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    uint32_t timeout = 0;
    QCOMPARE(serial.sio_GetWriteTimeouts(Com1, timeout), 0);
    // Each open starts again at DefaultWriteTimeout; the 512 set before the close does not carry
    // over.
    QCOMPARE(timeout, uint32_t(PosixSerialRoutines::DefaultWriteTimeout.count()));
    QCOMPARE(serial.sio_SetWriteTimeouts(Com1, 512), 0);
    QCOMPARE(serial.sio_GetWriteTimeouts(Com1, timeout), 0);
    QCOMPARE(timeout, 512u);

    QCOMPARE(serial.sio_close(Com1), 0);
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_GetWriteTimeouts(Com1, timeout), 0);
    QCOMPARE(timeout, uint32_t(PosixSerialRoutines::DefaultWriteTimeout.count()));
}

void TestPosixSerial::writeGivesUpAfterTimeout_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("no waiting") << 0;
    QTest::newRow("200 ms") << 200;
}

// Nobody reads the master, so the pseudo-terminal fills up and the write has
// to stop at its time-out with what went through.
void TestPosixSerial::writeGivesUpAfterTimeout()
{
    QFETCH(int, timeoutMs);

    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_SetWriteTimeouts(Com1, timeoutMs), 0);
    // Four mebibytes, far more than the pseudo-terminal can hold while nobody reads the master.
    QByteArray data(4 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    QElapsedTimer timer;
    timer.start();
    const int32_t written = serial.sio_write(Com1, data.constData(), data.size());
    const qint64 elapsed = timer.elapsed();

    // The write must report a partial count instead of an error or the full size.
    QVERIFY2(written > 0 && written < data.size(), qPrintable(QString::number(written)));
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    // It must take at least nine tenths of the time-out and stay under two seconds; with a
    // time-out of 0 only the upper bound matters.
    QVERIFY2(elapsed >= timeoutMs * 9 / 10, qPrintable(QString::number(elapsed)));
    // The count returned must match exactly the leading bytes that reached the master.
    QCOMPARE(pty.readMaster(written, ArrivalWait), data.left(written));
    // A byte more than told would come ahead of this one.
    QCOMPARE(serial.sio_write(Com1, "z", 1), 1);
    QCOMPARE(pty.readMaster(1, ArrivalWait), QByteArray("z"));
}

void TestPosixSerial::writeWaitsForRoomWhileLineDrains()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PosixSerialRoutines serial(portMapOf(pty));
    QCOMPARE(serial.sio_open(Com1), 0);
    QCOMPARE(serial.sio_SetWriteTimeouts(Com1, 10000), 0);
    QByteArray data(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 253);

    QByteArray received;
    // The reader drains the master while the write runs, so with a ten-second time-out the write
    // must keep waiting for room and finish with the full count.
    std::thread reader([&] { received = pty.readMaster(data.size(), 10s); });
    const int32_t written = serial.sio_write(Com1, data.constData(), data.size());
    reader.join();
    QCOMPARE(written, data.size());
    QVERIFY(received == data);
}

void TestPosixSerial::portMapKeepsValidEntries()
{
    // Numbers outside 1 to 100 and empty paths are dropped; 100 itself is kept.
    const PortMap ports({{0, "/dev/a"}, {1, "/dev/b"}, {5, ""}, {100, "/dev/c"}, {101, "/dev/d"}});
    const std::map<int, QString> expected = {{1, "/dev/b"}, {100, "/dev/c"}};
    QCOMPARE(ports.devices(), expected);
    // An unknown number gives an empty path.
    QCOMPARE(ports.devicePath(5), QString());
}

void TestPosixSerial::portMapOverridesFromSettingsFile()
{
    const QString ini = m_dir.filePath(QStringLiteral("overrides.conf"));
    // The three default devices would give COM1 to COM3. COM1 overrides its default, the empty
    // COM2 removes it, and COM3 keeps ttyUSB0; the quotes around COM7 are stripped, commas stay in
    // the path, the COM100 text is kept as written, COM0 and COM101 are dropped, and the [Config]
    // group does not add ports.
    writeTextFile(ini, "[Config]\n"
                       "ComPort=2\n"
                       "[Ports]\n"
                       "COM1=/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0\n"
                       "COM2=\n"
                       "COM5=/dev/pts/7\n"
                       "COM7=\"/dev/serial/by-id/usb-Prolific,_PL2303-if00\"\n"
                       "COM8=/dev/serial/by-id/usb-a,b\n"
                       "COM100=/tmp/$(reboot)\n"
                       "COM101=/dev/ttyUSB9\n"
                       "COM0=/dev/ttyUSB8\n");
    const PortMap ports =
        PortMap::fromSettingsFile(ini, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"});

    const std::map<int, QString> expected = {
        {1, "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"},
        {3, "/dev/ttyUSB0"},
        {5, "/dev/pts/7"},
        {7, "/dev/serial/by-id/usb-Prolific,_PL2303-if00"},
        {8, "/dev/serial/by-id/usb-a,b"},
        {100, "/tmp/$(reboot)"},
    };
    QCOMPARE(ports.devices(), expected);

    const PortMap noFile =
        PortMap::fromSettingsFile(m_dir.filePath(QStringLiteral("missing.conf")), {"/dev/ttyS0"});
    // Without the file, the defaults are numbered from 1.
    QCOMPARE(noFile.devices(), (std::map<int, QString>{{1, "/dev/ttyS0"}}));
}

void TestPosixSerial::portMapFromUserSettingsStore()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // The file name fromUserSettings looks for, inside the config directory that initTestCase set
    // as XDG_CONFIG_HOME.
    const QString store = m_dir.filePath(QStringLiteral("config/krt660-console.conf"));
    writeTextFile(store, "[Ports]\nCOM42=" + QFile::encodeName(pty.slavePath()) + "\n");

    constexpr int32_t Com42 = 42;
    PosixSerialRoutines serial(PortMap::fromUserSettings());
    QCOMPARE(serial.portMap().devicePath(Com42), pty.slavePath());
    QCOMPARE(serial.sio_open(Com42), 0);
    QCOMPARE(serial.sio_write(Com42, "z", 1), 1);
    QCOMPARE(pty.readMaster(1, ArrivalWait), QByteArray("z"));
}

void TestPosixSerial::defaultDevicesOrder()
{
    QTemporaryDir devRoot;
    QVERIFY(devRoot.isValid());
    // Besides matching names, the directory holds names the scan must skip: tty0, tty1, ttyprintk,
    // a bare ttyUSB, ttyS5x, console, ttyAMA0 and ptmx.
    const QStringList names = {"ttyS0",   "ttyS1",   "ttyS10",  "ttyS2",   "ttyS3", "ttyUSB10",
                               "ttyUSB2", "ttyACM1", "ttyACM0", "tty0",    "tty1",  "ttyprintk",
                               "ttyUSB",  "ttyS5x",  "console", "ttyAMA0", "ptmx"};
    for (const QString &name : names)
        writeTextFile(devRoot.filePath(name), "");
    // The probe reports ttyS1 and ttyS3 as having no UART, and records every path it is asked
    // about.
    const QStringList withoutUart = {devRoot.filePath("ttyS1"), devRoot.filePath("ttyS3")};
    QStringList probed;
    const auto probe = [&](const QString &path) {
        probed << path;
        return !withoutUart.contains(path);
    };

    // Expected order is the ttyS group, then ttyACM, then ttyUSB, each in numeric order, so ttyS10
    // follows ttyS2 and ttyUSB10 follows ttyUSB2.
    const QStringList devices = PortMap::defaultDevices(devRoot.path(), probe);
    QStringList expected;
    for (const char *name :
         {"ttyS0", "ttyS2", "ttyS10", "ttyACM0", "ttyACM1", "ttyUSB2", "ttyUSB10"})
        expected << devRoot.filePath(name);
    QCOMPARE(devices, expected);
    probed.sort();
    QStringList builtIn;
    for (const char *name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyS3"})
        builtIn << devRoot.filePath(name);
    // Only the ttyS names are probed, once each; ttyACM and ttyUSB devices are taken without
    // probing.
    QCOMPARE(probed, builtIn);
}

void TestPosixSerial::defaultDevicesCappedAtSixteen()
{
    QTemporaryDir devRoot;
    QVERIFY(devRoot.isValid());
    QStringList all;
    for (int i = 0; i < 20; ++i) {
        all << devRoot.filePath(QStringLiteral("ttyUSB%1").arg(i));
        writeTextFile(all.last(), "");
    }
    const QStringList devices =
        PortMap::defaultDevices(devRoot.path(), [](const QString &) { return true; });
    // Of twenty devices only the first MaxDefaultPorts are kept, in numeric order.
    QCOMPARE(devices, all.mid(0, PortMap::MaxDefaultPorts));

    const PortMap ports =
        PortMap::fromSettingsFile(m_dir.filePath(QStringLiteral("missing.conf")), all);
    QCOMPARE(ports.devices().size(), size_t(PortMap::MaxDefaultPorts));
    // Defaults are numbered from 1, so COM16 is the sixteenth device and COM17 stays unmapped.
    QCOMPARE(ports.devicePath(16), all.at(15));
    QCOMPARE(ports.devicePath(17), QString());
}

void TestPosixSerial::defaultDevicesOfThisMachine()
{
    // Scans the real device directory, so only the count and the path prefix are checked.
    const QStringList devices = PortMap::defaultDevices();
    QVERIFY(devices.size() <= PortMap::MaxDefaultPorts);
    for (const QString &device : devices)
        QVERIFY2(device.startsWith(QLatin1String("/dev/tty")), qPrintable(device));

    PtyPair pty;
    QVERIFY(pty.isValid());
    // Neither a pseudo-terminal, /dev/null nor a path that does not exist counts as having a UART.
    QVERIFY(!PortMap::hasUart(pty.slavePath()));
    QVERIFY(!PortMap::hasUart(QStringLiteral("/dev/null")));
    QVERIFY(!PortMap::hasUart(m_dir.filePath(QStringLiteral("ttyS99"))));
}

QTEST_GUILESS_MAIN(TestPosixSerial)
#include "tst_posixserial.moc"
