#include "protocol/module1.h"
#include "soakoracle.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QtTest>
#include <limits>

// Replies under pending-request codes that no group owns, and read replies
// whose byte count does not fit the request on the line.
class tst_ReplyDispatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unownedCodeChangesNothing_data();
    void unownedCodeChangesNothing();
    void byteCountMustFitTheRequest_data();
    void byteCountMustFitTheRequest();
    void refusedRequestTakesNoReply();

private:
    QTemporaryDir m_config;
};

void tst_ReplyDispatch::initTestCase()
{
    QVERIFY(m_config.isValid());
    WindowFixture::UsePrivateSettings(m_config);
}

void tst_ReplyDispatch::unownedCodeChangesNothing_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("not in use") << 1;
    QTest::newRow("past the last") << 69;
    QTest::newRow("below the scanner's") << -2;
    // The lowest and highest codes once made a group's range test overflow.
    QTest::newRow("lowest 32-bit") << std::numeric_limits<int32_t>::min();
    QTest::newRow("highest 32-bit") << std::numeric_limits<int32_t>::max();
}

void tst_ReplyDispatch::unownedCodeChangesNothing()
{
    QFETCH(int, code);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.window().SetPendingCmd(code);
    const SoakOracle::Snapshot before = SoakOracle::Take(fixture.window());
    // Eight registers: 25.10, 25.00, 24.95, -5.00, 37.50, error, 100.00, 80.00 °C.
    DeliverReply(fixture, Reply("09CE09C409BFFE0C0EA6F80027101F40"));
    QCOMPARE(SoakOracle::Take(fixture.window()), before);
    // It is still logged.
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral(
        "接收: \n01 03 10 09 CE 09 C4 09 BF FE 0C 0E A6 F8 00 27 10 1F 40 71 A4\n")));
}

namespace {
// CH1..CH8 at 0.1 °C: 25.1, 25, 24.9, -0.5, 37.5, 20, 100, error.
const QByteArray kEightRegisters = "00FB00FA00F9FFFB017700C803E8F800";
} // namespace

void tst_ReplyDispatch::byteCountMustFitTheRequest_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("wide"); // 32-bit resistances
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("shown"); // empty: as the box was before the reply

    // A read of one register (module temperature, CH1) and a late answer to
    // an earlier read of eight: its first value must not land in the box.
    QTest::newRow("module temperature, its own reply")
        << "Command25" << false << Reply("00FD") << "NtcTemp"
        << "25.3";
    QTest::newRow("module temperature, 16 bytes")
        << "Command25" << false << Reply(kEightRegisters) << "NtcTemp"
        << "";
    QTest::newRow("CH1, its own reply") << "Command8" << false << Reply("00FB") << "CH1"
                                        << "25.1";
    QTest::newRow("CH1, 16 bytes") << "Command8" << false << Reply(kEightRegisters) << "CH1"
                                   << " ";
    QTest::newRow("read all, 16 bytes") << "Command12" << false << Reply(kEightRegisters) << "CH8"
                                        << "错误";
    // Cut short: a smaller byte count, or data that stops before it.
    QTest::newRow("read all, 6 bytes") << "Command12" << false << Reply("00FB00FA00F9") << "CH3"
                                       << "24.9";
    QTest::newRow("read all, count 16 with 6 bytes of data")
        << "Command12" << false << WithCrc(QByteArray::fromHex("01031000FB00FA00F9")) << "CH3"
        << "24.9";
    // Eight 16-bit resistances are 16 bytes, eight 32-bit ones 32.
    QTest::newRow("16-bit resistances, 32 bytes")
        << "Command66" << false << Reply(kEightRegisters + kEightRegisters) << "RES0"
        << "";
    QTest::newRow("32-bit resistances, 32 bytes")
        << "Command66" << true << Reply(kEightRegisters + kEightRegisters) << "RES0"
        << "16449786";
    QTest::newRow("16-bit resistances, 16 bytes")
        << "Command66" << false << Reply(kEightRegisters) << "RES0"
        << "251";
}

void tst_ReplyDispatch::byteCountMustFitTheRequest()
{
    QFETCH(QString, button);
    QFETCH(bool, wide);
    QFETCH(QByteArray, reply);
    QFETCH(QString, box);
    QFETCH(QString, shown);
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.find<QCheckBox>("H_RES")->setChecked(wide);
    fixture.button(button.toLatin1().constData())->click();
    const QString before = fixture.box(box.toLatin1().constData())->text();
    DeliverReply(fixture, reply);
    QCOMPARE(fixture.box(box.toLatin1().constData())->text(), shown.isEmpty() ? before : shown);
    QVERIFY(fixture.monitorText().endsWith(QStringLiteral("接收: \n") +
                                           Module1::BytesToHexText(reply) + QLatin1Char('\n')));
}

// "读取所有" goes out, then a read of CH1 is refused (the station address is
// not a number): the eight registers that come then answer no request.
void tst_ReplyDispatch::refusedRequestTakesNoReply()
{
    WindowFixture fixture;
    OpenFirstPort(fixture);
    fixture.button("Command12")->click();
    fixture.box("Slaveaddr")->setText(QStringLiteral("x"));
    fixture.button("Command8")->click();
    QCOMPARE(fixture.messages.size(), qsizetype(1));
    const SoakOracle::Snapshot before = SoakOracle::Take(fixture.window());
    DeliverReply(fixture, Reply(kEightRegisters));
    QCOMPARE(SoakOracle::Take(fixture.window()), before);
}

QTEST_MAIN(tst_ReplyDispatch)
#include "tst_replydispatch.moc"
