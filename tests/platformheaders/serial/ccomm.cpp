#include <sys/ioctl.h>
#include <QString>
