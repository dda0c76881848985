// The console's scripted steps: waitfor holds the steps until a widget shows
// the awaited text, and fails them, naming what it showed, once its deadline
// has passed. Over a stand-in main window on a clock the test moves, and in
// the console program reading a simulated module.
#include "app/scriptedsteps.h"
#include "clifixture.h"
#include "simprocess.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// The first line every run writes once the main window is found, before any wait holds the steps;
// each test compares the whole output against lists that start with it.
const QString kWindowLine = QStringLiteral("window=KRT660");

// Reads the steps' output as UTF-8 lines, skipping empty parts so the trailing newline adds no
// entry; a file that cannot be opened gives an empty list, which the polling helpers read as
// nothing written yet.
QStringList LinesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A shown window by the main window's name holding the box "Box" and the
// label "Label", and steps run over it on a clock the test sets.
struct StepsRig {
    // Holds steps.txt, which the steps write to and `lines()` reads back; the directory goes away
    // with the rig.
    QTemporaryDir dir;
    QWidget window;
    // Box and label are children of window, so the window deletes them; deleting box early, as one
    // test does, takes it out of the window's children too.
    QLineEdit *box = new QLineEdit(&window);
    QLabel *label = new QLabel(&window);
    // The clock the steps read through the lambda given in `run()`; only the test adds to it, so a
    // deadline or wait time passes only when a test moves it.
    qint64 nowMs = 1000;
    // Incremented on every clock read, so `awaitPoll()` can tell that the steps have polled again.
    int clockReads = 0;
    std::unique_ptr<ScriptedSteps> steps;
    std::unique_ptr<QSignalSpy> finished;

    // The window gets the main window's object name and is shown before any run, so the steps find
    // it under that name.
    StepsRig()
    {
        window.setObjectName(QStringLiteral("frmMain"));
        window.setWindowTitle(QStringLiteral("KRT660"));
        box->setObjectName(QStringLiteral("Box"));
        label->setObjectName(QStringLiteral("Label"));
        window.show();
    }
    // Any name other than the box's sets the label, which is all the tests need.
    void setText(const QString &name, const QString &text)
    {
        if (name == box->objectName())
            box->setText(text);
        else
            label->setText(text);
    }
    // The lambda returns nowMs at the moment of each read, so a change the test makes to nowMs
    // counts from the next read on; the spy on finished is created right after the steps.
    void run(const QStringList &list)
    {
        steps = std::make_unique<ScriptedSteps>(list, output(), [this] {
            ++clockReads;
            return nowMs;
        });
        finished = std::make_unique<QSignalSpy>(steps.get(), &ScriptedSteps::finished);
    }
    QString output() const { return dir.filePath(QStringLiteral("steps.txt")); }
    QStringList lines() const { return LinesOf(output()); }
    // The window has been found: the steps up to the first wait have run.
    bool awaitStart() const
    {
        // Waits up to 10 s of real time, which is unrelated to nowMs; a false result fails the
        // test through `QVERIFY`.
        return QTest::qWaitFor([this] { return lines().contains(kWindowLine); }, 10000);
    }
    // The steps have looked at the clock twice more: a whole poll has passed
    // since the test last changed something.
    bool awaitPoll()
    {
        // Two reads, not one: a read already under way when the test changed something may have
        // seen the old state, while the second read surely came after the change.
        const int before = clockReads;
        return QTest::qWaitFor([&] { return clockReads >= before + 2; }, 10000);
    }
    // Returns -1 while finished has not been emitted; otherwise the first argument of the first
    // emission, which the tests treat as the exit code.
    int exitCode() const { return finished->isEmpty() ? -1 : finished->first().first().toInt(); }
};

} // namespace

class tst_ScriptedSteps : public QObject {
    Q_OBJECT

private slots:
    void waitforHoldsStepsUntilTheText_data();
    void waitforHoldsStepsUntilTheText();
    void waitforFailsAtItsDeadline_data();
    void waitforFailsAtItsDeadline();
    void waitforNeedsAWidget_data();
    void waitforNeedsAWidget();
    void waitforFailsWhenTheWidgetGoes();
    void waitHoldsStepsForItsTime();
    void consoleReadsAllChannelsOnceShown();
};

void tst_ScriptedSteps::waitforHoldsStepsUntilTheText_data()
{
    // Each row gives the step, the widget it watches, the text shown before (which must not
    // release it) and the text that does.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // A bare name waits for any non-empty text: "" holds the steps, "7" releases them.
    QTest::newRow("any text") << "waitfor Box"
                              << "Box"
                              << ""
                              << "7";
    QTest::newRow("text with spaces") << "waitfor Label 25.1 degC"
                                      << "Label"
                                      << "25.1"
                                      << "25.1 degC";
    // "25.1" starts with "25" but does not release the wait, so the awaited text must match the
    // whole widget text.
    QTest::newRow("the whole text") << "waitfor Box 25"
                                    << "Box"
                                    << "25.1"
                                    << "25";
    // "a b" does not match the step's "a  b", so the text after the name keeps its inner spaces
    // exactly.
    QTest::newRow("spaces inside kept") << "waitfor Label a  b"
                                        << "Label"
                                        << "a b"
                                        << "a  b";
}

void tst_ScriptedSteps::waitforHoldsStepsUntilTheText()
{
    QFETCH(QString, step);
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(QString, after);
    StepsRig rig;
    rig.setText(name, before);
    // The print after waitfor can only run once the wait releases, so its line in the output
    // proves the release.
    rig.run({step, QStringLiteral("print ") + name});
    QVERIFY(rig.awaitStart());
    // After a whole poll with the old text, the output still holds only the window line: the steps
    // are held, not failed.
    QVERIFY(rig.awaitPoll());
    QCOMPARE(rig.lines(), QStringList{kWindowLine});

    rig.setText(name, after);

    // nowMs never moves in this test, so the release comes from the text alone, not from any
    // deadline.
    QTRY_COMPARE_WITH_TIMEOUT(rig.finished->size(), 1, 10000);
    QCOMPARE(rig.exitCode(), 0);
    // The print writes name=text, and a successful run ends with "end 0".
    QCOMPARE(rig.lines(),
             (QStringList{kWindowLine, name + QLatin1Char('=') + after, QStringLiteral("end 0")}));
}

// Each row pairs a waitfor step and the label's text with the error it must print; the error names
// the 30000 ms waited and quotes what the label shows.
void tst_ScriptedSteps::waitforFailsAtItsDeadline_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    QTest::newRow("any text") << "waitfor Label"
                              << ""
                              << "error: waited 30000 ms for Label to show any text; it shows \"\"";
    QTest::newRow("text with spaces")
        << "waitfor Label 25.1 degC"
        << "25.1"
        << "error: waited 30000 ms for Label to show \"25.1 degC\"; it shows \"25.1\"";
}

void tst_ScriptedSteps::waitforFailsAtItsDeadline()
{
    QFETCH(QString, step);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    StepsRig rig;
    rig.label->setText(shown);
    rig.run({step, QStringLiteral("print Label")});
    QVERIFY(rig.awaitStart());

    // 29999 ms after the start the wait is 1 ms short of its deadline; after a full poll nothing
    // is printed and finished has not been emitted.
    rig.nowMs += 29999;
    QVERIFY(rig.awaitPoll());
    QCOMPARE(rig.lines(), QStringList{kWindowLine});
    QVERIFY(rig.finished->isEmpty());

    // One more ms reaches exactly 30000, which fails the wait, so the deadline counts as reached
    // when elapsed equals it.
    rig.nowMs += 1;
    QTRY_COMPARE_WITH_TIMEOUT(rig.finished->size(), 1, 10000);
    // Failures end with exit code 3 and "end 3"; the print step never runs, and the window is
    // hidden afterwards.
    QCOMPARE(rig.exitCode(), 3);
    QCOMPARE(rig.lines(), (QStringList{kWindowLine, error, QStringLiteral("end 3")}));
    QVERIFY(!rig.window.isVisible());
}

void tst_ScriptedSteps::waitforNeedsAWidget_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("error");
    // A missing widget fails at once; no clock move and no `awaitStart` is needed before the
    // finish.
    QTest::newRow("no such widget") << "waitfor Nothing 5"
                                    << "error: the window has no Nothing";
    // A bare "waitfor" is not taken as a waitfor step at all but reported as an unknown step.
    QTest::newRow("no name") << "waitfor"
                             << "error: unknown step \"waitfor\"";
}

void tst_ScriptedSteps::waitforNeedsAWidget()
{
    QFETCH(QString, step);
    QFETCH(QString, error);
    StepsRig rig;
    rig.run({step, QStringLiteral("print Box")});
    QTRY_COMPARE_WITH_TIMEOUT(rig.finished->size(), 1, 10000);
    QCOMPARE(rig.exitCode(), 3);
    QCOMPARE(rig.lines(), (QStringList{kWindowLine, error, QStringLiteral("end 3")}));
}

void tst_ScriptedSteps::waitforFailsWhenTheWidgetGoes()
{
    StepsRig rig;
    rig.run({QStringLiteral("waitfor Box"), QStringLiteral("print Label")});
    QVERIFY(rig.awaitStart());

    // The box goes away while awaited; the steps notice on a later poll without the clock moving,
    // and report it instead of waiting for the deadline.
    delete rig.box;

    QTRY_COMPARE_WITH_TIMEOUT(rig.finished->size(), 1, 10000);
    QCOMPARE(rig.exitCode(), 3);
    QCOMPARE(rig.lines(),
             (QStringList{kWindowLine, QStringLiteral("error: Box went away while awaited"),
                          QStringLiteral("end 3")}));
}

void tst_ScriptedSteps::waitHoldsStepsForItsTime()
{
    StepsRig rig;
    // The box's text is set before the run so the print after the wait has a known value.
    rig.box->setText(QStringLiteral("7"));
    rig.run({QStringLiteral("wait 500"), QStringLiteral("print Box")});
    QVERIFY(rig.awaitStart());

    // 499 ms into a 500 ms wait the steps are still held after a full poll; one more ms releases
    // them and "Box=7" is printed.
    rig.nowMs += 499;
    QVERIFY(rig.awaitPoll());
    QCOMPARE(rig.lines(), QStringList{kWindowLine});

    rig.nowMs += 1;
    QTRY_COMPARE_WITH_TIMEOUT(rig.finished->size(), 1, 10000);
    QCOMPARE(rig.exitCode(), 0);
    QCOMPARE(rig.lines(),
             (QStringList{kWindowLine, QStringLiteral("Box=7"), QStringLiteral("end 0")}));
}

// The console program itself, offscreen, reading a simulated module on
// COM1: "读取所有" blanks the eight boxes, and one reply fills them all.
void tst_ScriptedSteps::consoleReadsAllChannelsOnceShown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Starts a simulated module on the file path com1 with eight channel temperatures; the last
    // channel is open.
    SimProcess sim(
        dir.filePath(QStringLiteral("com1")),
        {QStringLiteral("--temps"), QStringLiteral("25.1,25,24.95,-5,37.5,-20,100,open")});
    // A non-empty error means the simulator did not start; the message becomes the failure text.
    QVERIFY2(sim.error().isEmpty(), qPrintable(sim.error()));
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString locks = dir.filePath(QStringLiteral("locks"));
    // The console gets its own config and lock directories inside the temporary one, made before
    // the process is prepared.
    QVERIFY(QDir().mkpath(config) && QDir().mkpath(locks));
    QProcess console;
    QVERIFY(PrepareConsoleProcess(console, config, locks, sim.linkPath()));
    const QString output = dir.filePath(QStringLiteral("steps.txt"));
    // The steps come as one argument separated by "; ": open COM1 at 9600, set station 1, send the
    // read-all command, wait until CH1 shows 25.1, then print all eight boxes and close.
    console.start(QStringLiteral(KRT_CONSOLE_PATH),
                  {QStringLiteral("--steps"),
                   QStringLiteral("select ComboPort COM1; select Combt 9600; click cmdOpenPort; "
                                  "set Slaveaddr 1; click Command12; waitfor CH1 25.1; "
                                  "print CH1 CH2 CH3 CH4 CH5 CH6 CH7 CH8; close"),
                   QStringLiteral("--steps-output"), output});
    // 60 s of real time for the whole run, including the serial exchange with the simulator.
    QVERIFY(console.waitForFinished(60000));
    const QStringList lines = LinesOf(output);
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    // On a non-zero exit the steps' output, with its error line, becomes the failure message.
    QVERIFY2(console.exitCode() == 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // Only the line's start is checked, since here something follows the window name after a
    // space.
    QVERIFY(lines.value(0).startsWith(QStringLiteral("window=KRT660 ")));
    // The boxes show the module's tenths: 24.95 becomes "25" by rounding half away from zero, 25.0
    // shows as "25", and the open CH8 shows the console's error text instead of a number.
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("CH1=25.1"), QStringLiteral("CH2=25"),
                                        QStringLiteral("CH3=25"), QStringLiteral("CH4=-5"),
                                        QStringLiteral("CH5=37.5"), QStringLiteral("CH6=-20"),
                                        QStringLiteral("CH7=100"), QStringLiteral("CH8=错误"),
                                        QStringLiteral("closed"), QStringLiteral("end 0")}));
}

QTEST_MAIN(tst_ScriptedSteps)
#include "tst_scriptedsteps.moc"
