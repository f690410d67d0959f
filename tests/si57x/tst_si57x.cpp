// Register arithmetic, decimal texts and the measurement check.
#include "core/si57x.h"

#include <QtTest>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>

using si57x::EConvertError;
using si57x::EMathError;
using si57x::Extended;

// QVariant has no long double; table cells carry it in a wrapper.
struct Ext
{
    Extended v;
};
Q_DECLARE_METATYPE(Ext)

namespace {

// RFREQ is a fixed-point number with 28 fraction bits: raw 0x2E8BFA7D5 divided by this is about
// 46.5468. Dividing by a power of two changes only the exponent, so the tests can compare with ==
// and need no tolerance.
constexpr Extended TwoPow28 = 268435456.0L;
// Twelve hex digits: three for the dividers, then nine for RFREQ. This set means HS_DIV 11 and N1
// 12, so the output is crystal * RFREQ / 132.
const char *const Regs40 = "E2C2E8BFA7D5";
// HS_DIV 11 and N1 16, so the output is crystal * RFREQ / 176.
const char *const Regs29 = "E3C2D9593B20";

// Hex form shows the value exactly, so two numbers that differ in their last bit look different in
// a failure text. to_chars writes no terminating zero, so the length is passed along.
QByteArray Show(Extended v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex);
    return QByteArray(buf, int(res.ptr - buf));
}

// 0 == -0 holds, so the sign is compared as well; the reader's "-0" row needs that. A NaN is the
// same as nothing, not even itself.
bool SameExt(Extended a, Extended b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

// The text the operator types for a frequency in Hz, as a counter
// with 1 Hz resolution shows it in MHz.
std::string CounterText(Extended hz)
{
    // Rounds to whole hertz first, then writes six decimals of a megahertz: 40301906.19 Hz gives
    // "40.301906". to_chars ignores the C locale, so the separator is a dot on any system.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::nearbyint(hz) / 1000000, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

} // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data fills the table for
// the slot named before it. A test with a table runs once for each row.
class TestSi57x : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void decodeRejects_data();
    void decodeRejects();
    void encode_data();
    void encode();
    void encodeRejects_data();
    void encodeRejects();

    void calibration_data();
    void calibration();
    void onFrequency_data();
    void onFrequency();
    void negativeMeasurement();
    void unusedHsDivCodes_data();
    void unusedHsDivCodes();
    void divisionFailures();
    void tinyMeasurementFailsInRounding();

    void rfreqHex_data();
    void rfreqHex();
    void rfreqHexFails_data();
    void rfreqHexFails();

    void formatDecimal_data();
    void formatDecimal();
    void formatDecimalRejectsNonFinite();

    void parseDecimal_data();
    void parseDecimal();
    void parseDecimalRejects_data();
    void parseDecimalRejects();
    void ignoresCLocale();

    void checkMeasurement_data();
    void checkMeasurement();
    void checkMeasurementBadRegisters();
};

// --- register strings ---

void TestSi57x::decode_data()
{
    QTest::addColumn<QString>("regs");
    QTest::addColumn<int>("hsDiv");
    QTest::addColumn<int>("n1");
    QTest::addColumn<qulonglong>("rfreqRaw"); // RFREQ * 2^28

    // Char 1 is E, 14, halved to code 7, which means 11. The N1 code is bits 8..2 of 0xE2C: 0x02C
    // >> 2 = 11, odd, so N1 is 12.
    QTest::newRow("40 MHz set") << "E2C2E8BFA7D5" << 11 << 12 << 0x2E8BFA7D5ull;
    // The same way, 0xE3C gives N1 code 0x03C >> 2 = 15, rounded up to 16.
    QTest::newRow("29 MHz set") << "E3C2D9593B20" << 11 << 16 << 0x2D9593B20ull;
    QTest::newRow("lower case") << "e3c2d9593b20" << 11 << 16 << 0x2D9593B20ull;
    // HS_DIV from char 1 halved: every table entry, both chars of each pair.
    // The low bit of char 1 is the top bit of the N1 code (64).
    QTest::newRow("hs 0") << "000000000000" << 4 << 0 << 0ull;
    // 0x100 has bit 8 set, and after the shift by 2 that is 64. The code is even, so it stays 64;
    // HS_DIV does not change from the row before.
    QTest::newRow("hs 1") << "100000000000" << 4 << 64 << 0ull;
    QTest::newRow("hs 2") << "200000000000" << 5 << 0 << 0ull;
    QTest::newRow("hs 3") << "300000000000" << 5 << 64 << 0ull;
    QTest::newRow("hs 4") << "400000000000" << 6 << 0 << 0ull;
    QTest::newRow("hs 6") << "600000000000" << 7 << 0 << 0ull;
    // Code 4 has no divider and decodes to 0 without an error, as does code 6 below. The failure
    // comes later, when the scale factor is worked out.
    QTest::newRow("hs 8") << "800000000000" << 0 << 0 << 0ull;
    QTest::newRow("hs A") << "A00000000000" << 9 << 0 << 0ull;
    QTest::newRow("hs B") << "B00000000000" << 9 << 64 << 0ull;
    QTest::newRow("hs C") << "C00000000000" << 0 << 0 << 0ull;
    QTest::newRow("hs F") << "F00000000000" << 11 << 64 << 0ull;
    // N1: bits 8..2 of chars 1..3, odd codes rounded up, even codes kept.
    QTest::newRow("n1 code 1") << "004000000000" << 4 << 2 << 0ull;
    QTest::newRow("n1 code 2") << "008000000000" << 4 << 2 << 0ull;
    QTest::newRow("n1 code 4") << "010000000000" << 4 << 4 << 0ull;
    // 0x1FC >> 2 is 127, the largest code, and rounds up to 128, the largest N1.
    QTest::newRow("n1 code 127") << "1FC000000000" << 4 << 128 << 0ull;
    // Bits 1..0 of the three chars belong to neither divider. Were they to reach the N1 code, this
    // row would not give 0.
    QTest::newRow("n1 ignores bits 1..0") << "003000000000" << 4 << 0 << 0ull;
    // Bits 9 and up belong to HS_DIV: 0xE00 sets the three of them and leaves the N1 code at 0.
    QTest::newRow("n1 ignores bit 9") << "E00000000000" << 11 << 0 << 0ull;
    // RFREQ: only the two low bits of char 4 join chars 5..12.
    QTest::newRow("rfreq all ones") << "000FFFFFFFFF" << 4 << 0 << 0x3FFFFFFFFull;
    // C is binary 1100, so its two low bits are 0 and only the final 1 counts.
    QTest::newRow("rfreq char 4 high bits") << "000C00000001" << 4 << 0 << 0x1ull;
    // The F of char 3 reaches N1 alone: 0x00F >> 2 = 3, rounded up to 4, while RFREQ stays 0.
    QTest::newRow("rfreq ignores char 3") << "00F000000000" << 4 << 4 << 0ull;
    // The low bit of char 4 stands above the 32 bits of chars 5..12, so it is worth 2^32 raw,
    // which is an RFREQ of 16.
    QTest::newRow("rfreq char 4 low bits") << "000100000000" << 4 << 0 << 0x100000000ull;
}

void TestSi57x::decode()
{
    QFETCH(QString, regs);
    QFETCH(int, hsDiv);
    QFETCH(int, n1);
    QFETCH(qulonglong, rfreqRaw);
    const std::string r = regs.toStdString();

    QCOMPARE(si57x::HsDiv(r), hsDiv);
    QCOMPARE(si57x::N1(r), n1);
    // At most 34 bits go into a 64-bit mantissa and the divisor is a power of two, so this is
    // exact and == below is the right comparison.
    const Extended expected = Extended(rfreqRaw) / TwoPow28;
    QVERIFY2(si57x::Rfreq(r) == expected, Show(si57x::Rfreq(r)).constData());
    // Decoding all three fields together must agree with the three single functions.
    const si57x::Registers all = si57x::Decode(r);
    QCOMPARE(all.hsDiv, hsDiv);
    QCOMPARE(all.n1, n1);
    QVERIFY(all.rfreq == expected);
}

void TestSi57x::decodeRejects_data()
{
    QTest::addColumn<QString>("regs");
    QTest::newRow("empty") << "";
    QTest::newRow("11 chars") << "E2C2E8BFA7D";
    QTest::newRow("13 chars") << "E2C2E8BFA7D50";
    // The bad digit lies in RFREQ, yet HsDiv and N1 must refuse it too: the whole string is
    // checked, not just the chars a function uses.
    QTest::newRow("not hex") << "E2C2E8BFA7G5";
    // One blank and eleven digits make twelve characters, so the length is right and the blank
    // itself must be refused.
    QTest::newRow("leading blank") << " E2C2E8BFA7D";
    QTest::newRow("with prefix") << "C_BE2C2E8BFA7D5";
}

void TestSi57x::decodeRejects()
{
    QFETCH(QString, regs);
    const std::string r = regs.toStdString();
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::HsDiv(r));
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::N1(r));
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::Rfreq(r));
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::Decode(r));
    // The functions that take a register string along with a number pass the same error on; they
    // do not go on with half-read dividers.
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::CrystalHz(40.3L, r));
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::ScaleFactor(r, 114285000.0L));
}

// The encode half: what goes in decodes back, dividers untouched.
void TestSi57x::encode_data()
{
    QTest::addColumn<QString>("nominal");
    QTest::addColumn<QString>("rfreq");
    QTest::addColumn<QString>("regs");
    QTest::newRow("40 MHz nominal") << Regs40 << "2E8BFA7D5" << Regs40;
    QTest::newRow("29 MHz nominal") << Regs29 << "2D9593B20" << Regs29;
    QTest::newRow("40 MHz corrected") << Regs40 << "2E8BB2CEF"
                                      << "E2C2E8BB2CEF";
    // The digits are appended as given, without changing their case. The reading side accepts both
    // cases, so the result still decodes.
    QTest::newRow("lower-case text") << Regs29 << "2d95a0b1c"
                                     << "E3C2d95a0b1c";
}

void TestSi57x::encode()
{
    QFETCH(QString, nominal);
    QFETCH(QString, rfreq);
    const std::string n = nominal.toStdString();
    // Keeps the first three chars of the nominal set, which hold the dividers, and puts the nine
    // RFREQ digits behind them.
    const std::string r = si57x::CorrectedRegisters(n, rfreq.toStdString());
    QTEST(QString::fromStdString(r), "regs");
    QCOMPARE(si57x::HsDiv(r), si57x::HsDiv(n));
    QCOMPARE(si57x::N1(r), si57x::N1(n));
    QVERIFY(si57x::Rfreq(r) == Extended(std::stoull(rfreq.toStdString(), nullptr, 16)) / TwoPow28);
}

void TestSi57x::encodeRejects_data()
{
    QTest::addColumn<QString>("nominal");
    QTest::addColumn<QString>("rfreq");
    // The text must have exactly nine digits, neither padded nor cut. One digit fewer would move
    // every other digit one place within the register.
    QTest::newRow("8 digits") << Regs40 << "2E8BFA7D";
    QTest::newRow("10 digits") << Regs40 << "02E8BFA7D5";
    // This is the length RfreqHex9 gives for a negative factor, so such a result is stopped here
    // and never becomes a register set.
    QTest::newRow("negative's 16 digits") << Regs40 << "FFFFFFFFFFFFFFFF";
    QTest::newRow("not hex") << Regs40 << "2E8BFA7DX";
    QTest::newRow("empty") << Regs40 << "";
    QTest::newRow("bad nominal") << "E2C2E8BFA7D"
                                 << "2E8BFA7D5";
}

void TestSi57x::encodeRejects()
{
    QFETCH(QString, nominal);
    QFETCH(QString, rfreq);
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::CorrectedRegisters(nominal.toStdString(), rfreq.toStdString()));
}

// --- calibration arithmetic ---

void TestSi57x::calibration_data()
{
    QTest::addColumn<QString>("regs");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("fosc");
    QTest::addColumn<int>("mainHz");
    QTest::addColumn<QString>("mainHex");
    QTest::addColumn<QList<int>>("stepHz");
    QTest::addColumn<QStringList>("stepHex");

    // The defaults give back the nominal RFREQ and the nominal step texts.
    QTest::newRow("40 MHz nominal") << Regs40 << "40.300"
                                    << "114.285000002383" << 40300000 << "2E8BFA7D5" << QList<int>{10000, 5000, 1000}
                                    << QStringList{"002F4F21", "0017A790", "0004BB1D"};
    // Four steps for this set, three for the other. A step is the RFREQ share of its frequency:
    // 0x2D9593B20 * 100000 / 29600000 is about 41339318.6, rounded to 0x0276C9B7.
    QTest::newRow("29 MHz nominal") << Regs29 << "29.600"
                                    << "114.285000000405" << 29600000 << "2D9593B20"
                                    << QList<int>{100000, 10000, 5000, 1000}
                                    << QStringList{"0276C9B7", "003F142C", "001F8A16", "00064ED1"};
    // A tiny entry makes the RFREQ value need all 64 bits: double precision,
    // or another order of the operations, changes its last digits. Expected
    // texts from extended_model.py (exact fractions rounded to 64 bits).
    QTest::newRow("40 MHz, all 64 bits") << Regs40 << "1.6512E-7"
                                         << "4.68256555841029E-7" << 40300000 << "2A5228A84C023387"
                                         << QList<int>{10000, 5000, 1000}
                                         << QStringList{"2B0397791FA4C", "1581CBBC8FD26", "44D28BF4FF6E"};
}

void TestSi57x::calibration()
{
    QFETCH(QString, regs);
    QFETCH(QString, entry);
    QFETCH(QString, fosc);
    QFETCH(int, mainHz);
    QFETCH(QString, mainHex);
    QFETCH(QList<int>, stepHz);
    QFETCH(QStringList, stepHex);
    const std::string r = regs.toStdString();

    // First link of the chain: the typed MHz and the registers give the crystal in Hz, the crystal
    // gives the factor, and the factor turns any frequency in Hz into RFREQ digits. The texts are
    // compared at each link, so a failure shows where it began.
    const Extended fxtal = si57x::CrystalHz(si57x::ParseDecimal(entry.toStdString(), '.'), r);
    QCOMPARE(QString::fromStdString(si57x::FormatDecimal(fxtal / 1000000, '.')), fosc);
    const Extended factor = si57x::ScaleFactor(r, fxtal);
    QCOMPARE(QString::fromStdString(si57x::RfreqHex9(factor, mainHz)), mainHex);
    QStringList steps;
    // The factor worked out for the main frequency serves the steps as well, with eight digits
    // where the main value has nine.
    for (const int hz : stepHz)
        steps << QString::fromStdString(si57x::RfreqHex8(factor, hz));
    QCOMPARE(steps, stepHex);
}

void TestSi57x::onFrequency_data()
{
    QTest::addColumn<QString>("regs");
    QTest::addColumn<int>("targetHz");
    QTest::addColumn<double>("crystalPpm");

    // Crystal errors of both signs, within the 2000 ppm that the measurement check accepts.
    for (const double ppm : {47.3, -1200.0, 1900.0}) {
        const QByteArray p = QByteArray::number(ppm);
        QTest::newRow(("40 set, " + p + " ppm").constData()) << Regs40 << 40300000 << ppm;
        QTest::newRow(("29 set, " + p + " ppm").constData()) << Regs29 << 29600000 << ppm;
    }
}

// Physics, not formulas: an oscillator with an off crystal, read by a counter,
// calibrated, must land on its frequency.
void TestSi57x::onFrequency()
{
    QFETCH(QString, regs);
    QFETCH(int, targetHz);
    QFETCH(double, crystalPpm);
    const std::string r = regs.toStdString();
    const si57x::Registers reg = si57x::Decode(r);
    // At 47.3 ppm the crystal is 114285000 * 1.0000473, about 114290405.68 Hz. The code under test
    // is never told this value; it has to find it from the reading.
    const Extended trueCrystal = 114285000.0L * (1 + Extended(crystalPpm) / 1000000);
    // The oscillator's own equation, written out here so that the test does not lean on the
    // functions it checks, apart from decoding the registers.
    const auto output = [&](Extended rfreq) { return trueCrystal * rfreq / (reg.hsDiv * reg.n1); };

    const std::string reading = CounterText(output(reg.rfreq));
    const Extended fxtal = si57x::CrystalHz(si57x::ParseDecimal(reading, '.'), r);
    // The reading is off by up to half a hertz. Scaled from 40.3 or 29.6 MHz to the crystal that
    // is below 2 Hz, so 10 leaves room for rounding and still catches a wrong formula.
    QVERIFY2(std::fabs(fxtal - trueCrystal) < 10, reading.c_str());

    const std::string hex = si57x::RfreqHex9(si57x::ScaleFactor(r, fxtal), targetHz);
    // Nine digits are a precondition for the next step, which joins them to three divider chars; a
    // longer text would not make a register set.
    QCOMPARE(hex.size(), std::size_t(9));
    const std::string corrected = r.substr(0, 3) + hex;
    const Extended landed = output(si57x::Rfreq(corrected));
    // The reading's half hertz comes back as an error of about the same size. One unit of RFREQ is
    // only about 0.003 Hz here, so its rounding hardly adds to it.
    QVERIFY2(std::fabs(landed - targetHz) < 2, qPrintable(QString::fromStdString(corrected)));
}

void TestSi57x::negativeMeasurement()
{
    // The arithmetic itself does not refuse a negative frequency; the sign passes through the
    // crystal and the factor into the digits. Refusing it is the job of the measurement check.
    const Extended fxtal = si57x::CrystalHz(si57x::ParseDecimal("-40.300", '.'), Regs40);
    QCOMPARE(si57x::FormatDecimal(fxtal / 1000000, '.'), std::string("-114.285000002383"));
    const Extended factor = si57x::ScaleFactor(Regs40, fxtal);
    QVERIFY(factor < 0);
    // -0x2E8BFA7D5 and -0x2F4F21 as 64-bit two's complement.
    QCOMPARE(si57x::RfreqHex9(factor, 40300000), std::string("FFFFFFFD1740582B"));
    QCOMPARE(si57x::RfreqHex8(factor, 10000), std::string("FFFFFFFFFFD0B0DF"));
}

void TestSi57x::unusedHsDivCodes_data()
{
    QTest::addColumn<QString>("regs");
    QTest::newRow("code 4") << "82C2E8BFA7D5";
    QTest::newRow("code 6") << "C2C2E8BFA7D5";
}

// HS_DIV 0: the crystal shows as 0 and only the factor fails.
void TestSi57x::unusedHsDivCodes()
{
    QFETCH(QString, regs);
    const std::string r = regs.toStdString();
    QCOMPARE(si57x::HsDiv(r), 0);
    // The output is multiplied by HS_DIV, so a divider of 0 makes the crystal 0, whatever was
    // measured.
    const Extended fxtal = si57x::CrystalHz(40.3L, r);
    QVERIFY(fxtal == 0);
    QCOMPARE(si57x::FormatDecimal(fxtal / 1000000, '.'), std::string("0"));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::ScaleFactor(r, fxtal));
}

void TestSi57x::divisionFailures()
{
    // A measured 0 gives crystal 0 (shown), then the factor divides by it.
    const Extended fxtal = si57x::CrystalHz(si57x::ParseDecimal("0", '.'), Regs40);
    // A crystal of 0 is a result, not an error, so it can still be shown before the factor fails.
    QVERIFY(fxtal == 0);
    QCOMPARE(si57x::FormatDecimal(fxtal / 1000000, '.'), std::string("0"));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::ScaleFactor(Regs40, fxtal));
    // RFREQ 0 fails in the crystal frequency itself.
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::CrystalHz(40.3L, "E2C000000000"));
    // Overflow and non-finite operands.
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::CrystalHz(1e4930L, Regs40));
    // An operand that is not finite is refused, not carried on as a result that is not finite
    // either.
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::CrystalHz(std::numeric_limits<Extended>::infinity(), Regs40));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::CrystalHz(std::numeric_limits<Extended>::quiet_NaN(), Regs40));
    // The crystal is not 0, but so small that dividing by it goes past the largest extended value.
    // A check against 0 alone would miss it.
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::ScaleFactor(Regs40, 1e-4940L));
}

void TestSi57x::tinyMeasurementFailsInRounding()
{
    const Extended mhz = si57x::ParseDecimal("1E-20", '.');
    QVERIFY(mhz == 1e-20L);
    // The entry is about 4e21 times too small, so the factor is as many times too large. It is
    // still finite, so no error comes before the rounding.
    const Extended factor = si57x::ScaleFactor(Regs40, si57x::CrystalHz(mhz, Regs40));
    QVERIFY(std::isfinite(factor));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::RfreqHex9(factor, 40300000));
    // Even the smallest step fails: the nominal 0x4BB1D, about 310000, times 4e21 is about 1e27,
    // and a 64-bit integer ends near 9.2e18.
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::RfreqHex8(factor, 1000));
}

// --- RFREQ texts ---

void TestSi57x::rfreqHex_data()
{
    QTest::addColumn<Ext>("value"); // K * f * 2^28 before rounding
    QTest::addColumn<QString>("hex8");
    QTest::addColumn<QString>("hex9");

    QTest::newRow("zero") << Ext{0} << "00000000"
                          << "000000000";
    // Eight and nine are least widths, filled with zeros from the left.
    QTest::newRow("padded") << Ext{0x2F4F21} << "002F4F21"
                            << "0002F4F21";
    QTest::newRow("9 digits") << Ext{0x2E8BFA7D5} << "2E8BFA7D5"
                              << "2E8BFA7D5";
    // A value with more digits than the width is written whole. Cutting it would give a wrong
    // frequency that looks valid.
    QTest::newRow("10 digits") << Ext{0x123456789AULL} << "123456789A"
                               << "123456789A";
    // A half goes to the even neighbour: 2.5 becomes 2, and 3.5 in the next row becomes 4.
    QTest::newRow("half to even down") << Ext{2.5L} << "00000002"
                                       << "000000002";
    QTest::newRow("half to even up") << Ext{3.5L} << "00000004"
                                     << "000000004";
    QTest::newRow("just below half") << Ext{2.5L - 0x1p-62L} << "00000002"
                                     << "000000002";
    // 2^-62 is the last mantissa bit of an extended number near 2.5. In double precision the sum
    // would be 2.5 again and round to 2, so this row shows that the full precision is kept up to
    // the rounding.
    QTest::newRow("just above half") << Ext{2.5L + 0x1p-62L} << "00000003"
                                     << "000000003";
    QTest::newRow("minus one") << Ext{-1} << "FFFFFFFFFFFFFFFF"
                               << "FFFFFFFFFFFFFFFF";
    // -2.5 goes to the even -2, which is ...FE in two's complement.
    QTest::newRow("negative half to even") << Ext{-2.5L} << "FFFFFFFFFFFFFFFE"
                                           << "FFFFFFFFFFFFFFFE";
    // 2^63 - 1 needs 63 bits, so the 64-bit mantissa holds it exactly.
    QTest::newRow("int64 max") << Ext{0x1p63L - 1} << "7FFFFFFFFFFFFFFF"
                               << "7FFFFFFFFFFFFFFF";
    QTest::newRow("int64 min") << Ext{-0x1p63L} << "8000000000000000"
                               << "8000000000000000";
    // The value lies halfway between -2^63 + 1 and -2^63. The even one is -2^63, the smallest
    // 64-bit integer, so it is still in range.
    QTest::newRow("half rounds to int64 min") << Ext{-0x1p63L + 0.5L} << "8000000000000000"
                                              << "8000000000000000";
}

void TestSi57x::rfreqHex()
{
    QFETCH(Ext, value);
    QFETCH(QString, hex8);
    QFETCH(QString, hex9);
    // K chosen so that K * f * 2^28 is the value exactly, with f = 1 and f = 1000.
    const Extended k = value.v / TwoPow28;
    QCOMPARE(QString::fromStdString(si57x::RfreqHex8(k, 1)), hex8);
    QCOMPARE(QString::fromStdString(si57x::RfreqHex9(k, 1)), hex9);
    // 1024 is a power of two, so dividing k by it and multiplying again loses nothing and the same
    // digits must come out.
    QCOMPARE(QString::fromStdString(si57x::RfreqHex9(k / 1024, 1024)), hex9);
}

void TestSi57x::rfreqHexFails_data()
{
    QTest::addColumn<Ext>("k");
    QTest::addColumn<Ext>("f");
    const Extended inf = std::numeric_limits<Extended>::infinity();
    // One past the largest 64-bit integer. On the negative side 2^63 itself is allowed, as the
    // "int64 min" row above shows.
    QTest::newRow("2^63") << Ext{0x1p63L / TwoPow28} << Ext{1};
    // 2^63 - 0.5 is below the limit before rounding, but the half goes to the even 2^63. The range
    // therefore has to be checked on the rounded value.
    QTest::newRow("rounds up to 2^63") << Ext{(0x1p63L - 0.5L) / TwoPow28} << Ext{1};
    QTest::newRow("below -2^63") << Ext{(-0x1p63L - 1) / TwoPow28} << Ext{1};
    QTest::newRow("1e30") << Ext{1e30L} << Ext{1};
    // Both operands are finite, but their product is not.
    QTest::newRow("overflow") << Ext{1e4000L} << Ext{1e4000L};
    QTest::newRow("infinite k") << Ext{inf} << Ext{1000};
    // Infinity times 0 is NaN, and a NaN compares false with both limits, so a plain range check
    // would let it through.
    QTest::newRow("infinite k, f 0") << Ext{inf} << Ext{0};
    QTest::newRow("NaN k") << Ext{std::numeric_limits<Extended>::quiet_NaN()} << Ext{1000};
}

void TestSi57x::rfreqHexFails()
{
    QFETCH(Ext, k);
    QFETCH(Ext, f);
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::RfreqHex8(k.v, f.v));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::RfreqHex9(k.v, f.v));
}

// --- decimal writer ---

void TestSi57x::formatDecimal_data()
{
    QTest::addColumn<Ext>("value");
    QTest::addColumn<char>("sep");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << Ext{0} << '.' << "0";
    // The sign of a negative zero is dropped, so the operator does not see "-0".
    QTest::newRow("minus zero") << Ext{-0.0L} << '.' << "0";
    QTest::newRow("integer") << Ext{100} << '.' << "100";
    // The smallest power of ten written in plain form; 1E-5 below changes to the exponent form.
    QTest::newRow("0.0001, 3 leading zeros") << Ext{0.0001L} << '.' << "0.0001";
    QTest::newRow("0.5") << Ext{0.5L} << '.' << "0.5";
    QTest::newRow("1E-5") << Ext{0.00001L} << '.' << "1E-5";
    QTest::newRow("-1.5E-7") << Ext{-1.5e-7L} << '.' << "-1.5E-7";
    // Fifteen significant digits are kept, so the last three of these eighteen are rounded away.
    QTest::newRow("1.23456789012346E17") << Ext{123456789012345678.0L} << '.' << "1.23456789012346E17";
    QTest::newRow("negative") << Ext{-114.285000002383L} << '.' << "-114.285000002383";
    QTest::newRow("15 integer digits") << Ext{123456789012345.0L} << '.' << "123456789012345";
    QTest::newRow("15 integer digits, fraction rounded") << Ext{123456789012345.4L} << '.' << "123456789012345";
    // One digit more than the row above, so the plain form ends at 15 integer digits.
    QTest::newRow("16 integer digits") << Ext{1234567890123456.0L} << '.' << "1.23456789012346E15";
    // The size of the number decides, not how many digits it needs: a single 1 with fifteen zeros
    // takes the exponent form too.
    QTest::newRow("1E15") << Ext{1e15L} << '.' << "1E15";
    QTest::newRow("15 digits kept") << Ext{1.23456789012345L} << '.' << "1.23456789012345";
    QTest::newRow("16th digit rounds") << Ext{2.0L / 3} << '.' << "0.666666666666667";
    // Sixteen nines round to fifteen digits with a carry through all of them, and the zeros left
    // behind are dropped.
    QTest::newRow("carry to 10") << Ext{9.999999999999999L} << '.' << "10";
    // The form is chosen after rounding: this value is below 1E15, but its rounded digits are not.
    QTest::newRow("carry into exponent form") << Ext{999999999999999.9L} << '.' << "1E15";
    // The carry in the other direction: before rounding the value is below 0.0001 and would need
    // an exponent, after it the plain form applies.
    QTest::newRow("carry into plain form") << Ext{0.0000999999999999999999L} << '.' << "0.0001";
    // Far beyond the range of double, which ends near 1.8E308; a detour through double would make
    // it infinite.
    QTest::newRow("huge") << Ext{1e4000L} << '.' << "1E4000";
    QTest::newRow("tiny") << Ext{2.5e-4000L} << '.' << "2.5E-4000";
    QTest::newRow("comma") << Ext{114.285000002383L} << ',' << "114,285000002383";
    QTest::newRow("comma, small") << Ext{0.0001L} << ',' << "0,0001";
    QTest::newRow("comma, exponent") << Ext{-1.5e-7L} << ',' << "-1,5E-7";
}

void TestSi57x::formatDecimal()
{
    QFETCH(Ext, value);
    QFETCH(char, sep);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(si57x::FormatDecimal(value.v, sep)), text);
}

void TestSi57x::formatDecimalRejectsNonFinite()
{
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::FormatDecimal(std::numeric_limits<Extended>::infinity(), '.'));
    QVERIFY_THROWS_EXCEPTION(EMathError, si57x::FormatDecimal(std::numeric_limits<Extended>::quiet_NaN(), '.'));
}

// --- decimal reader ---

void TestSi57x::parseDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("sep");
    QTest::addColumn<Ext>("value");

    QTest::newRow("default entry") << "40.300" << '.' << Ext{40.3L};
    QTest::newRow("integer") << "40" << '.' << Ext{40};
    QTest::newRow("blanks around") << "  40.300   " << '.' << Ext{40.3L};
    QTest::newRow("plus") << "+29.6" << '.' << Ext{29.6L};
    QTest::newRow("minus") << "-29.6" << '.' << Ext{-29.6L};
    // The reader keeps the sign of zero, although the writer drops it; SameExt is there to tell
    // the two apart.
    QTest::newRow("minus zero") << "-0" << '.' << Ext{-0.0L};
    QTest::newRow("system separator") << "40,300" << ',' << Ext{40.3L};
    // The dot is read whatever the system's separator is, so the preset "40.300" works on a system
    // with a comma as well.
    QTest::newRow("dot beside comma separator") << "40.300" << ',' << Ext{40.3L};
    QTest::newRow("digits after only") << ".5" << '.' << Ext{0.5L};
    QTest::newRow("digits before only") << "5." << '.' << Ext{5};
    QTest::newRow("signed, digits after only") << "-,5" << ',' << Ext{-0.5L};
    QTest::newRow("exponent") << "1E-20" << '.' << Ext{1e-20L};
    QTest::newRow("small e, plus") << "2.5e+3" << '.' << Ext{2500};
    QTest::newRow("exponent after separator") << "5.E2" << '.' << Ext{500};
    // Leading zeros say nothing about an exponent's size, so a long exponent must not be refused
    // for its length.
    QTest::newRow("exponent leading zeros") << "1e-0000000000000000000000020" << '.' << Ext{1e-20L};
    // Zero stays zero with any exponent; the range check must not take the exponent alone as an
    // overflow.
    QTest::newRow("zero, huge exponent") << "0E99999" << '.' << Ext{0};
    // More digits than the format holds. The result must equal the compiler's own conversion to
    // the last bit, so digits are not simply cut off or added up with rounding at each step.
    QTest::newRow("rounded correctly") << "0.1000000000000000000000000000001" << '.'
                                       << Ext{0.1000000000000000000000000000001L};
    QTest::newRow("many digits") << "114.28500000238299999999999999999999999999" << '.'
                                 << Ext{114.28500000238299999999999999999999999999L};
    QTest::newRow("largest") << "1.18973149535723176502E4932" << '.' << Ext{std::numeric_limits<Extended>::max()};
    // The lower end of the accepted range. Values that are smaller but not 0 are in the rejected
    // table.
    QTest::newRow("smallest normal") << "3.36210314311209350626E-4932" << '.'
                                     << Ext{std::numeric_limits<Extended>::min()};
}

void TestSi57x::parseDecimal()
{
    QFETCH(QString, text);
    QFETCH(char, sep);
    QFETCH(Ext, value);
    const Extended got = si57x::ParseDecimal(text.toStdString(), sep);
    // Bit for bit, sign included; the failure text shows both values in hex.
    QVERIFY2(SameExt(got, value.v), (Show(got) + " != " + Show(value.v)).constData());
}

void TestSi57x::parseDecimalRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<char>("sep");

    QTest::newRow("empty") << "" << '.';
    QTest::newRow("blanks only") << "   " << '.';
    // Only blanks are stripped at the ends; a tab or a non-breaking space makes the text
    // unreadable.
    QTest::newRow("tab before") << "\t40.3" << '.';
    QTest::newRow("tab after") << "40.3\t" << '.';
    QTest::newRow("blank inside") << "40 300" << '.';
    QTest::newRow("blank after sign") << "- 40" << '.';
    QTest::newRow("non-breaking space") << "\u00A040.3" << '.';
    QTest::newRow("thousands separator") << "40,300.5" << '.';
    QTest::newRow("comma, separator is dot") << "40,3" << '.';
    // With a comma as separator the dot counts as one too, so this text has two separators and is
    // not read as 40300.5.
    QTest::newRow("thousands dot, comma separator") << "40.300,5" << ',';
    QTest::newRow("two separators") << "1.2.3" << '.';
    QTest::newRow("letters") << "abc" << '.';
    QTest::newRow("unit") << "40.3MHz" << '.';
    QTest::newRow("hex") << "0x28" << '.';
    // The C library's readers take nan and inf as numbers, and hex as well, so these rows keep
    // such texts from reaching the arithmetic.
    QTest::newRow("nan") << "nan" << '.';
    QTest::newRow("inf") << "inf" << '.';
    QTest::newRow("-infinity") << "-infinity" << '.';
    QTest::newRow("separator only") << "." << '.';
    QTest::newRow("sign only") << "-" << '.';
    QTest::newRow("two signs") << "+-1" << '.';
    QTest::newRow("no mantissa") << "E5" << '.';
    QTest::newRow("separator and exponent only") << ".E5" << '.';
    QTest::newRow("exponent without digits") << "5E" << '.';
    QTest::newRow("exponent sign only") << "5E+" << '.';
    QTest::newRow("fractional exponent") << "1E5.5" << '.';
    QTest::newRow("blank in exponent") << "1e 5" << '.';
    QTest::newRow("overflow") << "1e99999" << '.';
    QTest::newRow("negative overflow") << "-1e99999" << '.';
    // The largest value is about 1.18973E4932, so this one fits by its exponent but not by its
    // digits.
    QTest::newRow("just past largest") << "1.2E4932" << '.';
    QTest::newRow("underflow to zero") << "1E-5000" << '.';
    // Below the smallest normal value, about 3.36E-4932, but not 0. Such numbers have fewer
    // mantissa bits, so they are refused like a full underflow.
    QTest::newRow("underflow to subnormal") << "1E-4940" << '.';
}

void TestSi57x::parseDecimalRejects()
{
    QFETCH(QString, text);
    QFETCH(char, sep);
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::ParseDecimal(text.toStdString(), sep));
}

// A Qt program runs with setlocale(LC_ALL, ""): a comma locale must change nothing.
void TestSi57x::ignoresCLocale()
{
    // Copied into a string, because a later setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma = nullptr;
    // Locale names differ between systems, so several are tried and the first one installed is
    // used.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "da_DK.UTF-8", "German", "French"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    if (!comma)
        QSKIP("no locale with a decimal comma installed");
    QCOMPARE(std::localeconv()->decimal_point[0], ',');

    // The results are kept in variables and checked after the locale is restored. A QVERIFY that
    // failed here would leave the function and the comma locale would stay for the tests that
    // follow.
    const bool readsDot = si57x::ParseDecimal("40.300", '.') == 40.3L;
    const bool readsComma = si57x::ParseDecimal("40,300", ',') == 40.3L;
    const std::string text = si57x::FormatDecimal(114.285000002383L, '.');
    std::setlocale(LC_NUMERIC, saved.c_str());
    QVERIFY(readsDot);
    QVERIFY(readsComma);
    QCOMPARE(text, std::string("114.285000002383"));
}

// --- measurement check ---

void TestSi57x::checkMeasurement_data()
{
    QTest::addColumn<QString>("regs");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<char>("sep");
    QTest::addColumn<QString>("fault"); // a part of the reason; empty: accepted

    QTest::newRow("40 default") << Regs40 << "40.300" << '.' << "";
    QTest::newRow("29 default") << Regs29 << "29.600" << '.' << "";
    QTest::newRow("default, comma system") << Regs40 << "40.300" << ',' << "";
    QTest::newRow("comma entry") << Regs40 << " 40,300 " << ',' << "";
    // 40.3 * 1.0019 = 40.37657. The crystal is proportional to the reading, so the entry's error
    // in ppm is the crystal's error too.
    QTest::newRow("1900 ppm high") << Regs40 << "40.37657" << '.' << "";
    QTest::newRow("1900 ppm low") << Regs29 << "29.54376" << '.' << "";
    // These two rows enclose the limit of 2000 ppm: 40.3 * 1.001999 is accepted and 40.3 *
    // 1.002001 is refused.
    QTest::newRow("1999 ppm high") << Regs40 << "40.3805597" << '.' << "";
    QTest::newRow("2001 ppm high") << Regs40 << "40.3806403" << '.' << "2001 ppm above 114.285 MHz";
    QTest::newRow("2001 ppm low") << Regs29 << "29.5407704" << '.' << "2001 ppm below 114.285 MHz";
    QTest::newRow("2500 ppm high") << Regs40 << "40.40075" << '.' << "2500 ppm above 114.285 MHz";
    QTest::newRow("2500 ppm low") << Regs29 << "29.526" << '.' << "2500 ppm below 114.285 MHz";
    // A slipped decimal point: a tenth of the frequency is 90 percent too low, 900000 ppm. Ten
    // times the frequency, in the next row, is 9000000 ppm above.
    QTest::newRow("factor of ten") << Regs40 << "4.0300" << '.' << "900000 ppm below";
    QTest::newRow("factor of ten, comma") << Regs40 << "403,00" << ',' << "9000000 ppm above";
    QTest::newRow("unreadable") << Regs40 << "40.3 MHz" << '.' << "Not a decimal number";
    QTest::newRow("comma, system dot") << Regs40 << "40,300" << '.' << "Not a decimal number";
    QTest::newRow("empty") << Regs40 << "" << '.' << "Not a decimal number";
    QTest::newRow("nan") << Regs40 << "nan" << '.' << "Not a decimal number";
    QTest::newRow("inf") << Regs40 << "inf" << '.' << "Not a decimal number";
    // A well-formed number that is too large gets a reason of its own, not the one for an
    // unreadable text.
    QTest::newRow("overflow") << Regs40 << "1e99999" << '.' << "out of range";
    // This entry is still readable, but the crystal overflows when it is worked out. The error of
    // the arithmetic must come back as a fault text, not as an exception.
    QTest::newRow("too large to compute") << Regs40 << "1E4930" << '.' << "out of range";
    QTest::newRow("zero") << Regs40 << "0" << '.' << "above 0";
    QTest::newRow("minus zero") << Regs40 << "-0.0" << '.' << "above 0";
    QTest::newRow("negative") << Regs40 << "-40.300" << '.' << "above 0";
    // Readable and above 0, so the earlier checks pass; the ppm limit refuses it, as a crystal
    // near 0 is a million ppm too low.
    QTest::newRow("1E-20") << Regs40 << "1E-20" << '.' << "1000000 ppm below";
}

void TestSi57x::checkMeasurement()
{
    QFETCH(QString, regs);
    QFETCH(QString, entry);
    QFETCH(char, sep);
    QFETCH(QString, fault);
    const std::string r = regs.toStdString();

    const si57x::MeasurementCheck check = si57x::CheckMeasurement(entry.toStdString(), sep, r);
    if (fault.isEmpty()) {
        QVERIFY2(!check.fault, check.fault ? check.fault->c_str() : "");
        const Extended mhz = si57x::ParseDecimal(entry.toStdString(), sep);
        // On success the check hands back the numbers themselves, equal to the last bit to parsing
        // and computing them separately, so a caller need not repeat the work.
        QVERIFY(check.mhz == mhz);
        QVERIFY(check.crystalHz == si57x::CrystalHz(mhz, r));
    } else {
        QVERIFY(check.fault);
        // Upper and lower case are ignored, so a reason may start with a capital letter where the
        // table has a small one.
        QVERIFY2(QString::fromStdString(*check.fault).contains(fault, Qt::CaseInsensitive), check.fault->c_str());
        // The operator's message puts the reason on a line of its own below the entry, so the
        // reason must be a single line.
        QVERIFY(check.fault->find('\n') == std::string::npos);
    }
}

void TestSi57x::checkMeasurementBadRegisters()
{
    // Bad registers are a fault of the program, not of the operator's entry, so they throw and are
    // not reported as a fault text.
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::CheckMeasurement("40.300", '.', "E2C2"));
    // The entry is bad too, yet the register error must win: an unreadable entry must not hide it.
    QVERIFY_THROWS_EXCEPTION(EConvertError, si57x::CheckMeasurement("x", '.', "E2C2"));
}

// Starts a core application without a window system, so these tests run with no display.
QTEST_GUILESS_MAIN(TestSi57x)
#include "tst_si57x.moc"
