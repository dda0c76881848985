/*
 * Drives cComm through a scripted serial layer that records each sio_ call as a string and can be
 * made to fail named calls, with time read from a hand-moved ManualClock. init builds a new serial
 * layer (ports 1 and 3 present), clock, timer and connection for every test, and cleanup tears
 * them down. tick advances the clock and then calls PollTick directly, so every poll sees an
 * exact, known time and the timer never has to fire. The tests check opening (baud codes, mode
 * bits, call order, cleanup on failure), timed writes, the grouping of received bytes into bursts,
 * buffer limits, port scanning and the baud table.
 */
#include "scriptedserial.h"
#include "serial/ccomm.h"
#include "serial/global.h"

#include <QSignalSpy>
#include <QtTest>

// The connection driven tick by tick with a hand-moved clock.
class tst_cComm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openRates_data();
    void openRates();
    void openModes_data();
    void openModes();
    void openWhileOpenKeepsPort();
    void openFailures_data();
    void openFailures();
    void lineSettingsCallOrder();
    void writeTimeouts_data();
    void writeTimeouts();
    void failedWritesAreNotSent_data();
    void failedWritesAreNotSent();
    void lostLineClosesAfterCollectedBurst();
    void burstsCloseTogetherGiveOneEvent();
    void burstsFarApartGiveTwoEvents();
    void idleGapIsStrictlyMoreThan100ms();
    void idleGapAcrossTickWrap();
    void getDataWithNothingCollected();
    void closeDuringBurstStillCompletes();
    void fullBufferDropsWithoutOverrun();
    void portListScansOneToHundred();
    void baudTableRows();

private:
    void tick(uint32_t advanceMs);
    ScriptedSerial *m_serial = nullptr;
    // Reassigned in each init, so every test starts at 1000 ms.
    ManualClock m_clock;
    QTimer *m_timer = nullptr;
    cComm *m_comm = nullptr;
};

void tst_cComm::init()
{
    m_serial = new ScriptedSerial;
    m_serial->existingPorts = {1, 3};
    m_clock = ManualClock{1000};
    m_timer = new QTimer;
    // The lambda reads m_clock.now on every call, so a test that sets the clock directly, as
    // idleGapAcrossTickWrap does, is seen by the connection.
    m_comm = new cComm(*m_serial, [this] { return m_clock.now; });
    m_comm->InitObject(m_timer);
}

void tst_cComm::cleanup()
{
    // The connection is deleted before the serial object and timer it was built with.
    delete m_comm;
    delete m_timer;
    delete m_serial;
}

// Moves the clock first and polls second, so the first tick(50) after init polls at 1050.
void tst_cComm::tick(uint32_t advanceMs)
{
    m_clock.advance(advanceMs);
    m_comm->PollTick();
}

void tst_cComm::openRates_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    // Each expected code is the rate's row in Global's baud table: 300 is row 5 and 115200 is row
    // 16. Rates not in the table get result 3, code -1 and no sio_open call.
    const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    const int codes[] = {5, 6, 7, 9, 10, 12, 13, 14, 15, 16};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%d", rates[i]) << rates[i] << 0 << codes[i];
    QTest::newRow("43000 refused") << 43000 << 3 << -1;
    QTest::newRow("56000 refused") << 56000 << 3 << -1;
}

void tst_cComm::openRates()
{
    QFETCH(int, rate);
    QFETCH(int, result);
    QFETCH(int, code);
    QCOMPARE(m_comm->OpenComm(3, rate, 0, 0), result);
    QCOMPARE(m_comm->PortOpen(), result == 0);
    QCOMPARE(m_timer->isActive(), result == 0);
    QCOMPARE(int(m_comm->Settings().BaudRateCode), code);
    // The ioctl carries the baud code and mode 3, which is 8N1 in openModes.
    if (result == 0)
        QVERIFY(m_serial->calls.contains(QStringLiteral("sio_ioctl(3,%1,3)").arg(code)));
    else
        QCOMPARE(m_serial->countCalls(QStringLiteral("sio_open")), 0);
}

void tst_cComm::openModes_data()
{
    QTest::addColumn<int>("stopBit");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("mode");
    // Mode is 3 for 8N1. Odd parity adds 8, even parity adds 24 and two stop bits add 4, so 8E2 is
    // 3+24+4 = 31.
    QTest::newRow("8N1") << 0 << 0 << 3;
    QTest::newRow("8O1") << 0 << 1 << 11;
    QTest::newRow("8E1") << 0 << 2 << 27;
    QTest::newRow("8N2") << 1 << 0 << 7;
    QTest::newRow("8E2") << 1 << 2 << 31;
}

void tst_cComm::openModes()
{
    QFETCH(int, stopBit);
    QFETCH(int, parity);
    QFETCH(int, mode);
    QCOMPARE(m_comm->OpenComm(1, 9600, stopBit, parity), 0);
    QVERIFY(m_serial->calls.contains(QStringLiteral("sio_ioctl(1,12,%1)").arg(mode)));
}

void tst_cComm::openWhileOpenKeepsPort()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    const int callsBefore = m_serial->calls.size();
    // A second open while open returns 2 and makes no serial call. The first port, its rate and
    // polling stay as they were.
    QCOMPARE(m_comm->OpenComm(3, 300, 1, 2), 2);
    QCOMPARE(m_serial->calls.size(), callsBefore);
    QCOMPARE(m_comm->Port(), 1);
    QCOMPARE(int(m_comm->Settings().BaudRateCode), 12);
    QVERIFY(m_timer->isActive());
    QVERIFY(m_serial->isOpen(1));
}

void tst_cComm::openFailures_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("failing");
    // Port 2 is not in existingPorts. Each other row makes one setup call return -5.
    QTest::newRow("no such port") << 2 << QString();
    QTest::newRow("ioctl refused") << 1 << QStringLiteral("sio_ioctl");
    QTest::newRow("flow refused") << 1 << QStringLiteral("sio_flowctrl");
    QTest::newRow("DTR refused") << 1 << QStringLiteral("sio_DTR");
    QTest::newRow("RTS refused") << 1 << QStringLiteral("sio_RTS");
}

void tst_cComm::openFailures()
{
    QFETCH(int, port);
    QFETCH(QString, failing);
    if (!failing.isEmpty())
        m_serial->failures[failing] = -5;
    // Every case returns 1, and the last serial call is sio_close on the port, so a failure at any
    // setup step leaves nothing open.
    QCOMPARE(m_comm->OpenComm(port, 9600, 0, 0), 1);
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!m_timer->isActive());
    QVERIFY(!m_serial->isOpen(port));
    QCOMPARE(m_serial->calls.last(), QStringLiteral("sio_close(%1)").arg(port));
}

void tst_cComm::lineSettingsCallOrder()
{
    QCOMPARE(m_comm->OpenComm(3, 9600, 0, 0), 0);
    // Exactly six calls, in this order: flow control off, DTR and RTS raised, then a 100 ms write
    // timeout. No rate read happens during the open.
    const QStringList expected = {
        QStringLiteral("sio_open(3)"),       QStringLiteral("sio_ioctl(3,12,3)"),
        QStringLiteral("sio_flowctrl(3,0)"), QStringLiteral("sio_DTR(3,1)"),
        QStringLiteral("sio_RTS(3,1)"),      QStringLiteral("sio_SetWriteTimeouts(3,100)")};
    QCOMPARE(m_serial->calls, expected);
}

void tst_cComm::writeTimeouts_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("getbaudFailure"); // 0: the rate can be read
    QTest::addColumn<uint>("duringWrite");
    // The timeout used during the write falls as the rate rises and stops at 512 ms from 1200 baud
    // up. 300 gives 1707 and 600 gives 853.
    QTest::newRow("300") << 300 << 0 << 1707u;
    QTest::newRow("600") << 600 << 0 << 853u;
    QTest::newRow("1200") << 1200 << 0 << 512u;
    QTest::newRow("9600") << 9600 << 0 << 512u;
    QTest::newRow("115200") << 115200 << 0 << 512u;
    // 1 ms per bit at the least, as for any fast line, never 1000 ms per bit.
    QTest::newRow("rate unreadable: -9") << 9600 << -9 << 512u;
    QTest::newRow("rate unreadable: -1") << 9600 << -1 << 512u;
}

void tst_cComm::writeTimeouts()
{
    QFETCH(int, rate);
    QFETCH(int, getbaudFailure);
    QFETCH(uint, duringWrite);
    if (getbaudFailure != 0)
        m_serial->failures[QStringLiteral("sio_getbaud")] = getbaudFailure;
    QCOMPARE(m_comm->OpenComm(1, rate, 0, 0), 0);
    // Between writes the timeout stays at 100 ms. SendData sets the longer value only around the
    // write and puts 100 back afterwards, as the later check shows.
    QCOMPARE(m_serial->writeTimeoutMs, 100u);
    QSignalSpy sent(m_comm, &cComm::OnSend);
    QByteArray frame = QByteArray::fromHex("0103002800010402");
    m_comm->SendData(frame);
    QCOMPARE(m_serial->written, frame);
    QCOMPARE(m_serial->writeTimeoutsDuringWrite.back(), duringWrite);
    QCOMPARE(m_serial->writeTimeoutMs, 100u);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), frame);
}

void tst_cComm::failedWritesAreNotSent_data()
{
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<bool>("staysOpen");
    // A write of fewer than the frame's 8 bytes counts as failed, whether it is short, zero or an
    // error. Only kSioLineLost also closes the port and emits OnLineLost.
    QTest::newRow("short: time-out") << 3 << true;
    QTest::newRow("nothing written") << 0 << true;
    QTest::newRow("error") << -9 << true;
    QTest::newRow("line lost") << kSioLineLost << false;
}

void tst_cComm::failedWritesAreNotSent()
{
    QFETCH(int, writeResult);
    QFETCH(bool, staysOpen);
    QCOMPARE(m_comm->OpenComm(3, 9600, 0, 0), 0);
    QSignalSpy sent(m_comm, &cComm::OnSend);
    QSignalSpy lost(m_comm, &cComm::OnLineLost);
    m_serial->failures[QStringLiteral("sio_write")] = writeResult;
    QByteArray frame = QByteArray::fromHex("0103002800010402");

    QVERIFY(!m_comm->SendData(frame));
    QCOMPARE(sent.count(), 0);
    QCOMPARE(m_comm->PortOpen(), staysOpen);
    QCOMPARE(lost.count(), staysOpen ? 0 : 1);
    QCOMPARE(m_serial->isOpen(3), staysOpen);
    QCOMPARE(m_serial->writeTimeoutMs, 100u); // restored after the failed write too
}

// Bytes polled before the line went away still make a burst; the loss
// closes the port once.
void tst_cComm::lostLineClosesAfterCollectedBurst()
{
    QCOMPARE(m_comm->OpenComm(3, 9600, 0, 0), 0);
    QSignalSpy bursts(m_comm, &cComm::OnComm);
    QSignalSpy lost(m_comm, &cComm::OnLineLost);
    // fromHex skips the spaces, so the reply is 7 bytes.
    const QByteArray reply = QByteArray::fromHex("010302 00FB F9C7");
    m_serial->pendingReads.push_back(reply);
    m_serial->failures[QStringLiteral("sio_read")] = kSioLineLost;

    // At 1050 the poll collects the reply. At 1100 the read gets kSioLineLost and the port closes,
    // but the burst has been quiet for only 50 ms. The tick to 1151 makes it 101 ms, so OnComm
    // fires even though the port is closed.
    tick(50);
    QCOMPARE(m_comm->DataLen(), 7);
    QCOMPARE(lost.count(), 0);
    tick(50);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!m_serial->isOpen(3));
    QCOMPARE(bursts.count(), 0);
    tick(51);
    QCOMPARE(bursts.count(), 1);
    QCOMPARE(m_comm->GetData(), reply);
    // Later polls on the closed port raise neither signal again.
    tick(50);
    tick(50);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(bursts.count(), 1);
}

void tst_cComm::burstsCloseTogetherGiveOneEvent()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy comm(m_comm, &cComm::OnComm);
    m_serial->pendingReads = {QByteArray::fromHex("010302")};
    // Bytes arrive at 1050 and more at 1130, which restarts the quiet period. The polls at 1180
    // and 1230 are within 100 ms, and at 1280 the 150 ms gap gives one event carrying all 7 bytes.
    tick(50);
    tick(50); // 50 ms quiet
    m_serial->pendingReads = {QByteArray::fromHex("00FBF9C7")};
    tick(30); // second burst 80 ms after the first
    tick(50);
    tick(50);
    QCOMPARE(comm.count(), 0);
    tick(50); // 150 ms quiet
    QCOMPARE(comm.count(), 1);
    for (int i = 0; i < 10; ++i)
        tick(50);
    QCOMPARE(comm.count(), 1);
    QCOMPARE(m_comm->GetData(), QByteArray::fromHex("01030200FBF9C7"));
}

void tst_cComm::burstsFarApartGiveTwoEvents()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy comm(m_comm, &cComm::OnComm);
    m_serial->pendingReads = {QByteArray("AB")};
    tick(50);
    // The polls run to 1300, so "AB" has been quiet for more than 100 ms and has its event before
    // "CD" arrives.
    for (int i = 0; i < 5; ++i)
        tick(50);
    QCOMPARE(comm.count(), 1);
    m_serial->pendingReads = {QByteArray("CD")};
    tick(50); // 300 ms after the first burst
    for (int i = 0; i < 5; ++i)
        tick(50);
    QCOMPARE(comm.count(), 2);
    // The buffer keeps both bursts until GetData, which returns everything and empties it.
    QCOMPARE(m_comm->DataLen(), 4);
    QCOMPARE(m_comm->GetData(), QByteArray("ABCD"));
    QCOMPARE(m_comm->DataLen(), 0);
}

void tst_cComm::idleGapIsStrictlyMoreThan100ms()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy comm(m_comm, &cComm::OnComm);
    m_serial->pendingReads = {QByteArray("x")};
    // The byte arrives at 1000. At 1100 the gap is exactly 100 ms and nothing fires. At 1101 it is
    // 101 ms.
    tick(0);
    tick(100);
    QCOMPARE(comm.count(), 0);
    tick(1);
    QCOMPARE(comm.count(), 1);
}

void tst_cComm::idleGapAcrossTickWrap()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy comm(m_comm, &cComm::OnComm);
    // 0xFFFFFFF0 plus 101 wraps to 0x55, yet the gap still counts as 101 ms.
    m_clock.now = 0xFFFFFFF0u;
    m_serial->pendingReads = {QByteArray("x")};
    tick(0);
    tick(50); // wrapped past zero, 50 ms later
    QCOMPARE(comm.count(), 0);
    tick(51);
    QCOMPARE(comm.count(), 1);
}

void tst_cComm::getDataWithNothingCollected()
{
    // Even before any open and with nothing collected, GetData returns one byte, not an empty
    // array.
    QCOMPARE(m_comm->GetData(), QByteArray(1, '\0'));
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    m_serial->pendingReads = {QByteArray::fromHex("7F01")};
    tick(50);
    QCOMPARE(m_comm->GetData(), QByteArray::fromHex("7F01"));
    // The buffer's first byte is still there from the earlier burst.
    QCOMPARE(m_comm->GetData(), QByteArray::fromHex("7F"));
    QCOMPARE(m_comm->GetData(), QByteArray::fromHex("7F"));
}

void tst_cComm::closeDuringBurstStillCompletes()
{
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy comm(m_comm, &cComm::OnComm);
    m_serial->pendingReads = {QByteArray("abc")};
    tick(50);
    // CloseComm leaves the timer running, so the burst begun at 1050 still ends at 1151. "late" is
    // not read after the close.
    m_comm->CloseComm();
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(m_timer->isActive()); // the poll keeps running
    m_serial->pendingReads = {QByteArray("late")};
    tick(50);
    tick(51);
    QCOMPARE(comm.count(), 1);
    QCOMPARE(m_comm->GetData(), QByteArray("abc"));
}

void tst_cComm::fullBufferDropsWithoutOverrun()
{
    QCOMPARE(m_comm->OpenComm(1, 115200, 0, 0), 0);
    const QByteArray chunk(cComm::kReadBufSize, 'z');
    // This assumes 25 chunks exceed kRxBufSize. The polls are 50 ms apart, so the quiet gap never
    // completes and the data stays one burst. The bytes beyond capacity are counted, not stored.
    for (int i = 0; i < 25; ++i) {
        m_serial->pendingReads.push_back(chunk);
        tick(50);
    }
    QCOMPARE(m_comm->DataLen(), cComm::kRxBufSize);
    QCOMPARE(m_comm->DroppedBytes(), qint64(25 * cComm::kReadBufSize - cComm::kRxBufSize));
    QCOMPARE(m_comm->GetData().size(), cComm::kRxBufSize);
    // After GetData empties the full buffer, new bytes are stored from the start again.
    m_serial->pendingReads = {QByteArray("ok")};
    tick(50);
    QCOMPARE(m_comm->GetData(), QByteArray("ok"));
}

void tst_cComm::portListScansOneToHundred()
{
    // The junk entries show that the list is resized to 100 and overwritten: found ports first,
    // zeros after, and the count returned.
    std::vector<int32_t> list{7, 7};
    QCOMPARE(m_comm->GetComPortList(list), 2);
    QCOMPARE(list.size(), size_t(100));
    QCOMPARE(list[0], 1);
    QCOMPARE(list[1], 3);
    QCOMPARE(list[2], 0);
    // Each of the 100 probes closes its port, even a port that was found.
    QCOMPARE(m_serial->countCalls(QStringLiteral("sio_close")), 100);
    QVERIFY(!m_serial->isOpen(1));

    m_serial->existingPorts.clear();
    QCOMPARE(m_comm->GetComPortList(list), 0);
    QCOMPARE(list, std::vector<int32_t>(100, 0));
}

// Twenty rows, row number = baud code; the lookups are compile-time
// constants, so no connection ever fills or changes them.
void tst_cComm::baudTableRows()
{
    // These compile only because BaudCode is constexpr.
    static_assert(Global::BaudCode(9600) == 12);
    static_assert(Global::BaudCode(43000) == -1);
    const int32_t rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                             4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    QCOMPARE(Global::BaudRows, 20);
    for (int row = 0; row < 20; ++row) {
        QCOMPARE(Global::BaudRateList[row], rates[row]);
        QCOMPARE(int(Global::BaudCodeList[row]), row);
        QCOMPARE(Global::BaudCode(rates[row]), row);
    }
    // Rates between rows or outside the table, including zero and negatives, map to -1 with no
    // nearest match.
    for (const int32_t rate : {0, -9600, 200, 43000, 56000, 1000000})
        QCOMPARE(Global::BaudCode(rate), -1);
}

// This runs the tests with a non-GUI application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_cComm)
#include "tst_ccomm.moc"
