// Appends COUNT records to the records database at URL as fast as it can,
// each with the serial NAME and eight channels; exits 0 once all are kept.
// Two of these at once show whether concurrent benches lose records.
#include "records/recordstore.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QTextStream err(stderr);
    if (arguments.size() != 4) {
        err << "use: recordwriter URL NAME COUNT\n";
        return 2;
    }
    QString error;
    const auto url = RecordsUrl::Parse(arguments.at(1), &error);
    const std::unique_ptr<RecordStore> store = url ? OpenRecordStore(*url, &error) : nullptr;
    if (!store) {
        err << error << '\n';
        return 1;
    }
    const int count = arguments.at(3).toInt();
    for (int n = 0; n < count; ++n) {
        TestRecord record;
        record.SetTime(QDateTime::currentDateTime());
        record.host = QStringLiteral("bench");
        record.port = QStringLiteral("COM1");
        record.station = 1;
        record.module = n;
        record.serial = arguments.at(2);
        record.command = QStringLiteral("check");
        record.pass = true;
        for (int channel = 1; channel <= 8; ++channel)
            record.channels.push_back({channel, 25.0, {}, {}, {}, true});
        if (!store->Append(record, &error)) {
            err << "record " << n << ": " << error << '\n';
            return 1;
        }
    }
    return 0;
}
