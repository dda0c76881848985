/*
 * Keeps the test records of check and calibrate. It chooses the records database from --records or
 * the console's settings file, and fills in the operator and the reference thermometer from that
 * file when the options leave them out. It appends each record and spools it when a PostgreSQL
 * server is out of reach. Prepare must run before anything is sent to the module, so that a URL
 * that does not parse, bad settings text or, under --require-record, a database that does not open
 * ends the run first. Start then builds each record, and Keep stores it.
 */
#include "keeping.h"

#include "argumentchecks.h"
#include "commands.h"
#include "exitcodes.h"

#include "core/decoders.h"
#include "core/settingsstore.h"
#include "core/usersettings.h"
#include "records/recordspool.h"

#include <QSysInfo>
#include <algorithm>

// Binds the choice to the console's settings file, so this tool and the console read the same
// [Records] Url.
std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, QString *error)
{
    return ChosenRecordsUrl(given, kConsoleSettings, error);
}

RecordKeeping::RecordKeeping(const Options &options, Runner &runner)
    : m_options(options)
    , m_runner(runner)
    , m_operator(options.operatorName)
    , m_reference(options.referenceThermometer)
{
}

// A value given on the command line is left as it is. Otherwise [Calibration] key is read and must
// pass PlainTextRefusal. A key that does not read gives a refusal that names its section, key and
// file.
int RecordKeeping::TakeFromSettings(QString &value, const QString &key, const char *option)
{
    if (!value.isEmpty())
        return ExitCode::Done;
    const QString section = QStringLiteral("Calibration");
    const std::optional<QString> stored = SettingsStore(kConsoleSettings).ReadText(section, key);
    const QString where =
        QStringLiteral("[%1] %2 in %3").arg(section, key, UserSettingsFile(kConsoleSettings));
    const QString refusal = stored ? ArgumentChecks::PlainTextRefusal(where, *stored)
                                   : where + QStringLiteral(" does not read as written");
    if (refusal.isEmpty()) {
        value = *stored;
        return ExitCode::Done;
    }
    m_runner.Tell(QStringLiteral("%1; give %2, or correct the settings file; nothing was sent")
                      .arg(refusal, QLatin1String(option)));
    return ExitCode::Usage;
}

QString RecordKeeping::SerialOfStation(int station) const
{
    // Without --serials, every station gets the one --serial. With it, the serial at the station's
    // position in -a is used: -a 1,3 with --serials SN1,SN2 gives station 3 the serial SN2. An
    // index past the end of the serial list gives an empty serial.
    if (m_options.serials.value.isEmpty())
        return m_options.serial;
    const std::vector<int> &stations = m_options.line.stations.value;
    const auto at = std::find(stations.begin(), stations.end(), station);
    const auto index = static_cast<qsizetype>(at - stations.begin());
    return index < m_options.serials.value.size() ? m_options.serials.value[index] : QString();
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
    // Not keeping a record changes the exit code only under --require-record; without it the
    // command keeps its own code.
    return m_options.requireRecord ? ExitCode::RecordNotKept : ExitCode::Done;
}

int RecordKeeping::Prepare()
{
    QString error;
    // Here the URL is only parsed. The database is opened only under --require-record, further
    // down.
    if (!ChosenRecordsUrl(m_options.recordsUrl, &error)) {
        m_runner.Tell(QStringLiteral("%1; nothing was sent to the module").arg(error));
        return ExitCode::Usage;
    }
    if (const int refused = TakeFromSettings(m_operator, QStringLiteral("Operator"), "--operator"))
        return refused;
    if (const int refused =
            TakeFromSettings(m_reference, QStringLiteral("Reference"), "--reference"))
        return refused;
    if (!m_options.requireRecord)
        return ExitCode::Done;
    // The store is dropped as soon as it opens; the open only proves that the record could be
    // kept.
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
    record.serial = SerialOfStation(m_runner.station());
    record.operatorName = m_operator;
    record.reference = m_reference;
    record.command = command;
    return record;
}

// A record that cannot reach its PostgreSQL server waits in the spool; once
// a record reaches it, those waiting for it follow.
int RecordKeeping::Keep(TestRecord record)
{
    QString error;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(m_options.recordsUrl, &error);
    // The URL is chosen again rather than carried over from Prepare. A parse or open failure
    // leaves `error` set, and that text becomes the reason told below.
    const std::unique_ptr<RecordStore> store = url ? OpenRecordStore(*url, &error) : nullptr;
    if (store && store->Append(record, &error)) {
        QString reason;
        // After a successful append, the spool is forwarded to the same database. The user is told
        // only when some records went or the forwarding failed, not when the spool was empty (0).
        const std::optional<int> forwarded = RecordSpool().Forward(*url, *store, &reason);
        if (forwarded.value_or(0) > 0 || !forwarded)
            m_runner.Tell(SpoolForwarded(forwarded, *url, reason));
        return ExitCode::Done;
    }
    QString spoolError;
    // Only a PostgreSQL URL can spool. A file database, a URL that does not parse or a failed
    // spool write leaves the record not kept, with both reasons joined by "; " when the spool gave
    // one.
    if (!url || url->kind != RecordsUrl::Kind::Postgresql ||
        !RecordSpool().Put(record, *url, &spoolError))
        return NotKept(spoolError.isEmpty() ? error : error + QStringLiteral("; ") + spoolError);
    m_runner.Tell(QStringLiteral("the record of station %1 could not reach its database and waits "
                                 "in %2, to be forwarded by the next run that keeps a record or "
                                 "by krt660 records --sync: %3")
                      .arg(m_runner.station())
                      .arg(RecordSpool::DefaultPath(), error));
    return ExitCode::Done;
}

QString SpoolForwarded(const std::optional<int> &forwarded, const RecordsUrl &url,
                       const QString &reason)
{
    if (!forwarded)
        return QStringLiteral("the spooled records were not forwarded: %1").arg(reason);
    return QStringLiteral("%1 spooled record(s) forwarded to %2").arg(*forwarded).arg(url.Shown());
}

std::optional<int> ReadModuleNumber(Runner &runner, ModuleLine &line, ExchangeResult &answer,
                                    int &exitCode)
{
    // Reads the whole settings block, station address to parity, and takes the random number from
    // its place within that reply.
    answer = line.Read(kSettingsFirst, kSettingsCount);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame)
        return std::nullopt;
    // The reply's length has been checked: the register is in it.
    return Decoders::UnsignedWordAt(
               *frame, Decoders::RegisterByte(Registers::kRandomNumber - kSettingsFirst))
        .value_or(0);
}
