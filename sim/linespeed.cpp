/*
 * Reads and sets a terminal's bit rate with the TCGETS2 and TCSETS2 ioctls. Standard rates are
 * written as their Bxxx code from the table, and any other rate uses BOTHER with explicit speed
 * fields; reading reverses that mapping.
 */
#include "linespeed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace Sim {

namespace {

struct SpeedCode {
    int rate;
    unsigned code;
};

constexpr SpeedCode SpeedCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

} // namespace

int lineSpeedOf(int fd)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    // A code found in the table gives its table rate; BOTHER or an unknown code falls back to the
    // output speed field.
    const unsigned code = settings.c_cflag & CBAUD;
    if (code == BOTHER)
        return static_cast<int>(settings.c_ospeed);
    for (const SpeedCode &entry : SpeedCodes) {
        if (entry.code == code)
            return entry.rate;
    }
    return static_cast<int>(settings.c_ospeed);
}

bool setLineSpeed(int fd, int rate)
{
    termios2 settings{};
    if (rate <= 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // Example: 9600 is in the table and gets B9600; 56000 is not, so the code stays BOTHER and
    // only the speed fields carry the rate.
    unsigned code = BOTHER;
    for (const SpeedCode &entry : SpeedCodes) {
        if (entry.rate == rate)
            code = entry.code;
    }
    // Clearing the input baud bits as well leaves that field zero, which the kernel takes to mean
    // the output rate.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= code;
    settings.c_ispeed = static_cast<speed_t>(rate);
    settings.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace Sim
