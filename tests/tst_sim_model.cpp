// The simulated module's registers, request handling, framing and fault
// plans, without a line.

#include "control.h"
#include "faults.h"
#include "linematch.h"
#include "modbusslave.h"
#include "options.h"
#include "registers.h"

#include "protocol/module1.h"

#include <QtTest>

using namespace Sim;

namespace {

// `QByteArray::fromHex` skips the spaces between the byte pairs, so the tests can write frames
// spaced out.
QByteArray hex(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

QByteArray request(const QString &text)
{
    // Builds a request from hex text with its two CRC bytes appended, which is why a six-byte read
    // has a byte at index 7; text the call refuses gives an empty frame.
    return Module1::FrameFromHexText(text).value_or(QByteArray());
}

// The reply's bytes before the CRC, after checking the CRC.
QByteArray replyBody(const SlaveOutcome &outcome)
{
    // Every outcome other than a reply becomes the text "not answered", so a comparison failure
    // says what happened.
    if (outcome.kind != SlaveOutcome::Kind::Reply)
        return QByteArray("not answered");
    // The CRC is checked over the whole reply, its own two bytes included.
    if (!Module1::CheckFrameCRC(outcome.reply, static_cast<int16_t>(outcome.reply.size())))
        return QByteArray("bad CRC");
    // Drops the two CRC bytes, so expected replies are written without a CRC.
    return outcome.reply.left(outcome.reply.size() - 2);
}

QByteArray answer(ModbusSlave &slave, const QString &text)
{
    // Sends one request through `handle()`, so the slave's registers keep whatever that request
    // changed.
    return replyBody(slave.handle(request(text)));
}

} // namespace

class tst_SimModel : public QObject {
    Q_OBJECT

private slots:
    void defaultModuleReads_data();
    void defaultModuleReads();
    void exceptions_data();
    void exceptions();
    void addressing_data();
    void addressing();
    void stationAddressWriteAppliesToLaterRequests();
    void writeSingleEchoesRequestAndStores();
    void writeMultipleRepliesWithHeaderAndStores();
    void failedWriteMultipleChangesNothing();
    void lostWritesAreEchoedNotStored_data();
    void lostWritesAreEchoedNotStored();
    void ignoredFrames_data();
    void ignoredFrames();
    void readingsFollowBValueAndOffset_data();
    void readingsFollowBValueAndOffset();
    void resistanceWidthsAgree_data();
    void resistanceWidthsAgree();
    void unmeasurableChannelReadsError();
    void lineSettingsWaitForActivation_data();
    void lineSettingsWaitForActivation();
    void lineMatching_data();
    void lineMatching();
    void assembler_data();
    void assembler();
    void faultPlans_data();
    void faultPlans();
    void faultCountRunsOut();
    void faultActsAfterTheRepliesLetPass();
    void controlCommands_data();
    void controlCommands();
    void driftMovesTheChannelOnEachRead_data();
    void driftMovesTheChannelOnEachRead();
    void options_data();
    void options();
    void collisions_data();
    void collisions();
    void busModules_data();
    void busModules();
    void controlOfABusStation();
};

void tst_SimModel::defaultModuleReads_data()
{
    QTest::addColumn<QString>("requestText");
    QTest::addColumn<QString>("replyText");

    // 00 FB is 251 tenths, CH1's 25.1 degC; the same channel in hundredths is 09 CE, 2510.
    QTest::newRow("CH1 0.1 degC") << "01 03 00 28 00 01"
                                  << "01 03 02 00 FB";
    QTest::newRow("CH1 0.01 degC") << "01 03 00 3C 00 01"
                                   << "01 03 02 09 CE";
    // Address 00 is answered with 00 in the reply; 24.95 gives 00 FA (250), -5 gives FF CE (-50),
    // and the open CH8 reads F8 00, the value every unmeasurable reading takes.
    QTest::newRow("all 0.1 degC, half rounded away from zero, CH8 open")
        << "00 03 00 28 00 08"
        << "00 03 10 00 FB 00 FA 00 FA FF CE 01 77 FF 38 03 E8 F8 00";
    QTest::newRow("all 0.01 degC") << "00 03 00 3C 00 08"
                                   << "00 03 10 09 CE 09 C4 09 BF FE 0C 0E A6 F8 30 27 10 F8 00";
    // 9956, 10000, 10022, 44026, 5868, 105385 saturated, 698, open
    QTest::newRow("all resistances 16-bit")
        << "01 03 00 50 00 08"
        << "01 03 10 26 E4 27 10 27 26 AB FA 16 EC FF FF 02 BA FF FF";
    // The 32-bit form gives each channel two registers, high word first: 00 01 9B A9 is 105385,
    // and the open channel reads FF FF FF FF.
    QTest::newRow("all resistances 32-bit")
        << "01 03 03 20 00 10"
        << "01 03 20 00 00 26 E4 00 00 27 10 00 00 27 26 00 00 AB FA 00 00 16 EC 00 01 9B A9 "
           "00 00 02 BA FF FF FF FF";
    // 0x032A is 0x0320 + 2·5, the sixth channel's pair, the 105385 ohms above.
    QTest::newRow("one 32-bit pair") << "01 03 03 2A 00 02"
                                     << "01 03 04 00 01 9B A9";
    // 0F 6E is 3950, the B value of every channel.
    QTest::newRow("B values at address 0")
        << "00 03 02 58 00 08"
        << "00 03 10 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E";
    QTest::newRow("offsets") << "00 03 01 F4 00 08"
                             << "00 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    QTest::newRow("identity, the auto-detect probe") << "00 03 00 00 00 05"
                                                     << "00 03 0A 02 94 01 02 00 08 00 01 00 00";
    // Station 1, baud code 5 (the code for 9600, the rate the line tests match) and 00 FD, 253
    // tenths, the module's 25.3 degC.
    QTest::newRow("address, baud, module temp 25.3") << "01 03 00 1E 00 03"
                                                     << "01 03 06 00 01 00 05 00 FD";
    QTest::newRow("stop and parity codes") << "01 03 00 22 00 02"
                                           << "01 03 04 00 00 00 00";
}

void tst_SimModel::defaultModuleReads()
{
    QFETCH(QString, requestText);
    QFETCH(QString, replyText);
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    QCOMPARE(answer(slave, requestText), hex(replyText));
}

void tst_SimModel::exceptions_data()
{
    QTest::addColumn<QString>("requestText");
    QTest::addColumn<QString>("replyText");

    // The replies follow Modbus exceptions: function code with 0x80 set, then 01 for an
    // unsupported function, 02 for an address it refuses and 03 for a value it refuses.
    QTest::newRow("function 04") << "01 04 00 28 00 01"
                                 << "01 84 01";
    QTest::newRow("function 05 at address 0") << "00 05 00 00 FF 00"
                                              << "00 85 01";
    QTest::newRow("read of a gap") << "01 03 00 05 00 01"
                                   << "01 83 02";
    // The read starts at a readable register, but because its range crosses a gap the whole read
    // is refused.
    QTest::newRow("read running into a gap") << "01 03 00 20 00 08"
                                             << "01 83 02";
    // The 32-bit block ends at 0x032F, so two registers from there run past it.
    QTest::newRow("read beyond the last register") << "01 03 03 2F 00 02"
                                                   << "01 83 02";
    // FFFF plus two registers does not wrap round to address 0; it is refused as an address.
    QTest::newRow("read past 0xFFFF") << "01 03 FF FF 00 02"
                                      << "01 83 02";
    // Counts of 0 and of 126 are refused with 03; Modbus allows at most 125 registers in one read.
    QTest::newRow("read of 0 registers") << "01 03 00 28 00 00"
                                         << "01 83 03";
    QTest::newRow("read of 126 registers") << "01 03 00 00 00 7E"
                                           << "01 83 03";
    // The module temperature (0x20), the random number (0x21) and the readings can be read but not
    // written.
    QTest::newRow("write of the module temperature") << "01 06 00 20 00 01"
                                                     << "01 86 02";
    QTest::newRow("write of the random number") << "01 06 00 21 00 01"
                                                << "01 86 02";
    QTest::newRow("write of a temperature") << "01 06 00 28 00 01"
                                            << "01 86 02";
    QTest::newRow("write of a gap") << "01 06 00 10 00 01"
                                    << "01 86 02";
    // Station addresses outside 1..247 are refused; 0 and 248 are the bounds just outside.
    QTest::newRow("station address 0") << "01 06 00 1E 00 00"
                                       << "01 86 03";
    QTest::newRow("station address 248") << "01 06 00 1E 00 F8"
                                         << "01 86 03";
    // Baud codes 0, 8 and 12 are refused while 5, 6, 9 and 11 are taken elsewhere in this file.
    QTest::newRow("baud code 0, unsupported") << "01 06 00 1F 00 00"
                                              << "01 86 03";
    QTest::newRow("baud code 8, 43000") << "01 06 00 1F 00 08"
                                        << "01 86 03";
    QTest::newRow("baud code 12") << "01 06 00 1F 00 0C"
                                  << "01 86 03";
    QTest::newRow("stop code 3") << "01 06 00 22 00 03"
                                 << "01 86 03";
    QTest::newRow("parity code 3") << "01 06 00 23 00 03"
                                   << "01 86 03";
    // A byte count of 02 for two registers, which need 04, is refused as a value.
    QTest::newRow("function 10, byte count not twice the count") << "01 10 01 F4 00 02 02 00 01"
                                                                 << "01 90 03";
    // One refused register refuses the whole function-10 write, here because 0x20 is read-only.
    QTest::newRow("function 10 over a read-only register") << "01 10 00 1F 00 02 04 00 05 00 01"
                                                           << "01 90 02";
    // The stop code 1 is valid but parity code 7 is not, so the write gets 03.
    QTest::newRow("function 10 with a bad value") << "01 10 00 22 00 02 04 00 01 00 07"
                                                  << "01 90 03";
}

void tst_SimModel::exceptions()
{
    QFETCH(QString, requestText);
    QFETCH(QString, replyText);
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    QCOMPARE(answer(slave, requestText), hex(replyText));
}

void tst_SimModel::addressing_data()
{
    QTest::addColumn<int>("moduleAddress");
    QTest::addColumn<int>("requestAddress");
    QTest::addColumn<bool>("answered");

    // A module answers its own station and address 0 only; in both cases the reply's first byte
    // repeats the request's.
    QTest::newRow("own address") << 1 << 1 << true;
    QTest::newRow("address 0") << 1 << 0 << true;
    QTest::newRow("another station") << 1 << 2 << false;
    QTest::newRow("address 247 at 247") << 247 << 247 << true;
    QTest::newRow("address 0 at 247") << 247 << 0 << true;
    QTest::newRow("address 1 at 247") << 247 << 1 << false;
    QTest::newRow("address 255 at 247") << 247 << 255 << false;
}

void tst_SimModel::addressing()
{
    QFETCH(int, moduleAddress);
    QFETCH(int, requestAddress);
    QFETCH(bool, answered);
    ModuleConfig config = defaultConfig();
    config.stationAddress = static_cast<uint8_t>(moduleAddress);
    ModuleRegisters registers(config);
    ModbusSlave slave(registers);

    QByteArray frame = hex(QStringLiteral("00 03 00 28 00 01"));
    // The address is patched before `withCrc`, so the CRC covers the changed byte.
    frame[0] = static_cast<char>(requestAddress);
    const SlaveOutcome outcome = slave.handle(withCrc(frame));

    QCOMPARE(outcome.kind == SlaveOutcome::Kind::Reply, answered);
    if (answered)
        QCOMPARE(outcome.reply.at(0), frame.at(0));
}

void tst_SimModel::stationAddressWriteAppliesToLaterRequests()
{
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    // The echo of the write still goes out under address 01, the address the request used.
    QCOMPARE(answer(slave, "01 06 00 1E 00 05"), hex("01 06 00 1E 00 05"));
    // From then on station 1 is ignored, and station 5 or address 0 reads the new address.
    QCOMPARE(answer(slave, "01 03 00 1E 00 01"), QByteArray("not answered"));
    QCOMPARE(answer(slave, "05 03 00 1E 00 01"), hex("05 03 02 00 05"));
    QCOMPARE(answer(slave, "00 03 00 1E 00 01"), hex("00 03 02 00 05"));
}

void tst_SimModel::writeSingleEchoesRequestAndStores()
{
    ModuleRegisters registers;
    ModbusSlave slave(registers);
    const QByteArray write = request("01 06 02 58 FF FB");

    const SlaveOutcome outcome = slave.handle(write);

    QCOMPARE(outcome.kind, SlaveOutcome::Kind::Reply);
    // The reply is the request byte for byte, CRC included.
    QCOMPARE(outcome.reply, write);
    // The B-value register keeps FF FB exactly as written.
    QCOMPARE(answer(slave, "01 03 02 58 00 01"), hex("01 03 02 FF FB"));
}

void tst_SimModel::writeMultipleRepliesWithHeaderAndStores()
{
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    // The eight offsets 0x01F4..0x01FB are written in one request; the reply is the request's
    // first six bytes.
    QCOMPARE(answer(slave, "05 10 01 F4 00 08 10 00 96 FF 6A 03 E8 FC 18 00 00 7F FF 80 00 00 05"),
             QByteArray("not answered")); // station 5 is not this module
    QCOMPARE(answer(slave, "01 10 01 F4 00 08 10 00 96 FF 6A 03 E8 FC 18 00 00 7F FF 80 00 00 05"),
             hex("01 10 01 F4 00 08"));
    QCOMPARE(answer(slave, "00 03 01 F4 00 08"),
             hex("00 03 10 00 96 FF 6A 03 E8 FC 18 00 00 7F FF 80 00 00 05"));
}

void tst_SimModel::failedWriteMultipleChangesNothing()
{
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    // the second register takes no parity code 5
    QCOMPARE(answer(slave, "01 10 00 22 00 02 04 00 02 00 05"), hex("01 90 03"));
    QCOMPARE(answer(slave, "01 03 00 22 00 02"), hex("01 03 04 00 00 00 00"));
    QVERIFY(!registers.lineChangePending());
}

void tst_SimModel::lostWritesAreEchoedNotStored_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QByteArray>("reply");
    // In lost mode a write gets its usual echo or header, while a refused one still gets its
    // exception.
    QTest::newRow("06: the echo") << "01 06 01 F4 00 0D" << hex("01 06 01 F4 00 0D");
    QTest::newRow("10: the header")
        << "01 10 01 F4 00 02 04 00 0D FF F4" << hex("01 10 01 F4 00 02");
    QTest::newRow("10 refused: the exception as usual")
        << "01 10 00 22 00 02 04 00 02 00 05" << hex("01 90 03");
}

// As a module whose store failed: the line shows nothing amiss, the
// registers keep their values.
void tst_SimModel::lostWritesAreEchoedNotStored()
{
    QFETCH(QString, write);
    QFETCH(QByteArray, reply);
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    // `Writes::Lost` goes to `handle()` alone, so only this request is treated as lost.
    QCOMPARE(replyBody(slave.handle(request(write), ModbusSlave::Writes::Lost)), reply);

    // Both the offsets and the line codes still read zero, and no line change is pending.
    QCOMPARE(answer(slave, "01 03 01 F4 00 02"), hex("01 03 04 00 00 00 00"));
    QCOMPARE(answer(slave, "01 03 00 22 00 02"), hex("01 03 04 00 00 00 00"));
    QVERIFY(!registers.lineChangePending());
}

void tst_SimModel::ignoredFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<SlaveOutcome::Kind>("kind");

    QByteArray damaged = request("01 03 00 28 00 01");
    // Flips the low bit of the second CRC byte of an eight-byte request, so only the CRC is wrong.
    damaged[7] = static_cast<char>(damaged.at(7) ^ 0x01);
    QTest::newRow("bad CRC") << damaged << SlaveOutcome::Kind::BadCrc;
    // Three bytes are too short to hold a CRC and are classed as a bad CRC too.
    QTest::newRow("three bytes") << hex("01 03 00") << SlaveOutcome::Kind::BadCrc;
    // These frames carry valid CRCs from `request()` but have the wrong length for their function;
    // function 10 is judged by its byte count, 04 here against two data bytes.
    QTest::newRow("function 03 too long")
        << request("01 03 00 28 00 01 00") << SlaveOutcome::Kind::Malformed;
    QTest::newRow("function 06 too short")
        << request("01 06 00 1E 00") << SlaveOutcome::Kind::Malformed;
    QTest::newRow("function 10 shorter than its byte count")
        << request("01 10 01 F4 00 02 04 00 01") << SlaveOutcome::Kind::Malformed;
}

void tst_SimModel::ignoredFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(SlaveOutcome::Kind, kind);
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    const SlaveOutcome outcome = slave.handle(frame);

    QCOMPARE(outcome.kind, kind);
    // Neither kind of frame gets any reply, not even an exception.
    QVERIFY(outcome.reply.isEmpty());
}

void tst_SimModel::readingsFollowBValueAndOffset_data()
{
    QTest::addColumn<QString>("writeText");
    QTest::addColumn<QString>("readText");
    QTest::addColumn<QString>("replyText");

    // With B 3435 registered for sensors of B 3950 the module reads CH1 25.114998,
    // CH2 25 (10 kOhm reads 25 degC with any B), CH3 24.942505, CH4 -8.985125 and
    // CH5 39.465013 degC.
    const QString allB3435 = "01 10 02 58 00 08 10 0D 6B 0D 6B 0D 6B 0D 6B 0D 6B 0D 6B 0D 6B 0D 6B";
    // 25.114998 gives 09 CF (2511), 24.942505 gives 09 BE (2494), -8.985125 gives FC 7D (-899) and
    // 39.465013 gives 0F 6B (3947).
    QTest::newRow("B value, 0.01 degC") << allB3435 << "01 03 00 3C 00 05"
                                        << "01 03 0A 09 CF 09 C4 09 BE FC 7D 0F 6B";
    // The same readings in tenths: 251, 250, 249, FF A6 (-90) and 01 8B (395), rounding as the
    // hundredths do.
    QTest::newRow("B value, 0.1 degC") << allB3435 << "01 03 00 28 00 05"
                                       << "01 03 0A 00 FB 00 FA 00 F9 FF A6 01 8B";
    // The B value changes only the temperatures; CH1's resistance still reads 26 E4, 9956 ohms.
    QTest::newRow("B value leaves resistance") << allB3435 << "01 03 00 50 00 01"
                                               << "01 03 02 26 E4";
    // 0x01F5 is CH2's offset; 0x96 is 150 hundredths, so 25.00 + 1.50 gives 0A 5A (2650), or 01 09
    // (265) in tenths.
    QTest::newRow("offset +1.50, 0.01 degC") << "01 06 01 F5 00 96"
                                             << "01 03 00 3D 00 01"
                                             << "01 03 02 0A 5A";
    QTest::newRow("offset +1.50, 0.1 degC") << "01 06 01 F5 00 96"
                                            << "01 03 00 29 00 01"
                                            << "01 03 02 01 09";
    // FF E7 is -25 hundredths on CH3, so 24.95 reads 24.70, 09 A6.
    QTest::newRow("offset -0.25") << "01 06 01 F6 FF E7"
                                  << "01 03 00 3E 00 01"
                                  << "01 03 02 09 A6";
    // An offset of 03 E8 (10.00) on CH8 leaves the open channel at F8 00.
    QTest::newRow("offset leaves an open channel") << "01 06 01 FB 03 E8"
                                                   << "01 03 00 43 00 01"
                                                   << "01 03 02 F8 00";
}

void tst_SimModel::readingsFollowBValueAndOffset()
{
    QFETCH(QString, writeText);
    QFETCH(QString, readText);
    QFETCH(QString, replyText);
    ModuleRegisters registers;
    ModbusSlave slave(registers);

    QCOMPARE(slave.handle(request(writeText)).kind, SlaveOutcome::Kind::Reply);
    QCOMPARE(answer(slave, readText), hex(replyText));
}

void tst_SimModel::resistanceWidthsAgree_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<uint>("ohms");

    QTest::newRow("250 degC") << 250.0 << 34u;
    QTest::newRow("25 degC") << 25.0 << 10000u;
    QTest::newRow("-5 degC") << -5.0 << 44026u;
    QTest::newRow("-15 degC, beyond 16 bits") << -15.0 << 77898u;
    QTest::newRow("-60 degC") << -60.0 << 1969964u;
}

void tst_SimModel::resistanceWidthsAgree()
{
    QFETCH(double, celsius);
    QFETCH(uint, ohms);
    ModuleRegisters registers;
    // Index 2 is CH3, whose 32-bit pair is at 0x0324/0x0325, its 16-bit register at 0x0052 and its
    // hundredths at 0x003E.
    registers.setSensorTemperature(2, celsius);

    // The high word comes first; both widths must give the same ohms, with the 16-bit register
    // stopping at 65535, as the -15 and -60 rows show.
    const uint32_t wide = uint32_t(*registers.read(0x0324)) << 16 | *registers.read(0x0325);
    QCOMPARE(wide, ohms);
    QCOMPARE(uint(*registers.read(0x0052)), qMin(ohms, 65535u));
    // The hundredths register holds a signed value, celsius × 100 rounded by `std::lround`.
    QCOMPARE(int16_t(*registers.read(0x003E)), int16_t(std::lround(celsius * 100)));
}

void tst_SimModel::unmeasurableChannelReadsError()
{
    ModuleRegisters registers;
    ModbusSlave slave(registers);
    // An unmeasurable channel reads F8 00 as a temperature and all ones in both resistance widths.
    registers.setSensorTemperature(0, std::nullopt);
    QCOMPARE(answer(slave, "01 03 00 28 00 01"), hex("01 03 02 F8 00"));
    QCOMPARE(answer(slave, "01 03 00 50 00 01"), hex("01 03 02 FF FF"));
    QCOMPARE(answer(slave, "01 03 03 20 00 02"), hex("01 03 04 FF FF FF FF"));

    registers.setSensorTemperature(0, 25.0);
    // With the temperature back, a B value of 0 written to CH1 makes its reading unmeasurable
    // again.
    QCOMPARE(answer(slave, "01 06 02 58 00 00"), hex("01 06 02 58 00 00"));
    QCOMPARE(answer(slave, "01 03 00 3C 00 01"), hex("01 03 02 F8 00"));

    // An unmeasurable module temperature reads F8 00 at 0x20 as well.
    registers.setModuleTemperature(std::nullopt);
    QCOMPARE(answer(slave, "01 03 00 20 00 01"), hex("01 03 02 F8 00"));
}

void tst_SimModel::lineSettingsWaitForActivation_data()
{
    QTest::addColumn<QString>("writeText");
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<int>("stopCode");

    // Defaults are baud code 5 with parity and stop codes 0; a write changes only its own field,
    // and LineSettings lists baud, parity, stop.
    QTest::newRow("baud 19200") << "01 06 00 1F 00 06" << 6 << 0 << 0;
    QTest::newRow("baud 56000") << "01 06 00 1F 00 09" << 9 << 0 << 0;
    // Written through address 0, the parity change is stored all the same.
    QTest::newRow("parity even") << "00 06 00 23 00 02" << 5 << 2 << 0;
    QTest::newRow("stop 1.5") << "01 06 00 22 00 01" << 5 << 0 << 1;
    // One function-10 write sets stop code 2 at 0x22 and parity code 1 at 0x23.
    QTest::newRow("stop and parity together") << "01 10 00 22 00 02 04 00 02 00 01" << 5 << 1 << 2;
}

void tst_SimModel::lineSettingsWaitForActivation()
{
    QFETCH(QString, writeText);
    QFETCH(int, baudCode);
    QFETCH(int, parityCode);
    QFETCH(int, stopCode);
    ModuleRegisters registers;
    ModbusSlave slave(registers);
    const LineSettings before = registers.activeLine();

    // A write changes only the configured settings and makes a change pending; the line in use
    // stays as before until `activateLineSettings()`.
    QCOMPARE(slave.handle(request(writeText)).kind, SlaveOutcome::Kind::Reply);
    QVERIFY(registers.lineChangePending());
    QCOMPARE(registers.activeLine(), before);
    QCOMPARE(registers.configuredLine(), (LineSettings{baudCode, parityCode, stopCode}));

    registers.activateLineSettings();
    QCOMPARE(registers.activeLine(), (LineSettings{baudCode, parityCode, stopCode}));
    QVERIFY(!registers.lineChangePending());
}

void tst_SimModel::lineMatching_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("inpck");
    QTest::addColumn<bool>("parodd");
    QTest::addColumn<bool>("cmspar");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<int>("stopCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<bool>("matches");

    // The flags are the POSIX termios names; parity code 1 is odd, 2 even, and baud code 5 is
    // fixed here, so the rate must be 9600.
    QTest::newRow("9600 8N1") << 9600 << false << false << false << false << 0 << 0 << true;
    QTest::newRow("19200 against 9600")
        << 19200 << false << false << false << false << 0 << 0 << false;
    QTest::newRow("odd against none") << 9600 << true << true << false << false << 0 << 0 << false;
    QTest::newRow("even") << 9600 << true << false << false << false << 0 << 2 << true;
    QTest::newRow("odd") << 9600 << true << true << false << false << 0 << 1 << true;
    QTest::newRow("even against odd") << 9600 << true << false << false << false << 0 << 1 << false;
    // PARODD counts only when INPCK is set, so a leftover PARODD still matches no parity.
    QTest::newRow("PARODD left over without parity")
        << 9600 << false << true << false << false << 0 << 0 << true;
    // CMSPAR turns odd parity into mark parity, which matches no parity code.
    QTest::newRow("mark against odd") << 9600 << true << true << true << false << 0 << 1 << false;
    QTest::newRow("2 stop bits against 1")
        << 9600 << false << false << false << true << 0 << 0 << false;
    // Stop code 1 (1.5 bits) matches a line that shows two stop bits, but not one.
    QTest::newRow("2 stop bits for 1.5")
        << 9600 << false << false << false << true << 1 << 0 << true;
    QTest::newRow("1 stop bit against 1.5")
        << 9600 << false << false << false << false << 1 << 0 << false;
}

void tst_SimModel::lineMatching()
{
    QFETCH(int, rate);
    QFETCH(bool, inpck);
    QFETCH(bool, parodd);
    QFETCH(bool, cmspar);
    QFETCH(bool, twoStopBits);
    QFETCH(int, stopCode);
    QFETCH(int, parityCode);
    QFETCH(bool, matches);

    const ObservedLine observed{rate, observedParityCode(false, inpck, parodd, cmspar),
                                twoStopBits};
    QCOMPARE(lineMatches(observed, LineSettings{5, parityCode, stopCode}), matches);
}

void tst_SimModel::assembler_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("framesByLength");
    QTest::addColumn<QByteArray>("leftAtIdle");

    const QByteArray read = request("01 03 00 28 00 01");
    const QByteArray write = request("01 06 02 58 0F 6E");
    const QByteArray writeAll = request("00 10 01 F4 00 02 04 00 96 FF 6A");
    // Complete frames come out of `append()` as soon as their length is known from the function
    // code; function 10 waits for its byte count and then its data.
    QTest::newRow("whole request")
        << QList<QByteArray>{read} << QList<QByteArray>{read} << QByteArray();
    QTest::newRow("request in two pieces")
        << QList<QByteArray>{read.left(3), read.mid(3)} << QList<QByteArray>{read} << QByteArray();
    QTest::newRow("function 10 waits for its byte count")
        << QList<QByteArray>{writeAll.left(6), writeAll.mid(6, 5), writeAll.mid(11)}
        << QList<QByteArray>{writeAll} << QByteArray();
    QTest::newRow("two requests back to back")
        << QList<QByteArray>{read + write} << QList<QByteArray>{read, write} << QByteArray();
    // A byte that does not start a known frame holds everything behind it until `takeAtIdle()`,
    // which returns the whole buffer and empties it.
    QTest::newRow("noise in front waits for the gap")
        << QList<QByteArray>{hex("55") + read} << QList<QByteArray>{} << hex("55") + read;
    QTest::newRow("unknown function waits for the gap")
        << QList<QByteArray>{request("01 04 00 00 00 01")} << QList<QByteArray>{}
        << request("01 04 00 00 00 01");
    // A request still one byte short stays in the buffer until the idle gap.
    QTest::newRow("incomplete request waits for the gap")
        << QList<QByteArray>{read.left(7)} << QList<QByteArray>{} << read.left(7);
}

void tst_SimModel::assembler()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, framesByLength);
    QFETCH(QByteArray, leftAtIdle);
    RequestAssembler assembler;

    QList<QByteArray> frames;
    for (const QByteArray &chunk : chunks)
        frames += assembler.append(chunk);

    QCOMPARE(frames, framesByLength);
    QCOMPARE(assembler.takeAtIdle(), leftAtIdle);
    QVERIFY(assembler.isEmpty());
}

void tst_SimModel::faultPlans_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QList<int>>("gapsMs");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<bool>>("crcGood");

    // Without faults the reply goes out whole after a 5 ms gap; its seven bytes are the five of
    // "01 03 02 00 FB" plus the CRC.
    QTest::newRow("none") << ""
                          << "" << QList<int>{5} << QList<int>{7} << QList<bool>{true};
    // The delay adds to that gap: 400 + 5 gives 405.
    QTest::newRow("reply delay") << "reply-delay-ms"
                                 << "400" << QList<int>{405} << QList<int>{7} << QList<bool>{true};
    // The seven bytes go out as 3 then 4, the second 50 ms later; neither piece has a good CRC
    // alone, but joined they give the reply.
    QTest::newRow("split reply") << "split-reply-gap-ms"
                                 << "50" << QList<int>{5, 50} << QList<int>{3, 4}
                                 << QList<bool>{false, false};
    QTest::newRow("damaged CRC") << "damage-crc"
                                 << "" << QList<int>{5} << QList<int>{7} << QList<bool>{false};
    QTest::newRow("dropped reply") << "drop-reply"
                                   << "" << QList<int>{} << QList<int>{} << QList<bool>{};
    // An extra copy follows 500 ms after the reply.
    QTest::newRow("extra reply") << "extra-reply"
                                 << "" << QList<int>{5, 500} << QList<int>{7, 7}
                                 << QList<bool>{true, true};
    // Three more bytes come before the reply, so the ten-byte burst fails the CRC but still ends
    // with the whole reply.
    QTest::newRow("line noise") << "line-noise"
                                << "" << QList<int>{5} << QList<int>{10} << QList<bool>{false};
    // Cut to 0 registers the reply becomes address, function, byte count and CRC, 5 bytes with a
    // valid CRC; a cut after 3 leaves this one-register reply as it is.
    QTest::newRow("cut to no registers")
        << "cut-reply-after"
        << "0" << QList<int>{5} << QList<int>{5} << QList<bool>{true};
    QTest::newRow("cut past the reply")
        << "cut-reply-after"
        << "3" << QList<int>{5} << QList<int>{7} << QList<bool>{true};
    // An exception with code 2 replaces the reply: address, 0x83, 02 and CRC.
    QTest::newRow("exception instead of the reply")
        << "exception-reply"
        << "2" << QList<int>{5} << QList<int>{5} << QList<bool>{true};
}

void tst_SimModel::faultPlans()
{
    QFETCH(QString, fault);
    QFETCH(QString, setting);
    QFETCH(QList<int>, gapsMs);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<bool>, crcGood);
    FaultSwitches faults;
    QString error;
    if (!fault.isEmpty())
        QVERIFY(faults.set(*FaultSwitches::faultNamed(fault), setting, &error));
    // A fixed seed, so any random choice in the plans is the same on every run.
    std::mt19937 random(1);
    const QByteArray reply = request("01 03 02 00 FB");

    const QList<Burst> bursts = faults.plan(reply, random);

    QList<int> gaps;
    QList<int> burstSizes;
    QList<bool> crcs;
    QByteArray joined;
    for (const Burst &burst : bursts) {
        gaps.append(int(burst.gapBefore.count()));
        burstSizes.append(burst.bytes.size());
        crcs.append(Module1::CheckFrameCRC(burst.bytes, int16_t(burst.bytes.size())));
        joined += burst.bytes;
    }
    QCOMPARE(gaps, gapsMs);
    QCOMPARE(burstSizes, sizes);
    QCOMPARE(crcs, crcGood);
    // Only these two faults keep the reply's bytes intact in order, so only for them is the joined
    // output checked.
    if (fault == QLatin1String("split-reply-gap-ms") || fault == QLatin1String("line-noise"))
        QVERIFY(joined.endsWith(reply));
}

void tst_SimModel::faultCountRunsOut()
{
    FaultSwitches faults;
    QString error;
    // "2" damages two replies; "100:1" delays one reply by 100 ms.
    QVERIFY(faults.set(Fault::DamageCrc, QStringLiteral("2"), &error));
    QVERIFY(faults.set(Fault::ReplyDelay, QStringLiteral("100:1"), &error));
    std::mt19937 random(1);
    const QByteArray reply = request("01 03 02 00 FB");

    const QList<Burst> first = faults.plan(reply, random);
    const QList<Burst> second = faults.plan(reply, random);
    const QList<Burst> third = faults.plan(reply, random);

    // The first plan gets both faults, the second only the damaged CRC, the third neither; with
    // all counts spent the switches describe themselves as "none".
    QCOMPARE(first.at(0).gapBefore, Turnaround + std::chrono::milliseconds(100));
    QVERIFY(first.at(0).bytes != reply);
    QCOMPARE(second.at(0).gapBefore, Turnaround);
    QVERIFY(second.at(0).bytes != reply);
    QCOMPARE(third.at(0).bytes, reply);
    QCOMPARE(faults.describe(), QStringLiteral("none"));
}

void tst_SimModel::faultActsAfterTheRepliesLetPass()
{
    FaultSwitches faults;
    ModuleRegisters registers;
    ControlCommands control(registers, faults);
    std::mt19937 random(1);
    const QByteArray reply = request("01 06 00 22 00 01");

    // One drop after one reply let pass: the first plan is sent, the second dropped, the third
    // sent again.
    QCOMPARE(control.execute(QStringLiteral("set fault drop-reply 1 after 1")).lines,
             QStringList{QStringLiteral("ok")});
    QCOMPARE(faults.describe(), QStringLiteral("drop-reply (1 left) (after 1 more)"));
    const QList<Burst> first = faults.plan(reply, random);
    const QList<Burst> second = faults.plan(reply, random);
    const QList<Burst> third = faults.plan(reply, random);

    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 0);
    QCOMPARE(third.size(), 1);
    // A count that is not a number after "after" is refused, with "error:" on the answer's last
    // line.
    QVERIFY(control.execute(QStringLiteral("set fault drop-reply after x"))
                .lines.last()
                .startsWith(QStringLiteral("error:")));
}

void tst_SimModel::controlCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QString>("readText");
    QTest::addColumn<QString>("replyText");

    // The last answer line is checked by prefix; the read that follows shows the registers after
    // the command, whether it succeeded or not.
    QTest::newRow("open channel") << "set temp 1 open"
                                  << "ok"
                                  << "01 03 00 28 00 01"
                                  << "01 03 02 F8 00";
    // -12.5 at CH8's hundredths register 0x43 reads FB 1E, -1250.
    QTest::newRow("new temperature") << "set temp 8 -12.5"
                                     << "ok"
                                     << "01 03 00 43 00 01"
                                     << "01 03 02 FB 1E";
    // Refused commands leave the readings as they were: CH1 still reads 00 FB and the module
    // temperature 00 FD.
    QTest::newRow("temperature out of range") << "set temp 1 300"
                                              << "error:"
                                              << "01 03 00 28 00 01"
                                              << "01 03 02 00 FB";
    QTest::newRow("channel 9") << "set temp 9 20"
                               << "error:"
                               << "01 03 00 28 00 01"
                               << "01 03 02 00 FB";
    QTest::newRow("module temperature error") << "set module-temp error"
                                              << "ok"
                                              << "01 03 00 20 00 01"
                                              << "01 03 02 F8 00";
    // Extra spaces around and between words are accepted; -20 reads FF 38, -200 tenths.
    QTest::newRow("module temperature") << "  set   module-temp -20 "
                                        << "ok"
                                        << "01 03 00 20 00 01"
                                        << "01 03 02 FF 38";
    QTest::newRow("unknown command") << "reboot"
                                     << "error:"
                                     << "01 03 00 20 00 01"
                                     << "01 03 02 00 FD";
    QTest::newRow("unknown fault") << "set fault melt"
                                   << "error:"
                                   << "01 03 00 20 00 01"
                                   << "01 03 02 00 FD";
    QTest::newRow("fault without its time") << "set fault reply-delay-ms"
                                            << "error:"
                                            << "01 03 00 20 00 01"
                                            << "01 03 02 00 FD";
    QTest::newRow("dump") << "dump"
                          << "ok"
                          << "01 03 00 20 00 01"
                          << "01 03 02 00 FD";
}

void tst_SimModel::controlCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, lastLine);
    QFETCH(QString, readText);
    QFETCH(QString, replyText);
    ModuleRegisters registers;
    FaultSwitches faults;
    ModbusSlave slave(registers);
    ControlCommands control(registers, faults);

    const ControlCommands::Answer result = control.execute(command);

    QVERIFY(!result.lines.isEmpty());
    QVERIFY2(result.lines.last().startsWith(lastLine), qPrintable(result.lines.last()));
    QVERIFY(!result.quit);
    QCOMPARE(answer(slave, readText), hex(replyText));
}

void tst_SimModel::driftMovesTheChannelOnEachRead_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("replies");

    // CH2's sensor is at 25.00 degC: 2500 (09 C4) hundredths, 250 tenths.
    const QString ch2Hundredths = QStringLiteral("01 03 00 3D 00 01");
    // The step is applied after each read's reply: 2500, then 2505 (09 C9), then 2510 (09 CE).
    QTest::newRow("each hundredths read moves it on, after its reply")
        << "set drift 2 0.05"
        << "ok" << QStringList{ch2Hundredths, ch2Hundredths, ch2Hundredths}
        << QStringList{"01 03 02 09 C4", "01 03 02 09 C9", "01 03 02 09 CE"};
    // In tenths a 0.5 step shows as 250, then 255.
    QTest::newRow("a tenths read as well")
        << "set drift 2 0.5"
        << "ok" << QStringList{"01 03 00 29 00 01", "01 03 00 29 00 01"}
        << QStringList{"01 03 02 00 FA", "01 03 02 00 FF"};
    // Reading CH1 and CH2 together moves CH2 too: 2500, then 2497 (09 C1) beside CH1's 2510, then
    // 2494.
    QTest::newRow("downwards, within a read of all eight")
        << "set drift 2 -0.03"
        << "ok" << QStringList{"01 03 00 3D 00 01", "01 03 00 3C 00 02", ch2Hundredths}
        << QStringList{"01 03 02 09 C4", "01 03 04 09 CE 09 C1", "01 03 02 09 BE"};
    // Reads of CH1 and of CH2's resistance (27 10, 10000 ohms) leave CH2 at 2500.
    QTest::newRow("reads of other channels and registers leave it")
        << "set drift 2 0.05"
        << "ok" << QStringList{"01 03 00 3C 00 01", "01 03 00 51 00 01", ch2Hundredths}
        << QStringList{"01 03 02 09 CE", "01 03 02 27 10", "01 03 02 09 C4"};
    QTest::newRow("without a step, refused")
        << "set drift 2"
        << "error:" << QStringList{ch2Hundredths, ch2Hundredths}
        << QStringList{"01 03 02 09 C4", "01 03 02 09 C4"};
    QTest::newRow("channel 9, refused") << "set drift 9 0.05"
                                        << "error:" << QStringList{ch2Hundredths, ch2Hundredths}
                                        << QStringList{"01 03 02 09 C4", "01 03 02 09 C4"};
}

void tst_SimModel::driftMovesTheChannelOnEachRead()
{
    QFETCH(QString, command);
    QFETCH(QString, lastLine);
    QFETCH(QStringList, reads);
    QFETCH(QStringList, replies);
    ModuleRegisters registers;
    FaultSwitches faults;
    ModbusSlave slave(registers);
    ControlCommands control(registers, faults);

    const ControlCommands::Answer result = control.execute(command);

    // Here the first answer line is checked, not the last.
    QVERIFY2(result.lines.value(0).startsWith(lastLine), qPrintable(result.lines.value(0)));
    QStringList got;
    for (const QString &read : reads)
        got << QString::fromLatin1(answer(slave, read).toHex(' ').toUpper());
    QCOMPARE(got, replies);
}

void tst_SimModel::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("readText");
    QTest::addColumn<QString>("replyText");

    QTest::newRow("defaults") << QStringList{} << true << "01 03 00 1E 00 02"
                              << "01 03 04 00 01 00 05";
    // "--baud=115200" and "--baud 115200" forms are both taken; 17 is 0x11 and 115200 is baud code
    // 0x0B, and the read is sent to station 0x11.
    QTest::newRow("address and baud")
        << QStringList{"--address", "17", "--baud=115200"} << true << "11 03 00 1E 00 02"
        << "11 03 04 00 11 00 0B";
    // Odd parity is code 1 and a 1.5 stop is code 1; case does not matter, so EVEN gives 2, and
    // stop 2 gives 2.
    QTest::newRow("parity and stop")
        << QStringList{"--parity", "odd", "--stop", "1.5"} << true << "01 03 00 22 00 02"
        << "01 03 04 00 01 00 01";
    QTest::newRow("parity in capitals, stop 2")
        << QStringList{"--parity", "EVEN", "--stop", "2"} << true << "01 03 00 22 00 02"
        << "01 03 04 00 02 00 02";
    // Only the exact spellings are taken, so "1.50" is refused, as is mark parity.
    QTest::newRow("stop 1.50") << QStringList{"--stop", "1.50"} << false << ""
                               << "";
    QTest::newRow("parity mark") << QStringList{"--parity", "mark"} << false << ""
                                 << "";
    // One temperature fills all eight channels: -5 reads FE 0C, -500 hundredths.
    QTest::newRow("one temperature for all")
        << QStringList{"--temps", "-5"} << true << "01 03 00 3C 00 08"
        << "01 03 10 FE 0C FE 0C FE 0C FE 0C FE 0C FE 0C FE 0C FE 0C";
    // Eight values fill CH1..CH8 in order; "open" makes CH1 unmeasurable, and 1 and 2 read 00 0A
    // and 00 14 in tenths.
    QTest::newRow("eight temperatures")
        << QStringList{"--temps=open,1,2,3,4,5,6,7"} << true << "01 03 00 28 00 03"
        << "01 03 06 F8 00 00 0A 00 14";
    // Offsets are given in degC and stored in hundredths: 1.5 reads 00 96.
    QTest::newRow("offsets in degC")
        << QStringList{"--offsets", "1.5"} << true << "01 03 01 F4 00 01"
        << "01 03 02 00 96";
    QTest::newRow("B values") << QStringList{"--b", "3435,3950,3950,3950,3950,3950,3950,3950"}
                              << true << "01 03 02 58 00 02"
                              << "01 03 04 0D 6B 0F 6E";
    // 4660 reads back as 12 34.
    QTest::newRow("random number") << QStringList{"--random", "4660"} << true << "01 03 00 21 00 01"
                                   << "01 03 02 12 34";
    // Fault counts are taken only after "=", as the "count after a space" row shows; the row has
    // no read, so only its validity is checked.
    QTest::newRow("fault switches")
        << QStringList{"--damage-crc=2", "--reply-delay-ms", "300:1"} << true << ""
        << "";
    QTest::newRow("baud 43000") << QStringList{"--baud", "43000"} << false << ""
                                << "";
    QTest::newRow("address 0") << QStringList{"--address", "0"} << false << ""
                               << "";
    QTest::newRow("seven temperatures") << QStringList{"--temps", "1,2,3,4,5,6,7"} << false << ""
                                        << "";
    // These rows are refused: an option with no value, --link together with --device, and an
    // unknown option.
    QTest::newRow("missing value") << QStringList{"--link"} << false << ""
                                   << "";
    QTest::newRow("count after a space") << QStringList{"--damage-crc", "2"} << false << ""
                                         << "";
    QTest::newRow("link and device") << QStringList{"--link", "a", "--device", "b"} << false << ""
                                     << "";
    QTest::newRow("unknown option") << QStringList{"--colour"} << false << ""
                                    << "";
}

void tst_SimModel::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(QString, readText);
    QFETCH(QString, replyText);

    const ParsedOptions parsed = parseOptions(arguments);

    // A valid parse has options and no error, a refused one an error and no options.
    QCOMPARE(parsed.options.has_value(), valid);
    QCOMPARE(parsed.error.isEmpty(), valid);
    // Rows without a read stop here, so the options are dereferenced only for valid rows.
    if (readText.isEmpty())
        return;
    ModuleRegisters registers(parsed.options->config);
    ModbusSlave slave(registers);
    QCOMPARE(answer(slave, readText), hex(replyText));
}

void tst_SimModel::collisions_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("line");

    QTest::newRow("one reply passes")
        << QStringList{"01 03 00 00 00 01 84 0A"} << "01 03 00 00 00 01 84 0A";
    // Colliding bytes combine bitwise AND, so a 0 bit wins: FB and 2C give 28, 22 and 44 give 00.
    QTest::newRow("a 0 bit wins") << QStringList{"00 03 02 00 FB 11 22", "00 03 02 01 2C 33 44"}
                                  << "00 03 02 00 28 11 00";
    // The longest reply sets the line's length; a shorter one adds nothing past its end.
    QTest::newRow("the longest sets the length") << QStringList{"01 02 03", "FF"} << "01 02 03";
    // Even identical replies do not pass: here the last byte comes out as F5 instead of 0A, so the
    // CRC fails.
    QTest::newRow("identical replies still fail the CRC")
        << QStringList{"01 03 00 00 00 01 84 0A", "01 03 00 00 00 01 84 0A"}
        << "01 03 00 00 00 01 84 F5";
}

void tst_SimModel::collisions()
{
    QFETCH(QStringList, replies);
    QFETCH(QString, line);
    QList<QByteArray> frames;
    for (const QString &reply : replies)
        frames.append(hex(reply));

    QCOMPARE(collide(frames), hex(line));
}

void tst_SimModel::busModules_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("modules"); // station/random of each, or the refusal

    QTest::newRow("one module") << QStringList{"--address", "3", "--random", "17"} << "3/17";
    // On a bus the first module takes --random as given; the rest get numbers from the seed by
    // their position in the list.
    QTest::newRow("a bus: the first keeps the random number given")
        << QStringList{"--bus", "5,1,2", "--random", "17"} << "5/17 1/54698 2/16615";
    QTest::newRow("a bus: random numbers of seed, seed + 1, ...")
        << QStringList{"--bus=1,2", "--seed", "660"} << "1/51144 2/54698";
    // A bus needs at least two stations, none of them repeated and none of them 0, and it cannot
    // be combined with --address.
    QTest::newRow("one station is no bus") << QStringList{"--bus", "1"} << "bad value for --bus: 1";
    QTest::newRow("a station twice")
        << QStringList{"--bus", "1,2,1"} << "bad value for --bus: 1,2,1";
    QTest::newRow("broadcast is no station")
        << QStringList{"--bus", "0,1"} << "bad value for --bus: 0,1";
    QTest::newRow("with --address") << QStringList{"--address", "3", "--bus", "1,2"}
                                    << "--address and --bus exclude each other";
}

void tst_SimModel::busModules()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, modules);

    const ParsedOptions parsed = parseOptions(arguments);

    // A refused parse is compared through its error message, so the modules column holds that
    // message.
    if (!parsed.options) {
        QCOMPARE(parsed.error, modules);
        return;
    }
    QStringList described;
    for (const ModuleConfig &config : moduleConfigs(*parsed.options))
        described << QStringLiteral("%1/%2").arg(config.stationAddress).arg(config.randomNumber);
    QCOMPARE(described.join(QLatin1Char(' ')), modules);
}

void tst_SimModel::controlOfABusStation()
{
    ModuleConfig second = defaultConfig();
    second.stationAddress = 2;
    ModuleRegisters first;
    ModuleRegisters other(second);
    FaultSwitches faults;
    // The control commands reach both modules; a "station N" prefix picks one by its station
    // address.
    ControlCommands control({&first, &other}, faults);
    ModbusSlave firstSlave(first);
    ModbusSlave otherSlave(other);

    const QStringList named = control.execute(QStringLiteral("station 2 set temp 1 30")).lines;
    // Without a prefix a command goes to the first module: its CH2 becomes open.
    const QStringList plain = control.execute(QStringLiteral("set temp 2 open")).lines;
    // A station no module has is refused with an error naming it.
    const QStringList absent = control.execute(QStringLiteral("station 9 dump")).lines;
    const QStringList dump = control.execute(QStringLiteral("station 2 dump")).lines;

    QCOMPARE(named, QStringList{QStringLiteral("ok")});
    QCOMPARE(plain, QStringList{QStringLiteral("ok")});
    QCOMPARE(absent, QStringList{QStringLiteral("error: no module at station 9")});
    QCOMPARE(dump.first(), QStringLiteral("station address 2"));
    // The first module reads 25.1 and the open CH2; the other reads 30.0 (01 2C, 300 tenths) on
    // CH1 and its own CH2 at 25.0.
    QCOMPARE(answer(firstSlave, QStringLiteral("01 03 00 28 00 02")), hex("01 03 04 00 FB F8 00"));
    QCOMPARE(answer(otherSlave, QStringLiteral("02 03 00 28 00 02")), hex("02 03 04 01 2C 00 FA"));
}

QTEST_GUILESS_MAIN(tst_SimModel)
#include "tst_sim_model.moc"
