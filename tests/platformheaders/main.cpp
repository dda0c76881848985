#include "serial/posixserial.h"
