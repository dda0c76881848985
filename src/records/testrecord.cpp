#include "testrecord.h"

#include "core/readingrecord.h"

void TestRecord::SetTime(const QDateTime &when)
{
    time = ReadingRecord::TimeText(when);
    timeUtc = when.toUTC().toString(Qt::ISODateWithMs);
}
