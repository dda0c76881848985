/*
 * Keeps test records in SQLite or PostgreSQL through Qt SQL. Opened makes a SqlRecordStore with a
 * connection of its own; Open connects according to the URL's kind and the access asked for, and
 * CheckSchema then reads schema_version. A writer creates or moves the schema on under a lock, so
 * benches starting together do it in turn. Append writes a record and its channels in one
 * transaction, between Begin and Commit or Rollback, and recognises a record kept before by its
 * uid. Find builds a filtered join of records and channels and folds its rows back into records,
 * reading NULL for the columns a version-1 schema lacks.
 */
#include "recordstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <atomic>

namespace {

// Two benches writing at once: the second waits this long for the first.
constexpr int kBusyTimeoutMs = 30000;
// The pause between attempts to switch to WAL while another connection is switching the same file.
constexpr int kWalRetryMs = 20;
// Passed to libpq as connect_timeout, so opening against a server out of reach fails after this
// many seconds.
constexpr int kConnectTimeoutSeconds = 10;
// The key of the PostgreSQL lock under which the schema is created.
constexpr int kSchemaLockKey = 660;

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kPostgresqlDriver = QStringLiteral("QPSQL");
#ifdef Q_OS_WIN
const QString kPostgresqlMissing = QStringLiteral(
    "the PostgreSQL driver is not part of the Windows build: keep the records in a SQLite "
    "file (a path or a sqlite: URL)");
#else
const QString kPostgresqlMissing =
    QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)");
#endif

// Each store gets a connection name of its own, e.g. "krt660-records-3", so stores made in
// different threads never share a Qt connection. The spool uses a different prefix.
QString NewConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("krt660-records-%1").arg(++count);
}

// An absent value binds as a null QVariant of T's type, so the driver gets a typed NULL; an absent
// module, for example, binds a null int.
template <typename T>
QVariant Nullable(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<T>());
}

// SQL NULL reads as absent; any other value is converted with QVariant::value<T>.
template <typename T>
std::optional<T> Optional(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.value<T>();
}

// The tables as version 1 made them; MovedOnStatements takes them to the
// current version.
QStringList FirstSchemaStatements(bool sqlite)
{
    // The two databases differ only in the key column and the type that refers to it: record_id is
    // BIGINT to match PostgreSQL's BIGSERIAL id.
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                              : QStringLiteral("BIGSERIAL PRIMARY KEY");
    const QString reference = sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
    // Every statement is IF NOT EXISTS, so running them over tables that already exist changes
    // nothing.
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS test_records ("
                       "id %1, time TEXT NOT NULL, time_utc TEXT NOT NULL, host TEXT NOT NULL, "
                       "port TEXT NOT NULL, station INTEGER NOT NULL, module INTEGER, serial TEXT, "
                       "command TEXT NOT NULL, parameters TEXT NOT NULL, verdict TEXT NOT NULL)")
            .arg(id),
        QStringLiteral("CREATE TABLE IF NOT EXISTS channel_values ("
                       "record_id %1 NOT NULL REFERENCES test_records (id), "
                       "channel INTEGER NOT NULL, value DOUBLE PRECISION, "
                       "mean_before DOUBLE PRECISION, offset_before DOUBLE PRECISION, "
                       "offset_after DOUBLE PRECISION, pass INTEGER, "
                       "PRIMARY KEY (record_id, channel))")
            .arg(reference),
        QStringLiteral("CREATE INDEX IF NOT EXISTS test_records_time ON test_records (time_utc)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS test_records_module ON test_records (module)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS test_records_serial ON test_records (serial)"),
    };
}

// The columns version 2 added, table by table, in the order Find reads them.
const QStringList kTestColumns2{QStringLiteral("operator"), QStringLiteral("reference"),
                                QStringLiteral("record_uid")};
// From offset_planned on, this order matches Column and the column list of the channel INSERT in
// Append.
const QStringList kChannelColumns2{
    QStringLiteral("offset_planned"), QStringLiteral("spread_before"),
    QStringLiteral("spread_after"),   QStringLiteral("deviation"),
    QStringLiteral("refusal"),        QStringLiteral("readings_before"),
    QStringLiteral("readings_after")};

// From version `from` to the current one.
QStringList MovedOnStatements(int from)
{
    // From 0 or 1, this yields three ALTERs on test_records, seven on channel_values and the uid
    // index: 11 statements. From 2 it yields none. The unique index allows NULL uids to repeat.
    QStringList statements;
    if (from < 2) {
        for (const QString &column : kTestColumns2)
            statements << QStringLiteral("ALTER TABLE test_records ADD COLUMN %1 TEXT").arg(column);
        for (const QString &column : kChannelColumns2) {
            // refusal and the two readings columns are TEXT, with the readings kept as JSON; the
            // other four are DOUBLE PRECISION.
            const bool text =
                column == QLatin1String("refusal") || column.startsWith(QLatin1String("readings_"));
            statements << QStringLiteral("ALTER TABLE channel_values ADD COLUMN %1 %2")
                              .arg(column, text ? QStringLiteral("TEXT")
                                                : QStringLiteral("DOUBLE PRECISION"));
        }
        // A record forwarded twice (a spool emptied after its commit) is
        // kept once.
        statements << QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS test_records_uid ON "
                                     "test_records (record_uid)");
    }
    return statements;
}

// "r.operator, ..." where the schema has the columns, else NULL in their
// place.
QString SelectedColumns(const QString &table, const QStringList &columns, bool present)
{
    // For table "r" with kTestColumns2 this gives "r.operator, r.reference, r.record_uid", or
    // "NULL, NULL, NULL" when absent, so Find's later columns keep their positions on a version-1
    // schema.
    QStringList selected;
    for (const QString &column : columns)
        selected << (present ? table + QLatin1Char('.') + column : QStringLiteral("NULL"));
    return selected.join(QStringLiteral(", "));
}

// Readings as a JSON array of numbers, null for the module's error mark;
// NULL when there are none.
QVariant ReadingsText(const std::vector<std::optional<double>> &readings)
{
    // No readings bind a text NULL, which ReadingsFrom turns back into an empty vector.
    if (readings.empty())
        return QVariant(QMetaType::fromType<QString>());
    QJsonArray array;
    for (const std::optional<double> &reading : readings)
        array.append(reading ? QJsonValue(*reading) : QJsonValue(QJsonValue::Null));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array reads as no readings; a non-number element, such as null, becomes
// an absent reading in its place.
std::vector<std::optional<double>> ReadingsFrom(const QVariant &text)
{
    std::vector<std::optional<double>> readings;
    if (text.isNull())
        return readings;
    for (const QJsonValue &value : QJsonDocument::fromJson(text.toString().toUtf8()).array())
        readings.push_back(value.isDouble() ? std::optional<double>(value.toDouble())
                                            : std::nullopt);
    return readings;
}

// An empty text is stored as NULL; toString reads it back as an empty QString.
QVariant NullableText(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// The URL's parameters after the store's own, which they may override:
// libpq takes the last of a key given twice.
QString ConnectOptions(const RecordsUrl &url, bool readOnly)
{
    // The server's notices ("relation ... already exists, skipping" while
    // two benches create the schema) are not for the operator; a reader's
    // session cannot write.
    const QString readOnlyOption =
        readOnly ? QStringLiteral(" -c default_transaction_read_only=on") : QString();
    // For a reader this gives "connect_timeout=10;options='-c client_min_messages=warning -c
    // default_transaction_read_only=on'", followed by the URL's own options when it has any.
    QStringList options{
        QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds),
        QStringLiteral("options='-c client_min_messages=warning%1'").arg(readOnlyOption)};
    if (!url.parameters.empty())
        options << url.ConnectOptions();
    return options.join(QLatin1Char(';'));
}

// Write creates or moves the schema on and accepts Append; Read does neither.
enum class Access { Write, Read };

// Holds one named Qt SQL connection, added by an Open* method and closed and removed by the
// destructor. m_version is the schema version that CheckSchema found, and Find chooses its columns
// by it.
class SqlRecordStore : public RecordStore {
public:
    SqlRecordStore(RecordsUrl url, Access access)
        : m_url(std::move(url))
        , m_connection(NewConnectionName())
        , m_access(access)
    {
    }

    // A store whose Open failed is also dropped by Opened, and this removes the connection that
    // was added.
    ~SqlRecordStore() override
    {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

    bool Open(QString *error);
    bool Append(TestRecord &record, QString *error) override;
    std::optional<std::vector<TestRecord>> Find(const RecordFilter &filter,
                                                QString *error) override;

private:
    bool Sqlite() const { return m_url.kind == RecordsUrl::Kind::Sqlite; }
    bool Writing() const { return m_access == Access::Write; }
    QSqlDatabase Database() const { return QSqlDatabase::database(m_connection, false); }
    bool OpenSqlite(QString *error);
    bool OpenSqliteToRead(QString *error);
    bool OpenPostgresql(QString *error);
    bool EnterWalMode(QString *error);
    // The schema's version, 0 while the table is empty; nothing while there
    // is no table.
    std::optional<int> SchemaVersion();
    // Creates the schema or moves it on, in one transaction; several
    // writers at once do it in turn, each looking again once it has the
    // database to itself.
    bool MoveSchemaOn(QString *error);
    bool CheckSchema(QString *error);
    bool Refuse(std::optional<int> version, QString *error) const;
    // One writer at a time on SQLite from the start, so that two never wait
    // for each other's read lock to become a write lock.
    bool Begin(QString *error);
    bool Commit(QString *error);
    void Rollback();
    bool Run(const QString &statement, QString *error);
    bool RunAll(const QStringList &statements, QString *error);
    bool Execute(QSqlQuery &query, const QString &what, QString *error);
    // A failed statement is rolled back while its query lives: PostgreSQL
    // frees a prepared statement only outside a failed transaction.
    bool InsertChannel(QSqlQuery &insert, qint64 id, const ChannelRecord &channel, QString *error);
    bool Fail(const QString &what, const QSqlError &failure, QString *error) const;
    // The id of the record kept with `uid`; nothing with the reason.
    std::optional<qint64> KeptAs(const QString &uid, QString *error);

    RecordsUrl m_url;
    QString m_connection;
    Access m_access;
    int m_version = 0;
};

// The driver's text is folded onto one line, passed through m_url.Masked, and shown with the URL's
// shown form in brackets. Always returns false, so callers can return its result; error may be
// null.
bool SqlRecordStore::Fail(const QString &what, const QSqlError &failure, QString *error) const
{
    if (error)
        *error = QStringLiteral("%1 (%2): %3")
                     .arg(what, m_url.Shown(), m_url.Masked(failure.text().simplified()));
    return false;
}

// PostgreSQL is opened the same way for both accesses, with read-only as a session option; SQLite
// opens differently for each. The schema is checked in every case.
bool SqlRecordStore::Open(QString *error)
{
    bool opened = false;
    if (!Sqlite())
        opened = OpenPostgresql(error);
    else
        opened = Writing() ? OpenSqlite(error) : OpenSqliteToRead(error);
    return opened && CheckSchema(error);
}

// The folder is made so that a first write to a new path can create the file on open. WAL mode and
// foreign keys are then set for this connection.
bool SqlRecordStore::OpenSqlite(QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(kSqliteDriver)) {
        *error = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite)");
        return false;
    }
    const QString folder = QFileInfo(m_url.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(kSqliteDriver, m_connection);
    database.setDatabaseName(m_url.path);
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!database.open())
        return Fail(QStringLiteral("cannot open the records database"), database.lastError(),
                    error);
    // SQLite's foreign_keys setting belongs to the connection, so it is set on every open; without
    // it, the REFERENCES on channel_values would not be checked.
    return EnterWalMode(error) && Run(QStringLiteral("PRAGMA foreign_keys=ON"), error);
}

// A file in WAL mode is read through its shared-memory file, which SQLite
// must be able to open or create beside it; where it cannot (a read-only
// folder, an archive), no writer can be at work there either, and the file
// is read as one nobody changes meanwhile.
bool SqlRecordStore::OpenSqliteToRead(QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(kSqliteDriver)) {
        *error = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite)");
        return false;
    }
    const QFileInfo file(m_url.path);
    if (!file.isFile()) {
        *error = QStringLiteral("there is no records database %1").arg(m_url.path);
        return false;
    }
    // Read-only is tried first. Opening alone may succeed where reading cannot, so a COUNT on
    // sqlite_master is the test. If it fails, the file is reopened as an immutable URI.
    const QString options =
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
    QSqlDatabase database = QSqlDatabase::addDatabase(kSqliteDriver, m_connection);
    database.setDatabaseName(m_url.path);
    database.setConnectOptions(options);
    if (database.open() &&
        QSqlQuery(database).exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return true;
    database.close();
    QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
    uri.setQuery(QStringLiteral("immutable=1"));
    database.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    database.setConnectOptions(options + QStringLiteral(";QSQLITE_OPEN_URI"));
    if (!database.open())
        return Fail(QStringLiteral("cannot open the records database"), database.lastError(),
                    error);
    return true;
}

// SQLite answers "database is locked" at once, without its busy handler,
// when another connection is switching a new file to WAL at the same time:
// the switch is tried again until the busy time-out.
bool SqlRecordStore::EnterWalMode(QString *error)
{
    const QString statement = QStringLiteral("PRAGMA journal_mode=WAL");
    QDeadlineTimer deadline(kBusyTimeoutMs);
    for (;;) {
        QSqlQuery query(Database());
        if (query.exec(statement))
            return true;
        const QString code = query.lastError().nativeErrorCode();
        // 5 and 6 are SQLite's SQLITE_BUSY and SQLITE_LOCKED; any other error fails at once.
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        if (!busy || deadline.hasExpired())
            return Fail(QStringLiteral("\"%1\" failed").arg(statement), query.lastError(), error);
        // With a 30000 ms time-out and 20 ms pauses, that is about 1500 attempts at most.
        QThread::msleep(kWalRetryMs);
    }
}

bool SqlRecordStore::OpenPostgresql(QString *error)
{
    if (!QSqlDatabase::isDriverAvailable(kPostgresqlDriver)) {
        *error = kPostgresqlMissing;
        return false;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(kPostgresqlDriver, m_connection);
    // An empty host or user, or port 0, is left unset, so libpq's own defaults and environment
    // apply.
    if (!m_url.host.isEmpty())
        database.setHostName(m_url.host);
    if (m_url.port > 0)
        database.setPort(m_url.port);
    if (!m_url.user.isEmpty())
        database.setUserName(m_url.user);
    // Without one, libpq reads PGPASSWORD or ~/.pgpass.
    if (!m_url.password.isEmpty())
        database.setPassword(m_url.password);
    database.setDatabaseName(m_url.database);
    database.setConnectOptions(ConnectOptions(m_url, !Writing()));
    if (!database.open())
        return Fail(QStringLiteral("cannot open the records database"), database.lastError(),
                    error);
    return true;
}

// No schema_version table, or a failed query, gives nothing. A table with no rows gives MAX = NULL
// and so 0; rows 1 and 2 give 2.
std::optional<int> SqlRecordStore::SchemaVersion()
{
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return std::nullopt;
    return Optional<int>(query.value(0)).value_or(0);
}

// A writer first moves on anything below the current version, no table included, and then reads
// the version again. A writer accepts only the current version; a reader accepts 1 up to it. A
// reader on version 1 passes with m_version 1, while a writer on version 3 is refused and changes
// nothing.
bool SqlRecordStore::CheckSchema(QString *error)
{
    std::optional<int> version = SchemaVersion();
    if (Writing() && version.value_or(0) < kRecordsSchemaVersion) {
        if (!MoveSchemaOn(error))
            return false;
        version = SchemaVersion();
    }
    const bool readable =
        Writing() ? version == kRecordsSchemaVersion
                  : version.value_or(0) >= 1 && version.value_or(0) <= kRecordsSchemaVersion;
    if (!readable)
        return Refuse(version, error);
    // readable holds only when a version is present.
    m_version = *version;
    return true;
}

bool SqlRecordStore::Refuse(std::optional<int> version, QString *error) const
{
    // No version and version 0 both report no schema; any other version reports both numbers.
    if (!version.value_or(0))
        *error = QStringLiteral("the database %1 holds no records (no records schema)")
                     .arg(m_url.Shown());
    else
        *error = QStringLiteral("the records database %1 has schema version %2; this krt660 "
                                "knows version %3")
                     .arg(m_url.Shown(), QString::number(*version),
                          QString::number(kRecordsSchemaVersion));
    return false;
}

// Works in one transaction: take the lock, make schema_version, read the version again under the
// lock (another writer may have moved it on meanwhile), run the missing steps and add the new
// version row. Any failure rolls all of it back. On SQLite, Begin's BEGIN IMMEDIATE is the lock.
bool SqlRecordStore::MoveSchemaOn(QString *error)
{
    if (!Begin(error))
        return false;
    // Benches starting on a new or older PostgreSQL database at once move
    // it on in turn.
    bool done = Sqlite() ||
                Run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey), error);
    done =
        done && Run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT "
                                   "NULL)"),
                    error);
    const int version = done ? SchemaVersion().value_or(0) : 0;
    if (done && version < kRecordsSchemaVersion) {
        // A new database gets version 1's five statements, then the 11 from version 0, then the
        // row for version 2.
        if (version == 0)
            done = RunAll(FirstSchemaStatements(Sqlite()), error);
        done = done && RunAll(MovedOnStatements(version), error);
        QSqlQuery insert(Database());
        // Each move adds a row and older rows stay; SchemaVersion takes the MAX.
        insert.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        insert.addBindValue(kRecordsSchemaVersion);
        done = done && Execute(insert, QStringLiteral("cannot create the records schema"), error);
    }
    if (done && Commit(error))
        return true;
    Rollback();
    return false;
}

// BEGIN IMMEDIATE takes SQLite's write lock at once, waiting up to the busy time-out. PostgreSQL
// uses the driver's transaction.
bool SqlRecordStore::Begin(QString *error)
{
    if (Sqlite())
        return Run(QStringLiteral("BEGIN IMMEDIATE"), error);
    if (Database().transaction())
        return true;
    return Fail(QStringLiteral("cannot begin a transaction"), Database().lastError(), error);
}

bool SqlRecordStore::Commit(QString *error)
{
    if (Sqlite())
        return Run(QStringLiteral("COMMIT"), error);
    if (Database().commit())
        return true;
    return Fail(QStringLiteral("cannot commit the record"), Database().lastError(), error);
}

// Its result is not checked: it runs after a failure, and the first reason is the one kept.
void SqlRecordStore::Rollback()
{
    if (Sqlite()) {
        QSqlQuery(Database()).exec(QStringLiteral("ROLLBACK"));
        return;
    }
    Database().rollback();
}

bool SqlRecordStore::Run(const QString &statement, QString *error)
{
    QSqlQuery query(Database());
    if (query.exec(statement))
        return true;
    return Fail(QStringLiteral("\"%1\" failed").arg(statement.section(QLatin1Char(' '), 0, 2)),
                query.lastError(), error);
}

// Stops at the first failure. The statements before it stay in the open transaction until the
// caller rolls it back.
bool SqlRecordStore::RunAll(const QStringList &statements, QString *error)
{
    for (const QString &statement : statements) {
        if (!Run(statement, error))
            return false;
    }
    return true;
}

bool SqlRecordStore::Execute(QSqlQuery &query, const QString &what, QString *error)
{
    if (query.exec())
        return true;
    return Fail(what, query.lastError(), error);
}

// Binding is by position: the order here must match the column list of channelInsert in Append.
// pass binds as 1, 0 or a null int.
bool SqlRecordStore::InsertChannel(QSqlQuery &insert, qint64 id, const ChannelRecord &channel,
                                   QString *error)
{
    insert.addBindValue(id);
    insert.addBindValue(channel.channel);
    insert.addBindValue(Nullable(channel.value));
    insert.addBindValue(Nullable(channel.meanBefore));
    insert.addBindValue(Nullable(channel.offsetBefore));
    insert.addBindValue(Nullable(channel.offsetAfter));
    insert.addBindValue(channel.pass ? QVariant(*channel.pass ? 1 : 0)
                                     : QVariant(QMetaType::fromType<int>()));
    insert.addBindValue(Nullable(channel.offsetPlanned));
    insert.addBindValue(Nullable(channel.spreadBefore));
    insert.addBindValue(Nullable(channel.spreadAfter));
    insert.addBindValue(Nullable(channel.deviation));
    insert.addBindValue(NullableText(channel.refusal));
    insert.addBindValue(ReadingsText(channel.readingsBefore));
    insert.addBindValue(ReadingsText(channel.readingsAfter));
    return Execute(insert, QStringLiteral("cannot write the record"), error);
}

// Used when the record insert did nothing. A row with the uid gives the kept id; no such row is
// reported as refused.
std::optional<qint64> SqlRecordStore::KeptAs(const QString &uid, QString *error)
{
    QSqlQuery query(Database());
    query.prepare(QStringLiteral("SELECT id FROM test_records WHERE record_uid = ?"));
    query.addBindValue(uid);
    if (!Execute(query, QStringLiteral("cannot write the record"), error))
        return std::nullopt;
    if (query.next())
        return query.value(0).toLongLong();
    *error =
        QStringLiteral("cannot write the record (%1): refused by the database").arg(m_url.Shown());
    return std::nullopt;
}

// A record without verdict text is stored as "pass" or "fail" according to its flag.
QString VerdictOf(const TestRecord &record)
{
    if (!record.verdict.isEmpty())
        return record.verdict;
    return record.pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

// Begins, inserts the record row and takes its id, inserts one row per channel, then commits;
// record.id is set only then. Each failure rolls back, so no record row stays without its
// channels.
bool SqlRecordStore::Append(TestRecord &record, QString *error)
{
    if (!Writing()) {
        *error = QStringLiteral("the records database %1 was opened to read").arg(m_url.Shown());
        return false;
    }
    if (!Begin(error))
        return false;
    QSqlQuery insert(Database());
    insert.prepare(QStringLiteral("INSERT INTO test_records (time, time_utc, host, port, "
                                  "station, module, serial, command, parameters, verdict, "
                                  "operator, reference, record_uid) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                  "ON CONFLICT DO NOTHING RETURNING id"));
    insert.addBindValue(record.time);
    insert.addBindValue(record.timeUtc);
    insert.addBindValue(record.host);
    insert.addBindValue(record.port);
    insert.addBindValue(record.station);
    insert.addBindValue(Nullable(record.module));
    insert.addBindValue(NullableText(record.serial));
    insert.addBindValue(record.command);
    insert.addBindValue(
        QString::fromUtf8(QJsonDocument(record.parameters).toJson(QJsonDocument::Compact)));
    insert.addBindValue(VerdictOf(record));
    insert.addBindValue(NullableText(record.operatorName));
    insert.addBindValue(NullableText(record.reference));
    // An empty uid binds NULL, which the unique index lets repeat, so records without a uid do not
    // conflict on it.
    insert.addBindValue(NullableText(record.uid));
    if (!Execute(insert, QStringLiteral("cannot write the record"), error)) {
        Rollback();
        return false;
    }
    if (!insert.next()) {
        // Its key is kept already: this record was kept before.
        insert.finish();
        const std::optional<qint64> kept = KeptAs(record.uid, error);
        // This transaction wrote nothing, so the rollback only ends it; the id found is handed
        // back as the record's.
        Rollback();
        record.id = kept;
        return kept.has_value();
    }
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    QSqlQuery channelInsert(Database());
    channelInsert.prepare(QStringLiteral(
        "INSERT INTO channel_values (record_id, channel, value, mean_before, offset_before, "
        "offset_after, pass, offset_planned, spread_before, spread_after, deviation, refusal, "
        "readings_before, readings_after) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const ChannelRecord &channel : record.channels) {
        if (!InsertChannel(channelInsert, id, channel, error)) {
            Rollback();
            return false;
        }
    }
    if (!Commit(error)) {
        Rollback();
        return false;
    }
    record.id = id;
    return true;
}

// The columns of Find's rows.
enum Column {
    // Positions in Find's SELECT: 14 record columns, from kId = 0 to kUid, then 13 channel
    // columns; kOperator to kUid and kOffsetPlanned to kReadingsAfter are version 2's.
    kId,
    kTime,
    kTimeUtc,
    kHost,
    kPort,
    kStation,
    kModule,
    kSerial,
    kCommand,
    kParameters,
    kVerdict,
    kOperator,
    kReference,
    kUid,
    kChannel,
    kValue,
    kMeanBefore,
    kOffsetBefore,
    kOffsetAfter,
    kPass,
    kOffsetPlanned,
    kSpreadBefore,
    kSpreadAfter,
    kDeviation,
    kRefusal,
    kReadingsBefore,
    kReadingsAfter,
};

ChannelRecord ChannelFrom(const QSqlQuery &row)
{
    ChannelRecord channel;
    channel.channel = row.value(kChannel).toInt();
    channel.value = Optional<double>(row.value(kValue));
    channel.meanBefore = Optional<double>(row.value(kMeanBefore));
    channel.offsetBefore = Optional<double>(row.value(kOffsetBefore));
    channel.offsetAfter = Optional<double>(row.value(kOffsetAfter));
    // Any non-zero value reads as passed; NULL leaves pass absent.
    if (const auto pass = Optional<int>(row.value(kPass)))
        channel.pass = *pass != 0;
    channel.offsetPlanned = Optional<double>(row.value(kOffsetPlanned));
    channel.spreadBefore = Optional<double>(row.value(kSpreadBefore));
    channel.spreadAfter = Optional<double>(row.value(kSpreadAfter));
    channel.deviation = Optional<double>(row.value(kDeviation));
    channel.refusal = row.value(kRefusal).toString();
    channel.readingsBefore = ReadingsFrom(row.value(kReadingsBefore));
    channel.readingsAfter = ReadingsFrom(row.value(kReadingsAfter));
    return channel;
}

// Only the verdict "pass" sets pass, so "refused", "interrupted" and the others read as false.
// Find adds the channels afterwards.
TestRecord RecordFrom(const QSqlQuery &row)
{
    TestRecord record;
    record.id = row.value(kId).toLongLong();
    record.time = row.value(kTime).toString();
    record.timeUtc = row.value(kTimeUtc).toString();
    record.host = row.value(kHost).toString();
    record.port = row.value(kPort).toString();
    record.station = row.value(kStation).toInt();
    record.module = Optional<int>(row.value(kModule));
    record.serial = row.value(kSerial).toString();
    record.command = row.value(kCommand).toString();
    record.parameters =
        QJsonDocument::fromJson(row.value(kParameters).toString().toUtf8()).object();
    record.verdict = row.value(kVerdict).toString();
    record.pass = record.verdict == QLatin1String("pass");
    record.operatorName = row.value(kOperator).toString();
    record.reference = row.value(kReference).toString();
    record.uid = row.value(kUid).toString();
    return record;
}

// The LEFT JOIN gives one row per record and channel, or a single row with NULL channel columns
// when a record has none. The ordering keeps a record's rows next to each other.
std::optional<std::vector<TestRecord>> SqlRecordStore::Find(const RecordFilter &filter,
                                                            QString *error)
{
    // The conditions are fixed texts; the values go in as bound parameters.
    const bool second = m_version >= 2;
    QString statement =
        QStringLiteral("SELECT r.id, r.time, r.time_utc, r.host, r.port, r.station, r.module, "
                       "r.serial, r.command, r.parameters, r.verdict, %1, c.channel, c.value, "
                       "c.mean_before, c.offset_before, c.offset_after, c.pass, %2 "
                       "FROM test_records r LEFT JOIN channel_values c ON c.record_id = r.id "
                       "WHERE 1 = 1")
            .arg(SelectedColumns(QStringLiteral("r"), kTestColumns2, second),
                 SelectedColumns(QStringLiteral("c"), kChannelColumns2, second));
    QVariantList values;
    // Each condition is appended together with its value, so the bound values line up with the ?s
    // in order.
    const auto where = [&](const char *condition, const QVariant &value) {
        statement += QLatin1String(condition);
        values << value;
    };
    if (filter.id)
        where(" AND r.id = ?", *filter.id);
    if (filter.module)
        where(" AND r.module = ?", *filter.module);
    if (!filter.serial.isEmpty())
        where(" AND r.serial = ?", filter.serial);
    // The bounds become UTC ISO text with milliseconds and are compared as text with time_utc.
    if (filter.since)
        where(" AND r.time_utc >= ?", filter.since->toUTC().toString(Qt::ISODateWithMs));
    if (filter.until)
        where(" AND r.time_utc <= ?", filter.until->toUTC().toString(Qt::ISODateWithMs));
    if (filter.pass)
        where(*filter.pass ? " AND r.verdict = ?" : " AND r.verdict <> ?", QStringLiteral("pass"));
    if (!filter.command.isEmpty())
        where(" AND r.command = ?", filter.command);
    if (!filter.host.isEmpty())
        where(" AND r.host = ?", filter.host);
    statement += QStringLiteral(" ORDER BY r.time_utc, r.id, c.channel");
    QSqlQuery query(Database());
    // Forward-only: each row is read once and not kept by the query.
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!Execute(query, QStringLiteral("cannot read the records"), error))
        return std::nullopt;
    std::vector<TestRecord> records;
    while (query.next()) {
        const qint64 id = query.value(kId).toLongLong();
        // A new id starts a new record; a repeated id adds a channel to the last one.
        if (records.empty() || records.back().id != id)
            records.push_back(RecordFrom(query));
        if (!query.value(kChannel).isNull())
            records.back().channels.push_back(ChannelFrom(query));
    }
    return records;
}

// Checks for the application object before anything else, since the drivers load as plugins
// through it. The store is returned only when Open succeeds; otherwise it is dropped with its
// connection, and the reason is passed on when error is given.
std::unique_ptr<RecordStore> Opened(const RecordsUrl &url, Access access, QString *error)
{
    if (!QCoreApplication::instance()) {
        if (error)
            *error = QStringLiteral("the records need an application object (Qt SQL loads its "
                                    "drivers as plugins)");
        return nullptr;
    }
    auto store = std::make_unique<SqlRecordStore>(url, access);
    QString reason;
    if (store->Open(&reason))
        return store;
    if (error)
        *error = reason;
    return nullptr;
}

} // namespace

// Write access: creates or moves the schema on as needed.
std::unique_ptr<RecordStore> OpenRecordStore(const RecordsUrl &url, QString *error)
{
    return Opened(url, Access::Write, error);
}

// Read access: schema versions 1 up to the current one are accepted as they are.
std::unique_ptr<RecordStore> OpenRecordStoreToRead(const RecordsUrl &url, QString *error)
{
    return Opened(url, Access::Read, error);
}
