// The record of a calibration, from the outcome of a channel and the course
// of the run: verdict, offsets before, planned and read back, means,
// spreads, deviation, refusal and every reading.
#include "records/calibrationrecord.h"

#include <QtTest>

// Samples, Refusal and End are each fetched from a data column, so each must be known to
// QMetaType.
Q_DECLARE_METATYPE(Calibration::Samples)
Q_DECLARE_METATYPE(Calibration::Refusal)
Q_DECLARE_METATYPE(CalibrationCourse::End)

namespace {

// An absent value prints as nothing, so the expected strings show an empty field such as "after="
// where a record leaves a value out.
QString Text(const std::optional<double> &value, int decimals = 2)
{
    return value ? QString::number(*value, 'f', decimals) : QString();
}

// Joins readings with commas at two decimals and marks a missing reading "-", so an error mark
// stays visible in its place.
QString Readings(const std::vector<std::optional<double>> &readings)
{
    QStringList texts;
    for (const std::optional<double> &reading : readings)
        texts << (reading ? QString::number(*reading, 'f', 2) : QStringLiteral("-"));
    return texts.join(QLatin1Char(','));
}

// One line per channel record, so one QCOMPARE shows every field that differs; pass has three
// states: "true", "false", or empty when no verdict was given.
QString Text(const ChannelRecord &c)
{
    return QStringLiteral("CH%1 before=%2 planned=%3 after=%4 mean=%5 spread=%6 value=%7 "
                          "spreadAfter=%8 deviation=%9 pass=%10 refusal=%11 readings=%12 / %13")
        .arg(c.channel)
        .arg(Text(c.offsetBefore), Text(c.offsetPlanned), Text(c.offsetAfter),
             Text(c.meanBefore, 3), Text(c.spreadBefore), Text(c.value, 3), Text(c.spreadAfter),
             Text(c.deviation, 3))
        .arg(c.pass ? (*c.pass ? "true" : "false") : "")
        .arg(c.refusal, Readings(c.readingsBefore), Readings(c.readingsAfter));
}

const Calibration::Limits kLimits{2500, 2, 1000}; // 25.00 ± 0.02, offsets to ±10.00

} // namespace

class tst_CalibrationRecord : public QObject {
    Q_OBJECT

private slots:
    void record_data();
    void record();
    void withoutTheCourse();
};

// CH3, its offset 0.10 before; the readings in hundredths.
void tst_CalibrationRecord::record_data()
{
    QTest::addColumn<Calibration::Samples>("before");
    QTest::addColumn<int>("planned");
    QTest::addColumn<Calibration::Refusal>("refusal");
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("readBack"); // -1: not read back
    QTest::addColumn<Calibration::Samples>("after");
    QTest::addColumn<bool>("measured"); // the readings after were all taken
    QTest::addColumn<bool>("pass");
    QTest::addColumn<CalibrationCourse::End>("end");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("channel");

    using R = Calibration::Refusal;
    using E = CalibrationCourse::End;
    // Mean 24.875 and spread 1 hundredth; with the old offset 10 set below, every row shows
    // before=0.10.
    const Calibration::Samples steady = {2487, 2488};
    // Readings after of 2500 and 2501 give value 25.005 and deviation +0.005, inside ±0.02, so the
    // verdict is pass.
    QTest::newRow("passed") << steady << 23 << R::None << true << 23
                            << Calibration::Samples{2500, 2501} << true << true << E::Finished
                            << "pass"
                            << "CH3 before=0.10 planned=0.23 after=0.23 mean=24.875 spread=0.01 "
                               "value=25.005 spreadAfter=0.01 deviation=0.005 pass=true refusal= "
                               "readings=24.87,24.88 / 25.00,25.01";
    // The offset was read back as planned, but the mean after of 25.10 deviates 0.10 from the
    // reference, so the verdict is fail rather than unverified.
    QTest::newRow("off the reference after")
        << steady << 23 << R::None << true << 23 << Calibration::Samples{2510, 2510} << true
        << false << E::Finished << "fail"
        << "CH3 before=0.10 planned=0.23 after=0.23 mean=24.875 spread=0.01 value=25.100 "
           "spreadAfter=0.00 deviation=0.100 pass=false refusal= readings=24.87,24.88 / "
           "25.10,25.10";
    // A refused plan still records its planned offset and the refusal in English; pass is false
    // and nothing after is shown.
    QTest::newRow("an unsettled bath: refused")
        << Calibration::Samples{2480, 2490} << 25 << R::Unstable << false << -1
        << Calibration::Samples{} << false << false << E::Finished << "refused"
        << "CH3 before=0.10 planned=0.25 after= mean=24.850 spread=0.10 value=24.850 "
           "spreadAfter= deviation= pass=false refusal=its readings spread over 0.10 °C, more "
           "than the tolerance of 0.02 °C: the bath is not stable readings=24.80,24.90 / ";
    // The record leaves the planned offset empty on an error mark although the plan carries 10,
    // and the missing reading prints as "-".
    QTest::newRow("the error mark: refused, nothing planned")
        << Calibration::Samples{2487, std::nullopt} << 10 << R::ErrorMark << false << -1
        << Calibration::Samples{} << false << false << E::Finished << "refused"
        << "CH3 before=0.10 planned= after= mean=24.870 spread=0.00 value=24.870 spreadAfter= "
           "deviation= pass=false refusal=it shows the module's error mark (sensor open or "
           "shorted) readings=24.87,- / ";
    // The write went out but nothing was read back: the verdict is unverified and pass stays empty
    // rather than false.
    QTest::newRow("the line failed before the read-back")
        << steady << 23 << R::None << true << -1 << Calibration::Samples{} << false << false
        << E::LineFailed << "unverified"
        << "CH3 before=0.10 planned=0.23 after= mean=24.875 spread=0.01 value=24.875 "
           "spreadAfter= deviation= pass= refusal= readings=24.87,24.88 / ";
    // The one reading after is listed, but without all of them no value, spread or deviation after
    // is derived from it.
    QTest::newRow("stopped during the readings after, one taken")
        << steady << 23 << R::None << true << 23 << Calibration::Samples{2500} << false << false
        << E::Stopped << "interrupted"
        << "CH3 before=0.10 planned=0.23 after=0.23 mean=24.875 spread=0.01 value=24.875 "
           "spreadAfter= deviation= pass= refusal= readings=24.87,24.88 / 25.00";
    // A refusal outranks a stop: the verdict stays refused, not interrupted.
    QTest::newRow("stopped before the write: refused stands")
        << Calibration::Samples{2480, 2490} << 25 << R::Unstable << false << -1
        << Calibration::Samples{} << false << false << E::Stopped << "refused"
        << "CH3 before=0.10 planned=0.25 after= mean=24.850 spread=0.10 value=24.850 "
           "spreadAfter= deviation= pass=false refusal=its readings spread over 0.10 °C, more "
           "than the tolerance of 0.02 °C: the bath is not stable readings=24.80,24.90 / ";
}

void tst_CalibrationRecord::record()
{
    QFETCH(Calibration::Samples, before);
    QFETCH(int, planned);
    QFETCH(Calibration::Refusal, refusal);
    QFETCH(bool, written);
    QFETCH(int, readBack);
    QFETCH(Calibration::Samples, after);
    QFETCH(bool, measured);
    QFETCH(bool, pass);
    QFETCH(CalibrationCourse::End, end);
    QFETCH(QString, verdict);
    QFETCH(QString, channel);
    // The outcome holds the channel's own results and the course holds the run around them; both
    // describe channel 3.
    Calibration::ChannelOutcome outcome;
    outcome.channel = 3;
    outcome.plan.before = Calibration::Summarize(before);
    outcome.plan.oldOffset = 10;
    outcome.plan.newOffset = planned;
    outcome.plan.refusal = refusal;
    // -1 leaves offsetAfter unset, as when nothing was read back.
    if (readBack >= 0)
        outcome.offsetAfter = readBack;
    // Without all the readings after, outcome.after stays unset.
    if (measured)
        outcome.after = Calibration::Summarize(after);
    outcome.pass = pass;
    CalibrationCourse course;
    course.limits = kLimits;
    // The course indexes channels from 0, so index 2 is CH3.
    course.before[2] = before;
    course.after[2] = after;
    course.written = written;
    course.end = end;
    TestRecord start;
    start.serial = QStringLiteral("SN0815");

    // The third argument is the run's parameters, which the record keeps as given.
    const TestRecord record =
        CalibrationRecord(start, {outcome}, {{QStringLiteral("samples"), 2}}, course);

    QCOMPARE(record.verdict, verdict);
    // Only the pass verdict sets record.pass; fail, refused, unverified and interrupted all leave
    // it false.
    QCOMPARE(record.pass, verdict == QLatin1String("pass"));
    QCOMPARE(record.serial, QStringLiteral("SN0815"));
    QCOMPARE(record.parameters.value(QStringLiteral("samples")).toInt(), 2);
    QCOMPARE(record.channels.size(), size_t(1));
    QCOMPARE(Text(record.channels.front()), channel);
}

// The record of a run whose readings and limits are not at hand: written
// when an offset was read back.
void tst_CalibrationRecord::withoutTheCourse()
{
    // The old offset keeps its default, which the record shows as before=0.00.
    Calibration::ChannelOutcome outcome;
    outcome.channel = 1;
    outcome.plan.before = Calibration::Summarize({2487, 2487});
    outcome.plan.newOffset = 13;
    outcome.offsetAfter = 13;
    outcome.after = Calibration::Summarize({2500, 2500});
    outcome.pass = true;

    // Without a course there are no readings or limits, so the deviation and both reading lists
    // stay empty, while the verdict still comes from the outcome's pass and read-back offset.
    const TestRecord record = CalibrationRecord({}, {outcome}, {});

    QCOMPARE(record.verdict, QStringLiteral("pass"));
    QCOMPARE(Text(record.channels.front()),
             QStringLiteral("CH1 before=0.00 planned=0.13 after=0.13 mean=24.870 spread=0.00 "
                            "value=25.000 spreadAfter=0.00 deviation= pass=true refusal= "
                            "readings= / "));
}

// Runs with a QCoreApplication, enough for code that builds records without widgets.
QTEST_GUILESS_MAIN(tst_CalibrationRecord)
#include "tst_calibrationrecord.moc"
