// The calibration's arithmetic: mean, spread, new offset, refusals and the
// verdict after, in hundredths of a degree.
#include "core/calibration.h"

#include <QtTest>

// Lets Calibration::Samples travel through QTest's data columns, which QFETCH needs for the
// samples column.
Q_DECLARE_METATYPE(Calibration::Samples)

using Calibration::Refusal;

namespace {

// An empty optional sample is how a reading that carried the module's error mark enters Samples;
// the rows mix it with plain ints, which convert to filled optionals.
constexpr std::optional<int> kErrorMark;

// "none", "error mark", ...: a refusal as a row shows it.
QString RefusalName(Refusal refusal)
{
    // Turns the enum into the text the data rows name, so a failing QCOMPARE prints a readable
    // refusal; a value outside the five cases yields "?" and can match no row.
    switch (refusal) {
    case Refusal::None:
        return QStringLiteral("none");
    case Refusal::ErrorMark:
        return QStringLiteral("error mark");
    case Refusal::Unstable:
        return QStringLiteral("unstable");
    case Refusal::BeyondLimit:
        return QStringLiteral("beyond limit");
    case Refusal::BeyondRegister:
        return QStringLiteral("beyond register");
    }
    return QStringLiteral("?");
}

// Builds `times` equal samples, so the spread of the result is 0; Repeated(2487, 10), for example,
// gives ten readings of 24.87.
Calibration::Samples Repeated(int value, int times)
{
    return Calibration::Samples(static_cast<size_t>(times), value);
}

} // namespace

class tst_Calibration : public QObject {
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void verdictAfter_data();
    void verdictAfter();
    void refusalTexts();
};

void tst_Calibration::plan_data()
{
    // Every integer value is in hundredths of a degree; the mean is a double because it can fall
    // between hundredths, and the spread is the largest reading minus the smallest.
    QTest::addColumn<Calibration::Samples>("samples");
    QTest::addColumn<int>("oldOffset");
    QTest::addColumn<int>("reference");
    QTest::addColumn<int>("maxOffset");
    QTest::addColumn<double>("mean");
    QTest::addColumn<int>("spread");
    QTest::addColumn<int>("newOffset");
    QTest::addColumn<QString>("refusal");

    // Tolerance 0.02 throughout.
    QTest::newRow("steady 24.87, reference 25.00: +0.13")
        << Repeated(2487, 10) << 0 << 2500 << 1000 << 2487.0 << 0 << 13 << "none";
    // The correction is added to the old offset: -20 + (2500 - 2512) = -32.
    QTest::newRow("the old offset stays in: -0.20 - 0.12")
        << Repeated(2512, 3) << -20 << 2500 << 1000 << 2512.0 << 0 << -32 << "none";
    // Spread 2489 - 2487 = 2 equals the tolerance and is not refused; the correction 2500 -
    // 2487.75 = 12.25 rounds to 12.
    QTest::newRow("spread at the tolerance is stable")
        << Calibration::Samples{2487, 2489, 2488, 2487} << 0 << 2500 << 1000 << 2487.75 << 2 << 12
        << "none";
    // 2500 - 2487.5 = 12.5 becomes 13, and in the next row -12.5 becomes -13, so rounding is
    // symmetric about zero.
    QTest::newRow("a correction of exactly half rounds away from zero, up")
        << Calibration::Samples{2487, 2488} << 0 << 2500 << 1000 << 2487.5 << 1 << 13 << "none";
    QTest::newRow("a correction of exactly half rounds away from zero, down")
        << Calibration::Samples{2512, 2513} << 0 << 2500 << 1000 << 2512.5 << 1 << -13 << "none";
    // Mean 7462 / 3 = 2487.33, so the correction 12.67 rounds to 13, and with the old offset 5
    // that gives 18.
    QTest::newRow("a third rounds to the nearer hundredth")
        << Calibration::Samples{2487, 2487, 2488} << 5 << 2500 << 1000 << (7462.0 / 3) << 1 << 18
        << "none";
    // A spread of 3 exceeds the tolerance 2; the new offset 12 is still worked out and reported
    // beside the refusal.
    QTest::newRow("spread over the tolerance: unstable")
        << Calibration::Samples{2487, 2490, 2488} << 0 << 2500 << 1000 << (7465.0 / 3) << 3 << 12
        << "unstable";
    // The mean and spread come from the good readings alone, yet the new offset stays at the old
    // one, 0.
    QTest::newRow("one error mark among good readings")
        << Calibration::Samples{2487, kErrorMark, 2487} << 0 << 2500 << 1000 << 2487.0 << 0 << 0
        << "error mark";
    // With no good reading the mean is 0.0 and the new offset keeps the old 7.
    QTest::newRow("nothing but the error mark") << Calibration::Samples{kErrorMark, kErrorMark} << 7
                                                << 2500 << 1000 << 0.0 << 0 << 7 << "error mark";
    // 2500 - 1500 = 1000 equals maxOffset and passes; one hundredth more is refused, and the check
    // is on the magnitude, as -1000 + (2500 - 2501) = -1001 shows.
    QTest::newRow("new offset exactly at the limit")
        << Repeated(1500, 2) << 0 << 2500 << 1000 << 1500.0 << 0 << 1000 << "none";
    QTest::newRow("new offset past the limit")
        << Repeated(1499, 2) << 0 << 2500 << 1000 << 1499.0 << 0 << 1001 << "beyond limit";
    QTest::newRow("negative, past the limit")
        << Repeated(2501, 2) << -1000 << 2500 << 1000 << 2501.0 << 0 << -1001 << "beyond limit";
    // 30000 + 7500 = 37500 is more than 32767, the largest signed 16-bit value; the row expects
    // the register refusal for it.
    QTest::newRow("past the register, though within the limit")
        << Repeated(-5000, 2) << 30000 << 2500 << 32767 << -5000.0 << 0 << 37500
        << "beyond register";
}

void tst_Calibration::plan()
{
    QFETCH(Calibration::Samples, samples);
    QFETCH(int, oldOffset);
    QFETCH(int, reference);
    QFETCH(int, maxOffset);
    QFETCH(double, mean);
    QFETCH(int, spread);
    QFETCH(int, newOffset);
    QFETCH(QString, refusal);

    // The limits are {reference, tolerance, largest offset}, with the tolerance fixed at 2
    // hundredths for every row.
    const Calibration::ChannelPlan plan =
        Calibration::Plan(samples, oldOffset, {reference, 2, maxOffset});

    // QCOMPARE on doubles is fuzzy, so means such as 7462.0 / 3 compare equal despite rounding in
    // the last bits.
    QCOMPARE(plan.before.Mean(), mean);
    QCOMPARE(plan.before.spread, spread);
    QCOMPARE(plan.oldOffset, oldOffset);
    QCOMPARE(plan.newOffset, newOffset);
    // Compared through RefusalName so that a mismatch prints both refusals as words.
    QCOMPARE(RefusalName(plan.refusal), refusal);
}

void tst_Calibration::verdictAfter_data()
{
    // Deviation is the mean minus the reference, in hundredths; a verdict passes when its
    // magnitude is at most the tolerance and no reading carries the error mark.
    QTest::addColumn<Calibration::Samples>("samples");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<double>("deviation");

    QTest::newRow("on the reference") << Repeated(2500, 5) << 2 << true << 0.0;
    QTest::newRow("mean 25.02 at tolerance 0.02")
        << Calibration::Samples{2501, 2503} << 2 << true << 2.0;
    QTest::newRow("mean 24.98 at tolerance 0.02")
        << Calibration::Samples{2497, 2499} << 2 << true << -2.0;
    // Mean 7507 / 3 = 2502.33 is 2.33 above the reference, over the tolerance 2.
    QTest::newRow("mean a third of a hundredth beyond")
        << Calibration::Samples{2502, 2502, 2503} << 2 << false << (7.0 / 3);
    // Mean 2500.5 deviates by 0.5, so only readings whose mean is exactly 2500 would pass.
    QTest::newRow("tolerance 0: only the reference itself")
        << Calibration::Samples{2500, 2501} << 0 << false << 0.5;
    // The deviation comes from the one good reading, 2500, and is 0, yet the mark alone fails the
    // verdict.
    QTest::newRow("an error mark fails")
        << Calibration::Samples{2500, kErrorMark} << 2 << false << 0.0;
}

void tst_Calibration::verdictAfter()
{
    QFETCH(Calibration::Samples, samples);
    QFETCH(int, tolerance);
    QFETCH(bool, pass);
    QFETCH(double, deviation);
    // Only the reference and the tolerance matter here; the largest offset of 1000 plays no part.
    const Calibration::Limits limits{2500, tolerance, 1000};

    const Calibration::Summary after = Calibration::Summarize(samples);

    QCOMPARE(Calibration::Passes(after, limits), pass);
    QCOMPARE(Calibration::Deviation(after, limits), deviation);
}

void tst_Calibration::refusalTexts()
{
    const Calibration::Limits limits{2500, 2, 1000};

    // {2487, 2492} spreads 5 hundredths, shown as 0.05 °C; {1234, 1234} needs 0 + (2500 - 1234) =
    // 1266, shown as 12.66 °C; a plan with no refusal gives an empty text.
    QCOMPARE(Calibration::RefusalText(Calibration::Plan({2487, 2492}, 0, limits), limits),
             QStringLiteral("its readings spread over 0.05 °C, more than the tolerance of "
                            "0.02 °C: the bath is not stable"));
    QCOMPARE(Calibration::RefusalText(Calibration::Plan({1234, 1234}, 0, limits), limits),
             QStringLiteral("its new offset 12.66 °C is beyond the largest allowed, ±10.00 °C"));
    QCOMPARE(Calibration::RefusalText(Calibration::Plan({kErrorMark}, 0, limits), limits),
             QStringLiteral("it shows the module's error mark (sensor open or shorted)"));
    QCOMPARE(Calibration::RefusalText(Calibration::Plan({2500}, 0, limits), limits), QString());
}

// Runs the slots without creating a QApplication, as nothing here needs one.
QTEST_APPLESS_MAIN(tst_Calibration)
#include "tst_calibration.moc"
