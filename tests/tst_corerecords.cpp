/*
 * Checks the core's record pieces: the words and codes for line settings and the module's option
 * lists, the decoding of a read-all reply into a TemperatureReading with a state per channel, the
 * ReadingRow fields and texts made from a reading, and the CsvFile and ReadingRecord files those
 * rows go to. Each slot ending in _data feeds its rows through QFETCH or QTEST to the slot of the
 * same name. The decoding, row and record tests share kReply. The file tests write into m_files, a
 * temporary directory that goes with the test object. Time texts follow the process's zone, so the
 * test that checks them sets TZ and calls tzset, then puts both back.
 */
#include "core/linesettings.h"
#include "core/readingrecord.h"
#include "core/readingrow.h"
#include "core/temperaturereading.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <optional>

// QTest columns and QFETCH need these types registered as metatypes.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(ReadStatus)
Q_DECLARE_METATYPE(std::optional<double>)

// The line-setting words and codes, the decoding of a read-all reply into a
// reading, and the CSV record of readings.
class tst_CoreRecords : public QObject {
    Q_OBJECT

private slots:
    void lineWords_data();
    void lineWords();
    void moduleLists();
    void lineSummary();
    void readingFromReply();
    void recordFields_data();
    void recordFields();
    void statusWords_data();
    void statusWords();
    void channelText_data();
    void channelText();
    void columns();
    void timeText_data();
    void timeText();
    void csvQuoting();
    void headerOnlyOnAnEmptyFile();
    void monitoringFileSaysWhatWasMeasured();
    void failedWriteStopsTheRecord();

private:
    QTemporaryDir m_files;
};

namespace {

// The expected code of a row whose text the lookup refuses.
const std::optional<int> kNone;

// A read-all reply of CH1..CH8 tenths: 25.1, -0.5, error mark, 0, 100.0,
// 32767, -32768, 24.9; CRC included.
const QByteArray kReply = QByteArray::fromHex("01031000FBFFFBF800000003E87FFF800000F9"
                                              "8603");

// A file that cannot be opened compares as this marker instead of as empty bytes, so the failure
// shows what went wrong.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Lookups ignore case, as the EVEN and Odd rows show. The PC's stop bits take only 1 and 2 (codes
// 0 and 1), while the module also takes 1.5 (1) and writes two as 2.0 (2). A rate's code is its
// index in ModuleRateItems, so 9600 is 5 and 115200 is 11, yet 43000 gets no code even though that
// list holds it.
void tst_CoreRecords::lineWords_data()
{
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("code");
    QTest::newRow("parity none") << "parity"
                                 << "none" << std::optional(0);
    QTest::newRow("parity EVEN") << "parity"
                                 << "EVEN" << std::optional(2);
    QTest::newRow("parity Odd") << "parity"
                                << "Odd" << std::optional(1);
    QTest::newRow("parity mark") << "parity"
                                 << "mark" << kNone;
    QTest::newRow("parity empty") << "parity"
                                  << "" << kNone;
    QTest::newRow("pc stop 1") << "pc stop"
                               << "1" << std::optional(0);
    QTest::newRow("pc stop 2") << "pc stop"
                               << "2" << std::optional(1);
    QTest::newRow("pc stop 1.5") << "pc stop"
                                 << "1.5" << kNone;
    QTest::newRow("module stop 1") << "module stop"
                                   << "1" << std::optional(0);
    QTest::newRow("module stop 1.5") << "module stop"
                                     << "1.5" << std::optional(1);
    QTest::newRow("module stop 2.0") << "module stop"
                                     << "2.0" << std::optional(2);
    QTest::newRow("module stop 3") << "module stop"
                                   << "3" << kNone;
    QTest::newRow("module stop x") << "module stop"
                                   << "x" << kNone;
    QTest::newRow("rate 600") << "rate"
                              << "600" << std::optional(1);
    QTest::newRow("rate 9600") << "rate"
                               << "9600" << std::optional(5);
    QTest::newRow("rate 56000") << "rate"
                                << "56000" << std::optional(9);
    QTest::newRow("rate 115200") << "rate"
                                 << "115200" << std::optional(11);
    QTest::newRow("rate 43000 never written") << "rate"
                                              << "43000" << kNone;
    QTest::newRow("rate 0 never written") << "rate"
                                          << "0" << kNone;
    QTest::newRow("rate 300 not the module's") << "rate"
                                               << "300" << kNone;
}

void tst_CoreRecords::lineWords()
{
    QFETCH(QString, lookup);
    QFETCH(QString, text);
    QFETCH(std::optional<int>, code);
    std::optional<int> found;
    if (lookup == QLatin1String("parity"))
        found = LineWords::ParityCode(text);
    else if (lookup == QLatin1String("pc stop"))
        found = LineWords::PcStopBits(text);
    else if (lookup == QLatin1String("module stop"))
        found = LineWords::ModuleStopCode(text);
    else
        found = LineWords::ModuleRateCode(text.toInt());
    QCOMPARE(found, code);
    // A parity code found is turned back into its name, which comes out in lower case: EVEN gives
    // 2, and 2 gives even.
    if (lookup == QLatin1String("parity") && code)
        QCOMPARE(LineWords::ParityName(*code), text.toLower());
}

// ModuleItem takes a code as an index into a list: stop code 2 gives "2.0", and rate code 12, past
// the last index 11, gives nothing. A parity code outside 0..2 is named "?".
void tst_CoreRecords::moduleLists()
{
    QCOMPARE(LineWords::ModuleRateItems(),
             QStringList({"不支持", "600", "1200", "2400", "4800", "9600", "19200", "38400",
                          "43000", "56000", "57600", "115200"}));
    QCOMPARE(LineWords::ModuleStopItems(), QStringList({"1.0", "1.5", "2.0"}));
    QCOMPARE(LineWords::ModuleParityItems(), QStringList({"NONE", "ODD", "EVEN"}));
    QCOMPARE(LineWords::PcParityItems(), QStringList({"None", "Odd", "Even"}));
    QCOMPARE(LineWords::PcStopItems(), QStringList({"1", "2"}));
    QCOMPARE(LineWords::ModuleItem(LineWords::kModuleStops, std::optional<uint16_t>(2)),
             std::optional<QString>(QStringLiteral("2.0")));
    QCOMPARE(LineWords::ModuleItem(LineWords::kModuleRates, std::optional<uint16_t>(12)),
             std::optional<QString>());
    QCOMPARE(LineWords::ParityName(3), QStringLiteral("?"));
}

// The braces give the rate, the parity code and the stop-bit code; the text always shows 8 data
// bits, then N, O or E, then 1 or 2 stop bits.
void tst_CoreRecords::lineSummary()
{
    QCOMPARE(LineSummary({9600, 0, 0}), QStringLiteral("9600 8N1"));
    QCOMPARE(LineSummary({19200, 2, 1}), QStringLiteral("19200 8E2"));
    QCOMPARE(LineSummary({115200, 1, 0}), QStringLiteral("115200 8O1"));
}

void tst_CoreRecords::readingFromReply()
{
    using State = TemperatureReading::State;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1765519384620);
    const TemperatureReading full = TemperatureReading::FromReply(kReply, 10, time);
    QCOMPARE(full.time, time);
    const State states[] = {State::Value, State::Value, State::SensorError, State::Value,
                            State::Value, State::Value, State::Value,       State::Value};
    const int raws[] = {251, -5, -2048, 0, 1000, 32767, -32768, 249};
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(full.channels[i].state, states[i]);
        QCOMPARE(full.channels[i].raw, raws[i]);
    }
    QCOMPARE(full.Degrees(0), std::optional(25.1));
    QCOMPARE(full.Degrees(2), std::optional<double>());
    QCOMPARE(full.ShownText(2), QStringLiteral("错误"));

    // A reply cut after three registers (plus two bytes of CRC): the rest is
    // missing, never zero.
    const TemperatureReading cut = TemperatureReading::FromReply(kReply.left(11), 100, time);
    // The last two bytes are taken as CRC, so 11 bytes leave three registers: the third still
    // decodes as the error mark, channels 4..8 are Missing and show empty, and 251 at divisor 100
    // shows as 2.51.
    QCOMPARE(cut.channels[2].state, State::SensorError);
    QCOMPARE(cut.channels[3].state, State::Missing);
    QCOMPARE(cut.ShownText(3), QString());
    QCOMPARE(cut.ShownText(0), QStringLiteral("2.51"));

    const TemperatureReading none = TemperatureReading::NoReply(100, time);
    for (const auto &channel : none.channels)
        QCOMPARE(channel.state, State::Missing);
    // The resolution text comes from the divisor alone, here 1/100 degree.
    QCOMPARE(none.ResolutionText(), QStringLiteral("0.01°C"));
}

// The divisor sets the decimals, one at 10 and two at 100, so raw 0 is written 0.0 or 0.00 and
// -32768 at 10 is -3276.8.
void tst_CoreRecords::recordFields_data()
{
    QTest::addColumn<int>("divisor");
    QTest::addColumn<ReadStatus>("status");
    QTest::addColumn<bool>("replied");
    QTest::addColumn<QString>("row");

    // Every decimal of the resolution; the error mark as "open"; a read
    // without a reply leaves every value empty.
    QTest::newRow("tenths") << 10 << ReadStatus::Ok << true
                            << "T,25.1,-0.5,open,0.0,100.0,3276.7,-3276.8,24.9,ok";
    QTest::newRow("hundredths") << 100 << ReadStatus::Ok << true
                                << "T,2.51,-0.05,open,0.00,10.00,327.67,-327.68,2.49,ok";
    QTest::newRow("no reply") << 100 << ReadStatus::NoReply << false << "T,,,,,,,,,no reply";
    QTest::newRow("skipped") << 10 << ReadStatus::Skipped << false << "T,,,,,,,,,skipped";
}

void tst_CoreRecords::recordFields()
{
    QFETCH(int, divisor);
    QFETCH(ReadStatus, status);
    QFETCH(bool, replied);
    QFETCH(QString, row);
    const TemperatureReading reading = replied ? TemperatureReading::FromReply(kReply, divisor, {})
                                               : TemperatureReading::NoReply(divisor, {});
    // The first field is the time, which comes from the reading; it is replaced so the row
    // compares without it.
    QStringList fields = ReadingRow::Of(reading, status).RecordFields();
    fields[0] = QStringLiteral("T");
    QCOMPARE(fields.join(QLatin1Char(',')), row);
}

// Every word the files use, both ways; a word that is no status reads as
// none.
void tst_CoreRecords::statusWords_data()
{
    QTest::addColumn<ReadStatus>("status");
    QTest::addColumn<QString>("word");
    QTest::newRow("ok") << ReadStatus::Ok << "ok";
    QTest::newRow("no reply") << ReadStatus::NoReply << "no reply";
    QTest::newRow("damaged") << ReadStatus::Damaged << "damaged";
    QTest::newRow("exception") << ReadStatus::Exception << "exception";
    QTest::newRow("skipped") << ReadStatus::Skipped << "skipped";
    QTest::newRow("line lost") << ReadStatus::LineLost << "line lost";
    QTest::newRow("resumed") << ReadStatus::Resumed << "resumed";
}

// ReadStatusFromText takes a string_view, so the word is encoded to UTF-8 first and kept in utf8
// while the view points into it. Matching is exact: other case, an underscore, a trailing space
// and the channel word open are all refused.
void tst_CoreRecords::statusWords()
{
    QFETCH(ReadStatus, status);
    QFETCH(QString, word);
    const QByteArray utf8 = word.toUtf8();
    QCOMPARE(ToText(status), word);
    QCOMPARE(ReadStatusFromText(std::string_view(utf8.constData(), utf8.size())),
             std::optional(status));
    for (const char *notAWord : {"OK", "", "no_reply", "ok ", "open"})
        QCOMPARE(ReadStatusFromText(notAWord), std::optional<ReadStatus>());
}

// An open channel writes "open" without a value; a channel with no value that is not open writes
// an empty field; a value keeps its trailing zeros to the divisor's decimals, so -5.0 at 100 is
// -5.00.
void tst_CoreRecords::channelText_data()
{
    QTest::addColumn<std::optional<double>>("degrees");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<QString>("text");
    QTest::newRow("tenths") << std::optional(25.1) << false << 10 << "25.1";
    QTest::newRow("hundredths, trailing zero") << std::optional(-5.0) << false << 100 << "-5.00";
    QTest::newRow("open") << std::optional<double>() << true << 100 << "open";
    QTest::newRow("no value") << std::optional<double>() << false << 10 << "";
}

void tst_CoreRecords::channelText()
{
    QFETCH(std::optional<double>, degrees);
    QFETCH(bool, open);
    QFETCH(int, divisor);
    QTEST(ReadingRow::ChannelText(degrees, open, TemperatureReading::DecimalsOf(divisor)), "text");
}

// The console's record has time, the channels and status; the tool's row adds port, station,
// command and unit. ChannelOf maps CH1..CH8 to 0..7 and refuses everything else, lower case
// included.
void tst_CoreRecords::columns()
{
    QCOMPARE(ReadingColumns::ConsoleRecord().join(QLatin1Char(',')),
             QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status"));
    QCOMPARE(
        ReadingColumns::ToolRow().join(QLatin1Char(',')),
        QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status"));
    QCOMPARE(ReadingColumns::ChannelOf("CH1"), std::optional(0));
    QCOMPARE(ReadingColumns::ChannelOf("CH8"), std::optional(7));
    for (const char *other : {"CH0", "CH9", "CH10", "ch1", "CH", "time"})
        QCOMPARE(ReadingColumns::ChannelOf(other), std::optional<int>());
}

// In POSIX rules the sign is the other way round: CST-8 is eight hours ahead of UTC, so
// 06:03:04.620 UTC is written 14:03:04.620+08:00, and NST3:30 gives 02:33:04.620-03:30.
void tst_CoreRecords::timeText_data()
{
    // POSIX zone rules, so that the test needs no zone database.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    // 2025-12-12T06:03:04.620Z
    QTest::newRow("UTC+8") << QByteArray("CST-8") << "2025-12-12T14:03:04.620+08:00";
    QTest::newRow("UTC") << QByteArray("UTC0") << "2025-12-12T06:03:04.620+00:00";
    QTest::newRow("UTC-3:30") << QByteArray("NST3:30") << "2025-12-12T02:33:04.620-03:30";
}

void tst_CoreRecords::timeText()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const QString made = ReadingRow::TimeText(QDateTime::fromMSecsSinceEpoch(1765519384620));
    // The zone is put back before the comparison, because a failed QCOMPARE returns at once and
    // would leave the zone set for the tests after it.
    qputenv("TZ", saved);
    tzset();
    QCOMPARE(made, text);
}

// A field holding a comma, a quote or a line break is quoted, with inner quotes doubled; an empty
// last field still leaves its comma; Line adds no line end.
void tst_CoreRecords::csvQuoting()
{
    QCOMPARE(CsvFile::Line({"a", "b,c", "say \"hi\"", "two\nlines", ""}),
             QStringLiteral("a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\","));
}

void tst_CoreRecords::headerOnlyOnAnEmptyFile()
{
    const QString path = m_files.filePath(QStringLiteral("append.csv"));
    // Both runs open in append mode: the first finds the file empty and writes the "# one" line
    // and the header, the second finds it in use and adds only its row.
    for (int run = 0; run < 2; ++run) {
        CsvFile file;
        QString error;
        QVERIFY2(file.Open(path, true, {"a", "b"}, &error, {false, {"# one"}}), qPrintable(error));
        QVERIFY(file.WriteRow({QString::number(run), "x"}));
    }
    QCOMPARE(ReadAll(path), QByteArray("# one\na,b\n0,x\n1,x\n"));

    // Without `append` the file starts again, here with a byte-order mark.
    CsvFile file;
    QString error;
    // The last argument is the byte-order-mark flag and the lines written before the header, none
    // here.
    QVERIFY(file.Open(path, false, {"a", "b"}, &error, {true, {}}));
    QCOMPARE(ReadAll(path), QByteArray("\xEF\xBB\xBF"
                                       "a,b\n"));
}

void tst_CoreRecords::monitoringFileSaysWhatWasMeasured()
{
    const QString path = m_files.filePath(QStringLiteral("run.csv"));
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1765519385000);
    ReadingRecord record;
    QString error;
    // The braces fill RunInfo in order: port, station, interval in seconds, divisor, module random
    // number, program and start time; the divisor 100 shows as the 0.01 °C resolution.
    QVERIFY(record.Open(path,
                        {QStringLiteral("COM3"), QStringLiteral("1"), 2, 100, 4242,
                         QStringLiteral("krt660-console 1.1.0"), start},
                        false, &error));
    // Nine bytes less the two taken as CRC leave two registers, so only CH1 and CH2 have values
    // and the rest are written empty, not as open.
    QVERIFY(
        record.Write(TemperatureReading::FromReply(kReply.left(9), 100, start), ReadStatus::Ok));
    const QString time = ReadingRow::TimeText(start);
    QCOMPARE(QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n')),
             QStringList({"# KRT660 continuous monitoring", "# port: COM3", "# station: 1",
                          "# interval: 2 s", "# resolution: 0.01 °C",
                          "# module random number: 4242", "# program: krt660-console 1.1.0",
                          "# start: " + time, "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status",
                          time + ",2.51,-0.05,,,,,,,ok", ""}));
}

void tst_CoreRecords::failedWriteStopsTheRecord()
{
    ReadingRecord record;
    const ReadingRecord::RunInfo info;
    QString error;
    // /dev/full takes no writes, so Open fails, gives an error message and leaves the record
    // closed; a default RunInfo is enough for this.
    QVERIFY(!record.Open(QStringLiteral("/dev/full"), info, false, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!record.IsOpen());

    // A file removed while recording: the next row fails and nothing more is
    // written.
    const QString path = m_files.filePath(QStringLiteral("removed.csv"));
    QVERIFY(record.Open(path, info, false, &error));
    QVERIFY(QFile::remove(path));
    const TemperatureReading reading = TemperatureReading::FromReply(kReply, 10, {});
    // Write fails once the file is gone and closes the record; the later Write fails too without
    // making the file again, as the last check shows.
    QVERIFY(!record.Write(reading, ReadStatus::Ok));
    QVERIFY(!record.IsOpen());
    QVERIFY(!record.Write(reading, ReadStatus::Ok));
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(tst_CoreRecords)
#include "tst_corerecords.moc"
