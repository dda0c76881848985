// The records database: URLs, a round trip with every filter on SQLite and
// on a PostgreSQL server the test starts itself, the schema's version,
// passwords kept out of messages, and two writers at once losing nothing.
#include "pgserver.h"

#include "records/recordstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <map>
#include <memory>
#include <set>

namespace {

TestRecord MakeRecord(const QString &time, std::optional<int> module, const QString &serial,
                      const QString &command, bool pass, std::vector<ChannelRecord> channels)
{
    TestRecord record;
    record.SetTime(QDateTime::fromString(time, Qt::ISODateWithMs));
    record.host = QStringLiteral("bench-3");
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.station = 1;
    record.module = module;
    record.serial = serial;
    record.command = command;
    record.parameters = {{QStringLiteral("reference"), 25.0}};
    record.pass = pass;
    record.channels = std::move(channels);
    return record;
}

// Record, host and time aside: "serial command verdict | CH value before after pass ...".
QString Summary(const TestRecord &record)
{
    QStringList parts{record.serial.isEmpty() ? QStringLiteral("-") : record.serial,
                      record.module ? QString::number(*record.module) : QStringLiteral("-"),
                      record.command, record.pass ? QStringLiteral("pass") : QStringLiteral("fail"),
                      QStringLiteral("|")};
    const auto number = [](const std::optional<double> &value) {
        return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
    };
    for (const ChannelRecord &channel : record.channels)
        parts << QStringLiteral("CH%1 %2 %3 %4 %5 %6")
                     .arg(channel.channel)
                     .arg(number(channel.value), number(channel.meanBefore),
                          number(channel.offsetBefore), number(channel.offsetAfter),
                          channel.pass ? (*channel.pass ? QStringLiteral("P") : QStringLiteral("F"))
                                       : QStringLiteral("-"));
    return parts.join(QLatin1Char(' '));
}

QStringList Summaries(const std::vector<TestRecord> &records)
{
    QStringList summaries;
    for (const TestRecord &record : records)
        summaries << Summary(record);
    return summaries;
}

const QString kEncode =
    QStringLiteral("percent-encode '/', '?', '#' and '@' in the user name and the password "
                   "(%2F, %3F, %23, %40), and '#' and '@' after them");

const QString kCheckA = QStringLiteral("SN1 4242 check pass | CH1 25.01 - - - P CH2 - - - - F");
const QString kCalibrateB = QStringLiteral(
    "- 17 calibrate fail | CH3 24.99 24.87 0.00 0.13 P CH4 25.06 25.10 -0.05 -0.10 F");
const QString kCheckC = QStringLiteral("SN2 4242 check pass | CH1 25.00 - - - P");

// The schema as the first version of krt660 made it, with one check of two
// channels in it.
const QStringList kFirstVersionSqlite{
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE test_records (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL, "
    "time_utc TEXT NOT NULL, host TEXT NOT NULL, port TEXT NOT NULL, station INTEGER NOT NULL, "
    "module INTEGER, serial TEXT, command TEXT NOT NULL, parameters TEXT NOT NULL, verdict TEXT "
    "NOT NULL)",
    "CREATE TABLE channel_values (record_id INTEGER NOT NULL REFERENCES test_records (id), "
    "channel INTEGER NOT NULL, value DOUBLE PRECISION, mean_before DOUBLE PRECISION, "
    "offset_before DOUBLE PRECISION, offset_after DOUBLE PRECISION, pass INTEGER, "
    "PRIMARY KEY (record_id, channel))",
    "CREATE INDEX test_records_time ON test_records (time_utc)",
    "CREATE INDEX test_records_module ON test_records (module)",
    "CREATE INDEX test_records_serial ON test_records (serial)",
    "INSERT INTO schema_version (version) VALUES (1)",
    "INSERT INTO test_records (time, time_utc, host, port, station, module, serial, command, "
    "parameters, verdict) VALUES ('2026-12-01T09:00:00.000+08:00', '2026-12-01T01:00:00.000Z', "
    "'bench-1', 'COM3', 2, 4242, 'SN-OLD', 'check', '{\"band_low\":24.95}', 'fail')",
    "INSERT INTO channel_values VALUES (1, 1, 25.01, NULL, NULL, NULL, 1)",
    "INSERT INTO channel_values VALUES (1, 2, NULL, NULL, NULL, NULL, 0)",
};

QStringList FirstVersionStatements(const QString &backend)
{
    if (backend == QLatin1String("sqlite"))
        return kFirstVersionSqlite;
    QStringList statements = kFirstVersionSqlite;
    statements[1].replace(QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
                          QStringLiteral("BIGSERIAL PRIMARY KEY"));
    statements[2].replace(QStringLiteral("record_id INTEGER"), QStringLiteral("record_id BIGINT"));
    return statements;
}

const QString kFirstVersionCheck =
    QStringLiteral("SN-OLD 4242 check fail | CH1 25.01 - - - P CH2 - - - - F");

// A calibration a v2 schema keeps whole: who, with what, the verdict word,
// and per channel what was planned, the spreads, the deviation, a refusal
// and the readings (an error mark among them).
TestRecord FullCalibration()
{
    TestRecord record = MakeRecord(QStringLiteral("2026-12-13T23:59:30.000+08:00"), 17,
                                   QStringLiteral("SN-9"), QStringLiteral("calibrate"), false, {});
    record.host = QStringLiteral("bench-9");
    record.operatorName = QStringLiteral("王工 (op 7)");
    record.reference = QStringLiteral("PT100 R-12, cert. 2026-118");
    record.verdict = QStringLiteral("interrupted");
    ChannelRecord set{1, 25.0, 24.87, 0.0, 0.13, true};
    set.offsetPlanned = 0.13;
    set.spreadBefore = 0.02;
    set.spreadAfter = 0.01;
    set.deviation = -0.005;
    set.readingsBefore = {24.86, std::nullopt, 24.88};
    set.readingsAfter = {25.0, 25.01};
    ChannelRecord refused{2, 26.5, 26.5, {}, {}, false};
    refused.offsetPlanned = -1.5;
    refused.spreadBefore = 0.4;
    refused.refusal = QStringLiteral("spread 0.40 over 0.02");
    refused.readingsBefore = {26.1, 26.5};
    record.channels = {set, refused};
    return record;
}

QString Readings(const std::vector<std::optional<double>> &readings)
{
    QStringList texts;
    for (const std::optional<double> &reading : readings)
        texts << (reading ? QString::number(*reading) : QStringLiteral("null"));
    return texts.join(QLatin1Char(' '));
}

// The fields version 2 added, of a record and its channels.
QString SecondVersionFields(const TestRecord &record)
{
    const auto number = [](const std::optional<double> &value) {
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    QStringList parts{record.operatorName, record.reference, record.verdict,
                      record.pass ? QStringLiteral("pass") : QStringLiteral("not pass")};
    for (const ChannelRecord &channel : record.channels)
        parts << QStringLiteral("CH%1 planned %2 spreads %3 %4 deviation %5 refusal '%6' "
                                "before [%7] after [%8]")
                     .arg(channel.channel)
                     .arg(number(channel.offsetPlanned), number(channel.spreadBefore),
                          number(channel.spreadAfter), number(channel.deviation), channel.refusal,
                          Readings(channel.readingsBefore), Readings(channel.readingsAfter));
    return parts.join(QStringLiteral(" | "));
}

const QString kFullCalibrationFields = QStringLiteral(
    "王工 (op 7) | PT100 R-12, cert. 2026-118 | interrupted | not pass | "
    "CH1 planned 0.13 spreads 0.02 0.01 deviation -0.005 refusal '' before [24.86 null 24.88] "
    "after [25 25.01] | "
    "CH2 planned -1.5 spreads 0.4 - deviation - refusal 'spread 0.40 over 0.02' before [26.1 "
    "26.5] after []");

} // namespace

class tst_Records : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void urls_data();
    void urls();
    void pathsBySystem_data();
    void pathsBySystem();
    void passwordMasked_data();
    void passwordMasked();
    void urlTextMasked_data();
    void urlTextMasked();
    void roundTripAndFilters_data();
    void roundTripAndFilters();
    void connectOptions_data();
    void connectOptions();
    void settingsFileUrl_data();
    void settingsFileUrl();
    void laterSchemaIsRefused_data();
    void laterSchemaIsRefused();
    void sameKeyKeptOnce_data();
    void sameKeyKeptOnce();
    void everyFieldKept_data();
    void everyFieldKept();
    void firstVersionMovedOn_data();
    void firstVersionMovedOn();
    void firstVersionMovedOnByTwoWritersAtOnce_data();
    void firstVersionMovedOnByTwoWritersAtOnce();
    void readingCreatesNothing_data();
    void readingCreatesNothing();
    void recordFailingHalfwayLeavesNothing_data();
    void recordFailingHalfwayLeavesNothing();
    void postgresqlPasswordsStayHidden();
    void postgresqlParametersPassedOn_data();
    void postgresqlParametersPassedOn();
    void concurrentWritersLoseNothing_data();
    void concurrentWritersLoseNothing();

private:
    // The URL of a fresh database of `backend`; skips the test where
    // PostgreSQL is not installed.
    QString freshUrl(const QString &backend);
    // A connection of the test's own to the database at `url`, under `name`.
    static QSqlDatabase directConnection(const QString &url, const QString &name);

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
    std::unique_ptr<PgServer> m_loopbackPg;
    int m_databases = 0;
};

void tst_Records::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
}

QString tst_Records::freshUrl(const QString &backend)
{
    ++m_databases;
    if (backend == QLatin1String("sqlite"))
        return QStringLiteral("sqlite://%1/db%2/records.sqlite").arg(m_dir.path()).arg(m_databases);
    if (!m_pg)
        m_pg = std::make_unique<PgServer>();
    if (m_pg->absent())
        QTest::qSkip(qPrintable(m_pg->error()), __FILE__, __LINE__);
    else if (!m_pg->error().isEmpty())
        QTest::qFail(qPrintable(m_pg->error()), __FILE__, __LINE__);
    else {
        // A database per test function: empty, the schema still to come.
        const QString name = QStringLiteral("db%1").arg(m_databases);
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        admin.setHostName(m_pg->socketFolder());
        admin.setUserName(QString::fromLatin1(PgServer::kUser));
        admin.setPassword(QString::fromLatin1(PgServer::kPassword));
        admin.setDatabaseName(QString::fromLatin1(PgServer::kDatabase));
        const bool created =
            admin.open() && QSqlQuery(admin).exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        admin.close();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        if (created)
            return QStringLiteral("postgresql://%1:%2@localhost/%3?host=%4")
                .arg(QString::fromLatin1(PgServer::kUser), QString::fromLatin1(PgServer::kPassword),
                     name, m_pg->socketFolder());
        QTest::qFail("cannot create a database", __FILE__, __LINE__);
    }
    return {};
}

void tst_Records::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("SQLite file") << "sqlite:///var/lib/krt660/records.sqlite"
                                 << "sqlite /var/lib/krt660/records.sqlite"
                                 << "sqlite:///var/lib/krt660/records.sqlite";
    QTest::newRow("SQLite, a space in the path") << "sqlite:///home/op/My%20Records/r.sqlite"
                                                 << "sqlite /home/op/My Records/r.sqlite"
                                                 << "sqlite:///home/op/My%20Records/r.sqlite";
    QTest::newRow("SQLite file on a Windows drive") << "sqlite:///C:/Users/op/records.sqlite"
                                                    << "sqlite C:/Users/op/records.sqlite"
                                                    << "sqlite:///C:/Users/op/records.sqlite";
    QTest::newRow("PostgreSQL without password")
        << "postgresql://bench@db.example:5433/krt660"
        << "postgresql user bench, password -, host db.example, port 5433, database krt660"
        << "postgresql://bench@db.example:5433/krt660";
    QTest::newRow("password masked")
        << "postgresql://bench:s3cr%40t@db.example/krt660"
        << "postgresql user bench, password s3cr@t, host db.example, port -1, database krt660"
        << "postgresql://bench:***@db.example/krt660";
    QTest::newRow("Unix socket") << "postgres://bench@localhost/krt660?host=/run/postgresql"
                                 << "postgresql user bench, password -, host /run/postgresql, "
                                    "port -1, database krt660"
                                 << "postgres://bench@localhost/krt660?host=/run/postgresql";
    QTest::newRow("relative SQLite path")
        << "sqlite:records.sqlite"
        << "refused: records URL \"sqlite:records.sqlite\": give the file's absolute path, "
           "sqlite:///path/file.sqlite"
        << "";
    QTest::newRow("no database, password masked in the refusal")
        << "postgresql://bench:hunter2@db.example/"
        << "refused: records URL \"postgresql://bench:***@db.example/\": name the database, "
           "postgresql://user@host/database"
        << "";
    QTest::newRow("a '/' in the password, percent-encoded")
        << "postgresql://bench:pa%2Fss@db.example/krt660"
        << "postgresql user bench, password pa/ss, host db.example, port -1, database krt660"
        << "postgresql://bench:***@db.example/krt660";
    QTest::newRow("a '/' in the password as written: refused, masked")
        << "postgresql://bench:pa/ss@db.example/krt660"
        << "refused: records URL \"postgresql://bench:***@db.example/krt660\": not a URL"
        << "";
    QTest::newRow("digits and a '/' in the password: refused, masked")
        << "postgresql://bench:12/34@db/krt660"
        << "refused: records URL \"postgresql://bench:***@db/krt660\": " + kEncode << "";
    QTest::newRow("a '?' and a '#' in the password: refused, masked")
        << "postgresql://bench:p?a#ss@db/krt660"
        << "refused: records URL \"postgresql://bench:***@db/krt660\": not a URL"
        << "";
    QTest::newRow("an '@' in a parameter's value")
        << "postgresql://bench@db/krt660?application_name=op@bench"
        << "refused: records URL \"postgresql://bench@db/krt660?application_name=op@bench\": " +
               kEncode
        << "";
    QTest::newRow("a fragment") << "postgresql://bench@db/krt660#x"
                                << "refused: records URL \"postgresql://bench@db/krt660#x\": " +
                                       kEncode
                                << "";
    QTest::newRow("no '//', password masked")
        << "postgresql:bench:hunter2@db/krt660"
        << "refused: records URL \"postgresql:bench:***@db/krt660\": use a "
           "file's path, sqlite:///path/file.sqlite or postgresql://user@host[:port]/database"
        << "";
    QTest::newRow("no scheme, password masked")
        << "bench:hunter2@db/krt660"
        << "refused: records URL \"bench:***@db/krt660\": use a file's path, "
           "sqlite:///path/file.sqlite or postgresql://user@host[:port]/database"
        << "";
    QTest::newRow("password as a parameter")
        << "postgresql://bench@db/krt660?password=s3cr%26t&sslmode=require"
        << "postgresql user bench, password s3cr&t, host db, port -1, database krt660, "
           "sslmode=require"
        << "postgresql://bench@db/krt660?password=***&sslmode=require";
    QTest::newRow("password as a parameter, key percent-encoded")
        << "postgresql://bench@db/krt660?pass%77ord=hunter2"
        << "postgresql user bench, password hunter2, host db, port -1, database krt660"
        << "postgresql://bench@db/krt660?pass%77ord=***";
    QTest::newRow("password given twice: refused, both masked")
        << "postgresql://bench:one-pw@db/krt660?password=two-pw"
        << "refused: records URL \"postgresql://bench:***@db/krt660?password=***\": the "
           "password is given twice"
        << "";
    QTest::newRow("TLS parameters, sslpassword masked")
        << "postgresql://bench@db/krt660?sslmode=verify-full&sslrootcert=/etc/krt/root%2Ecrt&"
           "sslcert=/etc/krt/b.crt&sslkey=/etc/krt/b.key&sslpassword=k3y%20pw"
        << "postgresql user bench, password -, host db, port -1, database krt660, "
           "sslmode=verify-full sslrootcert=/etc/krt/root.crt sslcert=/etc/krt/b.crt "
           "sslkey=/etc/krt/b.key sslpassword=k3y pw"
        << "postgresql://bench@db/krt660?sslmode=verify-full&sslrootcert=/etc/krt/root%2Ecrt&"
           "sslcert=/etc/krt/b.crt&sslkey=/etc/krt/b.key&sslpassword=***";
    QTest::newRow("connection parameters, decoded")
        << "postgresql://bench@db/krt660?connect_timeout=5&application_name=bench%203&"
           "target_session_attrs=read-write&keepalives_idle=30"
        << "postgresql user bench, password -, host db, port -1, database krt660, "
           "connect_timeout=5 application_name=bench 3 target_session_attrs=read-write "
           "keepalives_idle=30"
        << "postgresql://bench@db/krt660?connect_timeout=5&application_name=bench%203&"
           "target_session_attrs=read-write&keepalives_idle=30";
    QTest::newRow("an unknown parameter: refused by name")
        << "postgresql://bench:hunter2@db/krt660?sslmod=require"
        << "refused: records URL \"postgresql://bench:***@db/krt660?sslmod=require\": the "
           "parameter \"sslmod\" is not one krt660 passes on to PostgreSQL (application_name, "
           "connect_timeout, target_session_attrs, keepalives, keepalives_idle, "
           "keepalives_interval, keepalives_count, tcp_user_timeout, sslmode, sslcert, sslkey, "
           "sslpassword, sslrootcert, sslcrl, sslcrldir, sslsni, ssl_min_protocol_version, "
           "ssl_max_protocol_version, requirepeer, channel_binding, gssencmode, krbsrvname)"
        << "";
    QTest::newRow("the store's own options: refused")
        << "postgresql://bench@db/krt660?options=-c%20x=y"
        << "refused: records URL \"postgresql://bench@db/krt660?options=-c%20x=y\": the "
           "parameter \"options\" is not one krt660 passes on to PostgreSQL (application_name, "
           "connect_timeout, target_session_attrs, keepalives, keepalives_idle, "
           "keepalives_interval, keepalives_count, tcp_user_timeout, sslmode, sslcert, sslkey, "
           "sslpassword, sslrootcert, sslcrl, sslcrldir, sslsni, ssl_min_protocol_version, "
           "ssl_max_protocol_version, requirepeer, channel_binding, gssencmode, krbsrvname)"
        << "";
    QTest::newRow("a parameter twice")
        << "postgresql://bench@db/krt660?sslmode=require&sslmode=disable"
        << "refused: records URL \"postgresql://bench@db/krt660?sslmode=require&sslmode=disable"
           "\": \"sslmode\" is given twice"
        << "";
    QTest::newRow("a parameter without a value")
        << "postgresql://bench@db/krt660?sslmode="
        << "refused: records URL \"postgresql://bench@db/krt660?sslmode=\": \"sslmode\" has no "
           "value"
        << "";
    QTest::newRow("a ';' in a value")
        << "postgresql://bench@db/krt660?application_name=a%3Bsslmode%3Ddisable"
        << "refused: records URL \"postgresql://bench@db/krt660?application_name=a%3Bsslmode%3D"
           "disable\": the value of \"application_name\" holds a ';', which Qt's PostgreSQL "
           "driver cannot pass on"
        << "";
    QTest::newRow("a NUL in a value")
        << "postgresql://bench@db/krt660?application_name=a%00b"
        << "refused: records URL \"postgresql://bench@db/krt660?application_name=a%00b\": a NUL "
           "character (%00) cannot be passed on"
        << "";
    QTest::newRow("a NUL in the password, masked")
        << "postgresql://bench:pw%00x@db/krt660"
        << "refused: records URL \"postgresql://bench:***@db/krt660\": a NUL character (%00) "
           "cannot be passed on"
        << "";
    QTest::newRow("another scheme") << "mysql://bench@db/krt660"
                                    << "refused: records URL \"mysql://bench@db/krt660\": use "
                                       "a file's path, sqlite:///path/file.sqlite or "
                                       "postgresql://user@host[:port]/database"
                                    << "";
}

void tst_Records::urls()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QFETCH(QString, shown);

    QString error;
    const std::optional<RecordsUrl> url = RecordsUrl::Parse(text, &error);

    if (!url) {
        QCOMPARE(QStringLiteral("refused: ") + error, parsed);
        return;
    }
    const QString got =
        url->kind == RecordsUrl::Kind::Sqlite
            ? QStringLiteral("sqlite %1").arg(url->path)
            : QStringLiteral("postgresql user %1, password %2, host %3, port %4, database %5")
                  .arg(url->user, url->password.isEmpty() ? QStringLiteral("-") : url->password,
                       url->host)
                  .arg(url->port)
                  .arg(url->database);
    QStringList parameters;
    for (const auto &[key, value] : url->parameters)
        parameters << key + QLatin1Char('=') + value;
    const QString withParameters =
        parameters.isEmpty() ? got : got + QStringLiteral(", ") + parameters.join(QLatin1Char(' '));
    QCOMPARE(withParameters, parsed);
    QCOMPARE(url->Shown(), shown);
}

void tst_Records::pathsBySystem_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path"); // or "refused: " and the reason
    QTest::addColumn<QString>("shown");

    QTest::newRow("Windows: a drive's path, backslashes") << true << "C:\\数据\\r1.sqlite"
                                                          << "C:/数据/r1.sqlite"
                                                          << "C:\\数据\\r1.sqlite";
    QTest::newRow("Windows: a drive's path, slashes") << true << "C:/x/y.sqlite"
                                                      << "C:/x/y.sqlite"
                                                      << "C:\\x\\y.sqlite";
    QTest::newRow("Windows: a share") << true << "\\\\server\\share\\r.sqlite"
                                      << "//server/share/r.sqlite"
                                      << "\\\\server\\share\\r.sqlite";
    QTest::newRow("Windows: relative, from the current folder") << true << "runs\\r1.sqlite"
                                                                << "D:/bench/runs/r1.sqlite"
                                                                << "D:\\bench\\runs\\r1.sqlite";
    QTest::newRow("Windows: '..' taken") << true << "..\\r1.sqlite"
                                         << "D:/r1.sqlite"
                                         << "D:\\r1.sqlite";
    QTest::newRow("Windows: a path with '@' only as a URL")
        << true
        << "C:\\Users\\a@b\\r.sqlite"
        // Masked as a URL's user and password would be: on the safe side.
        << "refused: records URL \"C:***@b\\r.sqlite\": a path with '@' is written "
           "as a URL, sqlite:///path/file.sqlite"
        << "";
    QTest::newRow("Linux: a URL without its scheme is not a path, its password not shown")
        << false << "bench user:hunter2@db/krt660"
        << "refused: records URL \"bench user:***@db/krt660\": a path with '@' is written as "
           "a URL, sqlite:///path/file.sqlite"
        << "";
    QTest::newRow("Linux: nor with the password in the query")
        << false << "u@db/krt660?password=hunter2"
        << "refused: records URL \"u@db/krt660?password=***\": a path with '@' is written as "
           "a URL, sqlite:///path/file.sqlite"
        << "";
    QTest::newRow("Windows: the sqlite URL as before") << true << "sqlite:///C:/x/r.sqlite"
                                                       << "C:/x/r.sqlite"
                                                       << "sqlite:///C:/x/r.sqlite";
    const QString fullPath = QStringLiteral(
        ": give the file's full path, with its drive (C:\\folder\\file.sqlite) or share "
        "(\\\\server\\share\\file.sqlite)");
    QTest::newRow("Windows: a drive without its root")
        << true << "C:r.sqlite"
        << "refused: records URL \"C:r.sqlite\"" + fullPath << "";
    QTest::newRow("Windows: the current drive's root")
        << true << "\\x\\r.sqlite"
        << "refused: records URL \"\\x\\r.sqlite\"" + fullPath << "";
    QTest::newRow("Windows: a device name")
        << true << "\\\\.\\COM1"
        << "refused: records URL \"\\\\.\\COM1\"" + fullPath << "";
    QTest::newRow("Windows: a folder")
        << true << "C:\\records\\"
        << "refused: records URL \"C:\\records\\\": name the file, not a folder"
        << "";
    QTest::newRow("Linux: an absolute path") << false << "/x/y.sqlite"
                                             << "/x/y.sqlite"
                                             << "/x/y.sqlite";
    QTest::newRow("Linux: relative, from the current folder") << false << "runs/r1.sqlite"
                                                              << "/home/op/runs/r1.sqlite"
                                                              << "/home/op/runs/r1.sqlite";
    QTest::newRow("Linux: a password-like URL without its scheme stays refused")
        << false << "bench:hunter2@db/krt660"
        << "refused: records URL \"bench:***@db/krt660\": use a file's path, "
           "sqlite:///path/file.sqlite or postgresql://user@host[:port]/database"
        << "";
}

void tst_Records::pathsBySystem()
{
    QFETCH(bool, windows);
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QString, shown);

    QString error;
    const std::optional<RecordsUrl> url =
        RecordsUrl::Parse(text, &error, windows ? HostSystem::Windows : HostSystem::Posix,
                          windows ? QStringLiteral("D:/bench") : QStringLiteral("/home/op"));

    if (!url) {
        QCOMPARE(QStringLiteral("refused: ") + error, path);
        return;
    }
    QCOMPARE(url->kind, RecordsUrl::Kind::Sqlite);
    QCOMPARE(url->path, path);
    QCOMPARE(url->Shown(), shown);
}

void tst_Records::passwordMasked_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("masked");

    QTest::newRow("given back by a server") << "s3cr@t"
                                            << "FATAL: password=s3cr@t refused for bench"
                                            << "FATAL: password=*** refused for bench";
    QTest::newRow("every time") << "hunter2"
                                << "hunter2 (hunter2)"
                                << "*** (***)";
    QTest::newRow("inside other words too") << "b3nch"
                                            << "role \"xb3nchx\" does not exist"
                                            << "role \"x***x\" does not exist";
    QTest::newRow("with a '/', as given and percent-encoded") << "pa/ss"
                                                              << "FATAL: pa/ss, pa%2Fss"
                                                              << "FATAL: ***, ***";
    QTest::newRow("the whole URL given back") << "hunter2"
                                              << "postgresql://bench:hunter2@db/krt660 failed"
                                              << "postgresql://bench:***@db/krt660 failed";
    QTest::newRow("one the mask would make again: the message withheld") << "x***"
                                                                         << "xx*** refused"
                                                                         << "***";
}

void tst_Records::passwordMasked()
{
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, masked);
    const auto url = RecordsUrl::Parse(QStringLiteral("postgresql://bench:") +
                                           QString::fromLatin1(QUrl::toPercentEncoding(password)) +
                                           QStringLiteral("@db/krt660"),
                                       nullptr);
    QVERIFY(url);
    QCOMPARE(url->password, password);

    QCOMPARE(url->Masked(message), masked);
}

void tst_Records::urlTextMasked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");

    QTest::newRow("to the last '@'") << "postgresql://bench:p@ss/w?rd@db/krt660"
                                     << "postgresql://bench:***@db/krt660";
    QTest::newRow("a password item after a second '?'")
        << "postgresql://bench@db/krt660?&ap?password=hunter2&x=1"
        << "postgresql://bench@db/krt660?&ap?password=***&x=1";
    QTest::newRow("a password item before a later '@' and ':'")
        << "postgresql://bench@?sslpassword=hunter2/db:x@y"
        << "postgresql://bench@?sslpassword=***";
    QTest::newRow("after ';' and '#'") << "postgresql://bench@db/k?a=1;password=hunter2#password=x"
                                       << "postgresql://bench@db/k?a=1;password=***#password=***";
    QTest::newRow("no password") << "sqlite:///home/op/a@b/records.sqlite"
                                 << "sqlite:///home/op/a@b/records.sqlite";
}

void tst_Records::urlTextMasked()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(MaskedUrlText(text), masked);
}

void tst_Records::roundTripAndFilters_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

void tst_Records::roundTripAndFilters()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    QString error;
    std::unique_ptr<RecordStore> store = OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));
    // Appended out of time order: listed in it.
    TestRecord c =
        MakeRecord(QStringLiteral("2026-12-14T09:00:00.000+01:00"), 4242, QStringLiteral("SN2"),
                   QStringLiteral("check"), true, {{1, 25.0, {}, {}, {}, true}});
    TestRecord a = MakeRecord(QStringLiteral("2026-12-13T10:00:00.000+08:00"), 4242,
                              QStringLiteral("SN1"), QStringLiteral("check"), true,
                              {{1, 25.01, {}, {}, {}, true}, {2, {}, {}, {}, {}, false}});
    TestRecord b = MakeRecord(
        QStringLiteral("2026-12-13T03:30:00.000Z"), 17, QString(), QStringLiteral("calibrate"),
        false, {{3, 24.99, 24.87, 0.0, 0.13, true}, {4, 25.06, 25.10, -0.05, -0.10, false}});
    for (TestRecord *record : {&c, &a, &b})
        QVERIFY2(store->Append(*record, &error), qPrintable(error));
    store.reset();
    // A new connection, as the next run of the tool.
    store = OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));

    const auto find = [&](const RecordFilter &filter) {
        const auto found = store->Find(filter, &error);
        return found ? Summaries(*found) : QStringList{QStringLiteral("failed: ") + error};
    };
    QCOMPARE(find({}), QStringList({kCheckA, kCalibrateB, kCheckC}));
    QCOMPARE(find({4242, {}, {}, {}}), QStringList({kCheckA, kCheckC}));
    QCOMPARE(find({{}, QStringLiteral("SN2"), {}, {}}), QStringList({kCheckC}));
    QCOMPARE(find({{}, QStringLiteral("SN3"), {}, {}}), QStringList());
    QCOMPARE(find({{},
                   {},
                   QDateTime::fromString(QStringLiteral("2026-12-13T03:30:00Z"), Qt::ISODate),
                   {}}),
             QStringList({kCalibrateB, kCheckC}));
    QCOMPARE(find({{}, {}, {}, false}), QStringList({kCalibrateB}));
    QCOMPARE(find({4242, QStringLiteral("SN1"), {}, true}), QStringList({kCheckA}));
    RecordFilter byId;
    byId.id = b.id;
    QCOMPARE(find(byId), QStringList({kCalibrateB}));
    RecordFilter byUntil;
    byUntil.until = QDateTime::fromString(QStringLiteral("2026-12-13T03:30:00Z"), Qt::ISODate);
    QCOMPARE(find(byUntil), QStringList({kCheckA, kCalibrateB}));
    byUntil.since = byUntil.until;
    QCOMPARE(find(byUntil), QStringList({kCalibrateB}));
    RecordFilter byCommand;
    byCommand.command = QStringLiteral("check");
    QCOMPARE(find(byCommand), QStringList({kCheckA, kCheckC}));
    RecordFilter byHost;
    byHost.host = QStringLiteral("bench-3");
    QCOMPARE(find(byHost), QStringList({kCheckA, kCalibrateB, kCheckC}));
    byHost.host = QStringLiteral("bench-4");
    QCOMPARE(find(byHost), QStringList());

    const auto all = store->Find({}, &error);
    QVERIFY(all && all->size() == 3);
    const TestRecord &first = all->front();
    QCOMPARE(first.time, a.time);
    QCOMPARE(first.timeUtc, QStringLiteral("2026-12-13T02:00:00.000Z"));
    QCOMPARE(first.host, QStringLiteral("bench-3"));
    QCOMPARE(first.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(first.station, 1);
    QCOMPARE(first.parameters, QJsonObject({{QStringLiteral("reference"), 25.0}}));
    QCOMPARE(first.id, a.id);
}

void tst_Records::connectOptions_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("options");

    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("in their order") << "?sslmode=require&connect_timeout=5"
                                    << "sslmode='require';connect_timeout='5'";
    QTest::newRow("quote and backslash escaped") << "?application_name=it's%20a%5Cb"
                                                 << "application_name='it\\'s a\\\\b'";
    QTest::newRow("another option inside a value stays a value")
        << "?application_name=x'%20sslmode%3D'disable"
        << "application_name='x\\' sslmode=\\'disable'";
    QTest::newRow("host and password are no options")
        << "?host=/run/postgresql&password=pw&sslmode=disable"
        << "sslmode='disable'";
}

void tst_Records::connectOptions()
{
    QFETCH(QString, query);
    QFETCH(QString, options);
    QString error;
    const auto url =
        RecordsUrl::Parse(QStringLiteral("postgresql://bench@db/krt660") + query, &error);
    QVERIFY2(url, qPrintable(error));
    QCOMPARE(url->ConnectOptions(), options);
}

void tst_Records::settingsFileUrl_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("chosen");

    const QString notAsWritten =
        QStringLiteral("refused: the records URL, [Records] Url in FILE, does not read as written: "
                       "percent-encode ',' ';' '\\' and '\"' in a URL (%2C, %3B, %5C, %22), and "
                       "write a path with '/'");
    QTest::newRow("a URL") << QByteArray("[Records]\nUrl=postgresql://bench@db/krt660\n")
                           << "postgresql://bench@db/krt660";
    QTest::newRow("in double quotes, a comma kept")
        << QByteArray("[Records]\nUrl=\"sqlite:///var/krt660/a,b.sqlite\"\n")
        << "sqlite:///var/krt660/a,b.sqlite";
    QTest::newRow("the last of two") << QByteArray("[Records]\nUrl=sqlite:///a.sqlite\n"
                                                   "[Other]\nUrl=sqlite:///b.sqlite\n"
                                                   "[Records]\nUrl=sqlite:///c.sqlite\n")
                                     << "sqlite:///c.sqlite";
    QTest::newRow("a comma, read as a list") << QByteArray("[Records]\nUrl=postgresql://bench@db1,"
                                                           "db2/krt660\n")
                                             << notAsWritten;
    QTest::newRow("a ';', read as a comment")
        << QByteArray("[Records]\nUrl=postgresql://bench:pa;ss@db/krt660\n") << notAsWritten;
    QTest::newRow("a '\\', read as an escape")
        << QByteArray("[Records]\nUrl=sqlite:///records\\x41.sqlite\n") << notAsWritten;
    QTest::newRow("a leading '@', read as a type")
        << QByteArray("[Records]\nUrl=@Invalid()\n") << notAsWritten;
    QTest::newRow("a URL that does not parse, the file named")
        << QByteArray("[Records]\nUrl=mysql://bench@db/krt660\n")
        << "refused: [Records] Url in FILE: records URL \"mysql://bench@db/krt660\": use a "
           "file's path, sqlite:///path/file.sqlite or postgresql://user@host[:port]/database";
    QTest::newRow("a path written with '/'")
        << QByteArray("[Records]\nUrl=/var/krt660/r1.sqlite\n") << "/var/krt660/r1.sqlite";
    QTest::newRow("none: the default file") << QByteArray("[Setting]\nComPort=1\n") << "DEFAULT";
    QTest::newRow("empty: the default file") << QByteArray("[Records]\nUrl=\n") << "DEFAULT";
}

void tst_Records::settingsFileUrl()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, chosen);
    const QString name = QStringLiteral("krt660-records-test");
    const QString path = m_dir.filePath(QStringLiteral("config/%1.conf").arg(name));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile settings(path);
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(settings.write(file) == file.size());
    settings.close();

    QString error;
    const std::optional<RecordsUrl> url = ChosenRecordsUrl(QString(), name, &error);

    const QString got =
        url ? url->text : QStringLiteral("refused: ") + QString(error).replace(path, "FILE");
    QCOMPARE(got, QString(chosen).replace(QStringLiteral("DEFAULT"), DefaultRecordsUrl().text));
}

QSqlDatabase tst_Records::directConnection(const QString &text, const QString &name)
{
    const RecordsUrl url = *RecordsUrl::Parse(text, nullptr);
    if (url.kind == RecordsUrl::Kind::Sqlite) {
        QDir().mkpath(QFileInfo(url.path).absolutePath());
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(url.path);
        database.open();
        return database;
    }
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    database.setHostName(url.host);
    database.setUserName(url.user);
    database.setPassword(url.password);
    database.setDatabaseName(url.database);
    database.open();
    return database;
}

void tst_Records::laterSchemaIsRefused_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("to write") << false;
    QTest::newRow("to read") << true;
}

void tst_Records::laterSchemaIsRefused()
{
    QFETCH(bool, reading);
    const QString url = freshUrl(QStringLiteral("sqlite"));
    QString error;
    QVERIFY2(OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error), qPrintable(error));
    {
        QSqlDatabase database = directConnection(url, QStringLiteral("later"));
        QVERIFY(QSqlQuery(database).exec(QStringLiteral("INSERT INTO schema_version VALUES (3)")));
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("later"));

    const auto parsed = *RecordsUrl::Parse(url, nullptr);
    QVERIFY(!(reading ? OpenRecordStoreToRead(parsed, &error) : OpenRecordStore(parsed, &error)));
    QCOMPARE(error, QStringLiteral("the records database %1 has schema version 3; this krt660 "
                                   "knows version 2")
                        .arg(url));
}

void tst_Records::sameKeyKeptOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// A record forwarded again after its database took it is kept once, and
// the second append is told the id of the first; records without a key
// are all kept.
void tst_Records::sameKeyKeptOnce()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    QString error;
    const auto store = OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));
    TestRecord first =
        MakeRecord(QStringLiteral("2026-12-13T08:00:00.000Z"), 4242, QStringLiteral("SN1"),
                   QStringLiteral("check"), true, {{1, 25.0, {}, {}, {}, true}});
    first.uid = QStringLiteral("5f0c6f4e-0b7e-4c1e-9a55-0d3c2a6f1b01");
    TestRecord again = first;
    TestRecord other = first;
    other.uid.clear();
    TestRecord otherToo = other;

    for (TestRecord *record : {&first, &again, &other, &otherToo})
        QVERIFY2(store->Append(*record, &error), qPrintable(error));

    QCOMPARE(again.id, first.id);
    QVERIFY(other.id != first.id && otherToo.id != other.id);
    const auto all = store->Find({}, &error);
    QVERIFY2(all, qPrintable(error));
    QCOMPARE(all->size(), size_t(3));
    QCOMPARE(all->front().uid, first.uid);
    QCOMPARE(all->front().channels.size(), size_t(1));
}

void tst_Records::everyFieldKept_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

void tst_Records::everyFieldKept()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    QString error;
    TestRecord full = FullCalibration();
    // No verdict word: pass or fail as `pass` says.
    TestRecord plain = MakeRecord(QStringLiteral("2026-12-14T08:00:00.000Z"), 4242, QString(),
                                  QStringLiteral("check"), true, {{1, 25.0, {}, {}, {}, true}});
    {
        const auto store = OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
        QVERIFY2(store, qPrintable(error));
        QVERIFY2(store->Append(full, &error), qPrintable(error));
        QVERIFY2(store->Append(plain, &error), qPrintable(error));
    }
    const auto store = OpenRecordStoreToRead(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));
    const auto all = store->Find({}, &error);
    QVERIFY2(all, qPrintable(error));
    QCOMPARE(all->size(), size_t(2));
    QCOMPARE(SecondVersionFields(all->at(0)), kFullCalibrationFields);
    QCOMPARE(Summary(all->at(0)),
             QStringLiteral("SN-9 17 calibrate fail | CH1 25.00 24.87 0.00 0.13 P CH2 26.50 26.50 "
                            "- - F"));
    QCOMPARE(SecondVersionFields(all->at(1)), QStringLiteral(" |  | pass | pass | CH1 planned - "
                                                             "spreads - - deviation - refusal '' "
                                                             "before [] after []"));
    // Not passed: every verdict but pass.
    RecordFilter failed;
    failed.pass = false;
    const auto notPassed = store->Find(failed, &error);
    QVERIFY2(notPassed && notPassed->size() == 1, qPrintable(error));
    QCOMPARE(notPassed->front().verdict, QStringLiteral("interrupted"));
    QVERIFY(!store->Append(plain, &error));
    QCOMPARE(error, QStringLiteral("the records database %1 was opened to read")
                        .arg(RecordsUrl::Parse(url, nullptr)->Shown()));
}

void tst_Records::firstVersionMovedOn_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// A database of the first version is read as it is, and moved on by the
// first writer with its records intact.
void tst_Records::firstVersionMovedOn()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    const QString admin = QStringLiteral("first-version");
    const auto versions = [&] {
        QSqlQuery query(QSqlDatabase::database(admin));
        query.exec(QStringLiteral("SELECT version FROM schema_version ORDER BY version"));
        QStringList seen;
        while (query.next())
            seen << query.value(0).toString();
        return seen.join(QLatin1Char(' '));
    };
    {
        QSqlDatabase database = directConnection(url, admin);
        QVERIFY2(database.isOpen(), qPrintable(database.lastError().text()));
        for (const QString &statement : FirstVersionStatements(backend))
            QVERIFY2(QSqlQuery(database).exec(statement), qPrintable(statement));
    }
    const RecordsUrl parsed = *RecordsUrl::Parse(url, nullptr);
    QString error;
    {
        const auto reader = OpenRecordStoreToRead(parsed, &error);
        QVERIFY2(reader, qPrintable(error));
        const auto listed = reader->Find({}, &error);
        QVERIFY2(listed, qPrintable(error));
        QCOMPARE(Summaries(*listed), QStringList{kFirstVersionCheck});
        QCOMPARE(SecondVersionFields(listed->front()),
                 QStringLiteral(" |  | fail | not pass | CH1 planned - spreads - - deviation - "
                                "refusal '' before [] after [] | CH2 planned - spreads - - "
                                "deviation - refusal '' before [] after []"));
    }
    QCOMPARE(versions(), QStringLiteral("1"));

    const auto writer = OpenRecordStore(parsed, &error);
    QVERIFY2(writer, qPrintable(error));
    QCOMPARE(versions(), QStringLiteral("1 2"));
    TestRecord full = FullCalibration();
    QVERIFY2(writer->Append(full, &error), qPrintable(error));
    const auto all = writer->Find({}, &error);
    QVERIFY2(all && all->size() == 2, qPrintable(error));
    QCOMPARE(Summary(all->at(0)), kFirstVersionCheck);
    QCOMPARE(all->at(0).time, QStringLiteral("2026-12-01T09:00:00.000+08:00"));
    QCOMPARE(all->at(0).parameters, QJsonObject({{QStringLiteral("band_low"), 24.95}}));
    QCOMPARE(all->at(0).id, std::optional<qint64>(1));
    QCOMPARE(SecondVersionFields(all->at(1)), kFullCalibrationFields);
    QCOMPARE(all->at(1).id, std::optional<qint64>(2));
    QSqlDatabase::database(admin).close();
    QSqlDatabase::removeDatabase(admin);
}

void tst_Records::firstVersionMovedOnByTwoWritersAtOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

void tst_Records::firstVersionMovedOnByTwoWritersAtOnce()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    const QString admin = QStringLiteral("first-version-twice");
    {
        QSqlDatabase database = directConnection(url, admin);
        QVERIFY2(database.isOpen(), qPrintable(database.lastError().text()));
        for (const QString &statement : FirstVersionStatements(backend))
            QVERIFY2(QSqlQuery(database).exec(statement), qPrintable(statement));
    }
    constexpr int kEach = 20;
    std::array<QProcess, 2> writers;
    for (size_t i = 0; i < writers.size(); ++i)
        writers[i].start(QStringLiteral(KRT_RECORD_WRITER_PATH),
                         {url, QStringLiteral("writer%1").arg(i), QString::number(kEach)});
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }
    QSqlQuery query(QSqlDatabase::database(admin));
    QVERIFY(query.exec(QStringLiteral("SELECT version, COUNT(*) FROM schema_version GROUP BY "
                                      "version ORDER BY version")));
    QStringList versions;
    while (query.next())
        versions << query.value(0).toString() + QLatin1Char('x') + query.value(1).toString();
    QCOMPARE(versions, QStringList({QStringLiteral("1x1"), QStringLiteral("2x1")}));
    QVERIFY(query.exec(QStringLiteral("SELECT serial, COUNT(*) FROM test_records GROUP BY serial "
                                      "ORDER BY serial")));
    QStringList serials;
    while (query.next())
        serials << query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString();
    QCOMPARE(serials, QStringList({QStringLiteral("SN-OLD 1"), QStringLiteral("writer0 20"),
                                   QStringLiteral("writer1 20")}));
    query = QSqlQuery();
    QSqlDatabase::database(admin).close();
    QSqlDatabase::removeDatabase(admin);
}

void tst_Records::readingCreatesNothing_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite, no file") << "sqlite";
    QTest::newRow("PostgreSQL, an empty database") << "postgresql";
}

void tst_Records::readingCreatesNothing()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    const RecordsUrl parsed = *RecordsUrl::Parse(url, nullptr);
    QString error;

    QVERIFY(!OpenRecordStoreToRead(parsed, &error));

    if (backend == QLatin1String("sqlite")) {
        QCOMPARE(error, QStringLiteral("there is no records database %1").arg(parsed.path));
        QVERIFY(!QFileInfo::exists(QFileInfo(parsed.path).absolutePath()));
        return;
    }
    QCOMPARE(
        error,
        QStringLiteral("the database %1 holds no records (no records schema)").arg(parsed.Shown()));
    const QString admin = QStringLiteral("empty");
    {
        QSqlDatabase database = directConnection(url, admin);
        QSqlQuery query(database);
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                          "table_schema = 'public'")) &&
                query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }
    QSqlDatabase::database(admin).close();
    QSqlDatabase::removeDatabase(admin);
}

void tst_Records::postgresqlPasswordsStayHidden()
{
    const QString url = freshUrl(QStringLiteral("postgresql"));
    if (url.isEmpty())
        return;
    const QString wrong = QString(url).replace(QString::fromLatin1(PgServer::kPassword),
                                               QStringLiteral("wrong-pass"));
    QString error;
    QVERIFY(!OpenRecordStore(*RecordsUrl::Parse(wrong, nullptr), &error));
    QVERIFY2(error.contains(QLatin1String("krt:***@localhost")) &&
                 error.contains(QLatin1String("password authentication failed")) &&
                 !error.contains(QLatin1String("wrong-pass")),
             qPrintable(error));

    // Without one in the URL, libpq takes the password from PGPASSWORD.
    const QString bare = QString(url).replace(
        QLatin1Char(':') + QString::fromLatin1(PgServer::kPassword), QString());
    qputenv("PGPASSWORD", PgServer::kPassword);
    const bool opened = OpenRecordStore(*RecordsUrl::Parse(bare, nullptr), &error) != nullptr;
    qunsetenv("PGPASSWORD");
    QVERIFY2(opened, qPrintable(error));
}

void tst_Records::recordFailingHalfwayLeavesNothing_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// The third channel row of a record breaks the table's key: the record's
// row and its first two channels go with it, and the next record is kept.
void tst_Records::recordFailingHalfwayLeavesNothing()
{
    QFETCH(QString, backend);
    // A statement left on the server says so.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Unable to free statement")));
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    QString error;
    const std::unique_ptr<RecordStore> store =
        OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));
    TestRecord before =
        MakeRecord(QStringLiteral("2026-12-13T08:00:00.000Z"), 4242, QStringLiteral("SN1"),
                   QStringLiteral("check"), true, {{1, 25.0, {}, {}, {}, true}});
    QVERIFY2(store->Append(before, &error), qPrintable(error));
    TestRecord broken = MakeRecord(
        QStringLiteral("2026-12-13T09:00:00.000Z"), 17, QStringLiteral("SN-broken"),
        QStringLiteral("check"), true,
        {{1, 25.0, {}, {}, {}, true}, {2, 25.0, {}, {}, {}, true}, {2, 25.0, {}, {}, {}, true}});

    error.clear();
    QVERIFY(!store->Append(broken, &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot write the record (")), qPrintable(error));
    QCOMPARE(broken.id, std::optional<qint64>());

    TestRecord after =
        MakeRecord(QStringLiteral("2026-12-13T10:00:00.000Z"), 4242, QStringLiteral("SN2"),
                   QStringLiteral("check"), false, {{1, 25.3, {}, {}, {}, false}});
    QVERIFY2(store->Append(after, &error), qPrintable(error));
    const auto all = store->Find({}, &error);
    QVERIFY2(all, qPrintable(error));
    QCOMPARE(Summaries(*all),
             QStringList({QStringLiteral("SN1 4242 check pass | CH1 25.00 - - - P"),
                          QStringLiteral("SN2 4242 check fail | CH1 25.30 - - - F")}));
}

void tst_Records::postgresqlParametersPassedOn_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("sslmode=disable") << "?sslmode=disable"
                                     << "opened, ";
    QTest::newRow("sslmode=prefer, the server has none") << "?sslmode=prefer"
                                                         << "opened, ";
    QTest::newRow("sslmode=require, the server has none: refused")
        << "?sslmode=require"
        << "refused: server does not support SSL, but SSL was required";
    QTest::newRow("sslmode=verify-full: refused")
        << "?sslmode=verify-full&sslrootcert=/nonexistent"
        << "refused: server does not support SSL, but SSL was required";
    QTest::newRow("application_name, another option inside it inert")
        << "?application_name=bench%203'%20sslmode%3D'require&connect_timeout=5"
        << "opened, bench 3' sslmode='require";
    QTest::newRow("password as a parameter") << "?password=bath-25.00&sslmode=disable"
                                             << "opened, ";
}

// Over TCP, where libpq would use TLS: the parameters reach the driver,
// each as itself.
void tst_Records::postgresqlParametersPassedOn()
{
    QFETCH(QString, query);
    QFETCH(QString, outcome);
    if (!m_loopbackPg)
        m_loopbackPg = std::make_unique<PgServer>(PgServer::Listen::SocketAndLoopback);
    if (m_loopbackPg->absent())
        QSKIP(qPrintable(m_loopbackPg->error()));
    QVERIFY2(m_loopbackPg->error().isEmpty(), qPrintable(m_loopbackPg->error()));
    const QString withPassword = query.contains(QLatin1String("password="))
                                     ? QString()
                                     : QLatin1Char(':') + QString::fromLatin1(PgServer::kPassword);
    const QString text = QStringLiteral("postgresql://krt%1@127.0.0.1:%2/krt660")
                             .arg(withPassword)
                             .arg(m_loopbackPg->port()) +
                         query;
    QString error;
    const auto url = RecordsUrl::Parse(text, &error);
    QVERIFY2(url, qPrintable(error));

    const std::unique_ptr<RecordStore> store = OpenRecordStore(*url, &error);

    if (!store) {
        QVERIFY2(!error.contains(QString::fromLatin1(PgServer::kPassword)), qPrintable(error));
        const QString expected = outcome.mid(QStringLiteral("refused: ").size());
        QVERIFY2(outcome.startsWith(QLatin1String("refused: ")) && error.contains(expected),
                 qPrintable(error));
        return;
    }
    const QString activity = QStringLiteral("activity");
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), activity);
        admin.setHostName(m_loopbackPg->socketFolder());
        admin.setPort(m_loopbackPg->port());
        admin.setUserName(QString::fromLatin1(PgServer::kUser));
        admin.setPassword(QString::fromLatin1(PgServer::kPassword));
        admin.setDatabaseName(QString::fromLatin1(PgServer::kDatabase));
        QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
    }
    // The clients but this one; one of an earlier row may linger a moment.
    const auto clients = [&] {
        QSqlQuery query(QSqlDatabase::database(activity));
        query.exec(QStringLiteral("SELECT application_name FROM pg_stat_activity WHERE "
                                  "backend_type = 'client backend' AND pid <> pg_backend_pid()"));
        QStringList names;
        while (query.next())
            names << query.value(0).toString();
        return QStringLiteral("opened, ") + names.join(QLatin1Char('|'));
    };
    QTRY_COMPARE_WITH_TIMEOUT(clients(), outcome, 30000);
    QSqlDatabase::database(activity).close();
    QSqlDatabase::removeDatabase(activity);
}

void tst_Records::concurrentWritersLoseNothing_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// Two writers start together on a database without a schema: both create
// it, then append 200 records each, interleaved.
void tst_Records::concurrentWritersLoseNothing()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    if (url.isEmpty())
        return;
    constexpr int kEach = 200;
    std::array<QProcess, 2> writers;
    for (size_t i = 0; i < writers.size(); ++i)
        writers[i].start(QStringLiteral(KRT_RECORD_WRITER_PATH),
                         {url, QStringLiteral("writer%1").arg(i), QString::number(kEach)});
    for (QProcess &writer : writers) {
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }

    QString error;
    const std::unique_ptr<RecordStore> store =
        OpenRecordStore(*RecordsUrl::Parse(url, nullptr), &error);
    QVERIFY2(store, qPrintable(error));
    const auto all = store->Find({}, &error);
    QVERIFY2(all, qPrintable(error));
    std::map<QString, int> counts;
    std::set<qint64> ids;
    int channels = 0;
    for (const TestRecord &record : *all) {
        ++counts[record.serial];
        ids.insert(record.id.value_or(-1));
        channels += static_cast<int>(record.channels.size());
    }
    qInfo("%s: %d records kept (writer0 %d, writer1 %d), %d channel rows", qPrintable(backend),
          static_cast<int>(all->size()), counts[QStringLiteral("writer0")],
          counts[QStringLiteral("writer1")], channels);
    QCOMPARE(counts[QStringLiteral("writer0")], kEach);
    QCOMPARE(counts[QStringLiteral("writer1")], kEach);
    QCOMPARE(static_cast<int>(ids.size()), 2 * kEach);
    QCOMPARE(channels, 2 * kEach * 8);
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
