#pragma once

#include <cstdint>

// Line speed in plain bit/s through the kernel's termios2 interface, which
// also reaches rates that have no Bxxx constant (7200). Kept apart from
// <termios.h>, whose definitions clash with the kernel's own.
namespace Termios2 {

// Sets input and output speed to `rate` bit/s and leaves every other setting
// as it is. A rate with a Bxxx constant is set as that constant, so that
// programs reading the speed through <termios.h> see it too. False when the
// device refuses.
bool setRate(int fd, int32_t rate);

// The Bxxx constant of `rate`, or 0 for a rate that has none. <termios.h>
// carries the kernel's values, so the constant serves either interface.
uint32_t SpeedCode(int32_t rate);

// Output speed in bit/s, or -1 when it cannot be read. On a pseudo-terminal
// master this is the speed its slave side was set to.
int32_t rate(int fd);

} // namespace Termios2
