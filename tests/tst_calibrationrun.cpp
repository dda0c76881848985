// The console's offset calibration over the serial double in virtual time:
// a stable bath calibrated and written, refusals that write nothing, a write
// without an echo, a cancelled read, the cases where it may not start, the
// ends of a run after its write, and its record kept off the window's
// thread while the database is busy.
#include "app/calibrationdialog.h"
#include "core/settingsstore.h"
#include "device/calibrationrun.h"
#include "monitor/continuousmonitor.h"
#include "records/recordkeeper.h"
#include "records/recordspool.h"
#include "records/recordstore.h"
#include "ui/look.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QtTest>

namespace {

using Phase = CalibrationRun::Phase;

// Station 1's requests, CRC-16/MODBUS worked out by hand.
const QByteArray kIdentityRead = QByteArray::fromHex("010300210001D400");
const QByteArray kOffsetRead = QByteArray::fromHex("010301F400080402");
const QByteArray kTemperatureRead = QByteArray::fromHex("0103003C00088400");
// The new offsets of the stable bath: 0.13, -0.12, 0, 0.05, 0.5, -0.3, -0.05, 0.01.
const QByteArray kOffsetWrite =
    QByteArray::fromHex("011001F4000810000DFFF4000000050032FFE2FFFB0001905D");
// The echo a module sends for the offset write; one test leaves it out to make the run wait out
// its time-out.
const QByteArray kOffsetEcho = QByteArray::fromHex("011001F4000881C1");

// 4242.
const QByteArray kIdentityReply = QByteArray::fromHex("01030210923429");
// Offsets 0 but CH7 0.10.
const QByteArray kOffsetsBefore = QByteArray::fromHex("010310000000000000000000000000000A0000C45B");
// The offsets as read back once the module holds the write, the same values kOffsetWrite carries.
const QByteArray kOffsetsWritten =
    QByteArray::fromHex("010310000DFFF4000000050032FFE2FFFB0001D879");
// The module kept CH1 at 0.12.
const QByteArray kOffsetsCh1Kept =
    QByteArray::fromHex("010310000CFFF4000000050032FFE2FFFB00011979");
// 24.87, 25.12, 25.00, 24.95, 24.50, 25.30, 25.15, 24.99.
const QByteArray kBath = QByteArray::fromHex("01031009B709D009C409BF099209E209D309C38D9E");
// Every channel on 25.00, so each deviation after the write is 0.
const QByteArray kAllOnReference =
    QByteArray::fromHex("01031009C409C409C409C409C409C409C409C45659");
// CH1 at 24.99, the others on 25.00.
const QByteArray kCh1Low = QByteArray::fromHex("01031009C309C409C409C409C409C409C409C4115B");
// The bath with CH2 at 25.20 and 25.28; CH5 with the error mark; CH6 at 14.00.
const QByteArray kCh2At2520 = QByteArray::fromHex("01031009B709D809C409BF099209E209D309C392D6");
const QByteArray kCh2At2528 = QByteArray::fromHex("01031009B709E009C409BF099209E209D309C3CC6E");
const QByteArray kCh5Error = QByteArray::fromHex("01031009B709D009C409BFF80009E209D309C3F0DF");
const QByteArray kCh6At1400 = QByteArray::fromHex("01031009B709D009C409BF0992057809D309C3D54E");
// Every channel at 30.00.
const QByteArray kAllAt3000 = QByteArray::fromHex("0103100BB80BB80BB80BB80BB80BB80BB80BB857AE");

// The offset boxes' texts before the run, with CH7's old offset shown as "0.1", and after the
// write, the planned offsets in degrees.
const QStringList kOffsetBoxesBefore = {"0", "0", "0", "0", "0", "0", "0.1", "0"};
const QStringList kOffsetBoxesWritten = {"0.13", "-0.12", "0",     "0.05",
                                         "0.5",  "-0.3",  "-0.05", "0.01"};

// Drives the window in 10 ms steps of virtual time: the poll, the reply
// delay (300 ms after the last burst) and the calibration's tick; answers
// each request as it goes out.
class CalibrationRig : public WindowFixture {
public:
    // Each request the window sends fires OnComm; the reply timer may fire 300 ms later, matching
    // the module's reply delay.
    CalibrationRig()
    {
        QObject::connect(window().oComm(), &cComm::OnComm,
                         [this] { m_replyDue = clock.now + 300; });
        OpenFirstPort(*this);
    }
    CalibrationRun &run() { return *window().Calibration(); }

    // One 10 ms step: the clock first, then the comm poll, the reply timer once due, the line and
    // the calibration's tick, in that order; sentAt gets the step's time whenever the written
    // bytes grew, one entry per step.
    void step()
    {
        clock.advance(10);
        window().oComm()->PollTick();
        // Timer1 is fired by hand only when active and due, so virtual time stands in for the real
        // timer.
        if (window().Timer1()->isActive() && clock.now >= m_replyDue)
            window().Timer1_Timer();
        window().Line()->Tick();
        run().Tick();
        if (serial.written.size() > m_sentSize) {
            m_sentSize = serial.written.size();
            sentAt.push_back(clock.now);
        }
    }
    // Steps ms / 10 times; runFor(500) covers the 300 ms reply delay with room to spare.
    void runFor(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10)
            step();
    }
    // Runs until the next request goes out (at most `limitMs`); it, or
    // nothing.
    QByteArray nextRequest(uint32_t limitMs = 3000)
    {
        // Stops stepping in the step where a request appears, so the caller acts at the moment it
        // went out; m_seen is kept apart from m_sentSize, which only feeds sentAt.
        for (uint32_t t = 0; t < limitMs && serial.written.size() == m_seen; t += 10)
            step();
        // All bytes written since the last call, or an empty array if nothing went out within
        // limitMs.
        const QByteArray request = serial.written.mid(m_seen);
        m_seen = serial.written.size();
        return request;
    }
    // Waits for `request` and lets `reply` answer it.
    bool answer(const QByteArray &request, const QByteArray &reply)
    {
        const QByteArray sent = nextRequest();
        // A mismatch prints both frames in hex and stops the chain of answers that follows.
        if (sent != request) {
            qWarning() << "expected" << request.toHex() << "sent" << sent.toHex();
            return false;
        }
        // The reply is queued only after its request went out; 500 ms then pass so it is read and
        // handled before the next request is awaited.
        serial.pendingReads.push_back(reply);
        runFor(500);
        return true;
    }
    bool measure(const QList<QByteArray> &readings)
    {
        for (const QByteArray &reading : readings) {
            if (!answer(kTemperatureRead, reading))
                return false;
        }
        return true;
    }
    // Starts a run of three samples per channel on every channel at 25.00
    // with a tolerance of 0.02 and answers it up to the plan.
    bool startAndMeasure(const QList<QByteArray> &readings)
    {
        CalibrationSetup setup;
        setup.channels = {1, 2, 3, 4, 5, 6, 7, 8};
        // One reply per sample, so the count follows the readings given.
        setup.samples = static_cast<int>(readings.size());
        // Start returns an empty string when the run begins, otherwise the reason it refused.
        if (!run().Start(setup).isEmpty())
            return false;
        // The run sends the identity read, then the offsets read, then one temperature read per
        // sample; && stops at the first request that differs.
        return answer(kIdentityRead, kIdentityReply) && answer(kOffsetRead, kOffsetsBefore) &&
               measure(readings);
    }
    // Reads the eight line edits named prefix1 to prefix8: "just" gives the offset boxes, "CH" the
    // boxes the readings fill.
    QStringList boxes(const char *prefix) const
    {
        QStringList texts;
        for (int i = 1; i <= 8; ++i)
            texts << find<QLineEdit>(QStringLiteral("%1%2")
                                         .arg(QLatin1String(prefix))
                                         .arg(i)
                                         .toLatin1()
                                         .constData())
                         ->text();
        return texts;
    }
    // The run checks and disables this box while it holds the line and hands it back when it ends.
    QCheckBox *resolution() const { return find<QCheckBox>("temp_High"); }

    // When each request went out, virtual time.
    std::vector<uint32_t> sentAt;

private:
    // The virtual time from which the reply timer may fire; moved on by each send.
    uint32_t m_replyDue = 0;
    // Bytes of serial.written already handed out by nextRequest.
    int m_seen = 0;
    // Bytes of serial.written already stamped in sentAt.
    int m_sentSize = 0;
};

// Three identical readings: spread 0, so no channel is refused for instability.
const QList<QByteArray> kStable = {kBath, kBath, kBath};
// Ceiling for the waits on record keeping, which runs on its own thread in real time, not in the
// rig's virtual time.
constexpr int kWaitMs = 60000;

CalibrationDialog *OpenDialog(CalibrationRig &rig)
{
    // The dialog is reached through the window after the button opens it.
    rig.button("cmdCalibrate")->click();
    return rig.window().CalibrationWindow();
}

QString StatusOf(CalibrationDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("calStatus"))->text();
}

QTableWidget *TableOf(CalibrationDialog *dialog)
{
    return dialog->findChild<QTableWidget *>(QStringLiteral("calTable"));
}

// Each row is one channel, so the list runs from CH1 to CH8.
QStringList Column(CalibrationDialog *dialog, int column)
{
    QStringList texts;
    for (int row = 0; row < TableOf(dialog)->rowCount(); ++row)
        texts << TableOf(dialog)->item(row, column)->text();
    return texts;
}

// The records kept in the default database.
std::vector<TestRecord> KeptRecords()
{
    // An empty list stands both for a store that will not open and for a search that fails.
    QString error;
    const auto store = OpenRecordStore(DefaultRecordsUrl(), &error);
    if (!store)
        return {};
    return store->Find({}, &error).value_or(std::vector<TestRecord>{});
}

using Readings = std::vector<std::optional<double>>;

} // namespace

class tst_CalibrationRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buttonAndDialog();
    void stableBathIsCalibrated();
    void settleTimeComesBeforeTheFirstReading();
    void refusedWritesNothing_data();
    void refusedWritesNothing();
    void writeWithoutEchoIsDecidedByReadBack_data();
    void writeWithoutEchoIsDecidedByReadBack();
    void cancelDropsTheLateReply();
    void unansweredReadEndsTheRun();
    void damagedReplyEndsTheRun();
    void startRefused_data();
    void startRefused();
    void monitoringRefusedWhileCalibrating();
    void recordNotKeptLosesNoResult();
    void closingTheDialogCancels();
    void endAfterWriteKeepsARecord_data();
    void endAfterWriteKeepsARecord();
    void busyDatabaseFreezesNothing();
    void unreachableDatabaseIsTriedAgain();
    void unreachableServerSpools();
    void quitWaitsForThePendingRecord();
    void certificateHookGetsTheKeptRecord();
    void stationZeroAsksFirst();
    void operatorAndReferenceRemembered();

private:
    QTemporaryDir m_config;
};

void tst_CalibrationRun::initTestCase()
{
    // Points the window's settings at the temporary folder; the data home moves there too, so data
    // kept under the user's data folder lands inside it.
    QVERIFY(m_config.isValid());
    WindowFixture::UsePrivateSettings(m_config);
    qputenv("XDG_DATA_HOME", m_config.filePath(QStringLiteral("data")).toUtf8());
}

void tst_CalibrationRun::init()
{
    // Each test starts with no saved settings and no kept records; values saved within one test
    // stay for its later windows.
    QFile::remove(m_config.filePath(QStringLiteral("krt660-console.conf")));
    QDir(m_config.filePath(QStringLiteral("data"))).removeRecursively();
}

// The button sits right of the station frame and covers no other control;
// its dialog offers the choices, with "写入" disabled until a plan stands.
void tst_CalibrationRun::buttonAndDialog()
{
    // A bare fixture with the port never opened, unlike CalibrationRig.
    WindowFixture fixture;
    QPushButton *button = fixture.button("cmdCalibrate");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("校准…"));
    QCOMPARE(button->geometry(), QRect(624, 81, 81, 25)); // 9360, 1215, 1215 x 375 twips
    // Only direct children visible in the window count, so hidden controls may overlap.
    for (QWidget *other :
         fixture.window().findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != button && other->isVisibleTo(&fixture.window()))
            QVERIFY2(!other->geometry().intersects(button->geometry()),
                     qPrintable(other->objectName()));
    }
    button->click();
    auto *dialog = fixture.window().CalibrationWindow();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("偏移校准"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->text(),
             QStringLiteral("开始"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("calWrite"))->text(),
             QStringLiteral("写入"));
    QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("calCancel"))->text(),
             QStringLiteral("取消"));
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("calWrite"))->isEnabled());
    // Started with the port closed: said in the dialog, nothing sent.
    dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("calStatus"))->text(),
             QStringLiteral("串口未打开!"));
    QVERIFY(fixture.serial.written.isEmpty());
}

// Identity, offsets, three readings, the plan; then the write of the new
// offsets in one request, their read-back and three readings on the
// reference: every channel passes, the offset boxes show what was written
// and the operator's resolution comes back.
void tst_CalibrationRun::stableBathIsCalibrated()
{
    CalibrationRig rig;
    // The run checks the resolution and locks it for its duration; before, it is unchecked.
    QVERIFY(!rig.resolution()->isChecked());
    QVERIFY(rig.startAndMeasure(kStable));
    QVERIFY(rig.resolution()->isChecked());
    QVERIFY(!rig.resolution()->isEnabled());
    QCOMPARE(rig.run().phase(), Phase::Planned);
    QList<int> planned;
    for (const auto &outcome : rig.run().Outcomes())
        planned << outcome.plan.newOffset;
    // Each is the old offset plus 2500 minus the mean: CH1 0 + (2500 - 2487) = 13, CH7 10 + (2500
    // - 2515) = -5.
    QCOMPARE(planned, (QList<int>{13, -12, 0, 5, 50, -30, -5, 1}));
    // The boxes keep the old offsets until the write.
    QCOMPARE(rig.boxes("just"), kOffsetBoxesBefore);
    // Three seconds with the plan standing: the run waits in Planned for Write().
    rig.runFor(3000);
    QCOMPARE(rig.nextRequest(10), QByteArray()); // nothing goes out before "写入"

    // The boxes show the new offsets as soon as Write() accepts, before the module echoes.
    QVERIFY(rig.run().Write().isEmpty());
    QCOMPARE(rig.boxes("just"), kOffsetBoxesWritten);
    QVERIFY(rig.answer(kOffsetWrite, kOffsetEcho));
    QVERIFY(rig.answer(kOffsetRead, kOffsetsWritten));
    QVERIFY(rig.measure({kAllOnReference, kAllOnReference, kAllOnReference}));
    QCOMPARE(rig.run().phase(), Phase::Done);
    // Identity, offsets, readings 1 s apart; the write, the read-back, and
    // readings from 1 s after it, 1 s apart.
    const std::vector<uint32_t> &at = rig.sentAt;
    // Ten requests: identity, offsets, three readings, write, read-back, three readings.
    QCOMPARE(at.size(), size_t(10));
    // Readings are 1000 ms apart, counted from send to send, not from the reply.
    QCOMPARE(at[3] - at[2], 1000u);
    QCOMPARE(at[4] - at[3], 1000u);
    // The first reading after goes out between one and two seconds after the read-back.
    QVERIFY(at[7] - at[6] >= 1000 && at[7] - at[6] < 2000);
    QCOMPARE(at[8] - at[7], 1000u);
    QCOMPARE(at[9] - at[8], 1000u);
    for (const auto &outcome : rig.run().Outcomes()) {
        QVERIFY(outcome.pass);
        // Each channel's read-back must equal its plan.
        QCOMPARE(outcome.offsetAfter, std::optional<int>(outcome.plan.newOffset));
        QCOMPARE(outcome.after->Mean(), 2500.0);
    }
    QVERIFY(rig.run().Notes().isEmpty());
    QCOMPARE(rig.run().ModuleNumber(), std::optional<int>(4242));
    QCOMPARE(rig.boxes("just"), kOffsetBoxesWritten);
    QVERIFY(!rig.resolution()->isChecked());
    QVERIFY(rig.resolution()->isEnabled());
    // The write is logged in the monitor like any request, its bytes in spaced hex.
    QVERIFY(rig.monitorText().contains(QStringLiteral(
        "发送: \n01 10 01 F4 00 08 10 00 0D FF F4 00 00 00 05 00 32 FF E2 FF FB 00 01 90 5D")));
    QCOMPARE(rig.window().PendingCmd, 6);
}

// The settle time passes between the offsets read and the first reading;
// the readings then follow one interval apart.
void tst_CalibrationRun::settleTimeComesBeforeTheFirstReading()
{
    CalibrationRig rig;
    CalibrationSetup setup;
    setup.channels = {1};
    setup.samples = 2;
    // Five seconds must pass once the offsets are known before the first reading.
    setup.settle = std::chrono::seconds(5);
    QVERIFY(rig.run().Start(setup).isEmpty());
    QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
    QVERIFY(rig.answer(kOffsetRead, kOffsetsBefore));
    // 6000 ms leaves room for the 5 s settle plus the offsets reply's delay.
    QCOMPARE(rig.nextRequest(6000), kTemperatureRead);
    // Answered only after it went out; the second read still follows 1000 ms after the first was
    // sent.
    rig.serial.pendingReads.push_back(kBath);
    QCOMPARE(rig.nextRequest(3000), kTemperatureRead);
    const std::vector<uint32_t> &at = rig.sentAt;
    QCOMPARE(at.size(), size_t(4));
    // The gap is counted from the offsets read going out, so the 300 ms reply delay puts it
    // between 5000 and 6000.
    QVERIFY2(at[2] - at[1] >= 5000 && at[2] - at[1] < 6000,
             qPrintable(QString::number(at[2] - at[1])));
    QCOMPARE(at[3] - at[2], 1000u);
    // Ends the run before the rig goes.
    rig.run().Cancel();
}

void tst_CalibrationRun::refusedWritesNothing_data()
{
    QTest::addColumn<QList<QByteArray>>("readings");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("ch1After");
    QTest::addColumn<QString>("spread");
    // CH2 reads 25.12, 25.20 and 25.28: a spread of 0.16, over the tolerance 0.02.
    QTest::newRow("an unstable bath")
        << QList<QByteArray>{kBath, kCh2At2520, kCh2At2528} << 2
        << int(Calibration::Refusal::Unstable)
        << QStringLiteral("读数波动 0.16 ℃，超过允差 0.02 ℃，恒温槽未稳定") << "0.13 (未写)"
        << "0.16";
    // CH5's mark refuses it; its two good readings agree, so its spread shows 0.00.
    QTest::newRow("an error mark")
        << QList<QByteArray>{kBath, kCh5Error, kBath} << 5 << int(Calibration::Refusal::ErrorMark)
        << QStringLiteral("传感器开路或短路（模块显示错误标志）") << "0.13 (未写)"
        << "0.00";
    // CH6 at 14.00 needs 0 + (25.00 - 14.00) = 11.00, over ±10.00.
    QTest::newRow("an offset past the limit")
        << QList<QByteArray>{kCh6At1400, kCh6At1400, kCh6At1400} << 6
        << int(Calibration::Refusal::BeyondLimit)
        << QStringLiteral("新偏移值 11.00 ℃ 超过允许的最大值 ±10.00 ℃") << "0.13 (未写)"
        << "0.00";
}

void tst_CalibrationRun::refusedWritesNothing()
{
    QFETCH(QList<QByteArray>, readings);
    QFETCH(int, channel);
    QFETCH(int, refusal);
    QFETCH(QString, said);
    QFETCH(QString, ch1After);
    QFETCH(QString, spread);
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    QVERIFY(rig.startAndMeasure(readings));
    QCOMPARE(rig.run().phase(), Phase::Refused);
    for (const auto &outcome : rig.run().Outcomes())
        QCOMPARE(int(outcome.plan.refusal), outcome.channel == channel ? refusal : 0);
    // Each reason in its row; the status one line.
    QStringList reasons(8);
    // Eight empty reasons, with the refused channel's filled in.
    reasons[channel - 1] = said;
    QCOMPARE(Column(dialog, CalibrationDialog::Reason), reasons);
    // Only the first line is compared; a later line reports on the record being kept.
    QCOMPARE(StatusOf(dialog).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("未写入任何偏移值：1 个通道被拒绝，原因见表格"));
    // Planned, not set.
    QCOMPARE(Column(dialog, CalibrationDialog::OffsetAfter).front(), ch1After);
    QCOMPARE(Column(dialog, CalibrationDialog::Spread)[channel - 1], spread);
    // After a refusal Write() returns a reason instead of sending.
    QVERIFY(!rig.run().Write().isEmpty());
    rig.runFor(5000);
    // The write request's leading bytes never appear in what was sent.
    QVERIFY(!rig.serial.written.contains(QByteArray::fromHex("0110")));
    QCOMPARE(rig.boxes("just"), kOffsetBoxesBefore);
    // The resolution is handed back when the run ends refused.
    QVERIFY(rig.resolution()->isEnabled());
}

void tst_CalibrationRun::writeWithoutEchoIsDecidedByReadBack_data()
{
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("ch1Passes");
    QTest::addColumn<QString>("note");
    // CH1 read back as planned and on the reference: all eight pass, with only the time-out note.
    QTest::newRow("the module holds the offsets")
        << kOffsetsWritten << kAllOnReference << true << "";
    // CH1 at 0.12 reads 24.99, only 0.01 off the reference, yet fails because its read-back offset
    // differs from the plan; a second note names both values.
    QTest::newRow("the module kept CH1's")
        << kOffsetsCh1Kept << kCh1Low << false << "CH1 模块中的偏移值为 0.12，不是写入的 0.13";
}

// The echo's time-out is noted, nothing goes out for another time-out, and
// the offsets read back decide.
void tst_CalibrationRun::writeWithoutEchoIsDecidedByReadBack()
{
    QFETCH(QByteArray, readBack);
    QFETCH(QByteArray, after);
    QFETCH(bool, ch1Passes);
    QFETCH(QString, note);
    CalibrationRig rig;
    QVERIFY(rig.startAndMeasure(kStable));
    QVERIFY(rig.run().Write().isEmpty());
    // The echo is never queued, so the run waits out its time-out.
    QCOMPARE(rig.nextRequest(), kOffsetWrite);
    const uint32_t written = rig.clock.now;
    // The read-back goes out no sooner than 3000 ms after the write.
    QCOMPARE(rig.nextRequest(5000), kOffsetRead);
    QVERIFY(rig.clock.now - written >= 3000);
    rig.serial.pendingReads.push_back(readBack);
    rig.runFor(500);
    QVERIFY(rig.measure({after, after, after}));
    QCOMPARE(rig.run().phase(), Phase::Done);
    QCOMPARE(rig.run().Outcomes().front().pass, ch1Passes);
    for (size_t i = 1; i < 8; ++i)
        QVERIFY(rig.run().Outcomes()[i].pass);
    // The time-out note comes first, before any note about a channel.
    QCOMPARE(rig.run().Notes().front(), QStringLiteral("写入偏移值无回应，以读回的偏移值为准"));
    if (!note.isEmpty())
        QCOMPARE(rig.run().Notes().back(), note);
}

// "取消" while a reading is on the line: its late reply is logged and fills
// no box, and nothing more goes out.
void tst_CalibrationRun::cancelDropsTheLateReply()
{
    CalibrationRig rig;
    CalibrationSetup setup;
    setup.channels = {1, 2};
    setup.samples = 3;
    QVERIFY(rig.run().Start(setup).isEmpty());
    QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
    QVERIFY(rig.answer(kOffsetRead, kOffsetsBefore));
    QVERIFY(rig.answer(kTemperatureRead, kBath));
    const QStringList shown = rig.boxes("CH");
    // The second reading has gone out, and the temperature boxes were cleared as it did.
    QCOMPARE(rig.nextRequest(), kTemperatureRead);
    const QStringList blank = rig.boxes("CH");
    // Cancelled with that reading's reply still due; it then arrives as 30.00 on every channel.
    rig.run().Cancel();
    QCOMPARE(rig.run().phase(), Phase::Cancelled);
    rig.serial.pendingReads.push_back(kAllAt3000);
    rig.runFor(3000);
    // The late frame shows only in the monitor log.
    QVERIFY(rig.monitorText().endsWith(QStringLiteral(
        "接收: \n01 03 10 0B B8 0B B8 0B B8 0B B8 0B B8 0B B8 0B B8 0B B8 57 AE\n")));
    // The boxes stay as cleared, so the late reply filled none of them.
    QCOMPARE(rig.boxes("CH"), blank);
    QVERIFY(shown != blank);
    QCOMPARE(rig.nextRequest(10), QByteArray());
    QCOMPARE(rig.boxes("just"), kOffsetBoxesBefore);
    QVERIFY(rig.resolution()->isEnabled());
}

void tst_CalibrationRun::unansweredReadEndsTheRun()
{
    CalibrationRig rig;
    CalibrationSetup setup;
    setup.channels = {1};
    setup.samples = 2;
    QVERIFY(rig.run().Start(setup).isEmpty());
    QCOMPARE(rig.nextRequest(), kIdentityRead);
    rig.serial.pendingReads.push_back(kIdentityReply);
    // The offsets read is never answered; its time-out counts from the step it went out.
    QCOMPARE(rig.nextRequest(), kOffsetRead); // returns as it goes out
    // At 1490 ms the run still waits, and by 1510 ms it has failed, so the time-out lies between
    // the two.
    rig.runFor(1490);
    QCOMPARE(rig.run().phase(), Phase::ReadingOffsets);
    rig.runFor(20);
    QCOMPARE(rig.run().phase(), Phase::Failed);
    QCOMPARE(rig.run().Status(), QStringLiteral("校准中止: 读取偏移值无应答"));
    QCOMPARE(rig.window().PendingCmd, 0); // a late reply is only logged
}

// A reply that fails its CRC fills no box and ends the run before anything
// is written.
void tst_CalibrationRun::damagedReplyEndsTheRun()
{
    CalibrationRig rig;
    CalibrationSetup setup;
    setup.channels = {1};
    setup.samples = 2;
    QVERIFY(rig.run().Start(setup).isEmpty());
    QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
    QByteArray damaged = kOffsetsBefore;
    damaged[16] = '\x0B'; // CH7's offset 0.11, the CRC still that of 0.10
    QVERIFY(rig.answer(kOffsetRead, damaged));
    QCOMPARE(rig.run().phase(), Phase::Failed);
    QCOMPARE(rig.run().Status(), QStringLiteral("校准中止: 读取偏移值应答无效"));
    // Every offset box was blanked to one space when the read went out, and none was refilled.
    QCOMPARE(rig.boxes("just"), QStringList(8, QStringLiteral(" ")));
    rig.runFor(3000);
    // Only the identity and offsets reads ever went out.
    QCOMPARE(rig.serial.written, kIdentityRead + kOffsetRead);
}

void tst_CalibrationRun::startRefused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("said");
    QTest::newRow("port closed") << "closed"
                                 << "串口未打开!";
    QTest::newRow("monitoring") << "monitoring"
                                << "连续监测正在进行，请先停止监测";
    // The manual read is never answered, so the line stays busy.
    QTest::newRow("a request awaits its reply") << "busy"
                                                << "通讯尚未结束，请稍后再试";
    QTest::newRow("no channel") << "none"
                                << "请至少选择一个通道";
    // A spread needs at least two readings.
    QTest::newRow("one sample: no spread") << "one sample"
                                           << "采样次数至少为 2";
}

void tst_CalibrationRun::startRefused()
{
    QFETCH(QString, situation);
    QFETCH(QString, said);
    CalibrationRig rig;
    CalibrationSetup setup;
    // One channel and the default samples, so only the situation set below can refuse.
    setup.channels = {1};
    if (situation == QLatin1String("closed"))
        rig.button("cmdClosePort")->click();
    if (situation == QLatin1String("monitoring"))
        rig.window().Monitor()->Start();
    if (situation == QLatin1String("busy"))
        rig.button("Command22")->click(); // 读取所有 of the offsets
    if (situation == QLatin1String("none"))
        setup.channels.clear();
    if (situation == QLatin1String("one sample"))
        setup.samples = 1;
    // Whatever went out before Start, such as the manual read, is the baseline; Start itself must
    // add nothing.
    const QByteArray before = rig.serial.written;
    QCOMPARE(rig.run().Start(setup), said);
    QCOMPARE(rig.run().phase(), Phase::Idle);
    QCOMPARE(rig.serial.written, before);
    // Ends monitoring started by the "monitoring" row so the rig closes without it.
    rig.window().Monitor()->Stop();
}

void tst_CalibrationRun::monitoringRefusedWhileCalibrating()
{
    CalibrationRig rig;
    CalibrationSetup setup;
    setup.channels = {1};
    QVERIFY(rig.run().Start(setup).isEmpty());
    // The monitor button refuses while the run holds the line and says why in a message.
    rig.button("cmdMonitor")->click();
    QVERIFY(!rig.window().Monitor()->IsRunning());
    QCOMPARE(rig.messages.back().text, QStringLiteral("偏移校准正在进行，请先结束校准"));
    rig.run().Cancel();
}

// A refused calibration is recorded too; a database that cannot be written
// leaves the measurement on screen and says why in the status line.
void tst_CalibrationRun::recordNotKeptLosesNoResult()
{
    // A plain file where the database's folder should be, so the records file cannot be created.
    QFile blocker(m_config.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore(QStringLiteral("krt660-console"))
        .Write(QStringLiteral("Records"), QStringLiteral("Url"),
               QStringLiteral("sqlite://") + blocker.fileName() +
                   QStringLiteral("/records.sqlite"));
    CalibrationRig rig;
    rig.button("cmdCalibrate")->click();
    CalibrationDialog *dialog = rig.window().CalibrationWindow();
    // With no retry time the keeper gives up at once, so the failure shows without waiting.
    dialog->Records().SetRetryFor(std::chrono::milliseconds(0)); // the path stays wrong
    dialog->findChild<QSpinBox *>(QStringLiteral("calSamples"))->setValue(3);
    dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
    QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
    QVERIFY(rig.answer(kOffsetRead, kOffsetsBefore));
    QVERIFY(rig.measure({kBath, kCh2At2520, kCh2At2528}));
    QCOMPARE(rig.run().phase(), Phase::Refused);
    const QString status = dialog->findChild<QLabel *>(QStringLiteral("calStatus"))->text();
    // The refusal's line comes first; the keeper's failure is appended later as a second line.
    QVERIFY2(status.startsWith(QStringLiteral("未写入任何偏移值：1 个通道被拒绝")),
             qPrintable(status));
    QTRY_VERIFY2_WITH_TIMEOUT(StatusOf(dialog).contains(QStringLiteral("\n记录未保存: ")),
                              qPrintable(StatusOf(dialog)), kWaitMs);
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("calTable"));
    QCOMPARE(table->rowCount(), 8);
    QCOMPARE(table->item(0, CalibrationDialog::MeanBefore)->text(), QStringLiteral("24.870"));
    // CH2's mean (25.12 + 25.20 + 25.28) / 3 = 25.20 survives the failed save.
    QCOMPARE(table->item(1, CalibrationDialog::MeanBefore)->text(), QStringLiteral("25.200"));
    QCOMPARE(table->item(1, CalibrationDialog::Result)->text(), QStringLiteral("拒绝"));
    // CH1 was planned but not written and CH2 refused, and each row says which.
    QCOMPARE(table->item(0, CalibrationDialog::Result)->text(), QStringLiteral("未写入"));
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("calWrite"))->isEnabled());
}

// Closing the dialog mid-run cancels the run: nothing more goes out and the
// resolution is the operator's again.
void tst_CalibrationRun::closingTheDialogCancels()
{
    CalibrationRig rig;
    rig.button("cmdCalibrate")->click();
    CalibrationDialog *dialog = rig.window().CalibrationWindow();
    // The dialog's own default sample count is used here.
    dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
    QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
    QVERIFY(rig.run().IsRunning());
    // Closing cancels at once, with the offsets read already out and its reply never given.
    dialog->close();
    QCOMPARE(rig.run().phase(), Phase::Cancelled);
    rig.runFor(3000);
    // Nothing after the offsets read went out in the three seconds that followed.
    QCOMPARE(rig.serial.written, kIdentityRead + kOffsetRead);
    QVERIFY(rig.resolution()->isEnabled());
    QVERIFY(!rig.resolution()->isChecked());
}

void tst_CalibrationRun::endAfterWriteKeepsARecord_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("readBack");
    QTest::addColumn<int>("readingsAfter");
    QTest::addColumn<QString>("known");
    QTest::newRow("no reply to the read-back")
        << "no read-back"
        << "unverified" << false << 0 << QStringLiteral("新偏移值可能已写入模块，未经读回确认");
    QTest::newRow("no reply during verification")
        << "no reading"
        << "unverified" << true << 1 << QStringLiteral("新偏移值已写入模块，已读回确认");
    QTest::newRow("cancel during verification")
        << "cancel"
        << "interrupted" << true << 1 << QStringLiteral("新偏移值已写入模块，已读回确认");
    QTest::newRow("dialog closed during verification")
        << "close"
        << "interrupted" << true << 1 << QStringLiteral("新偏移值已写入模块，已读回确认");
    QTest::newRow("line lost during verification")
        << "line lost"
        << "unverified" << true << 1 << QStringLiteral("新偏移值已写入模块，已读回确认");
    QTest::newRow("port closed during verification")
        << "port closed"
        << "unverified" << true << 1 << QStringLiteral("新偏移值已写入模块，已读回确认");
}

// Once the write has gone out, whatever ends the run leaves one record
// with the offsets before, planned and read back, the readings, and the
// dialog tells what is known and the offsets to put back.
void tst_CalibrationRun::endAfterWriteKeepsARecord()
{
    QFETCH(QString, end);
    QFETCH(QString, verdict);
    QFETCH(bool, readBack);
    QFETCH(int, readingsAfter);
    QFETCH(QString, known);
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    // The serial typed here must reach the record.
    dialog->findChild<QLineEdit *>(QStringLiteral("calSerial"))->setText(QStringLiteral("SN7"));
    QVERIFY(rig.startAndMeasure(kStable));
    dialog->findChild<QPushButton *>(QStringLiteral("calWrite"))->click();
    QVERIFY(rig.answer(kOffsetWrite, kOffsetEcho));
    // With a read-back, one reading after is answered and the second left on the line; without,
    // the read-back itself is left unanswered.
    if (readBack) {
        QVERIFY(rig.answer(kOffsetRead, kOffsetsWritten));
        QVERIFY(rig.answer(kTemperatureRead, kAllOnReference));
        QCOMPARE(rig.nextRequest(), kTemperatureRead);
    } else {
        QCOMPARE(rig.nextRequest(), kOffsetRead);
    }
    // Each ending strikes while a request awaits its reply; "no read-back" and "no reading" end by
    // that reply's time-out alone.
    if (end == QLatin1String("cancel"))
        dialog->findChild<QPushButton *>(QStringLiteral("calCancel"))->click();
    else if (end == QLatin1String("close"))
        dialog->close();
    else if (end == QLatin1String("port closed"))
        rig.button("cmdClosePort")->click();
    else if (end == QLatin1String("line lost"))
        rig.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
    rig.runFor(3000); // no reply, where nothing else ended the run
    QVERIFY(!rig.run().IsRunning());
    const QString status = StatusOf(dialog);
    QVERIFY2(status.contains(known), qPrintable(status));
    // "可能" appears only when no read-back confirmed the write.
    QVERIFY2(!status.contains(QStringLiteral("可能")) || !readBack, qPrintable(status));
    // The old offsets, CH7's 0.10 among them, are listed so the operator can put them back by
    // hand.
    QVERIFY2(status.contains(QStringLiteral("原偏移值：CH1 0.00 CH2 0.00 CH3 0.00 CH4 0.00 "
                                            "CH5 0.00 CH6 0.00 CH7 0.10 CH8 0.00，"
                                            "可在主窗口“偏移值设置”中写回")),
             qPrintable(status));
    // The record is kept on another thread, so the test waits in real time.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->KeptRecord().has_value(), kWaitMs);
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("记录已保存")), qPrintable(StatusOf(dialog)));

    const TestRecord &record = *dialog->KeptRecord();
    QCOMPARE(record.verdict, verdict);
    // No end after a write passes, whatever the readings taken.
    QVERIFY(!record.pass);
    QCOMPARE(record.serial, QStringLiteral("SN7"));
    QCOMPARE(record.module, std::optional<int>(4242));
    QCOMPARE(record.channels.size(), size_t(8));
    const QList<double> planned = {0.13, -0.12, 0, 0.05, 0.5, -0.3, -0.05, 0.01};
    for (size_t i = 0; i < 8; ++i) {
        const ChannelRecord &channel = record.channels[i];
        // CH7 is the only channel with an old offset.
        QCOMPARE(channel.offsetBefore, std::optional<double>(i == 6 ? 0.10 : 0.0));
        QCOMPARE(channel.offsetPlanned, std::optional<double>(planned[int(i)]));
        QCOMPARE(channel.offsetAfter,
                 readBack ? std::optional<double>(planned[int(i)]) : std::nullopt);
        QCOMPARE(channel.spreadBefore, std::optional<double>(0.0));
        QCOMPARE(channel.readingsBefore.size(), size_t(3));
        QCOMPARE(channel.readingsAfter.size(), size_t(readingsAfter));
        QVERIFY(channel.refusal.isEmpty());
    }
    // The record keeps readings in degrees: 2487 hundredths become 24.87.
    QCOMPARE(record.channels[0].readingsBefore, Readings(3, 24.87));
    QCOMPARE(record.channels[6].readingsBefore, Readings(3, 25.15));
    QCOMPARE(record.channels[0].meanBefore, std::optional<double>(24.87));
    if (readingsAfter > 0) {
        QCOMPARE(record.channels[0].readingsAfter, Readings(1, 25.0));
        QCOMPARE(record.channels[0].deviation, std::optional<double>(0.0));
        QCOMPARE(record.channels[0].spreadAfter, std::optional<double>(0.0));
    }
    // Exactly one record in the default database, and it is the one the dialog reports.
    const std::vector<TestRecord> stored = KeptRecords();
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored.front().id, record.id);
}

namespace {

// Holds the records file locked, as another bench writing would, until
// Release().
class FileLock {
public:
    // Opens its own connection to the file and starts an exclusive transaction, so the records
    // keeper's write is held off.
    explicit FileLock(const QString &path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        database.setDatabaseName(path);
        // False when either the open or the lock fails; the tests check it before relying on the
        // lock.
        m_locked = database.open() && QSqlQuery(database).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    // Releases first, so the connection is closed before its name is removed.
    ~FileLock()
    {
        Release();
        QSqlDatabase::removeDatabase(kName);
    }
    bool locked() const { return m_locked; }
    // Commits only a lock still held, so a test's own call followed by the destructor's sends one
    // COMMIT.
    void Release()
    {
        // false: the connection is looked up without being opened again.
        QSqlDatabase database = QSqlDatabase::database(kName, false);
        if (m_locked)
            QSqlQuery(database).exec(QStringLiteral("COMMIT"));
        m_locked = false;
        // The local handle ends with this call, before removeDatabase runs in the destructor.
        database.close();
    }

private:
    // One connection name shared by every FileLock; the tests hold one at a time.
    inline static const QString kName = QStringLiteral("test-lock");
    bool m_locked = false;
};

// A records file with its schema, named in the console's settings.
QString PreparedRecordsFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("busy.sqlite"));
    QString error;
    // The schema is created before any lock is taken, so the keeper later only has to write.
    const auto url = RecordsUrl::Parse(QStringLiteral("sqlite://") + path, &error);
    // A failure is only printed as a warning.
    if (!url || !OpenRecordStore(*url, &error))
        qWarning() << error;
    // The console reads this url from its settings when it keeps a record.
    SettingsStore(QStringLiteral("krt660-console"))
        .Write(QStringLiteral("Records"), QStringLiteral("Url"),
               QStringLiteral("sqlite://") + path);
    return path;
}

} // namespace

// The record waits for a busy database on its own thread: the dialog's
// events go on (a timer keeps firing, the status says the record is being
// kept), and the record lands once the database is free.
void tst_CalibrationRun::busyDatabaseFreezesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = PreparedRecordsFile(dir);
    // Locked before the window opens and held until Release below.
    FileLock lock(path);
    QVERIFY(lock.locked());
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    // A refused run, so a record is kept with no write needed.
    QVERIFY(rig.startAndMeasure({kBath, kCh2At2520, kCh2At2528}));
    QCOMPARE(rig.run().phase(), Phase::Refused);
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("正在保存记录")),
             qPrintable(StatusOf(dialog)));
    int ticks = 0;
    // A 20 ms timer that must fire ten times while the record waits, which shows the event loop is
    // not blocked.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, kWaitMs);
    QVERIFY(!dialog->KeptRecord());
    // The record is still pending in the keeper, not dropped.
    QCOMPARE(dialog->Records().Pending(), 1);
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("正在保存记录")),
             qPrintable(StatusOf(dialog)));
    // Once the file is free, the waiting record lands with no further action.
    lock.Release();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->KeptRecord().has_value(), kWaitMs);
    QCOMPARE(dialog->KeptRecord()->verdict, QStringLiteral("refused"));
    // The table shows the reason in Chinese; the record keeps the wording
    // krt660 keeps, so that records of both read alike.
    QCOMPARE(dialog->KeptRecord()->channels[1].refusal,
             QStringLiteral("its readings spread over 0.16 °C, more than the tolerance of "
                            "0.02 °C: the bath is not stable"));
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("记录已保存")), qPrintable(StatusOf(dialog)));
}

// A database that cannot be opened is tried again, the status says so, and
// the record is kept once it can be.
void tst_CalibrationRun::unreachableDatabaseIsTriedAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file first, to become a folder once the keeper has retried.
    QFile blocker(dir.filePath(QStringLiteral("later-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore(QStringLiteral("krt660-console"))
        .Write(QStringLiteral("Records"), QStringLiteral("Url"),
               QStringLiteral("sqlite://") + blocker.fileName() +
                   QStringLiteral("/records.sqlite"));
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    QVERIFY(rig.startAndMeasure({kBath, kCh2At2520, kCh2At2528}));
    // The status counts the retries; the first is enough here.
    QTRY_VERIFY2_WITH_TIMEOUT(StatusOf(dialog).contains(QStringLiteral("第 1 次重试")),
                              qPrintable(StatusOf(dialog)), kWaitMs);
    QVERIFY(!dialog->KeptRecord());
    // Replacing the file with a folder of that name lets the database be created.
    QVERIFY(blocker.remove());
    QVERIFY(QDir().mkpath(blocker.fileName()));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->KeptRecord().has_value(), kWaitMs);
    QCOMPARE(dialog->KeptRecord()->verdict, QStringLiteral("refused"));
    // The records file now exists inside the new folder.
    QVERIFY(QFile::exists(blocker.fileName() + QStringLiteral("/records.sqlite")));
}

// A PostgreSQL server out of reach: once the attempts are over, the record
// waits in the spool for the next one kept there, and the status says so.
void tst_CalibrationRun::unreachableServerSpools()
{
    // Nothing listens on port 1: the connection is refused at once.
    const QString url = QStringLiteral("postgresql://bench@127.0.0.1:1/krt660");
    SettingsStore(QStringLiteral("krt660-console"))
        .Write(QStringLiteral("Records"), QStringLiteral("Url"), url);
    // The spool may already hold records for this url, so the count before is the baseline.
    const int waitingBefore = RecordSpool().Waiting(*RecordsUrl::Parse(url, nullptr));
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    // With no retry time the record goes to the spool after the first refused attempt.
    dialog->Records().SetRetryFor(std::chrono::milliseconds(0));
    QVERIFY(rig.startAndMeasure({kBath, kCh2At2520, kCh2At2528}));
    QTRY_VERIFY2_WITH_TIMEOUT(StatusOf(dialog).contains(QStringLiteral("记录已暂存于")),
                              qPrintable(StatusOf(dialog)), kWaitMs);
    // The status names the spool's path.
    QVERIFY2(StatusOf(dialog).contains(RecordSpool::DefaultPath()), qPrintable(StatusOf(dialog)));
    QCOMPARE(RecordSpool().Waiting(*RecordsUrl::Parse(url, nullptr)), waitingBefore + 1);
    // A spooled record is not a kept one.
    QVERIFY(!dialog->KeptRecord());
}

// Closing the window while a record waits for the database: the window
// waits for it, and it is kept.
void tst_CalibrationRun::quitWaitsForThePendingRecord()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = PreparedRecordsFile(dir);
    FileLock lock(path);
    QVERIFY(lock.locked());
    {
        // The rig, and with it the window, is destroyed at the end of this block, before the file
        // is read.
        CalibrationRig rig;
        CalibrationDialog *dialog = OpenDialog(rig);
        QVERIFY(rig.startAndMeasure(kStable));
        dialog->findChild<QPushButton *>(QStringLiteral("calWrite"))->click();
        QVERIFY(rig.answer(kOffsetWrite, kOffsetEcho));
        // The read-back is left unanswered, so the run is still going when the window closes.
        QCOMPARE(rig.nextRequest(), kOffsetRead);
        // The database comes free only once the window waits.
        QObject::connect(&dialog->Records(), &RecordKeeper::FinishWaiting,
                         [&lock] { lock.Release(); });
        // Closing ends the run after its write, which leaves a record to keep while the file is
        // still locked.
        rig.window().close();
        QCOMPARE(dialog->Records().Pending(), 1); // its answer not yet taken
    }
    QString error;
    const auto url = RecordsUrl::Parse(QStringLiteral("sqlite://") + path, &error);
    // A fresh store on the same file must find exactly the one record, with all eight channels.
    const auto store = OpenRecordStore(*url, &error);
    QVERIFY2(store, qPrintable(error));
    const auto records = store->Find({}, &error);
    QVERIFY2(records, qPrintable(error));
    QCOMPARE(records->size(), size_t(1));
    QCOMPARE(records->front().channels.size(), size_t(8));
}

// "证书…" is enabled once a run's record is kept and hands that record, and
// the path chosen, to the certificate writer.
void tst_CalibrationRun::certificateHookGetsTheKeptRecord()
{
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    std::optional<TestRecord> given;
    QString givenPath;
    // Replaces the certificate writer with a hook that captures what it is given and reports
    // success.
    dialog->Context().writeCertificate = [&](const TestRecord &record, const QString &pdfPath,
                                             QString *) {
        given = record;
        givenPath = pdfPath;
        return true;
    };
    // The path question answers without showing a dialog.
    dialog->Context().askCertificatePath = [](QWidget *, const QString &) {
        return QStringLiteral("/tmp/cert.pdf");
    };
    auto *certificate = dialog->findChild<QPushButton *>(QStringLiteral("calCertificate"));
    QCOMPARE(certificate->text(), QStringLiteral("证书…"));
    QVERIFY(!certificate->isEnabled());
    QVERIFY(rig.startAndMeasure(kStable));
    // A plan alone keeps no record, so the button stays off.
    QVERIFY(!certificate->isEnabled());
    QVERIFY(rig.run().Write().isEmpty());
    QVERIFY(rig.answer(kOffsetWrite, kOffsetEcho));
    QVERIFY(rig.answer(kOffsetRead, kOffsetsWritten));
    QVERIFY(rig.measure({kAllOnReference, kAllOnReference, kAllOnReference}));
    QCOMPARE(rig.run().phase(), Phase::Done);
    // Enabled only once the record is kept, which happens off the window's thread.
    QTRY_VERIFY_WITH_TIMEOUT(certificate->isEnabled(), kWaitMs);
    certificate->click();
    QVERIFY(given);
    QCOMPARE(givenPath, QStringLiteral("/tmp/cert.pdf"));
    // The record handed over carries the id the database gave it.
    QVERIFY(given->id.has_value());
    QCOMPARE(given->id, dialog->KeptRecord()->id);
    QCOMPARE(given->verdict, QStringLiteral("pass"));
    QCOMPARE(given->channels[0].offsetAfter, std::optional<double>(0.13));
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("证书已保存")), qPrintable(StatusOf(dialog)));
}

// Station 0 reaches every module on the line: the dialog asks first, "No"
// is the default, and "No" sends nothing.
void tst_CalibrationRun::stationZeroAsksFirst()
{
    CalibrationRig rig;
    rig.box("Slaveaddr")->setText(QStringLiteral("0"));
    CalibrationDialog *dialog = OpenDialog(rig);
    QString asked;
    bool noIsDefault = false;
    // Queued with 0 ms so it runs inside the message box's event loop once the click below opens
    // it; it notes the text and default button, then answers No.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // With no box open, asked stays empty and the checks below fail.
        if (!box)
            return;
        asked = box->text();
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    const QByteArray before = rig.serial.written;
    dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
    QVERIFY2(asked.contains(QStringLiteral("每个模块")), qPrintable(asked));
    QVERIFY(noIsDefault);
    // Answering No leaves the run idle and sends nothing.
    QCOMPARE(rig.run().phase(), Phase::Idle);
    rig.runFor(1000);
    QCOMPARE(rig.serial.written, before);
    QVERIFY2(StatusOf(dialog).contains(QStringLiteral("站号为 0")), qPrintable(StatusOf(dialog)));
}

// The operator and the reference thermometer come back in the next
// session's dialog and go into the record; control characters are refused.
void tst_CalibrationRun::operatorAndReferenceRemembered()
{
    {
        CalibrationRig rig;
        CalibrationDialog *dialog = OpenDialog(rig);
        auto *who = dialog->findChild<QLineEdit *>(QStringLiteral("calOperator"));
        auto *thermometer = dialog->findChild<QLineEdit *>(QStringLiteral("calThermometer"));
        // A tab is a control character, so Start is refused and nothing is saved.
        who->setText(QStringLiteral("王工\tX"));
        dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
        QCOMPARE(rig.run().phase(), Phase::Idle);
        QCOMPARE(StatusOf(dialog), QStringLiteral("操作员含有控制字符"));
        QVERIFY(thermometer->text().isEmpty());
    }
    {
        CalibrationRig rig;
        CalibrationDialog *dialog = OpenDialog(rig);
        auto *who = dialog->findChild<QLineEdit *>(QStringLiteral("calOperator"));
        auto *thermometer = dialog->findChild<QLineEdit *>(QStringLiteral("calThermometer"));
        // The refused start saved nothing for the next session.
        QCOMPARE(who->text(), QString());
        QCOMPARE(thermometer->text(), QString());
        who->setText(QStringLiteral("王工"));
        thermometer->setText(QStringLiteral("PT100-07, 证书 2026-114"));
        // Three samples, matching the three readings answered below.
        dialog->findChild<QSpinBox *>(QStringLiteral("calSamples"))->setValue(3);
        dialog->findChild<QPushButton *>(QStringLiteral("calStart"))->click();
        QVERIFY(rig.answer(kIdentityRead, kIdentityReply));
        QVERIFY(rig.answer(kOffsetRead, kOffsetsBefore));
        // A refused run still keeps a record, and it carries the operator and the thermometer.
        QVERIFY(rig.measure({kBath, kCh2At2520, kCh2At2528}));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->KeptRecord().has_value(), kWaitMs);
        QCOMPARE(dialog->KeptRecord()->operatorName, QStringLiteral("王工"));
        QCOMPARE(dialog->KeptRecord()->reference, QStringLiteral("PT100-07, 证书 2026-114"));
    }
    // A third session shows both values saved by the second.
    CalibrationRig rig;
    CalibrationDialog *dialog = OpenDialog(rig);
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("calOperator"))->text(),
             QStringLiteral("王工"));
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("calThermometer"))->text(),
             QStringLiteral("PT100-07, 证书 2026-114"));
}

// Builds a QApplication, as the window and the dialogs need one.
QTEST_MAIN(tst_CalibrationRun)
#include "tst_calibrationrun.moc"
