// The lock-file reader: any content, as the bytes of a lock file, and as the
// lock file of a device in a lock folder that the reader reads and that
// taking the lock meets. Properties: nothing crashes or trips a sanitizer;
// a pid is taken only from the forms other programs write (blanks, decimal
// digits ended by the end, a blank or a newline; or exactly four bytes of a
// binary pid), in 1..4194304; a file that names no pid holds the port for an
// unknown program and is left as it was; a holder's name holds no control
// character; a lock taken is this process's and goes at its release.
#include "fuzzsupport.h"
#include "serial/portlock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr int64_t kHighestPid = 4194304;
constexpr int kLargestLockFile = 128;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The pid the content names, read here on its own terms; -1 for none.
pid_t ExpectedPid(const QByteArray &content)
{
    int at = 0;
    while (at < content.size() && IsBlank(content[at]))
        ++at;
    const int digitsFrom = at;
    bool tooLarge = false;
    int64_t value = 0;
    while (at < content.size() && content[at] >= '0' && content[at] <= '9') {
        value = value * 10 + (content[at] - '0');
        tooLarge = tooLarge || value > kHighestPid;
        if (tooLarge)
            value = kHighestPid + 1;
        ++at;
    }
    const bool ended = at == content.size() || IsBlank(content[at]) || content[at] == '\n';
    if (at > digitsFrom && ended && value >= 1 && value <= kHighestPid)
        return static_cast<pid_t>(value);
    if (content.size() == 4) {
        const auto byte = [&content](int i) { return uint32_t(uint8_t(content[i])); };
        const auto binary =
            static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        if (binary >= 1 && binary <= kHighestPid)
            return binary;
    }
    return -1;
}

bool HasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    }
    return false;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kDevice = QStringLiteral("/dev/ttyFUZZ0");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir locks;
    FUZZ_CHECK(locks.isValid());
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const pid_t expected = ExpectedPid(content);
    FUZZ_CHECK(PortLock::LockFilePid(content.constData(), size) == expected);
    // The reader waits a moment on an empty file, taken for one being
    // written: the parse above covers it.
    if (content.isEmpty())
        return 0;

    const QString lockPath = QDir(locks.path()).filePath(QStringLiteral("LCK..ttyFUZZ0"));
    {
        QFile file(lockPath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    using Kind = PortLock::LockFileState::Kind;
    const PortLock::LockFileState state = PortLock::ReadLockFile(locks.path(), kDevice);
    FUZZ_CHECK(state.path == lockPath);
    const bool namesNoPid = expected < 0 || content.size() > kLargestLockFile;
    if (namesNoPid) {
        FUZZ_CHECK(state.kind == Kind::Unknown);
        FUZZ_CHECK(!state.problem.isEmpty());
    } else if (expected == ::getpid()) {
        FUZZ_CHECK(state.kind == Kind::Own);
    } else {
        FUZZ_CHECK(state.kind == Kind::Live || state.kind == Kind::Stale);
    }
    if (!namesNoPid)
        FUZZ_CHECK(state.holder.pid == expected);
    FUZZ_CHECK(!HasControlCharacter(state.holder.program));

    PortLock::LockFile lock;
    const PortLock::LockFile::Outcome outcome = lock.acquire(locks.path(), kDevice);
    if (outcome == PortLock::LockFile::Outcome::Locked) {
        FUZZ_CHECK(!namesNoPid);
        char own[16];
        std::snprintf(own, sizeof own, "%10d\n", ::getpid());
        FUZZ_CHECK(ReadAll(lockPath) == QByteArray(own));
        lock.release();
        FUZZ_CHECK(!QFile::exists(lockPath));
    } else {
        FUZZ_CHECK(outcome == PortLock::LockFile::Outcome::HeldByOther);
        FUZZ_CHECK(ReadAll(lockPath) == content);
        FUZZ_CHECK(!HasControlCharacter(lock.found().holder.program));
    }
    FUZZ_CHECK(QDir(locks.path())
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size() <= 1);
    QFile::remove(lockPath);
    return 0;
}
