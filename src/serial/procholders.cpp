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

// The link of a descriptor in the folder `fdFolder` when it names a file
// under /dev, else empty. Pipes, sockets and plain files, most of what
// processes hold, are told apart by their link alone.
std::string DeviceLink(int fdFolder, const char *name)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(fdFolder, name, target, sizeof target);
    if (length < 5 || std::memcmp(target, "/dev/", 5) != 0)
        return {};
    return std::string(target, static_cast<size_t>(length));
}

struct DeviceNode {
    bool character = false;
    dev_t rdev = 0;
};

OpenedBy WhatProcessOpened(const std::string &procFolder, dev_t rdev, int ptyIndex)
{
    OpenedBy opened;
    const std::string fdFolder = procFolder + "/fd";
    DIR *folder = ::opendir(fdFolder.c_str());
    if (!folder) {
        // A process that ended meanwhile hides nothing.
        opened.readable = errno == ENOENT;
        return opened;
    }
    // Only devices cost a stat, and each device path once: a process that
    // holds thousands of /dev/null costs one.
    std::map<std::string, DeviceNode> nodes;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = DeviceLink(::dirfd(folder), entry->d_name);
        if (link.empty())
            continue;
        auto node = nodes.find(link);
        if (node == nodes.end()) {
            struct stat status = {};
            if (::fstatat(::dirfd(folder), entry->d_name, &status, 0) != 0)
                continue; // closed meanwhile
            node = nodes.emplace(link, DeviceNode{S_ISCHR(status.st_mode), status.st_rdev}).first;
        }
        if (!node->second.character)
            continue;
        const dev_t held = node->second.rdev;
        if (held == rdev)
            opened.device = true;
        else if (ptyIndex >= 0 && major(held) == TTYAUX_MAJOR && minor(held) == kPtmxMinor)
            opened.master =
                opened.master || IsMasterOf(procFolder + "/fdinfo/" + entry->d_name, ptyIndex);
    }
    ::closedir(folder);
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
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        openers.complete = false;
        return openers;
    }
    const int ptyIndex = skipFarEnd ? PseudoTerminalIndex(rdev) : -1;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const OpenedBy opened =
            WhatProcessOpened(std::string("/proc/") + entry->d_name, rdev, ptyIndex);
        openers.complete = openers.complete && opened.readable;
        if (opened.device && !opened.master)
            openers.pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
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
