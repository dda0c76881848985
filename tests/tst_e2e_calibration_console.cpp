// The console's offset calibration end to end: the real window offscreen,
// the real serial layer, the simulated module on a pseudo-terminal and a
// records database in a temporary folder.
#include "app/calibrationdialog.h"
#include "e2e.h"
#include "records/recordstore.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace {

// A bath at 25.00 degC whose channels read off it; CH7 already has an offset
// of 0.10 and reads 25.15.
const QStringList kBath = {QStringLiteral("--temps"),
                           QStringLiteral("24.87,25.12,25.00,24.95,24.50,25.30,25.05,24.99"),
                           QStringLiteral("--offsets"), QStringLiteral("0,0,0,0,0,0,0.10,0")};
// The longest each wait on the dialog or the records may take before the test fails.
constexpr int kWaitMs = 30000;

// A column's texts, top row first. Every row must have an item in that column.
QStringList Column(QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, column)->text();
    return texts;
}

} // namespace

class tst_E2eCalibrationConsole : public QObject {
    Q_OBJECT

private slots:
    void calibratesAgainstTheSimulator();
};

// An unsettled CH2 is refused and nothing is written; once it has settled
// every channel is calibrated onto the reference, the offset boxes show the
// new offsets, and each run leaves its record.
void tst_E2eCalibrationConsole::calibratesAgainstTheSimulator()
{
    // XDG_DATA_HOME is set before the console starts, so this run's records go under a fresh
    // folder. The count of two records at the end depends on that.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    E2eConsole console(kBath);
    QVERIFY2(console.error().isEmpty(), qPrintable(console.error()));
    QVERIFY(console.open());
    // Station 1 is addressed; done.station is checked as 1 below.
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    console.button(QStringLiteral("cmdCalibrate"))->click();
    CalibrationDialog *dialog = console.window().CalibrationWindow();
    QVERIFY(dialog && dialog->isVisible());
    const auto child = [dialog](const char *name) {
        return dialog->findChild<QWidget *>(QString::fromLatin1(name));
    };
    // Three samples per channel; the stored parameters are checked for 3 at the end.
    qobject_cast<QSpinBox *>(child("calSamples"))->setValue(3);
    qobject_cast<QLineEdit *>(child("calSerial"))->setText(QStringLiteral("SN0815"));
    auto *table = qobject_cast<QTableWidget *>(child("calTable"));
    auto *status = qobject_cast<QLabel *>(child("calStatus"));
    auto *write = qobject_cast<QPushButton *>(child("calWrite"));
    CalibrationRun &run = *console.window().Calibration();

    // Drift is put on channel 2, which is table row 1 in the checks that follow.
    QVERIFY(console.sim().command(QStringLiteral("set drift 2 0.04")));
    qobject_cast<QPushButton *>(child("calStart"))->click();
    QVERIFY(QTest::qWaitFor([&] { return !run.IsRunning(); }, kWaitMs));
    QCOMPARE(run.phase(), CalibrationRun::Phase::Refused);
    QVERIFY2(Column(table, CalibrationDialog::Reason)[1].startsWith(QStringLiteral("读数波动")),
             qPrintable(Column(table, CalibrationDialog::Reason)[1]));
    QVERIFY2(status->text().startsWith(QStringLiteral("未写入任何偏移值：1 个通道被拒绝")),
             qPrintable(status->text()));
    QVERIFY(!write->isEnabled());
    // The write request starts with these bytes (the same prefix as the CLI test's write echo).
    // Its absence from the monitor shows the refused run sent no write.
    QVERIFY(!console.monitorText().contains(QStringLiteral("01 10 01 F4")));

    // With the drift gone the run stops at Planned: the new offsets are shown but nothing is sent
    // until the write button is clicked.
    QVERIFY(console.sim().command(QStringLiteral("set drift 2 0")));
    qobject_cast<QPushButton *>(child("calStart"))->click();
    QVERIFY(
        QTest::qWaitFor([&] { return run.phase() == CalibrationRun::Phase::Planned; }, kWaitMs));
    QVERIFY(write->isEnabled());
    QCOMPARE(Column(table, CalibrationDialog::OffsetBefore),
             QStringList({"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.10", "0.00"}));
    const QStringList newOffsets = Column(table, CalibrationDialog::OffsetAfter);
    // CH1: 25.00 - 24.87 = 0.13. CH2's planned value is left out of the comparison.
    QCOMPARE(newOffsets.mid(0, 1), QStringList{"0.13"});
    QCOMPARE(newOffsets.mid(2), QStringList({"0.00", "0.05", "0.50", "-0.30", "-0.05", "0.01"}));

    write->click();
    QVERIFY(QTest::qWaitFor([&] { return !run.IsRunning(); }, kWaitMs));
    QCOMPARE(run.phase(), CalibrationRun::Phase::Done);
    QCOMPARE(Column(table, CalibrationDialog::OffsetAfter), newOffsets);
    // After the write, each channel's mean shows 25.000 with three decimals, and its deviation
    // shows 0.000.
    QCOMPARE(Column(table, CalibrationDialog::MeanAfter), QStringList(8, QStringLiteral("25.000")));
    QCOMPARE(Column(table, CalibrationDialog::Deviation), QStringList(8, QStringLiteral("0.000")));
    QCOMPARE(Column(table, CalibrationDialog::Result), QStringList(8, QStringLiteral("合格")));
    QVERIFY2(status->text().startsWith(QStringLiteral("校准完成，全部合格")),
             qPrintable(status->text()));
    // The saved-record note can come after the Done phase, so the check polls for it.
    QTRY_VERIFY2_WITH_TIMEOUT(status->text().contains(QStringLiteral("记录已保存")),
                              qPrintable(status->text()), kWaitMs);
    QStringList boxes;
    for (int i = 1; i <= 8; ++i)
        boxes << console.box(QStringLiteral("just%1").arg(i))->text();
    QStringList shown = newOffsets;
    for (QString &text : shown)
        text = QString::number(text.toDouble());
    QCOMPARE(boxes, shown);
    QVERIFY(console.monitorText().contains(QStringLiteral("发送: \n01 10 01 F4 00 08 10 00 0D")));

    // When KRT_CALIBRATION_SCREENSHOT names a file, a picture of the dialog is saved there.
    if (const QByteArray path = qgetenv("KRT_CALIBRATION_SCREENSHOT"); !path.isEmpty())
        QVERIFY(dialog->grab().save(QString::fromLocal8Bit(path)));

    QString error;
    // The default URL points under the XDG_DATA_HOME set at the top.
    const auto store = OpenRecordStore(DefaultRecordsUrl(), &error);
    QVERIFY2(store, qPrintable(error));
    const auto records = store->Find({}, &error);
    QVERIFY2(records, qPrintable(error));
    // One record for the refused run and one for the done run. The test reads the first as the
    // refused run and the last as the done one.
    QCOMPARE(records->size(), size_t(2));
    const TestRecord &refused = records->front();
    const TestRecord &done = records->back();
    QCOMPARE(refused.command, QStringLiteral("console calibrate"));
    QVERIFY(!refused.pass);
    // Nothing was written in the refused run, so CH2 has no offset after.
    QVERIFY(!refused.channels[1].offsetAfter);
    QCOMPARE(done.command, QStringLiteral("console calibrate"));
    QCOMPARE(done.port, QStringLiteral("COM1"));
    QCOMPARE(done.station, 1);
    QCOMPARE(done.serial, QStringLiteral("SN0815"));
    QVERIFY(done.module.has_value());
    QVERIFY(done.pass);
    QCOMPARE(done.channels.size(), size_t(8));
    for (const ChannelRecord &channel : done.channels) {
        // Each stored channel value must be exactly 25.0.
        QCOMPARE(channel.value, std::optional<double>(25.0));
        QCOMPARE(channel.pass, std::optional<bool>(true));
    }
    QCOMPARE(done.channels[0].offsetAfter, std::optional<double>(0.13));
    QCOMPARE(done.parameters.value(QStringLiteral("reference")).toDouble(), 25.0);
    QCOMPARE(done.parameters.value(QStringLiteral("samples")).toInt(), 3);
}

QTEST_MAIN(tst_E2eCalibrationConsole)
#include "tst_e2e_calibration_console.moc"
