#include "app/frmmain.h"
#include "y.h"
