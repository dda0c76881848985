// A USB adapter pulled out while the console has it open, and plugged in
// again: the simulator drops its pseudo-terminal and brings a new one up at
// the same link.
#include "e2e.h"

#include <QtTest>

#define REQUIRE_SIM(console) QVERIFY2((console).error().isEmpty(), qPrintable((console).error()))

class tst_E2eAdapters : public QObject {
    Q_OBJECT

private slots:
    void unpluggedAdapterClosesPortAndComesBack();
};

namespace {
const QStringList kTemps = {QStringLiteral("--temps"), QStringLiteral("25.1,25,25,25,25,25,25,25")};
const QString kSentTag = QStringLiteral("发送: ");
} // namespace

void tst_E2eAdapters::unpluggedAdapterClosesPortAndComesBack()
{
    E2eConsole console(kTemps, 3);
    REQUIRE_SIM(console);
    QVERIFY(console.open());
    console.box(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));

    QVERIFY(console.sim().command(QStringLiteral("unplug")));
    QTRY_VERIFY(!console.window().oComm()->PortOpen());
    QTRY_COMPARE(console.messages.size(), 1);
    QCOMPARE(console.messages[0].text, QStringLiteral("串口已断开: COM3"));
    QCOMPARE(console.messages[0].caption, QStringLiteral("温度测试仪数据读"));
    QCOMPARE(console.messages[0].icon, QMessageBox::Information);
    QVERIFY(console.button(QStringLiteral("cmdOpenPort"))->isEnabled());
    QVERIFY(console.list(QStringLiteral("ComboPort"))->isEnabled());
    QVERIFY(!console.button(QStringLiteral("cmdClosePort"))->isEnabled());

    const int sentBefore = console.monitorText().count(kSentTag);
    console.button(QStringLiteral("Command8"))->click();
    QCOMPARE(console.messages.last().text, QStringLiteral("串口未打开!"));
    QCOMPARE(console.monitorText().count(kSentTag), sentBefore);
    QCOMPARE(console.messages.size(), 2);

    // Absent device: "打开" fails quietly.
    QVERIFY(!console.open());
    QCOMPARE(console.messages.size(), 2);

    QVERIFY(console.sim().command(QStringLiteral("plug")));
    QVERIFY(console.open());
    QVERIFY(console.clickAndAwaitReply(QStringLiteral("Command8")));
    QCOMPARE(console.box(QStringLiteral("CH1"))->text(), QStringLiteral("25.1"));
    QCOMPARE(console.messages.size(), 2);
    // This exchange is the only one since the loss: the refused click sent
    // nothing then and left nothing to send later.
    QCOMPARE(console.monitorText().count(kSentTag), sentBefore + 1);
}

QTEST_MAIN(tst_E2eAdapters)
#include "tst_e2e_adapters.moc"
