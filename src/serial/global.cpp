#include "global.h"

namespace Global {

namespace {
constexpr int32_t kRates[BaudRows] = {50,    75,    110,    134,    150,    300,   600,
                                      1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                      38400, 57600, 115200, 230400, 460800, 921600};
}

QString BaudRateList[BaudRows];
int16_t BaudCodeList[BaudRows] = {};
bool TablesReady = false;

void InitLineTables()
{
    if (TablesReady)
        return;
    for (int row = 0; row < BaudRows; ++row) {
        BaudRateList[row] = QString::number(kRates[row]);
        BaudCodeList[row] = static_cast<int16_t>(row);
    }
    TablesReady = true;
}

int32_t BaudCode(int32_t rate)
{
    InitLineTables();
    for (int row = 0; row < BaudRows; ++row) {
        if (BaudRateList[row].toInt() == rate)
            return BaudCodeList[row];
    }
    return -1;
}

int32_t BaudRateOfCode(int32_t code)
{
    return code >= 0 && code < BaudRows ? kRates[code] : 0;
}

} // namespace Global
