/*
 * Implements raw read and raw write, both printing each register in one schema: address, hex,
 * unsigned and signed. A read goes to each station and decodes the asked count of words from the
 * reply. A write opens one line from the runner's settings, and once the exchange succeeds it
 * echoes the words it sent.
 */
#include "commands.h"
#include "exitcodes.h"

#include "core/decoders.h"

#include <QString>
#include <vector>

namespace {

// One register in the one schema of raw read and raw write: its address and
// its word as hex, unsigned and signed.
Record RegisterRecord(Record record, int reg, uint16_t word)
{
    // Values go to JSON as doubles with exact integer text; register numbers and 16-bit words fit
    // a double exactly.
    const auto number = [](int64_t value) {
        return NumberCell(static_cast<double>(value), QString::number(value));
    };
    record.push_back({QStringLiteral("register"), number(reg)});
    // Always four upper-case hex digits: word 2748 gives 0x0ABC.
    record.push_back(
        {QStringLiteral("hex"),
         TextCell(QStringLiteral("0x") +
                  QString::number(word, 16).rightJustified(4, QLatin1Char('0')).toUpper())});
    record.push_back({QStringLiteral("unsigned"), number(word)});
    // The same 16 bits read as two's complement: 65535 gives -1 and 32768 gives -32768.
    record.push_back({QStringLiteral("signed"), number(static_cast<int16_t>(word))});
    record.push_back({QStringLiteral("status"), TextCell(QStringLiteral("ok"))});
    return record;
}

Result RegistersResult(const Record &header, int first, const std::vector<uint16_t> &words)
{
    Result result;
    result.columns = QStringList{QStringLiteral("register"), QStringLiteral("hex"),
                                 QStringLiteral("unsigned"), QStringLiteral("signed")};
    for (size_t i = 0; i < words.size(); ++i) {
        const Record record = RegisterRecord(header, first + static_cast<int>(i), words[i]);
        QStringList row;
        // The row takes the four fields pushed after the header, so the header's own fields and
        // status are left out.
        for (size_t field = header.size(); field < header.size() + 4; ++field)
            row << record[field].cell.text;
        result.rows.push_back(row);
        result.records.push_back(record);
    }
    return result;
}

std::vector<uint16_t> WordsOf(const QByteArray &frame, int count)
{
    std::vector<uint16_t> words;
    for (int i = 0; i < count; ++i)
        words.push_back(Decoders::UnsignedWordAt(frame, Decoders::RegisterByte(i)).value_or(0));
    return words;
}

int RawRead(Runner &runner, ModuleLine &line, int first, int count)
{
    int exitCode = ExitCode::Done;
    const QString command = QStringLiteral("raw read");
    const ExchangeResult answer = line.Read(first, count);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame) {
        // A failed read prints the same four keys, so its record matches a successful one.
        runner.PrintFailedRead(command, QString(),
                               {QStringLiteral("register"), QStringLiteral("hex"),
                                QStringLiteral("unsigned"), QStringLiteral("signed")},
                               answer);
        return exitCode;
    }
    runner.Print(RegistersResult(runner.Header(command), first, WordsOf(*frame, count)));
    return ExitCode::Done;
}

int RawWrite(Runner &runner, int first, const std::vector<uint16_t> &words)
{
    int exitCode = ExitCode::Done;
    // A write goes to the single station in the runner's settings, not to each station.
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    const ExchangeResult written =
        words.size() == 1 ? line->WriteOne(first, words.front()) : line->WriteMany(first, words);
    if (!runner.Ask(*line, written, exitCode))
        return exitCode;
    // The words printed are the ones sent, not read back from the module.
    runner.Print(RegistersResult(runner.Header(QStringLiteral("raw write")), first, words));
    return ExitCode::Done;
}

} // namespace

int RunRaw(Runner &runner, const Options &options)
{
    const int first = options.rawAddress.value;
    if (options.command == Command::RawWrite)
        return RawWrite(runner, first, options.rawValues.value);
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return RawRead(runner, line, first, options.rawCount.value);
    });
}
