#include "keeping.h"

#include "commands.h"
#include "exitcodes.h"

#include "core/decoders.h"

#include <QSysInfo>

std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, QString *error)
{
    return ChosenRecordsUrl(given, kConsoleSettings, error);
}

RecordKeeping::RecordKeeping(const Options &options, Runner &runner)
    : m_options(options)
    , m_runner(runner)
{
}

std::unique_ptr<RecordStore> RecordKeeping::Open(QString *error) const
{
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(m_options.recordsUrl, error);
    return url ? OpenRecordStore(*url, error) : nullptr;
}

int RecordKeeping::NotKept(const QString &reason)
{
    m_runner.Tell(QStringLiteral("the record of station %1 was not kept: %2")
                      .arg(m_runner.station())
                      .arg(reason));
    return m_options.requireRecord ? ExitCode::RecordNotKept : ExitCode::Done;
}

int RecordKeeping::Prepare()
{
    if (!m_options.requireRecord)
        return ExitCode::Done;
    QString error;
    if (Open(&error))
        return ExitCode::Done;
    m_runner.Tell(QStringLiteral("the record cannot be kept, so nothing was sent to the module "
                                 "(--require-record): %1")
                      .arg(error));
    return ExitCode::RecordNotKept;
}

TestRecord RecordKeeping::Start(const QString &command, std::optional<int> module) const
{
    TestRecord record;
    record.SetTime(QDateTime::currentDateTime());
    record.host = QSysInfo::machineHostName();
    record.port = m_runner.portLabel();
    record.station = m_runner.station();
    record.module = module;
    record.serial = m_options.serial;
    record.command = command;
    return record;
}

int RecordKeeping::Keep(TestRecord record)
{
    QString error;
    const std::unique_ptr<RecordStore> store = Open(&error);
    if (!store || !store->Append(record, &error))
        return NotKept(error);
    return ExitCode::Done;
}

std::optional<int> ReadModuleNumber(Runner &runner, ModuleLine &line, ExchangeResult &answer,
                                    int &exitCode)
{
    answer = line.Read(kSettingsFirst, kSettingsCount);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame)
        return std::nullopt;
    // The reply's length has been checked: the register is in it.
    return Decoders::UnsignedWordAt(
               *frame, Decoders::RegisterByte(Registers::kRandomNumber - kSettingsFirst))
        .value_or(0);
}
