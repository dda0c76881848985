/*
 * Pins down the frame helpers used for the serial protocol: the two-byte CRC, the whole-frame CRC
 * check, conversion between bytes and space-separated hex text, building a request frame from hex
 * text, and turning register bytes and user text into numbers and display strings. Each test has a
 * data function that lists rows and a test function that fetches one row and compares the helper's
 * result with the expected value. The helpers keep no state between calls, so the rows can run in
 * any order.
 */
#include "protocol/module1.h"

#include <QtTest>

using namespace Module1;

// Every case takes its row from the `_data` slot of the same name. QtTest runs the pair once per
// row.
class tst_Framing : public QObject {
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void checkFrame_data();
    void checkFrame();
    void bytesToHexText_data();
    void bytesToHexText();
    void hexTextToBytes_data();
    void hexTextToBytes();
    void frameFromHexText();
    void signedWord_data();
    void signedWord();
    void stationPrefix_data();
    void stationPrefix();
    void scaledText_data();
    void scaledText();
    void decimalFromText_data();
    void decimalFromText();
};

// The expected CRC is written as it appears at the end of a frame, low byte first. For example, 01
// 03 00 00 00 01 ends in 84 0A.
void tst_Framing::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("crc");
    // With no bytes, the CRC is its starting value, FF FF.
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("FFFF");
    QTest::newRow("read reg 0") << QByteArray::fromHex("010300000001")
                                << QByteArray::fromHex("840A");
    QTest::newRow("read CH1") << QByteArray::fromHex("010300280001") << QByteArray::fromHex("0402");
    QTest::newRow("probe") << QByteArray::fromHex("000300000005") << QByteArray::fromHex("8418");
    QTest::newRow("reply 251") << QByteArray::fromHex("01030200FB") << QByteArray::fromHex("F9C7");
    QTest::newRow("reply 2500") << QByteArray::fromHex("01030209C4") << QByteArray::fromHex("BF87");
    QTest::newRow("reply 10000") << QByteArray::fromHex("0103022710")
                                 << QByteArray::fromHex("A278");
    QTest::newRow("reply 100000") << QByteArray::fromHex("010304000186A0")
                                  << QByteArray::fromHex("C9EB");
}

// `CalcCRC` returns the CRC through two out-parameters. They start at zero here, so a call that
// left them alone could not pass a row whose CRC is FF FF by accident.
void tst_Framing::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, crc);
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    // The length is passed separately as `int16_t`, so the helper covers at most the first `count`
    // bytes of `data`.
    CalcCRC(data, static_cast<int16_t>(data.size()), crcL, crcH);
    // `crc[0]` holds the low byte and `crc[1]` the high byte, matching their order on the line.
    QCOMPARE(crcL, static_cast<uint8_t>(crc[0]));
    QCOMPARE(crcH, static_cast<uint8_t>(crc[1]));
}

// Each row gives the bytes handed to the check, the length claimed for the frame, and whether the
// check should accept it.
void tst_Framing::checkFrame_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("good");
    QTest::newRow("no bytes") << QByteArray() << 0 << false;
    QTest::newRow("one byte") << QByteArray::fromHex("01") << 1 << false;
    // FF FF is the CRC of no data, yet the check refuses it. A frame must carry at least one byte
    // before its two CRC bytes.
    QTest::newRow("two bytes FF FF") << QByteArray::fromHex("FFFF") << 2 << false;
    QTest::newRow("good") << QByteArray::fromHex("010300000001840A") << 8 << true;
    QTest::newRow("swapped crc") << QByteArray::fromHex("0103000000010A84") << 8 << false;
    QTest::newRow("damaged data") << QByteArray::fromHex("01030200FCF9C7") << 7 << false;
    // The claimed length of 9 runs past the 7 bytes held. The check refuses this rather than
    // reading beyond the array, even though the first 7 bytes are a good frame.
    QTest::newRow("count past end") << QByteArray::fromHex("01030200FBF9C7") << 9 << false;
    // This is the shortest frame accepted: one data byte, 01, followed by its CRC, 7E 80.
    QTest::newRow("three bytes, crc of one") << QByteArray::fromHex("017E80") << 3 << true;
}

void tst_Framing::checkFrame()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, count);
    QFETCH(bool, good);
    QCOMPARE(CheckFrameCRC(frame, static_cast<int16_t>(count)), good);
}

void tst_Framing::bytesToHexText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    // Each byte becomes two upper-case digits, with leading zeros kept. Bytes are separated by one
    // space, with none at the end.
    QTest::newRow("0 10 255") << QByteArray::fromHex("000AFF") << QStringLiteral("00 0A FF");
    QTest::newRow("frame") << QByteArray::fromHex("0103002800010402")
                           << QStringLiteral("01 03 00 28 00 01 04 02");
}

void tst_Framing::bytesToHexText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(BytesToHexText(bytes), text);
}

// A row with `ok` false expects no value at all, not an empty array.
void tst_Framing::hexTextToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("spaces around, lower case")
        << QStringLiteral(" 01 03 00 1f 00 01 ") << true << QByteArray::fromHex("0103001F0001");
    QTest::newRow("mixed case") << QStringLiteral("Fb fb FB") << true
                                << QByteArray::fromHex("FBFBFB");
    QTest::newRow("one digit") << QStringLiteral("1 a") << true << QByteArray::fromHex("010A");
    // Empty text and text that is only spaces give no value, so a success always holds at least
    // one byte.
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("only spaces") << QStringLiteral("   ") << false << QByteArray();
    // Two spaces in a row make an empty token, and that rejects the whole text. A single space at
    // either end is accepted, as the first row shows.
    QTest::newRow("double space") << QStringLiteral("01  03") << false << QByteArray();
    // A token is at most two hex digits, so 103 is refused rather than cut down to a byte.
    QTest::newRow("oversized") << QStringLiteral("01 103") << false << QByteArray();
    QTest::newRow("not hex") << QStringLiteral("01 0G") << false << QByteArray();
    QTest::newRow("sign") << QStringLiteral("01 -1") << false << QByteArray();
    QTest::newRow("plus sign") << QStringLiteral("+1 03") << false << QByteArray();
    // The text holds a digit, a NUL and a vertical tab. It shows that parsing does not stop at a
    // NUL and does not count other whitespace as a separator.
    QTest::newRow("NUL after a digit") << QString::fromLatin1("5\0\v", 3) << false << QByteArray();
    QTest::newRow("tab inside a token") << QStringLiteral("01 3\t 03") << false << QByteArray();
    // Only the given separator is allowed around the text. A tab is not trimmed the way a space
    // is.
    QTest::newRow("tab around the text") << QStringLiteral("\t01 03") << false << QByteArray();
}

void tst_Framing::hexTextToBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    // The separator is passed in, so a space is the only separator these rows exercise.
    const auto result = HexTextToBytes(text, QStringLiteral(" "));
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, bytes);
}

// `FrameFromHexText` parses the hex text and appends the two CRC bytes, low byte first. For
// example, 01 03 00 28 00 01 gains 04 02.
void tst_Framing::frameFromHexText()
{
    QCOMPARE(*FrameFromHexText(QStringLiteral("01 03 00 28 00 01")),
             QByteArray::fromHex("0103002800010402"));
    QCOMPARE(*FrameFromHexText(QStringLiteral("00 03 00 00 00 05")),
             QByteArray::fromHex("0003000000058418"));
    // The single-digit token 1 is read as 01, so a frame is built. `value()` would throw if the
    // helper returned no value.
    QVERIFY(!FrameFromHexText(QStringLiteral("01 03 00 3c 00 1")).value().isEmpty());
    // When the hex text fails to parse, no frame is built at all.
    QVERIFY(!FrameFromHexText(QStringLiteral("01 03  00")).has_value());
}

// The high and low bytes are joined into one 16-bit word and read as signed. For example, 0xF8 and
// 0x00 give 0xF800, which is -2048.
void tst_Framing::signedWord_data()
{
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("value");
    QTest::newRow("FF FF") << 0xFF << 0xFF << -1;
    QTest::newRow("F8 00") << 0xF8 << 0x00 << -2048;
    QTest::newRow("7F FF") << 0x7F << 0xFF << 32767;
    // The top bit alone gives the lowest value, 0x8000 = -32768. The row above gives the highest,
    // 0x7FFF = 32767.
    QTest::newRow("80 00") << 0x80 << 0x00 << -32768;
    QTest::newRow("09 C9") << 0x09 << 0xC9 << 2505;
}

void tst_Framing::signedWord()
{
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(int, value);
    QCOMPARE(static_cast<int>(SignedWord(static_cast<uint8_t>(high), static_cast<uint8_t>(low))),
             value);
}

// The text is read as a decimal number, rounded half to even, reduced to one byte and written as
// two upper-case hex digits. Text that is not a plain decimal number gives no value.
void tst_Framing::stationPrefix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("0") << QStringLiteral("0") << QStringLiteral("00");
    QTest::newRow("1") << QStringLiteral("1") << QStringLiteral("01");
    QTest::newRow("255") << QStringLiteral("255") << QStringLiteral("FF");
    // The number wraps modulo 256: 256 gives 00, and 300 gives 300 - 256 = 44 = 0x2C.
    QTest::newRow("256") << QStringLiteral("256") << QStringLiteral("00");
    QTest::newRow("300") << QStringLiteral("300") << QStringLiteral("2C");
    // A negative number wraps as well: -1 gives FF.
    QTest::newRow("-1") << QStringLiteral("-1") << QStringLiteral("FF");
    // Halves round to the even neighbour: 12.5 gives 12 (0C), while 13.5 gives 14 (0E).
    QTest::newRow("12.5 to even") << QStringLiteral("12.5") << QStringLiteral("0C");
    QTest::newRow("13.5 to even") << QStringLiteral("13.5") << QStringLiteral("0E");
    QTest::newRow("spaces") << QStringLiteral(" 10 ") << QStringLiteral("0A");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("letters") << QStringLiteral("abc") << QString();
    // Only decimal text is accepted, so the 0x form is refused.
    QTest::newRow("hex form") << QStringLiteral("0x10") << QString();
    // A value too large for the conversion is refused instead of wrapping.
    QTest::newRow("too large") << QStringLiteral("1e20") << QString();
}

void tst_Framing::stationPrefix()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    const auto result = StationPrefix(text);
    // `value_or` turns "no value" into an empty string, so the refused rows compare against
    // `QString()`.
    QCOMPARE(result.value_or(QString()), prefix);
}

// `ScaledText` divides the raw register value by 10 or 100 and prints the result with no trailing
// zeros. For example, 250/10 gives "25", not "25.0".
void tst_Framing::scaledText_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<QString>("text");
    QTest::newRow("251/10") << 251 << 10 << QStringLiteral("25.1");
    QTest::newRow("250/10") << 250 << 10 << QStringLiteral("25");
    // The sign is kept when the whole part is zero: -5/10 gives "-0.5".
    QTest::newRow("-5/10") << -5 << 10 << QStringLiteral("-0.5");
    QTest::newRow("2505/100") << 2505 << 100 << QStringLiteral("25.05");
    QTest::newRow("-1/100") << -1 << 100 << QStringLiteral("-0.01");
    QTest::newRow("-5/100") << -5 << 100 << QStringLiteral("-0.05");
    QTest::newRow("0/10") << 0 << 10 << QStringLiteral("0");
    QTest::newRow("32767/10") << 32767 << 10 << QStringLiteral("3276.7");
    // These rows cover the ends of the signed 16-bit range, -32768 and 32767.
    QTest::newRow("-32768/100") << -32768 << 100 << QStringLiteral("-327.68");
    QTest::newRow("2500/100") << 2500 << 100 << QStringLiteral("25");
    QTest::newRow("251/100") << 251 << 100 << QStringLiteral("2.51");
}

void tst_Framing::scaledText()
{
    QFETCH(int, raw);
    QFETCH(int, divisor);
    QFETCH(QString, text);
    QCOMPARE(ScaledText(raw, divisor), text);
}

// Each row gives the text, whether it should parse, and the expected double.
void tst_Framing::decimalFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("int") << QStringLiteral("3950") << true << 3950.0;
    QTest::newRow("fraction") << QStringLiteral("-1.5") << true << -1.5;
    QTest::newRow("leading point") << QStringLiteral(".125") << true << 0.125;
    QTest::newRow("spaces") << QStringLiteral("  7 ") << true << 7.0;
    QTest::newRow("blank") << QStringLiteral(" ") << false << 0.0;
    QTest::newRow("words") << QStringLiteral("12abc") << false << 0.0;
    // Only a point is taken as the decimal mark. A comma makes the text fail.
    QTest::newRow("comma") << QStringLiteral("1,5") << false << 0.0;
    // Infinity is refused even though it is a double.
    QTest::newRow("inf") << QStringLiteral("inf") << false << 0.0;
    // Tiny numbers that double still holds (subnormal) are numbers; only
    // what is too small for anything but 0, or too large, is refused.
    QTest::newRow("subnormal") << QStringLiteral(".2e-316") << true << 2e-317;
    // A value that would round to zero is refused, just like 1e400, which overflows on the next
    // row.
    QTest::newRow("below subnormal") << QStringLiteral("1e-400") << false << 0.0;
    QTest::newRow("too large") << QStringLiteral("1e400") << false << 0.0;
}

void tst_Framing::decimalFromText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto result = DecimalFromText(text);
    QCOMPARE(result.has_value(), ok);
    // Values are compared exactly. Every accepted row uses a number that `double` holds without
    // rounding, or the same literal on both sides.
    if (ok)
        QCOMPARE(*result, value);
}

// The tests make no widgets, so they run without an application object.
QTEST_APPLESS_MAIN(tst_Framing)
#include "tst_framing.moc"
