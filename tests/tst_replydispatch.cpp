#include "soakoracle.h"
#include "windowfixture.h"

#include <QtTest>
#include <limits>

// Replies under pending-request codes that no group owns.
class tst_ReplyDispatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unownedCodeChangesNothing_data();
    void unownedCodeChangesNothing();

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

QTEST_MAIN(tst_ReplyDispatch)
#include "tst_replydispatch.moc"
