// Continuous monitoring in the main window, over the serial double in
// virtual time: the interval, one request at a time, failures, stopping,
// the CSV record and the trend window.
#include "core/settingsstore.h"
#include "monitor/continuousmonitor.h"
#include "monitor/trendwindow.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtTest>

#include <ctime>

namespace {

// Read all eight 0.1 °C temperatures of station 1.
const QByteArray kReadAllRequest = QByteArray::fromHex("010300280008C404");
const QByteArray kReadCh1Request = QByteArray::fromHex("0103002800010402");
// 25.1, 25, 24.9, -0.5, 37.5, 20, 100, error
const QByteArray kReadAllReply = QByteArray::fromHex("01031000FB00FA00F9FFFB017700C803E8F8008C12");
const QByteArray kReadCh1Reply = QByteArray::fromHex("01030200FBF9C7");
const QStringList kShownAfterReply = {"25.1", "25", "24.9", "-0.5", "37.5", "20", "100", "错误"};
// The same in hundredths: 25, 25.01, 24.95, 25.02, -5, 0, error, 10.
const QByteArray kReadAllFineRequest = QByteArray::fromHex("0103003C00088400");
const QByteArray kReadAllFineReply =
    QByteArray::fromHex("01031009C409C509BF09C6FE0C0000F80003E84007");
// Every channel at 25.0 and at 25.1.
const QByteArray kReadAll25_0 = QByteArray::fromHex("01031000FA00FA00FA00FA00FA00FA00FA00FABCF7");
const QByteArray kReadAll25_1 = QByteArray::fromHex("01031000FB00FB00FB00FB00FB00FB00FB00FBCB1A");
// The random number (register 0x21): 4242.
const QByteArray kIdentityRequest = QByteArray::fromHex("010300210001D400");
const QByteArray kIdentityReply = QByteArray::fromHex("01030210923429");

// Drives the window in 10 ms steps of virtual time: the poll, the reply
// delay (300 ms after the last burst) and the monitor's tick. The wall clock
// starts at 14:03:04.120, so the grid's first read is due at t = 880 ms
// (14:03:05.000).
class MonitorRig : public WindowFixture {
public:
    MonitorRig()
    {
        QObject::connect(window().oComm(), &cComm::OnComm,
                         [this] { m_replyDue = clock.now + 300; });
    }
    ContinuousMonitor &monitor() { return *window().Monitor(); }
    QString label() const { return find<QLabel>("lblMonitor")->text(); }
    int framesWritten(const QByteArray &frame) const { return serial.written.count(frame); }

    static constexpr uint32_t kFirstDue = 880;

    void run(uint32_t ms)
    {
        for (uint32_t step = 0; step < ms; step += 10) {
            clock.advance(10);
            if (!window().oComm())
                continue; // the window has been closed
            window().oComm()->PollTick();
            if (window().Timer1()->isActive() && clock.now >= m_replyDue)
                window().Timer1_Timer();
            window().Line()->Tick();
            monitor().Tick();
        }
    }
    void reply(const QByteArray &bytes) { serial.pendingReads.push_back(bytes); }
    // Starts monitoring and answers its first read (handled at t = 1300);
    // returns at t = 1500.
    void startWithFirstReadAnswered()
    {
        start();
        runTo(kFirstDue);
        reply(kReadAllReply);
        runTo(1500);
    }
    // Runs until `frame` goes out once more, at most ten seconds; whether it
    // did.
    bool runUntilSent(const QByteArray &frame)
    {
        const int before = framesWritten(frame);
        for (int t = 0; t < 10000 && framesWritten(frame) == before; t += 10)
            run(10);
        return framesWritten(frame) > before;
    }
    // Runs to virtual time `t`, if it is still ahead.
    void runTo(uint32_t t) { run(t > clock.now ? t - clock.now : 0); }
    // Monitoring at 0.1 °C (`divisor` 10) unless told otherwise.
    void start(int divisor = 10)
    {
        SettingsStore(QStringLiteral("krt660-console"))
            .Write(QStringLiteral("Monitor"), QStringLiteral("Resolution"),
                   QString::number(divisor));
        OpenFirstPort(*this);
        button("cmdMonitor")->click();
    }
    QStringList boxes() const
    {
        QStringList texts;
        for (int i = 1; i <= 8; ++i)
            texts << find<QLineEdit>(QStringLiteral("CH%1").arg(i).toLatin1().constData())->text();
        return texts;
    }

private:
    uint32_t m_replyDue = 0;
};

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_Monitor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void frameAndControls();
    void intervalRemembered();
    void startWithPortClosed();
    void readsAtIntervalAndCountsFailures();
    void userRequestWaitsForMonitoringRead();
    void unansweredUserRequestHoldsMonitoringOnlyToTheLimit();
    void requestHeldAtStopStillGoesOut();
    void readThatCannotGoOutStops();
    void stops_data();
    void stops();
    void recordsCsvRows();
    void resolutionFixedForTheRun();
    void slowModuleKeepsRowsWithTheirReplies_data();
    void slowModuleKeepsRowsWithTheirReplies();
    void lateReplyIsNotTakenForTheNextRead();
    void fixedRateOverAnHour();
    void lineLostPausesAndResumes();
    void trafficMonitorKeepsItsLastLinesWhileRunning();
    void recordingRefused_data();
    void recordingRefused();
    void lostRecordFileStopsTheRun();
    void recordUnwritableAtStartStopsTheRun();
    void lineLostAtEveryMoment_data();
    void lineLostAtEveryMoment();
    void replyWaitingInThePortAfterAPauseIsTaken();
    void trendWindowShowsRun();

private:
    QTemporaryDir m_config;
    QTemporaryDir m_files;
};

void tst_Monitor::initTestCase()
{
    // Local time is UTC+8 here, whatever the machine's zone.
    qputenv("TZ", "CST-8");
    tzset();
    QVERIFY(m_config.isValid() && m_files.isValid());
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_Monitor::init()
{
    QFile::remove(m_config.filePath(QStringLiteral("krt660-console.conf")));
}

void tst_Monitor::frameAndControls()
{
    MonitorRig rig;
    auto *frame = rig.find<QGroupBox>("Frame30");
    QVERIFY(frame);
    QCOMPARE(frame->title(), QStringLiteral("连续监测"));
    QCOMPARE(frame->geometry(), QRect(648, 441, 225, 121)); // 9720, 6615, 3375 x 1815 twips
    auto *interval = rig.find<QSpinBox>("MonitorInterval");
    QCOMPARE(interval->minimum(), 1);
    QCOMPARE(interval->maximum(), 3600);
    QCOMPARE(interval->value(), 2);
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
    QCOMPARE(rig.find<QCheckBox>("chkRecord")->text(), QStringLiteral("记录到文件"));
    QCOMPARE(rig.button("cmdTrend")->text(), QStringLiteral("趋势图"));
    QCOMPARE(rig.label(), QStringLiteral("已读 0 次 失败 0 次"));
}

void tst_Monitor::intervalRemembered()
{
    {
        MonitorRig rig;
        rig.find<QSpinBox>("MonitorInterval")->setValue(15);
    }
    MonitorRig again;
    QCOMPARE(again.find<QSpinBox>("MonitorInterval")->value(), 15);
}

void tst_Monitor::startWithPortClosed()
{
    MonitorRig rig;
    rig.button("cmdMonitor")->click();
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text, QStringLiteral("串口未打开!"));
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
    QVERIFY(rig.serial.written.isEmpty());
}

void tst_Monitor::readsAtIntervalAndCountsFailures()
{
    MonitorRig rig;
    rig.start();
    QVERIFY(rig.monitor().IsRunning());
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("停止"));
    QVERIFY(rig.serial.written.isEmpty()); // the grid starts at the next whole second
    rig.runTo(MonitorRig::kFirstDue);
    QCOMPARE(rig.serial.written, kReadAllRequest);

    rig.reply(kReadAllReply);
    rig.runTo(1500);
    QCOMPARE(rig.boxes(), kShownAfterReply);
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 0 次 14:03:05"));
    QVERIFY(rig.monitorText().contains(QStringLiteral("接收: ")));

    rig.runTo(2870);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    rig.runTo(2880); // the next read is due at 14:03:07
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);

    rig.runTo(4370); // no answer within the reply time-out of 1.5 s
    QCOMPARE(rig.monitor().Failures(), 0);
    rig.runTo(4380);
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 1 次 14:03:05"));
    rig.runTo(4880); // within a time-out of giving up: skipped
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
    QCOMPARE(rig.monitor().Skipped(), 1);
    rig.runTo(6880);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 3);

    QByteArray damaged = kReadAllReply;
    damaged[5] = '\x01';
    rig.reply(damaged);
    rig.runTo(7500);
    QCOMPARE(rig.monitor().Failures(), 2);
    QCOMPARE(rig.boxes(), QStringList(8, QStringLiteral(" ")));
    QCOMPARE(rig.monitor().Series().Size(), size_t(4));
}

// A click while a monitoring read is on the line waits for its reply, then
// goes out. A read that falls due while the user's exchange is open is
// skipped, with a row that says so, not sent late.
void tst_Monitor::userRequestWaitsForMonitoringRead()
{
    MonitorRig rig;
    rig.start();
    rig.runTo(MonitorRig::kFirstDue);
    rig.button("Command8")->click(); // 读取CH1
    QCOMPARE(rig.serial.written, kReadAllRequest);
    QCOMPARE(rig.window().PendingCmd, 6);

    rig.reply(kReadAllReply);
    rig.runTo(1500); // the reply is handled at t = 1300, then CH1 goes out
    QCOMPARE(rig.monitor().Reads(), 1);
    QCOMPARE(rig.boxes().mid(1), kShownAfterReply.mid(1));
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);
    QCOMPARE(rig.window().PendingCmd, 2);
    QCOMPARE(rig.boxes().at(0), QStringLiteral(" "));

    rig.runTo(2700);
    rig.reply(kReadCh1Reply);
    rig.runTo(3200); // due at t = 2880 while the user's reply is being taken in
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.box("CH1")->text(), QStringLiteral("25.1"));
    QCOMPARE(rig.monitor().Skipped(), 1);
    rig.runTo(4880);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
    QVERIFY(rig.monitorText().endsWith(
        QStringLiteral("发送: \n01 03 00 28 00 08 C4 04\n"
                       "接收: \n01 03 10 00 FB 00 FA 00 F9 FF FB 01 77 00 C8 03 E8 F8 00 8C 12\n"
                       "发送: \n01 03 00 28 00 01 04 02\n"
                       "接收: \n01 03 02 00 FB F9 C7\n"
                       "发送: \n01 03 00 28 00 08 C4 04\n")));
    QCOMPARE(rig.monitor().Reads(), 1);
    QCOMPARE(rig.monitor().Failures(), 0);
}

// A user request the module never answers holds monitoring back for the
// exchange limit (2 s), not for ever: the read due while it is open is
// skipped, the next one goes out.
void tst_Monitor::unansweredUserRequestHoldsMonitoringOnlyToTheLimit()
{
    MonitorRig rig;
    rig.startWithFirstReadAnswered();
    QCOMPARE(rig.monitor().Reads(), 1);
    rig.button("Command8")->click(); // 读取CH1, t = 1500: no monitoring read on the line
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);

    rig.runTo(2880); // due while the user's exchange is open: skipped
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.monitor().Skipped(), 1);
    rig.runTo(4880); // the user's exchange given up at 3500
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
    rig.reply(kReadAllReply);
    rig.runTo(5500);
    QCOMPARE(rig.monitor().Reads(), 2);
    QCOMPARE(rig.monitor().Failures(), 0);
}

// "停止" while a monitoring read is on the line and a user request waits for
// it: the request goes out at once, and no further monitoring read.
void tst_Monitor::requestHeldAtStopStillGoesOut()
{
    MonitorRig rig;
    rig.start();
    rig.runTo(MonitorRig::kFirstDue);
    rig.button("Command8")->click(); // 读取CH1, held behind the monitoring read
    QCOMPARE(rig.serial.written, kReadAllRequest);
    rig.button("cmdMonitor")->click(); // 停止
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);
    QCOMPARE(rig.window().PendingCmd, 2);

    rig.reply(kReadCh1Reply);
    rig.run(600);
    QCOMPARE(rig.box("CH1")->text(), QStringLiteral("25.1"));
    rig.run(4000);
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);
}

// A station address that is not a number: the pipeline says so once, the
// read counts as failed, and monitoring stops instead of asking again at
// every interval.
void tst_Monitor::readThatCannotGoOutStops()
{
    MonitorRig rig;
    rig.startWithFirstReadAnswered();
    rig.box("Slaveaddr")->setText(QStringLiteral("x"));
    rig.run(6000);
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY(rig.messages[0].text.startsWith(QStringLiteral("配置地址不是有效的数字")));
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 1 次 14:03:05"));
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
}

void tst_Monitor::stops_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("停止") << "stop";
    QTest::newRow("关闭") << "close port";
    QTest::newRow("window closed") << "close window";
}

void tst_Monitor::stops()
{
    QFETCH(QString, how);
    MonitorRig rig;
    rig.startWithFirstReadAnswered();
    QCOMPARE(rig.monitor().Reads(), 1);

    if (how == QLatin1String("stop")) {
        rig.button("cmdMonitor")->click();
    } else if (how == QLatin1String("close port")) {
        rig.button("cmdClosePort")->click();
    } else {
        rig.window().close();
    }
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 0 次 14:03:05"));
    rig.serial.failures.clear();
    rig.run(6000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
}

// The module's random number is read first for the file's "#" lines; then a
// row for every due read: its reading, a read without reply, and the read
// skipped while a reply given up on might still come.
void tst_Monitor::recordsCsvRows()
{
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("rows.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    QCOMPARE(rig.offeredSavePaths,
             QStringList{QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                             .filePath(QStringLiteral("krt660-20261212-140304.csv"))});
    QCOMPARE(rig.serial.written, kIdentityRequest);
    rig.reply(kIdentityReply); // handled at t = 420
    rig.runTo(MonitorRig::kFirstDue);
    rig.reply(kReadAllReply);
    rig.runTo(6880); // read 2 at 2880 unanswered; 4880 skipped; read 3 at 6880
    rig.reply(kReadAllReply);
    rig.runTo(7500);
    rig.button("cmdMonitor")->click();

    QCOMPARE(QString::fromUtf8(ReadFile(rig.savePath)),
             QStringLiteral("# KRT660 continuous monitoring\n"
                            "# port: COM1\n"
                            "# station: 1\n"
                            "# interval: 2 s\n"
                            "# resolution: 0.1 °C\n"
                            "# module random number: 4242\n"
                            "# program: tst_monitor\n"
                            "# start: 2026-12-12T14:03:04.540+08:00\n"
                            "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                            "2026-12-12T14:03:05.000+08:00,25.1,25.0,24.9,-0.5,37.5,20.0,100.0,"
                            "open,ok\n"
                            "2026-12-12T14:03:07.000+08:00,,,,,,,,,no reply\n"
                            "2026-12-12T14:03:09.000+08:00,,,,,,,,,skipped\n"
                            "2026-12-12T14:03:11.000+08:00,25.1,25.0,24.9,-0.5,37.5,20.0,100.0,"
                            "open,ok\n"));
}

// The resolution is the run's: "0.01度" shows it and is locked while the run
// lasts, and a reply is scaled by the registers its request asked for,
// whatever the box says by the time it comes.
void tst_Monitor::resolutionFixedForTheRun()
{
    MonitorRig rig;
    auto *fine = rig.find<QCheckBox>("temp_High");
    QVERIFY(!fine->isChecked());
    rig.start(100);
    QVERIFY(fine->isChecked());
    QVERIFY(!fine->isEnabled());
    rig.runTo(MonitorRig::kFirstDue);
    QCOMPARE(rig.serial.written, kReadAllFineRequest);

    fine->setChecked(false); // as a click would, were it not locked
    rig.reply(kReadAllFineReply);
    rig.runTo(1500);
    QCOMPARE(rig.box("CH1")->text(), QStringLiteral("25"));
    QCOMPARE(rig.box("CH2")->text(), QStringLiteral("25.01"));
    QCOMPARE(rig.monitor().Series().ValueAt(0, 1), 25.01f);

    rig.button("cmdMonitor")->click();
    QVERIFY(fine->isEnabled());
}

// Replies 650 ms after each request, each with values of its own. The
// window takes a reply in 100 ms after its last byte and handles it 300 ms
// later, so at 2 s every read is answered and every row carries its own
// reply; at 1 s a reply is still being taken in when the next read falls
// due, and that read is skipped rather than sent into it.
void tst_Monitor::slowModuleKeepsRowsWithTheirReplies_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QStringList>("statuses");
    QTest::newRow("2 s") << 2 << QStringList{"ok", "ok", "ok", "ok"};
    QTest::newRow("1 s") << 1 << QStringList{"ok", "skipped", "ok", "skipped"};
}

void tst_Monitor::slowModuleKeepsRowsWithTheirReplies()
{
    QFETCH(int, interval);
    QFETCH(QStringList, statuses);
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("slow.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.find<QSpinBox>("MonitorInterval")->setValue(interval);
    rig.start();
    rig.reply(kIdentityReply);
    const QList<QByteArray> replies = {kReadAll25_0, kReadAll25_1};
    int sent = 0;
    const uint32_t end = MonitorRig::kFirstDue + 4000 * static_cast<uint32_t>(interval);
    while (rig.clock.now < end) {
        rig.run(10);
        const int written = rig.framesWritten(kReadAllRequest);
        if (written > sent) {
            rig.runTo(rig.clock.now + 650);
            QCOMPARE(rig.framesWritten(kReadAllRequest), written); // nothing while it is due
            rig.reply(replies[sent % 2]);
            sent = written;
        }
    }
    rig.button("cmdMonitor")->click();

    const QStringList rows = QString::fromUtf8(ReadFile(rig.savePath))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                 .mid(9, 4);
    QStringList shown;
    for (const QString &row : rows)
        shown << row.section(QLatin1Char(','), -1);
    QCOMPARE(shown, statuses);
    // Reads alternate between 25.0 and 25.1: each ok row has its own.
    int ok = 0;
    for (const QString &row : rows) {
        if (row.endsWith(QLatin1String(",ok")))
            QCOMPARE(row.section(QLatin1Char(','), 1, 1),
                     ok++ % 2 == 0 ? QStringLiteral("25.0") : QStringLiteral("25.1"));
    }
}

// A reply that comes after the time-out is logged but neither counted nor
// taken for the next request's: the next read waits out another time-out.
void tst_Monitor::lateReplyIsNotTakenForTheNextRead()
{
    MonitorRig rig;
    rig.find<QSpinBox>("MonitorInterval")->setValue(2);
    rig.start();
    rig.runTo(MonitorRig::kFirstDue + 1600); // no reply within 1.5 s
    QCOMPARE(rig.monitor().Failures(), 1);
    rig.reply(kReadAll25_1); // 1.6 s late, handled 2 s after its request
    rig.runTo(MonitorRig::kFirstDue + 2100);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1); // skipped: still quiet time
    QCOMPARE(rig.monitor().Skipped(), 1);
    QCOMPARE(rig.monitor().Reads(), 0);
    QVERIFY(rig.monitorText().contains(QStringLiteral("接收: \n01 03 10 00 FB")));
    rig.runTo(MonitorRig::kFirstDue + 4000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
    rig.reply(kReadAllReply);
    rig.runTo(MonitorRig::kFirstDue + 4500);
    QCOMPARE(rig.monitor().Reads(), 1);
    QCOMPARE(rig.monitor().Series().ValueAt(2, 0), 25.1f);
    QCOMPARE(rig.monitor().Series().ValueAt(2, 1), 25.0f);
    // The chart keeps each row's status, for its export.
    QCOMPARE(rig.monitor().Series().StatusAt(0), std::optional(ReadStatus::NoReply));
    QCOMPARE(rig.monitor().Series().StatusAt(1), std::optional(ReadStatus::Skipped));
    QCOMPARE(rig.monitor().Series().StatusAt(2), std::optional(ReadStatus::Ok));
}

// An hour at 1 s with a module that answers every read: 3600 rows, each on
// its whole second.
void tst_Monitor::fixedRateOverAnHour()
{
    MonitorRig rig;
    rig.find<QSpinBox>("MonitorInterval")->setValue(1);
    rig.start();
    for (int i = 0; i < 3600; ++i) {
        rig.runTo(MonitorRig::kFirstDue + 1000 * static_cast<uint32_t>(i) + 10);
        rig.reply(kReadAllReply);
    }
    rig.runTo(MonitorRig::kFirstDue + 3600 * 1000 - 10);
    const ReadingSeries &series = rig.monitor().Series();
    QCOMPARE(series.Size(), size_t(3600));
    QCOMPARE(rig.monitor().Reads(), 3600);
    const int64_t first = rig.wallStart.addMSecs(MonitorRig::kFirstDue).toMSecsSinceEpoch();
    for (size_t i = 0; i < series.Size(); ++i)
        QCOMPARE(series.TimeAt(i), first + 1000 * static_cast<int64_t>(i));
    // The label is not cut; the tooltip has it all.
    auto *label = rig.find<QLabel>("lblMonitor");
    QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width(),
             qPrintable(label->text()));
    QCOMPARE(label->toolTip(),
             QStringLiteral("已读 3600 次 失败 0 次 跳过 0 次 2026-12-12 15:03:04"));
}

// The line lost: a "line lost" row, no message box, the port opened again
// with growing waits until it comes back, a "resumed" row, and the run goes
// on in the same file.
void tst_Monitor::lineLostPausesAndResumes()
{
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("resumed.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    rig.reply(kIdentityReply);
    rig.runTo(MonitorRig::kFirstDue);
    rig.reply(kReadAllReply);
    rig.runTo(1500);
    QCOMPARE(rig.monitor().Reads(), 1);

    rig.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
    rig.serial.failures[QStringLiteral("sio_open")] = -5;
    rig.runTo(1510);
    QVERIFY(rig.monitor().IsRunning());
    QVERIFY(rig.monitor().IsPaused());
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(rig.label().startsWith(QStringLiteral("串口已断开")));
    const int opensBefore = rig.serial.countCalls(QStringLiteral("sio_open"));
    rig.runTo(1510 + 2000 + 4000 + 20); // tries at +2 s and +6 s
    QCOMPARE(rig.serial.countCalls(QStringLiteral("sio_open")) - opensBefore, 2);

    rig.serial.failures.clear();
    rig.runTo(1510 + 2000 + 4000 + 8000 + 20); // the third try, at +14 s, opens it
    QVERIFY(!rig.monitor().IsPaused());
    rig.runTo(16880); // the grid's next read, at 14:03:21
    rig.reply(kReadAllReply);
    rig.runTo(17500);
    rig.button("cmdMonitor")->click();

    const QStringList rows = QString::fromUtf8(ReadFile(rig.savePath))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                 .mid(9);
    QStringList statuses;
    for (const QString &row : rows)
        statuses << row.section(QLatin1Char(','), -1);
    QCOMPARE(statuses, QStringList({"ok", "line lost", "resumed", "ok"}));
    QCOMPARE(rig.monitor().Reads(), 2);
}

// While monitoring runs the traffic monitor keeps its last lines; without
// monitoring it keeps everything, as before.
void tst_Monitor::trafficMonitorKeepsItsLastLinesWhileRunning()
{
    MonitorRig rig;
    QCOMPARE(rig.window().txtMonitor()->maximumBlockCount(), 0);
    rig.start();
    QCOMPARE(rig.window().txtMonitor()->maximumBlockCount(), ContinuousMonitor::kTrafficLines);
    rig.button("cmdMonitor")->click();
    QCOMPARE(rig.window().txtMonitor()->maximumBlockCount(), 0);
}

void tst_Monitor::recordingRefused_data()
{
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<bool>("message");
    QTest::newRow("dialog cancelled") << QString() << false;
    QTest::newRow("folder missing") << "/no/such/folder/x.csv" << true;
}

void tst_Monitor::recordingRefused()
{
    QFETCH(QString, savePath);
    QFETCH(bool, message);
    MonitorRig rig;
    rig.savePath = savePath;
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.framesWritten(kReadAllRequest), 0);
    QCOMPARE(rig.messages.size(), message ? 1 : 0);
    if (message)
        QVERIFY(rig.messages[0].text.startsWith(
            QStringLiteral("无法打开记录文件: /no/such/folder/x.csv")));
}

// A record that cannot take a row stops the run: it says why in the label
// and a message naming the file, and sends nothing more.
void tst_Monitor::lostRecordFileStopsTheRun()
{
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("removed.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    rig.reply(kIdentityReply);
    rig.runTo(MonitorRig::kFirstDue);
    rig.reply(kReadAllReply);
    rig.runTo(MonitorRig::kFirstDue + 1000);
    QVERIFY(QFile::remove(rig.savePath));
    rig.runTo(MonitorRig::kFirstDue + 2000);
    rig.reply(kReadAllReply);
    rig.runTo(MonitorRig::kFirstDue + 2600);
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.monitor().Reads(), 2);
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY2(rig.messages[0].text.startsWith(QStringLiteral("写入记录文件失败，监测已停止: ") +
                                             rig.savePath + QLatin1Char('\n')),
             qPrintable(rig.messages[0].text));
    QCOMPARE(rig.label(), QStringLiteral("记录文件写入失败，已停止"));
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
    const int sent = rig.framesWritten(kReadAllRequest);
    rig.run(6000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), sent);
    QVERIFY(!QFile::exists(rig.savePath));
}

// The record's folder can be written when the run starts but not when the
// module's number is in: the run stops and says so.
void tst_Monitor::recordUnwritableAtStartStopsTheRun()
{
    QTemporaryDir folder;
    MonitorRig rig;
    rig.savePath = folder.filePath(QStringLiteral("gone/x.csv"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("gone")));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    QVERIFY(rig.monitor().IsRunning());
    QVERIFY(QFile::remove(rig.savePath));
    QVERIFY(QDir(folder.path()).rmdir(QStringLiteral("gone")));
    rig.reply(kIdentityReply);
    rig.run(600);
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY2(rig.messages[0].text.startsWith(QStringLiteral("无法打开记录文件，监测已停止: ") +
                                             rig.savePath),
             qPrintable(rig.messages[0].text));
    QCOMPARE(rig.label(), QStringLiteral("记录文件无法打开，已停止"));
    rig.run(3000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 0);
}

// The line lost at each moment of a run: while the module's number is read,
// while a reading is on the line, while a click's request is. Each pauses
// the run with one "line lost" row, opens the port again two seconds on, and
// goes on in the same file with the module's number and the grid.
void tst_Monitor::lineLostAtEveryMoment_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QStringList>("statuses");
    QTest::newRow("identity read") << "identity" << QStringList{"line lost", "resumed", "ok"};
    QTest::newRow("reading") << "reading" << QStringList{"ok", "line lost", "resumed", "ok"};
    QTest::newRow("user click") << "click" << QStringList{"ok", "line lost", "resumed", "ok"};
}

void tst_Monitor::lineLostAtEveryMoment()
{
    QFETCH(QString, moment);
    QFETCH(QStringList, statuses);
    for (int run = 0; run < 2; ++run) { // a second run in the same window too
        MonitorRig rig;
        rig.savePath = m_files.filePath(QStringLiteral("lost-%1-%2.csv").arg(moment).arg(run));
        rig.find<QCheckBox>("chkRecord")->setChecked(true);
        if (run == 1) {
            rig.start();
            rig.button("cmdMonitor")->click();
            rig.run(2000); // the abandoned read's quiet time
            rig.serial.written.clear();
        }
        rig.start();
        QCOMPARE(rig.framesWritten(kIdentityRequest), 1);
        if (moment != QLatin1String("identity")) {
            rig.reply(kIdentityReply);
            QVERIFY(rig.runUntilSent(kReadAllRequest));
            rig.reply(kReadAllReply);
            rig.run(600);
            if (moment == QLatin1String("reading")) {
                QVERIFY(rig.runUntilSent(kReadAllRequest)); // on the line, unanswered
            } else {
                rig.button("Command8")->click(); // "读取CH1"
                QCOMPARE(rig.serial.written.right(kReadCh1Request.size()), kReadCh1Request);
            }
        }
        rig.run(20);
        rig.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
        rig.run(20);
        QVERIFY(rig.monitor().IsPaused());
        QVERIFY(rig.messages.isEmpty());
        rig.serial.failures.clear();
        rig.run(2100); // opened again after 2 s
        QVERIFY(rig.monitor().IsRunning());
        QVERIFY(!rig.monitor().IsPaused());
        if (moment == QLatin1String("identity")) {
            QCOMPARE(rig.serial.written.right(kIdentityRequest.size()), kIdentityRequest);
            rig.reply(kIdentityReply);
        }
        QVERIFY(rig.runUntilSent(kReadAllRequest));
        rig.reply(kReadAllReply);
        rig.run(600);
        rig.button("cmdMonitor")->click();
        const QString text = QString::fromUtf8(ReadFile(rig.savePath));
        QVERIFY2(text.contains(QStringLiteral("# module random number: 4242")), qPrintable(text));
        QStringList rowStatuses;
        for (const QString &row : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!row.startsWith(QLatin1Char('#')) && !row.startsWith(QLatin1String("time")))
                rowStatuses << row.section(QLatin1Char(','), -1);
        }
        QCOMPARE(rowStatuses, statuses);
    }
}

// The window was busy for three seconds while the reply came in: the reply
// that reached the port in time is taken, and the next read goes out on
// its slot.
void tst_Monitor::replyWaitingInThePortAfterAPauseIsTaken()
{
    MonitorRig rig;
    rig.find<QSpinBox>("MonitorInterval")->setValue(5);
    rig.start();
    rig.runTo(MonitorRig::kFirstDue);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    rig.reply(kReadAllReply);
    // A pause: time goes on, nothing polls.
    rig.clock.advance(3000);
    rig.runTo(MonitorRig::kFirstDue + 3600);
    QCOMPARE(rig.monitor().Reads(), 1);
    QCOMPARE(rig.monitor().Failures(), 0);
    QCOMPARE(rig.monitor().Skipped(), 0);
    QCOMPARE(rig.boxes(), kShownAfterReply);
    rig.runTo(MonitorRig::kFirstDue + 5000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
}

void tst_Monitor::trendWindowShowsRun()
{
    MonitorRig rig;
    rig.start();
    for (int i = 0; i < 3; ++i) {
        rig.runTo(MonitorRig::kFirstDue + 2000 * static_cast<uint32_t>(i));
        rig.reply(kReadAllReply);
    }
    rig.runTo(MonitorRig::kFirstDue + 4500);
    rig.button("cmdTrend")->click();
    TrendWindow *trend = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<TrendWindow *>(widget))
            trend = candidate;
    }
    QVERIFY(trend);
    QCOMPARE(trend->windowTitle(), QStringLiteral("趋势图 - COM1")); // no record file
    TrendChart *chart = trend->Chart();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewFrom(), rig.wallStart.addMSecs(MonitorRig::kFirstDue).toMSecsSinceEpoch());
    const int64_t newest = rig.wallStart.addMSecs(MonitorRig::kFirstDue + 4000).toMSecsSinceEpoch();
    QVERIFY(chart->ViewTo() > newest);

    const int64_t spanBefore = chart->ViewTo() - chart->ViewFrom();
    QWheelEvent zoomIn(QPointF(chart->width() / 2, 50), QPointF(), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &zoomIn);
    QVERIFY(!chart->IsFollowing());
    QVERIFY(chart->ViewTo() - chart->ViewFrom() < spanBefore);
    rig.runTo(MonitorRig::kFirstDue + 6000);
    rig.reply(kReadAllReply);
    rig.runTo(MonitorRig::kFirstDue + 6500);
    trend->findChild<QPushButton *>(QStringLiteral("cmdTrendFollow"))->click();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewTo(),
             rig.wallStart.addMSecs(MonitorRig::kFirstDue + 6000).toMSecsSinceEpoch() + 1);

    const QString image = m_files.filePath(QStringLiteral("trend.png"));
    QVERIFY(trend->SaveImage(image));
    QVERIFY(!QImage(image).isNull());
    trend->close();
}

QTEST_MAIN(tst_Monitor)
#include "tst_monitor.moc"
