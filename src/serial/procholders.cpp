#include "procholders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ProcHolders {

namespace {

// /dev/ptmx: each open of it is the master of a new pseudo-terminal.
constexpr unsigned kPtmxMinor = 2;
// Minors per pseudo-terminal slave major.
constexpr unsigned kPtySlaveMinors = 256;

// A small /proc file whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return content;
}

bool IsMasterOf(const std::string &fdInfoPath, int ptyIndex)
{
    const std::string wanted = "tty-index:\t" + std::to_string(ptyIndex) + "\n";
    return ReadSmallFile(fdInfoPath).find(wanted) != std::string::npos;
}

struct OpenedBy {
    bool readable = true;
    bool device = false;
    bool master = false;
};

// The entries of one directory, read with getdents64 into a buffer large
// enough for a few hundred of them a call: no stat on opening, as opendir
// makes, and few calls for a process holding thousands of descriptors.
class DirectoryEntries {
public:
    DirectoryEntries(int parent, const char *path)
        : m_fd(::openat(parent, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        , m_openError(m_fd < 0 ? errno : 0)
    {
    }
    ~DirectoryEntries()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryEntries(const DirectoryEntries &) = delete;
    DirectoryEntries &operator=(const DirectoryEntries &) = delete;

    bool opened() const { return m_fd >= 0; }
    // The errno of a failed opening.
    int openError() const { return m_openError; }
    int fd() const { return m_fd; }

    // The next entry's name, "." and ".." left out; null at the end or when
    // the directory can no longer be read (its process ended).
    const char *Next()
    {
        for (;;) {
            if (m_at >= m_filled && !Refill())
                return nullptr;
            const auto *entry = reinterpret_cast<const dirent64 *>(m_buffer + m_at);
            m_at += entry->d_reclen;
            if (entry->d_name[0] != '.')
                return entry->d_name;
        }
    }

private:
    bool Refill()
    {
        if (m_fd < 0)
            return false;
        const ssize_t filled = ::getdents64(m_fd, m_buffer, sizeof m_buffer);
        m_filled = filled > 0 ? static_cast<size_t>(filled) : 0;
        m_at = 0;
        return m_filled > 0;
    }

    int m_fd;
    int m_openError;
    alignas(dirent64) char m_buffer[32768];
    size_t m_filled = 0;
    size_t m_at = 0;
};

// The link of a descriptor in the folder `fdFolder` when it names a file
// under /dev, else empty. Pipes, sockets and plain files, most of what
// processes hold, are told apart by their link alone. `denied` is set when
// the process's links may not be read: that holds for all of them.
std::string DeviceLink(int fdFolder, const char *name, bool &denied)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(fdFolder, name, target, sizeof target);
    denied = length < 0 && (errno == EACCES || errno == EPERM);
    if (length < 5 || std::memcmp(target, "/dev/", 5) != 0)
        return {};
    return std::string(target, static_cast<size_t>(length));
}

struct DeviceNode {
    bool character = false;
    dev_t rdev = 0;
};

// Since Linux 6.2 the size of a /proc/PID/fd folder is the number of the
// process's open descriptors; before, it is always 0. True when this kernel
// counts them: this process holds at least `proc` open.
bool CountsDescriptors(int proc)
{
    struct stat folder = {};
    return ::fstatat(proc, "self/fd", &folder, 0) == 0 && folder.st_size > 0;
}

// True when the process holds no descriptor, as kernel threads do: one stat
// instead of reading its folder.
bool HoldsNothing(int proc, const std::string &fdFolder)
{
    struct stat folder = {};
    return ::fstatat(proc, fdFolder.c_str(), &folder, 0) == 0 && folder.st_size == 0;
}

OpenedBy WhatProcessOpened(int proc, const char *pid, dev_t rdev, int ptyIndex,
                           bool countsDescriptors)
{
    OpenedBy opened;
    const std::string fdFolder = std::string(pid) + "/fd";
    if (countsDescriptors && HoldsNothing(proc, fdFolder))
        return opened;
    DirectoryEntries descriptors(proc, fdFolder.c_str());
    if (!descriptors.opened()) {
        // A process that ended meanwhile hides nothing.
        opened.readable = descriptors.openError() == ENOENT;
        return opened;
    }
    // Only devices cost a stat, and each device path once: a process that
    // holds thousands of /dev/null costs one.
    std::map<std::string, DeviceNode> nodes;
    while (const char *name = descriptors.Next()) {
        bool denied = false;
        const std::string link = DeviceLink(descriptors.fd(), name, denied);
        if (denied)
            break;
        if (link.empty())
            continue;
        auto node = nodes.find(link);
        if (node == nodes.end()) {
            struct stat status = {};
            if (::fstatat(descriptors.fd(), name, &status, 0) != 0)
                continue; // closed meanwhile
            node = nodes.emplace(link, DeviceNode{S_ISCHR(status.st_mode), status.st_rdev}).first;
        }
        if (!node->second.character)
            continue;
        const dev_t held = node->second.rdev;
        if (held == rdev)
            opened.device = true;
        else if (ptyIndex >= 0 && major(held) == TTYAUX_MAJOR && minor(held) == kPtmxMinor)
            opened.master = opened.master ||
                            IsMasterOf(std::string("/proc/") + pid + "/fdinfo/" + name, ptyIndex);
    }
    return opened;
}

} // namespace

int PseudoTerminalIndex(dev_t rdev)
{
    const unsigned deviceMajor = major(rdev);
    if (deviceMajor < UNIX98_PTY_SLAVE_MAJOR ||
        deviceMajor >= UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT)
        return -1;
    return static_cast<int>((deviceMajor - UNIX98_PTY_SLAVE_MAJOR) * kPtySlaveMinors + minor(rdev));
}

Openers DeviceOpeners(dev_t rdev, pid_t self, bool skipFarEnd)
{
    Openers openers;
    DirectoryEntries proc(AT_FDCWD, "/proc");
    if (!proc.opened()) {
        openers.complete = false;
        return openers;
    }
    const int ptyIndex = skipFarEnd ? PseudoTerminalIndex(rdev) : -1;
    const bool countsDescriptors = CountsDescriptors(proc.fd());
    while (const char *name = proc.Next()) {
        char *end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const OpenedBy opened =
            WhatProcessOpened(proc.fd(), name, rdev, ptyIndex, countsDescriptors);
        openers.complete = openers.complete && opened.readable;
        if (opened.device && !opened.master)
            openers.pids.push_back(static_cast<pid_t>(pid));
    }
    return openers;
}

std::vector<pid_t> FlockHolders(dev_t device, ino_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF"; waiters carry "->".
    std::vector<pid_t> holders;
    const std::string locks = ReadSmallFile("/proc/locks");
    size_t start = 0;
    while (start < locks.size()) {
        size_t end = locks.find('\n', start);
        if (end == std::string::npos)
            end = locks.size();
        const std::string line = locks.substr(start, end - start);
        start = end + 1;
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long pid = 0;
        unsigned fileMajor = 0, fileMinor = 0;
        unsigned long fileInode = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
                        &fileMajor, &fileMinor, &fileInode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && fileMajor == major(device) &&
            fileMinor == minor(device) && fileInode == inode)
            holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

} // namespace ProcHolders
