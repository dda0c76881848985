#pragma once

// The baud rate of a terminal through the kernel's termios2 interface, which
// also carries rates without a Bxxx constant (56000). Kept apart from
// <termios.h>, whose definitions clash with the kernel's.
namespace Sim {

// Bit/s of the terminal's output side, or -1. On a pseudo-terminal master
// this is what was last set on the slave side.
int lineSpeedOf(int fd);
// Sets input and output rate; false when the terminal refuses.
bool setLineSpeed(int fd, int rate);

} // namespace Sim
