#include "recordstore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <atomic>

namespace {

// Two benches writing at once: the second waits this long for the first.
constexpr int kBusyTimeoutMs = 30000;
constexpr int kWalRetryMs = 20;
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

QString NewConnectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("krt660-records-%1").arg(++count);
}

template <typename T>
QVariant Nullable(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<T>());
}

template <typename T>
std::optional<T> Optional(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.value<T>();
}

QStringList SchemaStatements(bool sqlite)
{
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                              : QStringLiteral("BIGSERIAL PRIMARY KEY");
    const QString reference = sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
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

// The URL's parameters after the store's own, which they may override:
// libpq takes the last of a key given twice.
QString ConnectOptions(const RecordsUrl &url)
{
    // The server's notices ("relation ... already exists, skipping" while
    // two benches create the schema) are not for the operator.
    QStringList options{QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds),
                        QStringLiteral("options='-c client_min_messages=warning'")};
    if (!url.parameters.empty())
        options << url.ConnectOptions();
    return options.join(QLatin1Char(';'));
}

class SqlRecordStore : public RecordStore {
public:
    explicit SqlRecordStore(RecordsUrl url)
        : m_url(std::move(url))
        , m_connection(NewConnectionName())
    {
    }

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
    QSqlDatabase Database() const { return QSqlDatabase::database(m_connection, false); }
    bool OpenSqlite(QString *error);
    bool OpenPostgresql(QString *error);
    bool EnterWalMode(QString *error);
    // The schema's version, or nothing while there is none.
    std::optional<int> SchemaVersion();
    bool CreateSchema(QString *error);
    bool CheckSchema(QString *error);
    // One writer at a time on SQLite from the start, so that two never wait
    // for each other's read lock to become a write lock.
    bool Begin(QString *error);
    bool Commit(QString *error);
    void Rollback();
    bool Run(const QString &statement, QString *error);
    bool Execute(QSqlQuery &query, const QString &what, QString *error);
    // A failed statement is rolled back while its query lives: PostgreSQL
    // frees a prepared statement only outside a failed transaction.
    bool InsertChannel(QSqlQuery &insert, qint64 id, const ChannelRecord &channel, QString *error);
    bool Fail(const QString &what, const QSqlError &failure, QString *error) const;

    RecordsUrl m_url;
    QString m_connection;
};

bool SqlRecordStore::Fail(const QString &what, const QSqlError &failure, QString *error) const
{
    if (error)
        *error = QStringLiteral("%1 (%2): %3")
                     .arg(what, m_url.Shown(), m_url.Masked(failure.text().simplified()));
    return false;
}

bool SqlRecordStore::Open(QString *error)
{
    if (!(Sqlite() ? OpenSqlite(error) : OpenPostgresql(error)))
        return false;
    return CheckSchema(error);
}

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
    return EnterWalMode(error) && Run(QStringLiteral("PRAGMA foreign_keys=ON"), error);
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
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        if (!busy || deadline.hasExpired())
            return Fail(QStringLiteral("\"%1\" failed").arg(statement), query.lastError(), error);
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
    database.setConnectOptions(ConnectOptions(m_url));
    if (!database.open())
        return Fail(QStringLiteral("cannot open the records database"), database.lastError(),
                    error);
    return true;
}

std::optional<int> SqlRecordStore::SchemaVersion()
{
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        return std::nullopt;
    return Optional<int>(query.value(0));
}

bool SqlRecordStore::CheckSchema(QString *error)
{
    std::optional<int> version = SchemaVersion();
    if (!version) {
        if (!CreateSchema(error))
            return false;
        version = SchemaVersion();
    }
    if (version == kRecordsSchemaVersion)
        return true;
    *error = QStringLiteral("the records database %1 has schema version %2; this krt660 knows "
                            "version %3")
                 .arg(m_url.Shown(), version ? QString::number(*version) : QStringLiteral("(none)"),
                      QString::number(kRecordsSchemaVersion));
    return false;
}

bool SqlRecordStore::CreateSchema(QString *error)
{
    if (!Begin(error))
        return false;
    // Benches starting on a new PostgreSQL database at once create it in turn.
    if (!Sqlite() &&
        !Run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLockKey), error)) {
        Rollback();
        return false;
    }
    for (const QString &statement : SchemaStatements(Sqlite())) {
        if (!Run(statement, error)) {
            Rollback();
            return false;
        }
    }
    if (!SchemaVersion()) {
        QSqlQuery insert(Database());
        insert.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        insert.addBindValue(kRecordsSchemaVersion);
        if (!Execute(insert, QStringLiteral("cannot create the records schema"), error)) {
            Rollback();
            return false;
        }
    }
    return Commit(error);
}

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

bool SqlRecordStore::Execute(QSqlQuery &query, const QString &what, QString *error)
{
    if (query.exec())
        return true;
    return Fail(what, query.lastError(), error);
}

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
    return Execute(insert, QStringLiteral("cannot write the record"), error);
}

bool SqlRecordStore::Append(TestRecord &record, QString *error)
{
    if (!Begin(error))
        return false;
    QSqlQuery insert(Database());
    insert.prepare(QStringLiteral("INSERT INTO test_records (time, time_utc, host, port, "
                                  "station, module, serial, command, parameters, verdict) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    insert.addBindValue(record.time);
    insert.addBindValue(record.timeUtc);
    insert.addBindValue(record.host);
    insert.addBindValue(record.port);
    insert.addBindValue(record.station);
    insert.addBindValue(Nullable(record.module));
    insert.addBindValue(record.serial.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                                : QVariant(record.serial));
    insert.addBindValue(record.command);
    insert.addBindValue(
        QString::fromUtf8(QJsonDocument(record.parameters).toJson(QJsonDocument::Compact)));
    insert.addBindValue(!record.verdict.isEmpty() ? record.verdict
                        : record.pass             ? QStringLiteral("pass")
                                                  : QStringLiteral("fail"));
    if (!Execute(insert, QStringLiteral("cannot write the record"), error) || !insert.next()) {
        Rollback();
        return false;
    }
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    QSqlQuery channelInsert(Database());
    channelInsert.prepare(QStringLiteral("INSERT INTO channel_values (record_id, channel, value, "
                                         "mean_before, offset_before, offset_after, pass) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?)"));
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

ChannelRecord ChannelFrom(const QSqlQuery &row)
{
    ChannelRecord channel;
    channel.channel = row.value(11).toInt();
    channel.value = Optional<double>(row.value(12));
    channel.meanBefore = Optional<double>(row.value(13));
    channel.offsetBefore = Optional<double>(row.value(14));
    channel.offsetAfter = Optional<double>(row.value(15));
    if (const auto pass = Optional<int>(row.value(16)))
        channel.pass = *pass != 0;
    return channel;
}

TestRecord RecordFrom(const QSqlQuery &row)
{
    TestRecord record;
    record.id = row.value(0).toLongLong();
    record.time = row.value(1).toString();
    record.timeUtc = row.value(2).toString();
    record.host = row.value(3).toString();
    record.port = row.value(4).toString();
    record.station = row.value(5).toInt();
    record.module = Optional<int>(row.value(6));
    record.serial = row.value(7).toString();
    record.command = row.value(8).toString();
    record.parameters = QJsonDocument::fromJson(row.value(9).toString().toUtf8()).object();
    record.pass = row.value(10).toString() == QLatin1String("pass");
    return record;
}

std::optional<std::vector<TestRecord>> SqlRecordStore::Find(const RecordFilter &filter,
                                                            QString *error)
{
    // The conditions are fixed texts; the values go in as bound parameters.
    QString statement = QStringLiteral(
        "SELECT r.id, r.time, r.time_utc, r.host, r.port, r.station, r.module, r.serial, "
        "r.command, r.parameters, r.verdict, c.channel, c.value, c.mean_before, "
        "c.offset_before, c.offset_after, c.pass FROM test_records r LEFT JOIN channel_values c "
        "ON c.record_id = r.id WHERE 1 = 1");
    QVariantList values;
    if (filter.module) {
        statement += QStringLiteral(" AND r.module = ?");
        values << *filter.module;
    }
    if (!filter.serial.isEmpty()) {
        statement += QStringLiteral(" AND r.serial = ?");
        values << filter.serial;
    }
    if (filter.since) {
        statement += QStringLiteral(" AND r.time_utc >= ?");
        values << filter.since->toUTC().toString(Qt::ISODateWithMs);
    }
    if (filter.pass) {
        statement += QStringLiteral(" AND r.verdict = ?");
        values << (*filter.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    }
    statement += QStringLiteral(" ORDER BY r.time_utc, r.id, c.channel");
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!Execute(query, QStringLiteral("cannot read the records"), error))
        return std::nullopt;
    std::vector<TestRecord> records;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (records.empty() || records.back().id != id)
            records.push_back(RecordFrom(query));
        if (!query.value(11).isNull())
            records.back().channels.push_back(ChannelFrom(query));
    }
    return records;
}

} // namespace

std::unique_ptr<RecordStore> OpenRecordStore(const RecordsUrl &url, QString *error)
{
    if (!QCoreApplication::instance()) {
        if (error)
            *error = QStringLiteral("the records need an application object (Qt SQL loads its "
                                    "drivers as plugins)");
        return nullptr;
    }
    auto store = std::make_unique<SqlRecordStore>(url);
    QString reason;
    if (store->Open(&reason))
        return store;
    if (error)
        *error = reason;
    return nullptr;
}
