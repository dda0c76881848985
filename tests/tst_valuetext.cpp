/*
 * Data-driven QtTest cases that pin how value-box text becomes the 16-bit register word a write
 * sends, how a word shows as two hex bytes, how a station number becomes its hex bytes, and the
 * exact request texts RequestText builds. Each _data slot fills a table of input and expected
 * output. The slot of the same name fetches one row at a time and compares it with a single call.
 * Refused text is expected as an empty optional.
 */
#include "core/requesttext.h"
#include "core/valuetext.h"

#include <QtTest>
#include <optional>

// QTest columns and QFETCH can hold these optional types only once they are declared as metatypes.
Q_DECLARE_METATYPE(std::optional<uint16_t>)
Q_DECLARE_METATYPE(std::optional<QString>)

// Text of value boxes to the register values a write sends, and the request
// texts built from them.
class tst_ValueText : public QObject {
    Q_OBJECT

private slots:
    void wordFromText_data();
    void wordFromText();
    void hundredthsWordFromText_data();
    void hundredthsWordFromText();
    void wordHexText_data();
    void wordHexText();
    void stationAddress_data();
    void stationAddress();
    void requestTexts_data();
    void requestTexts();
};

namespace {
// An empty optional, expected from every row whose text must be refused.
const std::optional<uint16_t> kRefused;
}

void tst_ValueText::wordFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<uint16_t>>("word");
    QTest::newRow("3950") << "3950" << std::optional<uint16_t>(0x0F6E);
    QTest::newRow("0") << "0" << std::optional<uint16_t>(0x0000);
    // Negative numbers come back as the two's-complement word: -5 gives 65536 - 5 = 65531, which
    // is 0xFFFB.
    QTest::newRow("-5") << "-5" << std::optional<uint16_t>(0xFFFB);
    QTest::newRow("32767") << "32767" << std::optional<uint16_t>(0x7FFF);
    QTest::newRow("-32768") << "-32768" << std::optional<uint16_t>(0x8000);
    // Halves round to even, not up: 12.5 gives 12 and 13.5 gives 14, while -12.8 rounds to -13,
    // which is 0xFFF3.
    QTest::newRow("12.5 to even") << "12.5" << std::optional<uint16_t>(12);
    QTest::newRow("13.5 to even") << "13.5" << std::optional<uint16_t>(14);
    QTest::newRow("-12.8") << "-12.8" << std::optional<uint16_t>(0xFFF3);
    // The range check comes after rounding: 32767.4 rounds to 32767 and is kept, while 32767.5
    // rounds to 32768 and is refused below.
    QTest::newRow("32767.4 rounds in") << "32767.4" << std::optional<uint16_t>(0x7FFF);
    QTest::newRow("spaces around") << " 3950 " << std::optional<uint16_t>(0x0F6E);
    QTest::newRow("exponent") << "1e3" << std::optional<uint16_t>(1000);
    // Refused rows: values outside -32768..32767, blank or space-only text, letters, a 0x prefix,
    // a decimal comma, and an exponent too large for a double.
    QTest::newRow("32768") << "32768" << kRefused;
    QTest::newRow("32767.5 rounds out") << "32767.5" << kRefused;
    QTest::newRow("-32769") << "-32769" << kRefused;
    QTest::newRow("blank") << "" << kRefused;
    QTest::newRow("one space") << " " << kRefused;
    QTest::newRow("letters") << "abc" << kRefused;
    QTest::newRow("hex") << "0x10" << kRefused;
    QTest::newRow("comma") << "1,5" << kRefused;
    QTest::newRow("huge") << "1e400" << kRefused;
}

void tst_ValueText::wordFromText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<uint16_t>, word);
    QCOMPARE(ValueText::WordFromText(text), word);
}

void tst_ValueText::hundredthsWordFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<uint16_t>>("word");
    // The text is read in hundredths: 1.5 becomes 150 (0x0096), and -1.5 becomes -150, which is
    // 65536 - 150 = 0xFF6A. The accepted span is therefore -327.68..327.67.
    QTest::newRow("1.5") << "1.5" << std::optional<uint16_t>(0x0096);
    QTest::newRow("-1.5") << "-1.5" << std::optional<uint16_t>(0xFF6A);
    QTest::newRow("10") << "10" << std::optional<uint16_t>(0x03E8);
    QTest::newRow("-10") << "-10" << std::optional<uint16_t>(0xFC18);
    QTest::newRow("0") << "0" << std::optional<uint16_t>(0x0000);
    QTest::newRow("-0.25") << "-0.25" << std::optional<uint16_t>(0xFFE7);
    // 1.15 times 100 falls just under 115 in a double, and the expected 115 shows the scaled value
    // is rounded, not truncated. 0.125 gives 12.5, which rounds to even, 12.
    QTest::newRow("1.15 in double") << "1.15" << std::optional<uint16_t>(115);
    QTest::newRow("0.125 to even") << "0.125" << std::optional<uint16_t>(0x000C);
    QTest::newRow("20 no tooltip range") << "20" << std::optional<uint16_t>(0x07D0);
    QTest::newRow("327.67") << "327.67" << std::optional<uint16_t>(0x7FFF);
    QTest::newRow("-327.68") << "-327.68" << std::optional<uint16_t>(0x8000);
    QTest::newRow("327.68") << "327.68" << kRefused;
    QTest::newRow("-327.69") << "-327.69" << kRefused;
    QTest::newRow("blank") << "" << kRefused;
    QTest::newRow("read blank") << " " << kRefused;
    QTest::newRow("text") << "1.5度" << kRefused;
}

void tst_ValueText::hundredthsWordFromText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<uint16_t>, word);
    QCOMPARE(ValueText::HundredthsWordFromText(text), word);
}

void tst_ValueText::wordHexText_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("3950") << 0x0F6E << "0F 6E";
    QTest::newRow("0") << 0 << "00 00";
    QTest::newRow("FFFB") << 0xFFFB << "FF FB";
    QTest::newRow("upper case") << 0xABCD << "AB CD";
}

void tst_ValueText::wordHexText()
{
    QFETCH(int, word);
    QFETCH(QString, text);
    QCOMPARE(ValueText::WordHexText(static_cast<uint16_t>(word)), text);
}

void tst_ValueText::stationAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("bytes");
    // Numbers keep their low 16 bits: 70000 is 0x11170, shown as 11 70. Only text beyond 32 bits
    // is refused. Negative rows match a high byte of value/256 and a low byte of the remainder:
    // -300 gives -1 and -44, so FF D4.
    QTest::newRow("1") << "1" << std::optional<QString>("00 01");
    QTest::newRow("300") << "300" << std::optional<QString>("01 2C");
    QTest::newRow("65535") << "65535" << std::optional<QString>("FF FF");
    QTest::newRow("65536 keeps last digits") << "65536" << std::optional<QString>("00 00");
    QTest::newRow("70000") << "70000" << std::optional<QString>("11 70");
    QTest::newRow("-1") << "-1" << std::optional<QString>("00 FF");
    QTest::newRow("-300") << "-300" << std::optional<QString>("FF D4");
    QTest::newRow("2.5 to even") << "2.5" << std::optional<QString>("00 02");
    QTest::newRow("blank") << "" << std::optional<QString>();
    QTest::newRow("read blank") << " " << std::optional<QString>();
    QTest::newRow("letters") << "abc" << std::optional<QString>();
    QTest::newRow("beyond 32 bits") << "4294967296" << std::optional<QString>();
}

void tst_ValueText::stationAddress()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, bytes);
    QCOMPARE(ValueText::StationAddressHexText(text), bytes);
}

void tst_ValueText::requestTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Each text starts with a space, then the function code, two address bytes and two count
    // bytes. A single write puts the word where the count goes, and a multiple write adds a byte
    // count before the words: 8 words make 0x10.
    QTest::newRow("read one") << RequestText::Read(0x0258, 1) << " 03 02 58 00 01";
    QTest::newRow("read 32-bit all") << RequestText::Read(0x0320, 16) << " 03 03 20 00 10";
    QTest::newRow("write one") << RequestText::WriteOne(0x01FB, 0xFC18) << " 06 01 FB FC 18";
    QTest::newRow("write eight")
        << RequestText::WriteMany(0x0258, std::vector<uint16_t>(8, 0x0F6E))
        << " 10 02 58 00 08 10 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E";
}

void tst_ValueText::requestTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(tst_ValueText)
#include "tst_valuetext.moc"
