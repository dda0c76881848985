#include "ui/look.h"
#include "protocol/module1.h"
