/*
 * Keeps records that could not reach their database in a SQLite file, one row per record: its uid
 * as key, its target's shown URL, and the record as compact JSON. Put turns a record into that
 * text with RecordText and ChannelJson and stores it. Forward reads the rows for a target back
 * through RecordFrom and ChannelFrom, appends each to the given store, and deletes each row only
 * after that append. Every call opens its own SpoolFile under a fresh connection name, which is
 * closed and removed when the call returns, so calls share no connection. Waiting counts the rows
 * for a target.
 */
#include "recordspool.h"

#include "core/usersettings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <atomic>

namespace {

// How long a statement waits for another connection's lock on the spool file before it fails,
// given to the driver as QSQLITE_BUSY_TIMEOUT.
constexpr int kBusyTimeoutMs = 30000;

// An absent value is written as JSON null, so that NumberFrom can tell it apart from 0.
QJsonValue Number(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Only a JSON number gives a value; null, a missing key or any other type reads as absent.
std::optional<double> NumberFrom(const QJsonValue &value)
{
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// One element per reading, in order; an absent reading stays in its place as null, so positions
// still match the readings taken.
QJsonArray ReadingsJson(const std::vector<std::optional<double>> &readings)
{
    QJsonArray array;
    for (const std::optional<double> &reading : readings)
        array.append(Number(reading));
    return array;
}

// A value that is not an array reads as no readings, the same as an empty array.
std::vector<std::optional<double>> ReadingsFrom(const QJsonValue &value)
{
    std::vector<std::optional<double>> readings;
    for (const QJsonValue &reading : value.toArray())
        readings.push_back(NumberFrom(reading));
    return readings;
}

// The keys must match ChannelFrom's: a field written here but not read there is lost when the
// record is forwarded. pass is a bool or null, so a channel without a verdict comes back without
// one.
QJsonObject ChannelJson(const ChannelRecord &channel)
{
    return {{QStringLiteral("channel"), channel.channel},
            {QStringLiteral("value"), Number(channel.value)},
            {QStringLiteral("mean_before"), Number(channel.meanBefore)},
            {QStringLiteral("offset_before"), Number(channel.offsetBefore)},
            {QStringLiteral("offset_after"), Number(channel.offsetAfter)},
            {QStringLiteral("pass"),
             channel.pass ? QJsonValue(*channel.pass) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("offset_planned"), Number(channel.offsetPlanned)},
            {QStringLiteral("spread_before"), Number(channel.spreadBefore)},
            {QStringLiteral("spread_after"), Number(channel.spreadAfter)},
            {QStringLiteral("deviation"), Number(channel.deviation)},
            {QStringLiteral("refusal"), channel.refusal},
            {QStringLiteral("readings_before"), ReadingsJson(channel.readingsBefore)},
            {QStringLiteral("readings_after"), ReadingsJson(channel.readingsAfter)}};
}

// Missing keys read as defaults: channel 0, absent numbers, empty refusal and readings. pass is
// set only when the stored value is a bool, so null does not become false.
ChannelRecord ChannelFrom(const QJsonObject &json)
{
    ChannelRecord channel;
    channel.channel = json.value(QStringLiteral("channel")).toInt();
    channel.value = NumberFrom(json.value(QStringLiteral("value")));
    channel.meanBefore = NumberFrom(json.value(QStringLiteral("mean_before")));
    channel.offsetBefore = NumberFrom(json.value(QStringLiteral("offset_before")));
    channel.offsetAfter = NumberFrom(json.value(QStringLiteral("offset_after")));
    if (json.value(QStringLiteral("pass")).isBool())
        channel.pass = json.value(QStringLiteral("pass")).toBool();
    channel.offsetPlanned = NumberFrom(json.value(QStringLiteral("offset_planned")));
    channel.spreadBefore = NumberFrom(json.value(QStringLiteral("spread_before")));
    channel.spreadAfter = NumberFrom(json.value(QStringLiteral("spread_after")));
    channel.deviation = NumberFrom(json.value(QStringLiteral("deviation")));
    channel.refusal = json.value(QStringLiteral("refusal")).toString();
    channel.readingsBefore = ReadingsFrom(json.value(QStringLiteral("readings_before")));
    channel.readingsAfter = ReadingsFrom(json.value(QStringLiteral("readings_after")));
    return channel;
}

// The whole record, channels included, as one compact line of JSON. Neither uid nor id goes into
// it: the uid is the row's key, and the id is set by the store that takes the record.
QString RecordText(const TestRecord &record)
{
    QJsonArray channels;
    for (const ChannelRecord &channel : record.channels)
        channels.append(ChannelJson(channel));
    const QJsonObject json{{QStringLiteral("time"), record.time},
                           {QStringLiteral("time_utc"), record.timeUtc},
                           {QStringLiteral("host"), record.host},
                           {QStringLiteral("port"), record.port},
                           {QStringLiteral("station"), record.station},
                           {QStringLiteral("module"), record.module ? QJsonValue(*record.module)
                                                                    : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("serial"), record.serial},
                           {QStringLiteral("operator"), record.operatorName},
                           {QStringLiteral("reference"), record.reference},
                           {QStringLiteral("command"), record.command},
                           {QStringLiteral("parameters"), record.parameters},
                           {QStringLiteral("pass"), record.pass},
                           {QStringLiteral("verdict"), record.verdict},
                           {QStringLiteral("channels"), channels}};
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Text that does not parse as a JSON object gives an empty object, and every field then reads as
// its default. The uid comes from the row's key column, not from the text.
TestRecord RecordFrom(const QString &text, const QString &uid)
{
    const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
    TestRecord record;
    record.time = json.value(QStringLiteral("time")).toString();
    record.timeUtc = json.value(QStringLiteral("time_utc")).toString();
    record.host = json.value(QStringLiteral("host")).toString();
    record.port = json.value(QStringLiteral("port")).toString();
    record.station = json.value(QStringLiteral("station")).toInt();
    if (json.value(QStringLiteral("module")).isDouble())
        record.module = json.value(QStringLiteral("module")).toInt();
    record.serial = json.value(QStringLiteral("serial")).toString();
    record.operatorName = json.value(QStringLiteral("operator")).toString();
    record.reference = json.value(QStringLiteral("reference")).toString();
    record.command = json.value(QStringLiteral("command")).toString();
    record.parameters = json.value(QStringLiteral("parameters")).toObject();
    record.pass = json.value(QStringLiteral("pass")).toBool();
    record.verdict = json.value(QStringLiteral("verdict")).toString();
    for (const QJsonValue &channel : json.value(QStringLiteral("channels")).toArray())
        record.channels.push_back(ChannelFrom(channel.toObject()));
    record.uid = uid;
    return record;
}

// Qt SQL keeps connections by name, and each SpoolFile needs its own. The atomic counter keeps
// names distinct across threads, e.g. "krt660-spool-1", then "krt660-spool-2".
QString NewConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("krt660-spool-%1").arg(++count);
}

// A connection to the spool file for the life of one call.
class SpoolFile {
public:
    // With create false and no file, no connection is added and absent() is true, so reading never
    // leaves an empty spool behind. With create true the folder is made first. A failure sets
    // m_error, and the calls stop there.
    SpoolFile(const QString &path, bool create)
        : m_name(NewConnectionName())
    {
        if (!create && !QFileInfo::exists(path)) {
            m_absent = true;
            return;
        }
        if (create && !QDir().mkpath(QFileInfo(path).absolutePath())) {
            m_error =
                QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
            return;
        }
        // The table is made on every open, so a new file and an existing one are used the same
        // way.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        QSqlQuery query(database);
        if (!database.open() ||
            !query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spooled (uid TEXT PRIMARY "
                                       "KEY, target TEXT NOT NULL, record TEXT NOT NULL)")))
            m_error = QStringLiteral("cannot open the spool %1: %2")
                          .arg(path, (query.lastError().isValid() ? query.lastError()
                                                                  : database.lastError())
                                         .text());
    }

    // The calls declare their queries after the SpoolFile, so those queries are destroyed before
    // this runs.
    ~SpoolFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool absent() const { return m_absent; }
    QString error() const { return m_error; }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    QString m_error;
    bool m_absent = false;
};

} // namespace

QString RecordSpool::DefaultPath()
{
    return DataFolder() + QStringLiteral("/spool.sqlite");
}

RecordSpool::RecordSpool(QString path)
    : m_path(std::move(path))
{
}

// The uid is written back into the caller's record. Putting the same record again therefore hits
// the same key and replaces its row instead of adding a second one.
bool RecordSpool::Put(TestRecord &record, const RecordsUrl &target, QString *error)
{
    if (record.uid.isEmpty())
        record.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const SpoolFile spool(m_path, true);
    if (!spool.error().isEmpty()) {
        *error = spool.error();
        return false;
    }
    QSqlQuery insert(spool.database());
    // REPLACE deletes the old row and inserts a new one. The new row gets a new rowid, so a record
    // spooled again is forwarded after the ones spooled before it.
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO spooled (uid, target, record) VALUES "
                                  "(?, ?, ?)"));
    insert.addBindValue(record.uid);
    // Forward and Waiting match on this shown form, so a record is found only under a target that
    // is shown exactly the same.
    insert.addBindValue(target.Shown());
    insert.addBindValue(RecordText(record));
    if (insert.exec())
        return true;
    *error =
        QStringLiteral("cannot write to the spool %1: %2").arg(m_path, insert.lastError().text());
    return false;
}

// All waiting rows are read before any append. After that it goes record by record: append, then
// delete. The first failure stops the loop, and that record and every later one stay spooled.
std::optional<int> RecordSpool::Forward(const RecordsUrl &target, RecordStore &store,
                                        QString *error)
{
    const SpoolFile spool(m_path, false);
    if (spool.absent())
        return 0;
    if (!spool.error().isEmpty()) {
        *error = spool.error();
        return std::nullopt;
    }
    QSqlQuery waiting(spool.database());
    waiting.prepare(
        QStringLiteral("SELECT uid, record FROM spooled WHERE target = ? ORDER BY rowid"));
    waiting.addBindValue(target.Shown());
    if (!waiting.exec()) {
        *error =
            QStringLiteral("cannot read the spool %1: %2").arg(m_path, waiting.lastError().text());
        return std::nullopt;
    }
    // The select is read fully and finished before the deletes run on the same connection.
    std::vector<TestRecord> records;
    while (waiting.next())
        records.push_back(RecordFrom(waiting.value(1).toString(), waiting.value(0).toString()));
    waiting.finish();
    int forwarded = 0;
    for (TestRecord &record : records) {
        // A row left behind by a run that ended between a commit and the delete goes through the
        // store's Append again. That Append finds its uid already kept and returns true with the
        // id it was kept as.
        if (!store.Append(record, error))
            return std::nullopt;
        // The row is deleted only after the store has committed the record. If the delete fails,
        // the row stays, and the next Forward finds the uid already kept.
        QSqlQuery remove(spool.database());
        remove.prepare(QStringLiteral("DELETE FROM spooled WHERE uid = ?"));
        remove.addBindValue(record.uid);
        if (!remove.exec()) {
            *error = QStringLiteral("cannot write to the spool %1: %2")
                         .arg(m_path, remove.lastError().text());
            return std::nullopt;
        }
        ++forwarded;
    }
    return forwarded;
}

// A missing spool, one that cannot be opened and a failed count all give 0.
int RecordSpool::Waiting(const RecordsUrl &target)
{
    const SpoolFile spool(m_path, false);
    if (spool.absent() || !spool.error().isEmpty())
        return 0;
    QSqlQuery count(spool.database());
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM spooled WHERE target = ?"));
    count.addBindValue(target.Shown());
    return count.exec() && count.next() ? count.value(0).toInt() : 0;
}
