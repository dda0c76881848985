/*
 * Implements the records command: it lists kept test records under the options' filters, forwards
 * spooled records with sync, or hands a certificate id on to RunCertificate. Each stored test
 * becomes one JSON record and one table row per channel, and a test with no channels still gets
 * one. Absent values become null with the missing mark. The records location comes from
 * ChosenRecordsUrl. Listing opens the store only to read, while sync opens it to write.
 */
#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "keeping.h"

#include "records/recordspool.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

Cell OptionalDegrees(const std::optional<double> &degrees)
{
    if (!degrees)
        return {QJsonValue::Null, kMissingText};
    // Full value in JSON, two decimals in text: 21.457 shows as 21.46.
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

// The readings in their order: an array of numbers, null for the module's
// error mark; as text, separated by spaces.
Cell Readings(const std::vector<std::optional<double>> &readings)
{
    // No readings at all gives one null, not an empty array.
    if (readings.empty())
        return {QJsonValue::Null, kMissingText};
    QJsonArray array;
    QStringList texts;
    for (const std::optional<double> &reading : readings) {
        const Cell cell = OptionalDegrees(reading);
        array.append(cell.json);
        // A missing reading is null in the array but the error mark in the text, so positions
        // still line up.
        texts << (reading ? cell.text : kErrorMark);
    }
    return {array, texts.join(QLatin1Char(' '))};
}

// The word the record keeps: an older record has pass or fail.
QString VerdictWord(const TestRecord &test)
{
    // A kept verdict word wins; otherwise the pass flag decides.
    if (!test.verdict.isEmpty())
        return test.verdict;
    return test.pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

// One record per stored test and channel (a test without channels gives one
// with them empty), in the one schema: time, port, station, command, unit,
// then the test's and the channel's values, and status.
void AddTest(Result &result, const TestRecord &test)
{
    const QString parameters =
        QString::fromUtf8(QJsonDocument(test.parameters).toJson(QJsonDocument::Compact));
    // Copied so that a placeholder channel can be added without changing the test.
    std::vector<ChannelRecord> channels = test.channels;
    if (channels.empty()) {
        ChannelRecord none;
        // Channel 0 marks the placeholder, which shows as a null channel name.
        none.channel = 0;
        channels.push_back(none);
    }
    const QString verdict = VerdictWord(test);
    for (const ChannelRecord &channel : channels) {
        // Stored channels count from 1 while channel names are indexed from 0.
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
             {QStringLiteral("operator"), OptionalText(test.operatorName)},
             {QStringLiteral("reference"), OptionalText(test.reference)},
             {QStringLiteral("parameters"), {test.parameters, parameters}},
             {QStringLiteral("verdict"), TextCell(verdict)},
             {QStringLiteral("channel"), name},
             {QStringLiteral("value"), value},
             {QStringLiteral("mean_before"), OptionalDegrees(channel.meanBefore)},
             {QStringLiteral("offset_before"), before},
             {QStringLiteral("offset_planned"), OptionalDegrees(channel.offsetPlanned)},
             {QStringLiteral("offset_after"), after},
             {QStringLiteral("spread_before"), OptionalDegrees(channel.spreadBefore)},
             {QStringLiteral("spread_after"), OptionalDegrees(channel.spreadAfter)},
             {QStringLiteral("deviation"), OptionalDegrees(channel.deviation)},
             {QStringLiteral("pass"), OptionalTruth(channel.pass)},
             {QStringLiteral("refusal"), OptionalText(channel.refusal)},
             {QStringLiteral("readings_before"), Readings(channel.readingsBefore)},
             {QStringLiteral("readings_after"), Readings(channel.readingsAfter)},
             {QStringLiteral("status"), TextCell(QStringLiteral("ok"))}});
        // The table shows a subset of the fields; the JSON record holds them all.
        result.rows.push_back({id.text, test.time, QString::number(test.station), module.text,
                               OptionalText(test.serial).text, test.command, verdict, name.text,
                               value.text, before.text, after.text,
                               OptionalTruth(channel.pass).text});
    }
}

RecordFilter FilterOf(const Options &options)
{
    RecordFilter filter;
    // Each filter option is carried over to the store's filter field of the same role.
    filter.module = options.moduleFilter.value;
    filter.serial = options.serial;
    filter.since = options.since.value;
    filter.until = options.until.value;
    filter.pass = options.verdictFilter.value;
    filter.command = options.commandFilter.value;
    filter.host = options.hostFilter;
    return filter;
}

// Forwards the records that wait in the spool for the database.
int Sync(Runner &runner, const RecordsUrl &url)
{
    QString error;
    // Sync opens the store by the writing path, unlike listing's read-only open.
    const std::unique_ptr<RecordStore> store = OpenRecordStore(url, &error);
    // Nothing is forwarded if the store does not open. SpoolForwarded words both the failure and
    // the count, so one message is used either way.
    const std::optional<int> forwarded =
        store ? RecordSpool().Forward(url, *store, &error) : std::nullopt;
    if (!forwarded)
        return runner.Fail(ExitCode::RecordNotKept, SpoolForwarded(forwarded, url, error));
    runner.Tell(SpoolForwarded(forwarded, url, error));
    return ExitCode::Done;
}

} // namespace

int RunRecords(Runner &runner, const Options &options)
{
    // A certificate id takes precedence over sync and listing, and RunCertificate resolves the
    // records location itself.
    if (options.certificate.value)
        return RunCertificate(runner, options);
    QString error;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(options.recordsUrl, &error);
    if (!url)
        return runner.Fail(ExitCode::Usage, error);
    if (options.sync)
        return Sync(runner, *url);
    // Listing changes nothing: no file made, no schema created or moved on.
    const std::unique_ptr<RecordStore> store = OpenRecordStoreToRead(*url, &error);
    // A store that fails to open and a failed find both end in the same message.
    const auto tests = store ? store->Find(FilterOf(options), &error) : std::nullopt;
    if (!tests)
        return runner.Fail(ExitCode::RecordNotKept,
                           QStringLiteral("cannot read the records: %1").arg(error));
    Result result;
    result.columns = QStringList{
        QStringLiteral("record"),        QStringLiteral("time"),         QStringLiteral("station"),
        QStringLiteral("module"),        QStringLiteral("serial"),       QStringLiteral("command"),
        QStringLiteral("verdict"),       QStringLiteral("channel"),      QStringLiteral("°C"),
        QStringLiteral("offset before"), QStringLiteral("offset after"), QStringLiteral("pass")};
    // Records keep the order the store returned them in.
    for (const TestRecord &test : *tests)
        AddTest(result, test);
    runner.Print(result);
    return ExitCode::Done;
}
