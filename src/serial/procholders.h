#pragma once

#include <sys/types.h>

#include <vector>

// Who has a terminal device open or locked, as the kernel shows it in /proc.
// Free of Qt and of the serial routines, so that the simulator counts the
// users of its line with it.
namespace ProcHolders {

// The number N of a Unix 98 pseudo-terminal slave (/dev/pts/N) from its
// device number; -1 for any other device.
int PseudoTerminalIndex(dev_t rdev);

struct Openers {
    std::vector<pid_t> pids; // in /proc order
    // False when the descriptors of some process could not be read (another
    // user's, for anyone but root): one of them may hold the device unseen.
    bool complete = true;
};

// The processes other than `self` with a descriptor of the character device
// `rdev`, as fuser finds them. With `skipFarEnd`, a process that also holds
// the master of that pseudo-terminal is left out: it is the other end of
// the line, not a second user of the port.
Openers DeviceOpeners(dev_t rdev, pid_t self, bool skipFarEnd);

// The processes holding a flock on the file (`device`, `inode`), from
// /proc/locks, which shows every user's locks.
std::vector<pid_t> FlockHolders(dev_t device, ino_t inode);

} // namespace ProcHolders
