#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "keeping.h"

#include <QJsonDocument>

namespace {

Cell OptionalDegrees(const std::optional<double> &degrees)
{
    if (!degrees)
        return {QJsonValue::Null, kMissingText};
    return {*degrees, QString::number(*degrees, 'f', 2)};
}

Cell OptionalText(const QString &text)
{
    return text.isEmpty() ? Cell{QJsonValue::Null, kMissingText} : TextCell(text);
}

Cell OptionalTruth(const std::optional<bool> &value)
{
    return value ? TruthCell(*value) : Cell{QJsonValue::Null, kMissingText};
}

QString VerdictWord(bool pass)
{
    return pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

// One record per stored test and channel (a test without channels gives one
// with them empty), in the one schema: time, port, station, command, unit,
// then the test's and the channel's values, and status.
void AddTest(Result &result, const TestRecord &test)
{
    const QString parameters =
        QString::fromUtf8(QJsonDocument(test.parameters).toJson(QJsonDocument::Compact));
    std::vector<ChannelRecord> channels = test.channels;
    if (channels.empty())
        channels.push_back({0, {}, {}, {}, {}, {}});
    for (const ChannelRecord &channel : channels) {
        const Cell name = channel.channel > 0 ? TextCell(Cells::ChannelName(channel.channel - 1))
                                              : Cell{QJsonValue::Null, kMissingText};
        const Cell value = OptionalDegrees(channel.value);
        const Cell before = OptionalDegrees(channel.offsetBefore);
        const Cell after = OptionalDegrees(channel.offsetAfter);
        const Cell module = test.module ? Cells::Whole(*test.module) : Cells::Whole({});
        const Cell id = Cells::Whole(test.id);
        result.records.push_back(
            {{QStringLiteral("time"), TextCell(test.time)},
             {QStringLiteral("port"), TextCell(test.port)},
             {QStringLiteral("station"), Cells::Whole(test.station)},
             {QStringLiteral("command"), TextCell(test.command)},
             {QStringLiteral("unit"), TextCell(QStringLiteral("°C"))},
             {QStringLiteral("record"), id},
             {QStringLiteral("host"), TextCell(test.host)},
             {QStringLiteral("module"), module},
             {QStringLiteral("serial"), OptionalText(test.serial)},
             {QStringLiteral("parameters"), {test.parameters, parameters}},
             {QStringLiteral("verdict"), TextCell(VerdictWord(test.pass))},
             {QStringLiteral("channel"), name},
             {QStringLiteral("value"), value},
             {QStringLiteral("mean_before"), OptionalDegrees(channel.meanBefore)},
             {QStringLiteral("offset_before"), before},
             {QStringLiteral("offset_after"), after},
             {QStringLiteral("pass"), OptionalTruth(channel.pass)},
             {QStringLiteral("status"), TextCell(QStringLiteral("ok"))}});
        result.rows.push_back({id.text, test.time, QString::number(test.station), module.text,
                               OptionalText(test.serial).text, test.command, VerdictWord(test.pass),
                               name.text, value.text, before.text, after.text,
                               OptionalTruth(channel.pass).text});
    }
}

} // namespace

int RunRecords(Runner &runner, const Options &options)
{
    if (options.certificate.value)
        return RunCertificate(runner, options);
    QString error;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(options.recordsUrl, &error);
    if (!url)
        return runner.Fail(ExitCode::Usage, error);
    const std::unique_ptr<RecordStore> store = OpenRecordStore(*url, &error);
    RecordFilter filter;
    filter.module = options.moduleFilter.value;
    filter.serial = options.serial;
    filter.since = options.since.value;
    filter.pass = options.verdictFilter.value;
    const auto tests = store ? store->Find(filter, &error) : std::nullopt;
    if (!tests)
        return runner.Fail(ExitCode::RecordNotKept,
                           QStringLiteral("cannot read the records: %1").arg(error));
    Result result;
    result.columns = QStringList{
        QStringLiteral("record"),        QStringLiteral("time"),         QStringLiteral("station"),
        QStringLiteral("module"),        QStringLiteral("serial"),       QStringLiteral("command"),
        QStringLiteral("verdict"),       QStringLiteral("channel"),      QStringLiteral("°C"),
        QStringLiteral("offset before"), QStringLiteral("offset after"), QStringLiteral("pass")};
    for (const TestRecord &test : *tests)
        AddTest(result, test);
    runner.Print(result);
    return ExitCode::Done;
}
