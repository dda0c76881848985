#include "device/d.h"
#include "app/z.h"
