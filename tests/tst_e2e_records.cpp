// The records of krt660 check and calibrate end to end: kept in the default
// SQLite file, in the settings file's database and on a PostgreSQL server
// the test starts itself; listed and filtered by krt660 records; a database
// that cannot be written loses no result; passwords never shown; two
// benches at once lose nothing.
#include "clifixture.h"
#include "pgserver.h"

#include <QFile>
#include <QSysInfo>
#include <QtTest>

namespace {

const QString kQuick = QStringLiteral("--samples 2 --sample-interval 0.05");

const QString kRecordsHeader =
    QStringLiteral("time,port,station,command,unit,record,host,module,serial,parameters,"
                   "verdict,channel,value,mean_before,offset_before,offset_after,pass,status\n");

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

} // namespace

class tst_E2eRecords : public QObject {
    Q_OBJECT

private slots:
    void checkAndCalibrateKeepARecordEach();
    void filters_data();
    void filters();
    void recordNotKeptLosesNoResult();
    void settingsFileChoosesTheDatabase();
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
        "T,LINK,1,check,°C,1,HOST,4242,SN0815,\"{\"\"band_high\"\":25.05,\"\"band_low\"\":24.95,"
        "\"\"line\"\":\"\"9600 8N1\"\"}\",fail,");
    QCOMPARE(RecordsCsv(cli),
             kRecordsHeader + check8 + "CH1,25.10,,,,false,ok\n" + check8 +
                 "CH2,25.00,,,,true,ok\n" + check8 + "CH3,24.95,,,,true,ok\n" + check8 +
                 "CH4,-5.00,,,,false,ok\n" + check8 + "CH5,37.50,,,,false,ok\n" + check8 +
                 "CH6,-20.00,,,,false,ok\n" + check8 + "CH7,100.00,,,,false,ok\n" + check8 +
                 "CH8,,,,,false,ok\n" +
                 "T,LINK,1,calibrate,°C,2,HOST,4242,SN0815,\"{\"\"channels\"\":[2],\"\"line\"\":"
                 "\"\"9600 8N1\"\",\"\"max_offset\"\":10,\"\"reference\"\":25,"
                 "\"\"sample_interval\"\":0.05,\"\"samples\"\":2,\"\"settle\"\":0,"
                 "\"\"tolerance\"\":0.02}\",pass,CH2,25.00,25.00,0.00,0.00,true,ok\n");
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
