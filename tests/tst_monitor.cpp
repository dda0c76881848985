// Continuous monitoring in the main window, over the serial double in
// virtual time: the interval, one request at a time, failures, stopping,
// the CSV record and the trend window.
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

// Drives the window in 50 ms steps of virtual time: the poll, the reply
// delay (300 ms after the last burst) and the monitor's tick.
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

    void run(uint32_t ms)
    {
        for (uint32_t step = 0; step < ms; step += 50) {
            clock.advance(50);
            if (!window().oComm())
                continue; // the window has been closed
            window().oComm()->PollTick();
            if (window().Timer1()->isActive() && clock.now >= m_replyDue)
                window().Timer1_Timer();
            monitor().Tick();
        }
    }
    void reply(const QByteArray &bytes) { serial.pendingReads.push_back(bytes); }
    void start()
    {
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
    void recordingRefused_data();
    void recordingRefused();
    void lostRecordFileStopsOnlyRecording();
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
    QCOMPARE(rig.serial.written, kReadAllRequest); // at once

    rig.reply(kReadAllReply);
    rig.run(600);
    QCOMPARE(rig.boxes(), kShownAfterReply);
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 0 次 14:03:04"));
    QVERIFY(rig.monitorText().contains(QStringLiteral("接收: ")));

    rig.run(1350); // t = 1950
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    rig.run(50); // t = 2000: the next read is due
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);

    rig.run(1950); // no answer before the next read is due
    QCOMPARE(rig.monitor().Failures(), 0);
    rig.run(50);
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 1 次 14:03:04"));
    QCOMPARE(rig.framesWritten(kReadAllRequest), 3);

    QByteArray damaged = kReadAllReply;
    damaged[5] = '\x01';
    rig.reply(damaged);
    rig.run(600);
    QCOMPARE(rig.monitor().Failures(), 2);
    QCOMPARE(rig.boxes(), QStringList(8, QStringLiteral(" ")));
    QCOMPARE(rig.monitor().Series().Size(), size_t(3));
}

// A click while a monitoring read is on the line waits for its reply, then
// goes out; monitoring then waits for the user's reply.
void tst_Monitor::userRequestWaitsForMonitoringRead()
{
    MonitorRig rig;
    rig.start();
    rig.button("Command8")->click(); // 读取CH1
    QCOMPARE(rig.serial.written, kReadAllRequest);
    QCOMPARE(rig.window().PendingCmd, 6);

    rig.reply(kReadAllReply);
    rig.run(600);
    QCOMPARE(rig.monitor().Reads(), 1);
    QCOMPARE(rig.boxes().mid(1), kShownAfterReply.mid(1));
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);
    QCOMPARE(rig.window().PendingCmd, 2);
    QCOMPARE(rig.boxes().at(0), QStringLiteral(" "));

    rig.run(1200); // t = 1700
    rig.reply(kReadCh1Reply);
    rig.run(300); // t = 2000: a read is due, but the user's exchange is open
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QSignalSpy ch1(rig.box("CH1"), &QLineEdit::textChanged);
    rig.run(250); // the user's reply is handled at t = 2200, then the read goes out
    QCOMPARE(ch1.count(), 2);
    QCOMPARE(ch1.at(0).at(0).toString(), QStringLiteral("25.1"));
    QCOMPARE(ch1.at(1).at(0).toString(), QStringLiteral(" ")); // blanked by the next read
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
// exchange limit (2 s), not for ever: the read due at t = 2000 goes out at
// 2600, two seconds after the click.
void tst_Monitor::unansweredUserRequestHoldsMonitoringOnlyToTheLimit()
{
    MonitorRig rig;
    rig.start();
    rig.reply(kReadAllReply);
    rig.run(600);
    QCOMPARE(rig.monitor().Reads(), 1);
    rig.button("Command8")->click(); // 读取CH1, t = 600: no monitoring read on the line
    QCOMPARE(rig.serial.written, kReadAllRequest + kReadCh1Request);

    rig.run(1950); // t = 2550
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    rig.run(50);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 2);
    rig.reply(kReadAllReply);
    rig.run(600);
    QCOMPARE(rig.monitor().Reads(), 2);
    QCOMPARE(rig.monitor().Failures(), 0);
}

// "停止" while a monitoring read is on the line and a user request waits for
// it: the request goes out at once, and no further monitoring read.
void tst_Monitor::requestHeldAtStopStillGoesOut()
{
    MonitorRig rig;
    rig.start();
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
    rig.start();
    rig.reply(kReadAllReply);
    rig.run(600);
    rig.box("Slaveaddr")->setText(QStringLiteral("x"));
    rig.run(6000);
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY(rig.messages[0].text.startsWith(QStringLiteral("配置地址不是有效的数字")));
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 1 次 14:03:04"));
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
}

void tst_Monitor::stops_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("停止") << "stop";
    QTest::newRow("关闭") << "close port";
    QTest::newRow("line lost") << "line lost";
    QTest::newRow("window closed") << "close window";
}

void tst_Monitor::stops()
{
    QFETCH(QString, how);
    MonitorRig rig;
    rig.start();
    rig.reply(kReadAllReply);
    rig.run(600);
    QCOMPARE(rig.monitor().Reads(), 1);

    if (how == QLatin1String("stop")) {
        rig.button("cmdMonitor")->click();
    } else if (how == QLatin1String("close port")) {
        rig.button("cmdClosePort")->click();
    } else if (how == QLatin1String("line lost")) {
        rig.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;
        rig.run(50);
    } else {
        rig.window().close();
    }
    QVERIFY(!rig.monitor().IsRunning());
    QCOMPARE(rig.label(), QStringLiteral("已读 1 次 失败 0 次 14:03:04"));
    rig.serial.failures.clear();
    rig.run(6000);
    QCOMPARE(rig.framesWritten(kReadAllRequest), 1);
    QCOMPARE(rig.button("cmdMonitor")->text(), QStringLiteral("开始"));
}

void tst_Monitor::recordsCsvRows()
{
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("rows.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    QCOMPARE(rig.offeredSavePaths,
             QStringList{QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                             .filePath(QStringLiteral("krt660-20261212-140304.csv"))});
    rig.reply(kReadAllReply);
    rig.run(2000); // read 1 handled at t = 500; read 2 sent at t = 2000
    rig.run(2000); // no answer: failure at t = 4000, read 3 sent
    rig.find<QCheckBox>("temp_High")->setChecked(true);
    rig.reply(QByteArray::fromHex("01031009C409C509BF09C6FE0C0000F80003E84007"));
    rig.run(600); // read 3 handled at t = 4500
    rig.button("cmdMonitor")->click();

    QCOMPARE(
        QString::fromUtf8(ReadFile(rig.savePath)),
        QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,unit\n"
                       "2026-12-12T14:03:04.620+08:00,25.1,25,24.9,-0.5,37.5,20,100,,0.1°C\n"
                       "2026-12-12T14:03:08.120+08:00,,,,,,,,,0.1°C\n"
                       "2026-12-12T14:03:08.620+08:00,25,25.01,24.95,25.02,-5,0,,10,0.01°C\n"));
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

void tst_Monitor::lostRecordFileStopsOnlyRecording()
{
    MonitorRig rig;
    rig.savePath = m_files.filePath(QStringLiteral("removed.csv"));
    rig.find<QCheckBox>("chkRecord")->setChecked(true);
    rig.start();
    rig.reply(kReadAllReply);
    rig.run(2000);
    QVERIFY(QFile::remove(rig.savePath));
    rig.reply(kReadAllReply);
    rig.run(2000);
    rig.reply(kReadAllReply);
    rig.run(2000);
    QVERIFY(rig.monitor().IsRunning());
    QCOMPARE(rig.monitor().Reads(), 3);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text, QStringLiteral("写入记录文件失败，已停止记录: ") + rig.savePath);
    QVERIFY(!QFile::exists(rig.savePath));
}

void tst_Monitor::trendWindowShowsRun()
{
    MonitorRig rig;
    rig.start();
    for (int i = 0; i < 3; ++i) {
        rig.reply(kReadAllReply);
        rig.run(2000);
    }
    rig.button("cmdTrend")->click();
    TrendWindow *trend = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<TrendWindow *>(widget))
            trend = candidate;
    }
    QVERIFY(trend);
    QCOMPARE(trend->windowTitle(), QStringLiteral("趋势图"));
    TrendChart *chart = trend->Chart();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewFrom(), rig.wallStart.addMSecs(500).toMSecsSinceEpoch());
    const int64_t newest = rig.wallStart.addMSecs(4500).toMSecsSinceEpoch();
    QVERIFY(chart->ViewTo() > newest);

    const int64_t spanBefore = chart->ViewTo() - chart->ViewFrom();
    QWheelEvent zoomIn(QPointF(chart->width() / 2, 50), QPointF(), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &zoomIn);
    QVERIFY(!chart->IsFollowing());
    QVERIFY(chart->ViewTo() - chart->ViewFrom() < spanBefore);
    rig.reply(kReadAllReply);
    rig.run(2000);
    trend->findChild<QPushButton *>(QStringLiteral("cmdTrendFollow"))->click();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewTo(), rig.wallStart.addMSecs(6500).toMSecsSinceEpoch() + 1);

    const QString image = m_files.filePath(QStringLiteral("trend.png"));
    QVERIFY(trend->SaveImage(image));
    QVERIFY(!QImage(image).isNull());
    trend->close();
}

QTEST_MAIN(tst_Monitor)
#include "tst_monitor.moc"
