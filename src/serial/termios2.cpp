#include "termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace Termios2 {

bool setRate(int fd, int32_t rate)
{
    if (rate <= 0)
        return false;
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // No separate input speed (CIBAUD 0): input follows the output speed.
    settings.c_cflag &= ~(CBAUD | CIBAUD);
    settings.c_cflag |= BOTHER;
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
