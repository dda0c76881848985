// The search of /proc for the processes holding a terminal device: a holder
// is found wherever its descriptor sits among many others, and the far end
// of a pseudo-terminal is left out only when asked.
#include "serial/procholders.h"

#include <QtTest>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kReadyWaitMs = 30000;

// A child process holding `fillers` descriptors of /dev/null, then the
// slave of `master`, and the master too when `holdMaster`; killed on
// destruction.
class HoldingChild {
public:
    HoldingChild(int master, const char *slavePath, int fillers, bool holdMaster)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
            Hold(ready[1], master, slavePath, fillers, holdMaster);
        ::close(ready[1]);
        // The child's word, or its end, within a generous deadline.
        pollfd word = {ready[0], POLLIN, 0};
        char done = 0;
        m_holding =
            m_pid > 0 && ::poll(&word, 1, kReadyWaitMs) == 1 && ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
    }
    ~HoldingChild()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HoldingChild(const HoldingChild &) = delete;
    HoldingChild &operator=(const HoldingChild &) = delete;

    bool holding() const { return m_holding; }
    pid_t pid() const { return m_pid; }

private:
    [[noreturn]] static void Hold(int ready, int master, const char *slavePath, int fillers,
                                  bool holdMaster)
    {
        rlimit limit = {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const auto wanted = static_cast<rlim_t>(fillers + 64);
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = std::min(wanted, limit.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int i = 0; i < fillers; ++i) {
            if (::open("/dev/null", O_RDONLY) < 0)
                ::_exit(1);
        }
        if (::open(slavePath, O_RDWR | O_NOCTTY) < 0)
            ::_exit(1);
        if (!holdMaster)
            ::close(master);
        const char done = 'x';
        if (::write(ready, &done, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }

    pid_t m_pid = -1;
    bool m_holding = false;
};

} // namespace

class TestProcHolders : public QObject {
    Q_OBJECT

private slots:
    void findsTheHolder_data()
    {
        QTest::addColumn<int>("fillers");
        QTest::addColumn<bool>("holdMaster");
        QTest::addColumn<bool>("skipFarEnd");
        QTest::addColumn<bool>("found");
        QTest::newRow("slave alone") << 0 << false << true << true;
        // More names than one read of the descriptor folder returns.
        QTest::newRow("slave after 3000 descriptors") << 3000 << false << true << true;
        QTest::newRow("far end left out") << 0 << true << true << false;
        QTest::newRow("far end after 3000 descriptors, left out") << 3000 << true << true << false;
        QTest::newRow("far end asked for") << 0 << true << false << true;
    }

    void findsTheHolder()
    {
        QFETCH(int, fillers);
        QFETCH(bool, holdMaster);
        QFETCH(bool, skipFarEnd);
        QFETCH(bool, found);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        struct stat slave = {};
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const std::string slavePath = ::ptsname(master);
        QVERIFY(::stat(slavePath.c_str(), &slave) == 0);
        {
            HoldingChild child(master, slavePath.c_str(), fillers, holdMaster);
            QVERIFY2(child.holding(), "the child could not open its descriptors");
            const ProcHolders::Openers openers =
                ProcHolders::DeviceOpeners(slave.st_rdev, ::getpid(), skipFarEnd);
            const bool listed = std::find(openers.pids.begin(), openers.pids.end(), child.pid()) !=
                                openers.pids.end();
            QCOMPARE(listed, found);
        }
        ::close(master);
    }

    void leavesOutItself()
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        struct stat status = {};
        QVERIFY(::fstat(slave, &status) == 0);
        const ProcHolders::Openers openers =
            ProcHolders::DeviceOpeners(status.st_rdev, ::getpid(), false);
        QVERIFY(std::find(openers.pids.begin(), openers.pids.end(), ::getpid()) ==
                openers.pids.end());
        ::close(slave);
        ::close(master);
    }
};

QTEST_GUILESS_MAIN(TestProcHolders)
#include "tst_procholders.moc"
