// The krt660 program end to end, ports and the opening of a port: the list, locks, held and absent
// ports, races, the remembered port: real serial layer, the module simulator on pseudo-terminals.
#include "clifixture.h"

#include "serial/portlock.h"
#include "serial/posixserial.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

// The test program as the kernel names it, and so as a holder of a port is
// named: the first 15 characters of its file name.
const QString kOwnProgram = QStringLiteral("tst_e2e_cli_por");

} // namespace

class tst_E2eCliPorts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void portHeldByAnotherProgram();
    void lockFileThatIsNoLockIsNamed();
    void raceForAPortHasOneWinner();
    void readRacingPortsNeverFails();
    void absentPort();
    void rememberedPortAndRate();
    void portsListsMapAndState();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliPorts::initTestCase()
{
    QVERIFY(m_locks.use());
}

void tst_E2eCliPorts::portHeldByAnotherProgram()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    PosixSerialRoutines holder(PortMap({{1, cli.link()}}));
    QCOMPARE(holder.sio_open(1), 0);

    const CliRun run = cli.run(words("read temps"));

    QCOMPARE(run.exitCode, 3);
    const QString expected = QStringLiteral("held by PID %1 (%2)")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(kOwnProgram);
    QVERIFY2(run.err.startsWith(QStringLiteral("krt660: cannot open ")) &&
                 run.err.endsWith(expected + QLatin1Char('\n')),
             qPrintable(run.err));
}

// A FIFO planted as the port's lock file: read without waiting on it, the
// port is refused and the file named, by the reading commands and the list.
void tst_E2eCliPorts::lockFileThatIsNoLockIsNamed()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    cli.mapOnlyCom1();
    const QString lockPath = QDir(m_locks.path()).filePath(PortLock::LockFileName(cli.link()));
    QVERIFY(mkfifo(QFile::encodeName(lockPath).constData(), 0644) == 0);
    const QString why =
        QStringLiteral("held by an unknown program: the lock file %1 is not a regular file")
            .arg(lockPath);

    const CliRun read = cli.run(words("read temps"), 10000);
    const CliRun listed = cli.runRaw(words("--format csv ports"), 10000);

    QFile::remove(lockPath);
    QCOMPARE(read.exitCode, 3);
    QCOMPARE(read.err, QStringLiteral("krt660: cannot open %1: %2\n").arg(cli.link(), why));
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out, QStringLiteral("command,port,device,description,state,detail\n"
                                        "ports,COM1,%1,,in use,%2\n")
                             .arg(cli.link(), why));
}

// Two reads of one port started at once: one has it, the other is refused
// and names it. The module's replies come 300 ms late, so that the winner
// usually still holds the port when the loser has started; on a busy
// machine the second may start only after the first is done, and then both
// succeed, which says nothing. Rounds go on until 10 were contested: a
// port that two processes could hold at once never gets there.
void tst_E2eCliPorts::raceForAPortHasOneWinner()
{
    CliFixture cli({QStringLiteral("--reply-delay-ms"), QStringLiteral("300")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QStringList read = {QStringLiteral("-p"), cli.link(), QStringLiteral("read"),
                              QStringLiteral("temps")};

    const int wanted = 10;
    const int roundsAtMost = 60;
    int contested = 0;
    for (int round = 0; round < roundsAtMost && contested < wanted; ++round) {
        std::unique_ptr<QProcess> first = cli.startRaw(read);
        std::unique_ptr<QProcess> second = cli.startRaw(read);
        const qint64 pids[2] = {first->processId(), second->processId()};
        const CliRun runs[2] = {CliFixture::finish(*first), CliFixture::finish(*second)};

        const QString record = QStringLiteral("round %1: exits %2, %3; %4 | %5")
                                   .arg(round)
                                   .arg(runs[0].exitCode)
                                   .arg(runs[1].exitCode)
                                   .arg(runs[0].err, runs[1].err);
        if (runs[0].exitCode == 0 && runs[1].exitCode == 0)
            continue;
        QVERIFY2(runs[0].exitCode == 0 || runs[1].exitCode == 0, qPrintable(record));
        const int loser = runs[0].exitCode == 0 ? 1 : 0;
        QVERIFY2(runs[loser].exitCode == 3 &&
                     runs[loser].err.endsWith(
                         QStringLiteral("held by PID %1 (krt660)\n").arg(pids[1 - loser])),
                 qPrintable(record));
        ++contested;
    }
    QVERIFY2(
        contested == wanted,
        qPrintable(QStringLiteral("%1 of %2 rounds contested").arg(contested).arg(roundsAtMost)));
}

// Listing the ports looks at them without taking them: a read running at
// the same time never fails for it.
void tst_E2eCliPorts::readRacingPortsNeverFails()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    cli.mapOnlyCom1();
    const QStringList read = {QStringLiteral("-p"), cli.link(), QStringLiteral("read"),
                              QStringLiteral("temps")};

    for (int round = 0; round < 30; ++round) {
        std::unique_ptr<QProcess> reading = cli.startRaw(read);
        std::unique_ptr<QProcess> listing = cli.startRaw(words("ports"));
        const CliRun readRun = CliFixture::finish(*reading);
        const CliRun listRun = CliFixture::finish(*listing);

        QVERIFY2(readRun.exitCode == 0 && readRun.err.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(readRun.err)));
        QCOMPARE(listRun.exitCode, 0);
    }
}

void tst_E2eCliPorts::absentPort()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString missing = cli.path(QStringLiteral("ttyUSB9"));

    const CliRun byPath = cli.runRaw({QStringLiteral("-p"), missing, QStringLiteral("ports")});
    const CliRun run = cli.runRaw(
        {QStringLiteral("-p"), missing, QStringLiteral("read"), QStringLiteral("temps")});
    const CliRun bad = cli.runRaw(words("-p tty0 read temps"));

    QCOMPARE(byPath.exitCode, 2);
    QCOMPARE(byPath.err,
             QStringLiteral("krt660: ports does not use -p: it lists every port and opens none\n"));
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err,
             QStringLiteral("krt660: cannot open %1: absent: %1 does not exist\n").arg(missing));
    QCOMPARE(bad.exitCode, 2);
}

void tst_E2eCliPorts::rememberedPortAndRate()
{
    CliFixture cli({QStringLiteral("--baud"), QStringLiteral("19200")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The console's list: COM9 alone (its only port that opens); 19200 is
    // entry 6 of its baud list.
    cli.writeSettings(
        QStringLiteral("[Config]\nComPort=1\nBaudrate=6\n[Ports]\nCOM9=%1\n").arg(cli.link()) + [] {
            QString blanks;
            for (int n = 1; n <= 16; ++n)
                blanks += n == 9 ? QString() : QStringLiteral("COM%1=\n").arg(n);
            return blanks;
        }());

    const CliRun run = cli.runRaw(words("--format csv read b"));

    QCOMPARE(run.err, QString());
    QCOMPARE(Timeless(run.out), BValuesCsv(QStringLiteral("COM9"), kFactoryBValues));
}

void tst_E2eCliPorts::portsListsMapAndState()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QString settings = QStringLiteral("[Ports]\nCOM2=%1\nCOM3=%2\n")
                           .arg(cli.link(), cli.path(QStringLiteral("gone")));
    for (int n = 4; n <= 16; ++n)
        settings += QStringLiteral("COM%1=\n").arg(n);
    cli.writeSettings(settings + QStringLiteral("COM1=\n"));
    PosixSerialRoutines holder(PortMap({{1, cli.link()}}));

    const CliRun free = cli.runRaw(words("--format csv ports"));
    QCOMPARE(holder.sio_open(1), 0);
    const CliRun held = cli.runRaw(words("ports"));
    const CliRun heldJson = cli.runRaw(words("--format json ports"));

    QCOMPARE(free.exitCode, 0);
    QCOMPARE(free.out, QStringLiteral("command,port,device,description,state,detail\n"
                                      "ports,COM2,%1,,free,\n"
                                      "ports,COM3,%2,,unavailable,absent: %2 does not exist\n")
                           .arg(cli.link(), cli.path(QStringLiteral("gone"))));
    QVERIFY2(
        heldJson.out.startsWith(
            QStringLiteral("{\"command\":\"ports\",\"port\":\"COM2\",\"device\":\"%1\","
                           "\"description\":null,\"state\":\"in use\",\"detail\":\"held by PID %2")
                .arg(cli.link())
                .arg(QCoreApplication::applicationPid())),
        qPrintable(heldJson.out));
    QVERIFY2(held.out.contains(QStringLiteral("held by PID %1 (%2)")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(kOwnProgram)),
             qPrintable(held.out));
}

QTEST_GUILESS_MAIN(tst_E2eCliPorts)
#include "tst_e2e_cli_ports.moc"
