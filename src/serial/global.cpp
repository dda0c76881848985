#include "global.h"

#include "baudtable.h"

namespace Global {

QString BaudRateList[BaudRows];
int16_t BaudCodeList[BaudRows] = {};
bool TablesReady = false;

void InitLineTables()
{
    if (TablesReady)
        return;
    for (int row = 0; row < BaudRows; ++row) {
        BaudRateList[row] = QString::number(BaudTable::Rates[row]);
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
    return BaudTable::RateOfCode(code);
}

} // namespace Global
