// The console program stopped by a signal while it has a port open lets the
// port go as its close would: no exclusive use left behind, the line
// settings it found put back, its lock file removed.
#include "clifixture.h"
#include "ptypair.h"
#include "serial/portlock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

tcflag_t LocalModes(const PtyPair &pty)
{
    termios settings{};
    tcgetattr(pty.heldSlaveFd(), &settings);
    return settings.c_lflag;
}

bool IsExclusive(const PtyPair &pty)
{
    int exclusive = -1;
    return ioctl(pty.heldSlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive == 1;
}

} // namespace

class tst_ConsoleStopSignals : public QObject {
    Q_OBJECT

private slots:
    void stopSignalReleasesThePort_data();
    void stopSignalReleasesThePort();
};

void tst_ConsoleStopSignals::stopSignalReleasesThePort_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ConsoleStopSignals::stopSignalReleasesThePort()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString locks = dir.filePath(QStringLiteral("locks"));
    const QString config = dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(locks) && QDir().mkpath(config));
    PtyPair pty(dir.filePath(QStringLiteral("com1")));
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    // As a terminal program leaves it: line editing and echo on.
    termios settings{};
    QVERIFY(tcgetattr(pty.heldSlaveFd(), &settings) == 0);
    settings.c_lflag |= ICANON | ECHO;
    QVERIFY(tcsetattr(pty.heldSlaveFd(), TCSANOW, &settings) == 0);
    const QString lockPath = QDir(locks).filePath(PortLock::LockFileName(pty.slavePath()));

    QProcess console;
    QVERIFY(PrepareConsoleProcess(console, config, locks, pty.linkPath()));
    // The last step only keeps the console running, port open, until the
    // signal comes: the test waits for the port's state, not for the step.
    console.start(QStringLiteral(KRT_CONSOLE_PATH),
                  {QStringLiteral("--steps"),
                   QStringLiteral("select ComboPort COM1; click cmdOpenPort; wait 60000"),
                   QStringLiteral("--steps-output"), dir.filePath(QStringLiteral("steps.txt"))});
    QVERIFY(console.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath) && !(LocalModes(pty) & ICANON), 30000);
    QVERIFY(IsExclusive(pty));

    kill(static_cast<pid_t>(console.processId()), signalNumber);

    QVERIFY(console.waitForFinished(10000));
    QCOMPARE(console.exitStatus(), QProcess::CrashExit);
    QVERIFY(!IsExclusive(pty));
    QVERIFY(LocalModes(pty) & ICANON);
    QVERIFY(LocalModes(pty) & ECHO);
    QVERIFY(!QFile::exists(lockPath));
}

QTEST_GUILESS_MAIN(tst_ConsoleStopSignals)
#include "tst_console_stopsignals.moc"
