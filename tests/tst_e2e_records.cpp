// The records of krt660 check and calibrate end to end: kept in the default
// SQLite file, in the settings file's database and on a PostgreSQL server
// the test starts itself; listed and filtered by krt660 records; a database
// that cannot be written loses no result; passwords never shown; two
// benches at once lose nothing.
#include "clifixture.h"
#include "pgserver.h"

#include "records/recordspool.h"
#include "records/recordstore.h"

#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kQuick = QStringLiteral("--samples 2 --sample-interval 0.05");

const QString kRecordsHeader = QStringLiteral(
    "time,port,station,command,unit,record,host,module,serial,operator,reference,parameters,"
    "verdict,channel,value,mean_before,offset_before,offset_planned,offset_after,spread_before,"
    "spread_after,deviation,pass,refusal,readings_before,readings_after,status\n");

// `krt660 records` of the fixture's database, as CSV without the times, the
// port as LINK and the host as HOST.
QString RecordsCsv(const CliFixture &cli, const QStringList &arguments = {})
{
    const CliRun run = cli.runRaw(words("--format csv records") + arguments);
    return Timeless(run.out)
        .replace(cli.link(), QStringLiteral("LINK"))
        .replace(QSysInfo::machineHostName(), QStringLiteral("HOST"));
}

int RecordLines(const CliFixture &cli, const QStringList &arguments)
{
    return static_cast<int>(
        cli.runRaw(words("--format json records") + arguments).out.count(QLatin1Char('\n')));
}

// The serial numbers `krt660 records` lists, in its order, or the refusal
// with its exit code.
QString ListedSerials(const CliFixture &cli, const QStringList &arguments)
{
    const CliRun run = cli.runRaw(words("--format json records") + arguments);
    if (run.exitCode != 0)
        return QStringLiteral("exit %1: %2").arg(run.exitCode).arg(run.err.trimmed());
    QStringList serials;
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        serials << QJsonDocument::fromJson(line.toUtf8())[QStringLiteral("serial")].toString();
    return serials.join(QLatin1Char(' '));
}

// A record of one channel at `utc`, kept straight into the database.
bool Keep(RecordStore &store, const QString &serial, const QString &utc, const QString &command,
          const QString &host)
{
    TestRecord record;
    record.SetTime(QDateTime::fromString(utc, Qt::ISODateWithMs));
    record.host = host;
    record.port = QStringLiteral("COM1");
    record.station = 1;
    record.serial = serial;
    record.command = command;
    record.pass = true;
    record.channels = {{1, 25.0, {}, {}, {}, true}};
    QString error;
    return store.Append(record, &error);
}

} // namespace

class tst_E2eRecords : public QObject {
    Q_OBJECT

private slots:
    void checkAndCalibrateKeepARecordEach();
    void filters_data();
    void filters();
    void timesAndZones_data();
    void timesAndZones();
    void listingCreatesNothing();
    void readOnlyDatabaseListed();
    void recordNotKeptLosesNoResult();
    void settingsFileChoosesTheDatabase();
    void spooledWhileTheServerIsDown();
    void twoBenchesAtOnce_data();
    void twoBenchesAtOnce();

private:
    std::unique_ptr<PgServer> m_pg;
};

void tst_E2eRecords::checkAndCalibrateKeepARecordEach()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun check = cli.run(words("-a 1 --format csv check --serial SN0815"));
    const CliRun calibrate = cli.run(words("-a 1 --format csv calibrate --ref 25 --channels 2 "
                                           "--serial SN0815") +
                                     kQuick.split(QLatin1Char(' ')));
    const CliRun dryRun =
        cli.run(words("-a 1 calibrate --ref 25 --channels 2 --dry-run") + kQuick.split(' '));

    QCOMPARE(check.err, QString());
    QCOMPARE(check.exitCode, 1); // the simulator's channels are not all at 25 degC
    QCOMPARE(calibrate.err, QString());
    QCOMPARE(calibrate.exitCode, 0);
    QCOMPARE(dryRun.exitCode, 0);
    const QString check8 = QStringLiteral(
        "T,LINK,1,check,°C,1,HOST,4242,SN0815,,,\"{\"\"band_high\"\":25.05,\"\"band_low\"\":24.95,"
        "\"\"line\"\":\"\"9600 8N1\"\"}\",fail,");
    const auto checked = [](const char *channel, const char *value, const char *pass) {
        return QStringLiteral("%1,%2,,,,,,,,%3,,,,ok\n")
            .arg(QLatin1String(channel), QLatin1String(value), QLatin1String(pass));
    };
    QCOMPARE(
        RecordsCsv(cli),
        kRecordsHeader + check8 + checked("CH1", "25.10", "false") + check8 +
            checked("CH2", "25.00", "true") + check8 + checked("CH3", "24.95", "true") + check8 +
            checked("CH4", "-5.00", "false") + check8 + checked("CH5", "37.50", "false") + check8 +
            checked("CH6", "-20.00", "false") + check8 + checked("CH7", "100.00", "false") +
            check8 + checked("CH8", "", "false") +
            "T,LINK,1,calibrate,°C,2,HOST,4242,SN0815,,,\"{\"\"channels\"\":[2],\"\"line\"\":"
            "\"\"9600 8N1\"\",\"\"max_offset\"\":10,\"\"reference\"\":25,"
            "\"\"sample_interval\"\":0.05,\"\"samples\"\":2,\"\"settle\"\":0,"
            "\"\"tolerance\"\":0.02}\",pass,CH2,25.00,25.00,0.00,0.00,0.00,0.00,0.00,0.00,true,,"
            "25.00 25.00,25.00 25.00,ok\n");
}

void tst_E2eRecords::filters_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("lines"); // one per record and channel

    QTest::newRow("all") << "" << 9 + 1;
    QTest::newRow("the module") << "--module 4242" << 9 + 1;
    QTest::newRow("another module") << "--module 4243" << 0;
    QTest::newRow("a serial") << "--serial SN0815" << 9;
    QTest::newRow("passed") << "--verdict pass" << 2;
    QTest::newRow("failed, of a serial") << "--verdict fail --serial SN0815" << 8;
    QTest::newRow("since a day in the past") << "--since 2000-01-01" << 9 + 1;
    QTest::newRow("since a day to come") << "--since 2999-01-01T00:00+08:00" << 0;
}

// One check of SN0815 (fails, eight channels), one calibration of SN0815
// and one of no serial (both pass, one channel each).
void tst_E2eRecords::filters()
{
    QFETCH(QString, arguments);
    QFETCH(int, lines);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QCOMPARE(cli.run(words("-a 1 check --serial SN0815")).exitCode, 1);
    const QStringList calibrate =
        words("-a 1 calibrate --ref 25 --channels 2") + kQuick.split(QLatin1Char(' '));
    QCOMPARE(cli.run(calibrate + words("--serial SN0815")).exitCode, 0);
    QCOMPARE(cli.run(calibrate).exitCode, 0);

    QCOMPARE(RecordLines(cli, arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts)), lines);
}

void tst_E2eRecords::timesAndZones_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("serials");

    const QString notATime =
        QStringLiteral(" is not a date or time (2026-12-13, 2026-12-13T14:00, "
                       "2026-12-13T14:00:30, 2026-12-13T14:00+08:00, 2026-12-13T06:00Z)");
    QTest::newRow("all") << ""
                         << "A B C D E";
    QTest::newRow("since a date: its first moment") << "--since 2026-12-13"
                                                    << "B C D E";
    QTest::newRow("until a date: its last moment") << "--until 2026-12-13"
                                                   << "A B C D";
    QTest::newRow("one day") << "--since 2026-12-13 --until 2026-12-13"
                             << "B C D";
    QTest::newRow("since a time after the date") << "--since 2026-12-13T23:59"
                                                 << "D E";
    QTest::newRow("until a time after the date") << "--until 2026-12-13T23:59"
                                                 << "A B C";
    QTest::newRow("seconds") << "--since 2026-12-13T23:59:30"
                             << "D E";
    QTest::newRow("a second later") << "--since 2026-12-13T23:59:31"
                                    << "E";
    QTest::newRow("a fraction, the record's moment") << "--since 2026-12-13T23:59:30.5"
                                                     << "D E";
    QTest::newRow("a fraction after it") << "--since 2026-12-13T23:59:30.501"
                                         << "E";
    QTest::newRow("until the record's moment") << "--until 2026-12-13T23:59:30.500"
                                               << "A B C D";
    QTest::newRow("Z") << "--since 2026-12-13T15:59Z"
                       << "D E";
    QTest::newRow("the local offset given") << "--since 2026-12-13T23:59+08:00"
                                            << "D E";
    QTest::newRow("west of UTC") << "--until 2026-12-12T10:59:59.999-05:00"
                                 << "A";
    QTest::newRow("half an hour in the offset") << "--since 2026-12-13T21:29:31+05:30"
                                                << "E";
    QTest::newRow("a command") << "--command calibrate"
                               << "B D";
    QTest::newRow("a host") << "--host bench-2"
                            << "D E";
    QTest::newRow("all filters at once")
        << "--since 2026-12-13 --until 2026-12-13T23:59 --command check --host bench-1"
        << "C";
    QTest::newRow("an hour that is none")
        << "--since 2026-12-13T24:00"
        << "exit 2: krt660: --since \"2026-12-13T24:00\"" + notATime;
    QTest::newRow("a month that is none") << "--until 2026-13-01"
                                          << "exit 2: krt660: --until \"2026-13-01\"" + notATime;
    QTest::newRow("a zone with a date alone")
        << "--until 2026-12-13Z"
        << "exit 2: krt660: --until \"2026-12-13Z\"" + notATime;
    QTest::newRow("an offset out of range") << "--since 2026-12-13T10:00+15:00"
                                            << "exit 2: krt660: --since "
                                               "\"2026-12-13T10:00+15:00\"" +
                                                   notATime;
    QTest::newRow("another command")
        << "--command write"
        << "exit 2: krt660: --command \"write\" is not check, calibrate or \"console calibrate\"";
}

// Five records around midnight of 13 December, local time UTC+8:
// A 23:59:59.999 the day before, B 00:00, C 23:58:59, D 23:59:30.5, E 00:00
// the day after; B and D calibrations, D and E of bench-2.
void tst_E2eRecords::timesAndZones()
{
    QFETCH(QString, arguments);
    QFETCH(QString, serials);
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Shanghai");
    CliFixture cli;
    {
        QString error;
        const auto store = OpenRecordStore(
            *RecordsUrl::Parse(QStringLiteral("sqlite://") + cli.recordsFile(), nullptr), &error);
        QVERIFY2(store, qPrintable(error));
        const QString check = QStringLiteral("check");
        const QString calibrate = QStringLiteral("calibrate");
        const QString bench1 = QStringLiteral("bench-1");
        const QString bench2 = QStringLiteral("bench-2");
        QVERIFY(Keep(*store, QStringLiteral("C"), QStringLiteral("2026-12-13T15:58:59.000Z"), check,
                     bench1));
        QVERIFY(Keep(*store, QStringLiteral("A"), QStringLiteral("2026-12-12T15:59:59.999Z"), check,
                     bench1));
        QVERIFY(Keep(*store, QStringLiteral("B"), QStringLiteral("2026-12-12T16:00:00.000Z"),
                     calibrate, bench1));
        QVERIFY(Keep(*store, QStringLiteral("E"), QStringLiteral("2026-12-13T16:00:00.000Z"), check,
                     bench2));
        QVERIFY(Keep(*store, QStringLiteral("D"), QStringLiteral("2026-12-13T15:59:30.500Z"),
                     calibrate, bench2));
    }

    const QString listed =
        ListedSerials(cli, arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));

    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    QCOMPARE(listed, serials);
}

// A mistyped path is named and refused; nothing is made there.
void tst_E2eRecords::listingCreatesNothing()
{
    CliFixture cli;
    const QString typo = cli.path(QStringLiteral("recrods/records.sqlite"));

    const CliRun given =
        cli.runRaw(words("records --records") + QStringList{QStringLiteral("sqlite://") + typo});
    const CliRun chosen = cli.runRaw(words("records"));

    QCOMPARE(given.exitCode, 8);
    QCOMPARE(given.out, QString());
    QCOMPARE(given.err,
             QStringLiteral("krt660: cannot read the records: there is no records database %1\n")
                 .arg(typo));
    QVERIFY(!QFileInfo::exists(cli.path(QStringLiteral("recrods"))));
    QCOMPARE(chosen.exitCode, 8);
    QCOMPARE(chosen.err,
             QStringLiteral("krt660: cannot read the records: there is no records database %1\n")
                 .arg(cli.recordsFile()));
    QVERIFY(!QFileInfo::exists(cli.path(QStringLiteral("krt660"))));
}

// An archive nobody may write, in a folder nobody may write, is listed.
void tst_E2eRecords::readOnlyDatabaseListed()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QCOMPARE(cli.run(words("-a 1 check --serial SN0815")).exitCode, 1);
    const QString folder = cli.path(QStringLiteral("krt660"));
    QVERIFY(QFile::setPermissions(cli.recordsFile(),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther));
    QVERIFY(QFile::setPermissions(cli.path(QString()), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadGroup |
                                                           QFile::ExeGroup | QFile::ReadOther |
                                                           QFile::ExeOther));
    const QStringList listing{QStringLiteral("--format"), QStringLiteral("json"),
                              QStringLiteral("records"), QStringLiteral("--records"),
                              QStringLiteral("sqlite://") + cli.recordsFile()};
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), cli.path(QString()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), cli.path(QString()));
    reader.setProcessEnvironment(environment);
    // root writes wherever it likes: the listing runs as a user who cannot.
    if (geteuid() == 0)
        reader.start(QStringLiteral("runuser"),
                     QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                 QStringLiteral("--"), QStringLiteral(KRT_CLI_PATH)} +
                         listing);
    else
        reader.start(QStringLiteral(KRT_CLI_PATH), listing);
    const CliRun run = CliFixture::finish(reader);

    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(QLatin1Char('\n')), 8);
    QVERIFY(!QFileInfo::exists(cli.recordsFile() + QStringLiteral("-wal")));
}

void tst_E2eRecords::recordNotKeptLosesNoResult()
{
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // A folder cannot be made where a file is.
    QFile blocker(cli.path(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    const QString unwritable =
        QStringLiteral("sqlite://%1/records.sqlite").arg(cli.path(QStringLiteral("blocker")));
    const QString noServer = QStringLiteral("postgresql://bench:hunter2@localhost/krt660?host=%1")
                                 .arg(cli.path(QStringLiteral("nothing")));

    const CliRun kept =
        cli.run(words("-a 1 --format csv check --records") + QStringList{unwritable});
    const CliRun required = cli.run(words("-a 1 --format csv check --require-record --records") +
                                    QStringList{unwritable});
    const bool nothingSent = !cli.sim().log().contains(QLatin1String(" rx "));
    const CliRun masked = cli.run(words("-a 1 check --records") + QStringList{noServer});
    const CliRun listing = cli.runRaw(words("records --records") + QStringList{noServer});

    QCOMPARE(kept.exitCode, 1);
    QVERIFY2(Timeless(kept.out).contains(QStringLiteral("T,%1,1,check,°C,25.10,").arg(cli.link())),
             qPrintable(kept.out));
    QCOMPARE(kept.err,
             QStringLiteral("krt660: the record of station 1 was not kept: cannot create the "
                            "folder %1\n")
                 .arg(cli.path(QStringLiteral("blocker"))));
    QCOMPARE(required.exitCode, 8);
    QCOMPARE(required.out, QString());
    QCOMPARE(required.err,
             QStringLiteral("krt660: the record cannot be kept, so nothing was sent to the module "
                            "(--require-record): cannot create the folder %1\n")
                 .arg(cli.path(QStringLiteral("blocker"))));
    QVERIFY(nothingSent);
    QCOMPARE(masked.exitCode, 1);
    QCOMPARE(listing.exitCode, 8);
    for (const CliRun &run : {masked, listing})
        QVERIFY2(run.err.contains(QLatin1String("postgresql://bench:***@localhost")) &&
                     !run.err.contains(QLatin1String("hunter2")) && !run.out.contains("hunter2"),
                 qPrintable(run.err));
}

void tst_E2eRecords::settingsFileChoosesTheDatabase()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString bench =
        QStringLiteral("sqlite://%1/records.sqlite").arg(cli.path(QStringLiteral("bench")));
    cli.writeSettings(QStringLiteral("[Records]\nUrl=%1\n").arg(bench));

    QCOMPARE(cli.run(words("-a 1 check")).exitCode, 1);

    QVERIFY(QFile::exists(cli.path(QStringLiteral("bench/records.sqlite"))));
    QVERIFY(!QFile::exists(cli.recordsFile()));
    QCOMPARE(RecordLines(cli, {}), 8);
}

// The server stops: the records wait in the spool, without the password,
// and reach the server once it is back, by records --sync or by the next
// record kept; none twice, even one the server took before a run ended
// without taking it out of the spool.
void tst_E2eRecords::spooledWhileTheServerIsDown()
{
    PgServer pg;
    if (pg.absent())
        QSKIP(qPrintable(pg.error()));
    QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString url = pg.url(true);
    const QString shown = *RecordsUrl::Parse(url, nullptr)->Shown().split(QLatin1Char('?')).begin();
    const QString spoolPath = cli.path(QStringLiteral("krt660/spool.sqlite"));
    const auto check = [&](const char *serial) {
        return cli.run(words("-a 1 check --records") +
                       QStringList{url, QStringLiteral("--serial"), QLatin1String(serial)});
    };
    const auto listed = [&](const QStringList &arguments) {
        return ListedSerials(cli, QStringList{QStringLiteral("--records"), url} + arguments);
    };
    const auto sync = [&] {
        return cli.runRaw(words("records --sync --records") + QStringList{url});
    };
    const QString waits = QStringLiteral("krt660: the record of station 1 could not reach its "
                                         "database and waits in %1")
                              .arg(spoolPath);

    QCOMPARE(check("kept").err, QString());
    QVERIFY(pg.stop());
    const CliRun first = check("spooled-1");
    const CliRun second = check("spooled-2");
    QFile spool(spoolPath);
    QVERIFY(spool.open(QIODevice::ReadOnly));
    const QByteArray spoolBytes = spool.readAll();
    spool.close();
    QVERIFY(pg.start());
    const CliRun synced = sync();
    const CliRun again = sync();

    for (const CliRun &run : {first, second}) {
        QCOMPARE(run.exitCode, 1); // the check's own verdict
        QVERIFY2(run.err.startsWith(waits), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String(PgServer::kPassword)), qPrintable(run.err));
    }
    QVERIFY(!spoolBytes.contains(PgServer::kPassword));
    QVERIFY(spoolBytes.contains("spooled-2"));
    QCOMPARE(synced.exitCode, 0);
    QVERIFY2(synced.err.startsWith(
                 QStringLiteral("krt660: 2 spooled record(s) forwarded to %1").arg(shown)),
             qPrintable(synced.err));
    QVERIFY2(again.err.startsWith(QStringLiteral("krt660: 0 spooled record(s) forwarded")),
             qPrintable(again.err));
    QCOMPARE(
        listed(words("--host") + QStringList{QSysInfo::machineHostName()}).count(QLatin1Char(' ')) +
            1,
        24);

    // The next run that keeps a record forwards what waits.
    QVERIFY(pg.stop());
    QVERIFY(check("spooled-3").err.startsWith(waits));
    QVERIFY(pg.start());
    const CliRun next = check("after");
    QVERIFY2(next.err.startsWith(
                 QStringLiteral("krt660: 1 spooled record(s) forwarded to %1").arg(shown)),
             qPrintable(next.err));

    // A record the server took, still in the spool: kept once.
    TestRecord record;
    record.SetTime(QDateTime::currentDateTime());
    record.host = QStringLiteral("bench-x");
    record.port = QStringLiteral("COM1");
    record.serial = QStringLiteral("taken");
    record.command = QStringLiteral("check");
    record.channels = {{1, 25.0, {}, {}, {}, true}};
    QString error;
    const RecordsUrl target = *RecordsUrl::Parse(url, nullptr);
    QVERIFY2(RecordSpool(spoolPath).Put(record, target, &error), qPrintable(error));
    {
        const auto store = OpenRecordStore(target, &error);
        QVERIFY2(store && store->Append(record, &error), qPrintable(error));
    }
    const CliRun taken = sync();

    QVERIFY2(taken.err.startsWith(QStringLiteral("krt660: 1 spooled record(s) forwarded")),
             qPrintable(taken.err));
    QCOMPARE(listed(words("--serial taken")), QStringLiteral("taken"));
    QCOMPARE(listed(words("--serial spooled-1")).count(QLatin1Char(' ')) + 1, 8);
    QCOMPARE(listed(words("--serial spooled-2")).count(QLatin1Char(' ')) + 1, 8);
    QCOMPARE(listed(words("--serial spooled-3")).count(QLatin1Char(' ')) + 1, 8);
    QCOMPARE(listed(words("--serial after")).count(QLatin1Char(' ')) + 1, 8);
    QCOMPARE(RecordSpool(spoolPath).Waiting(target), 0);
}

void tst_E2eRecords::twoBenchesAtOnce_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("SQLite") << "sqlite";
    QTest::newRow("PostgreSQL") << "postgresql";
}

// Two benches, each with its module, check in rounds at the same moment
// into one database; the PostgreSQL password comes from a password file.
void tst_E2eRecords::twoBenchesAtOnce()
{
    QFETCH(QString, backend);
    CliFixture first;
    CliFixture second;
    QVERIFY2(first.error().isEmpty() && second.error().isEmpty(), qPrintable(first.error()));
    QString url = QStringLiteral("sqlite://%1").arg(first.path(QStringLiteral("shared.sqlite")));
    if (backend == QLatin1String("postgresql")) {
        if (!m_pg)
            m_pg = std::make_unique<PgServer>();
        if (m_pg->absent())
            QSKIP(qPrintable(m_pg->error()));
        QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
        url = m_pg->url(false);
        QFile passwords(first.path(QStringLiteral("pgpass")));
        QVERIFY(passwords.open(QIODevice::WriteOnly));
        passwords.write(QByteArray("*:*:*:") + PgServer::kUser + ':' + PgServer::kPassword + '\n');
        passwords.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        passwords.close();
        qputenv("PGPASSFILE", passwords.fileName().toLocal8Bit());
    }
    constexpr int kRounds = 10;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QStringList arguments =
            words("-a 1 check --records") + QStringList{url, QStringLiteral("--serial")};
        auto a = first.start(arguments + QStringList{QStringLiteral("bench-a")});
        auto b = second.start(arguments + QStringList{QStringLiteral("bench-b")});
        for (QProcess *process : {a.get(), b.get()}) {
            const CliRun run = CliFixture::finish(*process);
            failures += run.exitCode == 1 && run.err.isEmpty() ? 0 : 1;
            if (!run.err.isEmpty())
                qWarning("%s", qPrintable(run.err));
        }
    }
    const int a = RecordLines(first, words("--serial bench-a --records") + QStringList{url});
    const int b = RecordLines(first, words("--serial bench-b --records") + QStringList{url});
    qunsetenv("PGPASSFILE");
    qInfo("%s: %d checks each of two benches: %d and %d channel records kept (of %d each)",
          qPrintable(backend), kRounds, a, b, kRounds * 8);
    QCOMPARE(failures, 0);
    QCOMPARE(a, kRounds * 8);
    QCOMPARE(b, kRounds * 8);
}

QTEST_GUILESS_MAIN(tst_E2eRecords)
#include "tst_e2e_records.moc"
