/*
 * Converts between plain bit/s rates and the kernel's termios2 speed fields. setRate and rate read
 * and write the device's termios2 block through TCGETS2 and TCSETS2, and SpeedCode finds a rate's
 * Bxxx constant in a fixed table.
 */
#include "termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace Termios2 {

namespace {

struct SpeedEntry {
    int32_t rate;
    unsigned code;
};

// Searched in order by SpeedCode. A rate missing here, such as 7200, is not an error: setRate then
// sets it exactly through BOTHER.
constexpr SpeedEntry SpeedCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

} // namespace

uint32_t SpeedCode(int32_t rate)
{
    for (const SpeedEntry &entry : SpeedCodes) {
        if (entry.rate == rate)
            return entry.code;
    }
    return 0;
}

bool setRate(int fd, int32_t rate)
{
    // Zero or negative rates are refused before the device is touched.
    if (rate <= 0)
        return false;
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // No separate input speed (CIBAUD 0): input follows the output speed.
    settings.c_cflag &= ~(CBAUD | CIBAUD);
    const uint32_t code = SpeedCode(rate);
    // Example: 9600 finds B9600, while 7200 finds nothing, so BOTHER makes the kernel take the two
    // speed fields below as given.
    settings.c_cflag |= code != 0 ? code : BOTHER;
    settings.c_ispeed = static_cast<speed_t>(rate);
    settings.c_ospeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

int32_t rate(int fd)
{
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    return static_cast<int32_t>(settings.c_ospeed);
}

} // namespace Termios2
