#include "testrecord.h"

#include "core/readingrow.h"

void TestRecord::SetTime(const QDateTime &when)
{
    time = ReadingRow::TimeText(when);
    timeUtc = when.toUTC().toString(Qt::ISODateWithMs);
}
