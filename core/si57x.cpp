/*
 * Converts between 12-character register strings, measured frequencies and the RFREQ hex texts of
 * a calibration. A measured frequency and the registers that produced it give the crystal
 * frequency, the crystal gives a factor K, and K times a wanted frequency gives a new RFREQ text,
 * which CorrectedRegisters joins to the old divider characters. The main products and quotients go
 * through small checked functions that throw EMathError, while unusable text throws EConvertError.
 * CheckMeasurement tries the first step on an operator's entry and returns a bad entry as a
 * message instead of throwing. No state is kept between calls.
 */
#include "core/si57x.h"

#include "core/rounding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace si57x {
namespace {

constexpr std::size_t RegisterChars = 12;
constexpr std::size_t KeptChars = 3;     // HS_DIV, N1 and RFREQ bits 37..36
constexpr std::size_t RfreqHexChars = 9; // RFREQ bits 35..0
// Indexed by the top three bits of the register string. The zeros mark codes without a divider;
// HsDiv returns them as 0 and does not throw.
constexpr std::array<int, 8> HsDivTable = {4, 5, 6, 7, 0, 9, 0, 11};
// Applies to the first three characters read as 12 bits: HS_DIV in bits 11 to 9, N1 in 8 to 2, and
// two RFREQ bits at the bottom.
constexpr unsigned N1Mask = 0x1FC;
constexpr int N1Shift = 2;
constexpr unsigned RfreqTopMask = 0x3; // the part of char 4 that is used
constexpr Extended TwoPow28 = 268435456.0L;
constexpr Extended HzPerMHz = 1000000.0L;

// --- checked arithmetic ---
// GCC does not honour FENV_ACCESS, so floating-point flag tests may be moved
// across the operations they guard; explicit checks of operands and results
// catch the same three cases and cannot be reordered.

[[noreturn]] void Invalid()
{
    throw EMathError("Invalid floating point operation");
}

Extended Operand(Extended v)
{
    // Catches NaN as well as infinity, so Result only has to look for overflow.
    if (!std::isfinite(v))
        Invalid();
    return v;
}

Extended Result(Extended v)
{
    // Finite operands: a NaN cannot come from * or / here, an infinity is overflow.
    if (std::isinf(v))
        throw EMathError("Floating point overflow");
    return v;
}

Extended Mul(Extended a, Extended b)
{
    return Result(Operand(a) * Operand(b));
}

Extended Div(Extended a, Extended b)
{
    // The zero divisor is handled before dividing, with 0 / 0 reported as invalid and not as a
    // division by zero. Operand(a) also runs here, so an infinite dividend over 0 is invalid too.
    if (Operand(b) == 0) {
        if (Operand(a) == 0)
            Invalid();
        throw EMathError("Floating point division by zero");
    }
    return Result(Operand(a) / b);
}

Extended Sub(Extended a, Extended b)
{
    return Result(Operand(a) - Operand(b));
}

// --- register string ---

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Value of chars [first, first + count) of a checked register string.
std::uint64_t HexField(std::string_view regs, std::size_t first, std::size_t count)
{
    // The string must have passed Checked: HexValue's -1 for another character would turn into a
    // huge unsigned number. Up to 16 digits fit; the callers take at most 8.
    std::uint64_t v = 0;
    for (char c : regs.substr(first, count))
        v = v * 16 + static_cast<unsigned>(HexValue(c));
    return v;
}

std::string_view Checked(std::string_view regs)
{
    // The loop runs even after a wrong length, but ok can then no longer become true. Returning
    // the argument lets callers wrap it in place.
    bool ok = regs.size() == RegisterChars;
    for (char c : regs)
        ok = ok && HexValue(c) >= 0;
    if (!ok)
        throw EConvertError("'" + std::string(regs) + "' is not a register string");
    return regs;
}

// --- hex text ---

std::string Hex(std::uint64_t v, std::size_t minDigits)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string s;
    // The body runs at least once, so 0 gives "0" before padding. minDigits is only a minimum: a
    // larger value comes out longer and is not cut.
    do {
        s.insert(s.begin(), Digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    if (s.size() < minDigits)
        s.insert(0, minDigits - s.size(), '0');
    return s;
}

std::string RfreqHex(Extended k, Extended f, std::size_t minDigits)
{
    // With K = 132 / 114285000 and f = 10000 Hz the product is about 3100448.9, which rounds to
    // 3100449 and gives "002F4F21" at 8 digits.
    const Extended value = Mul(Mul(k, f), TwoPow28);
    const Extended r = NearestEven(value);
    constexpr Extended Limit = 9223372036854775808.0L; // 2^63
    // Tested before the cast, because converting an out-of-range floating value to an integer is
    // undefined. 2^63 itself is excluded, as the largest int64 is one less.
    if (!(r >= -Limit && r < Limit))
        throw EMathError("RFREQ value does not fit a 64-bit integer");
    const auto n = static_cast<std::int64_t>(r);
    return Hex(static_cast<std::uint64_t>(n), minDigits); // two's complement when negative
}

// --- decimal reader ---

enum class ReadStatus { Ok, Malformed, OutOfRange };

// Rebuilt in the one form from_chars is sure to take: [-]digits[.digits][e[-]digits].
ReadStatus NormaliseDecimal(std::string_view text, char separator, std::string &norm)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, end = text.size();
    // Only spaces are trimmed; a tab or line end is left in and makes the text malformed.
    while (i < end && text[i] == ' ')
        ++i;
    while (end > i && text[end - 1] == ' ')
        --end;

    norm.clear();
    norm.reserve(end - i + 2);
    // A leading plus is dropped, because from_chars does not accept one.
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            norm += '-';
        ++i;
    }
    std::size_t mantissaDigits = 0;
    std::size_t start = i;
    while (i < end && isDigit(text[i]))
        ++i;
    mantissaDigits += i - start;
    // An empty whole part becomes "0", so ",5" with a comma separator is passed on as "0.5".
    norm += start == i ? std::string_view("0") : text.substr(start, i - start);
    // A point is accepted besides the given separator, but only one of them once. "1,000.5" with a
    // comma separator stops at the point and is malformed, so digit grouping is not understood.
    if (i < end && (text[i] == separator || text[i] == '.')) {
        ++i;
        start = i;
        while (i < end && isDigit(text[i]))
            ++i;
        mantissaDigits += i - start;
        // The point is written only when digits follow it, so "40." becomes "40".
        if (i > start) {
            norm += '.';
            norm += text.substr(start, i - start);
        }
    }
    // Digits are counted on both sides together: ".5" and "5." pass, a lone separator or sign does
    // not.
    if (mantissaDigits == 0)
        return ReadStatus::Malformed;
    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        norm += 'e';
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-')
                norm += '-';
            ++i;
        }
        start = i;
        while (i < end && isDigit(text[i]))
            ++i;
        if (i == start)
            return ReadStatus::Malformed;
        norm += text.substr(start, i - start);
    }
    // Anything left over, such as a unit after the number, makes the whole text malformed.
    return i == end ? ReadStatus::Ok : ReadStatus::Malformed;
}

#if defined(__MINGW32__)
// MinGW's libstdc++ reads a long double through a double. mingw-w64's own
// strtold rounds correctly to 64 bits but takes the C locale's separator, so
// it gets the number without one: digits and an exponent.
ReadStatus ConvertMinGW(const std::string &norm, Extended &v)
{
    std::string plain;
    long long exponent = 0;
    const std::size_t ePos = norm.find('e');
    const std::string mantissa = norm.substr(0, ePos);
    if (ePos != std::string::npos) {
        // Longer exponents are out of range whatever the digits (or 0).
        const std::string_view e = std::string_view(norm).substr(ePos + 1);
        const bool negative = !e.empty() && e[0] == '-';
        const std::string_view digits = e.substr(negative ? 1 : 0);
        // When every digit is 0, find_first_not_of gives npos and min turns it into the size. The
        // significant part is then empty, from_chars converts nothing and exponent stays 0.
        const std::size_t lead = std::min(digits.find_first_not_of('0'), digits.size());
        const std::string_view significant = digits.substr(lead);
        if (significant.size() > 12)
            exponent = 999'999'999'999LL;
        else
            std::from_chars(significant.data(), significant.data() + significant.size(), exponent);
        if (negative)
            exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    if (point != std::string::npos) {
        // Each digit after the point lowers the exponent by one: "40.3" becomes "403e-1".
        exponent -= static_cast<long long>(mantissa.size() - point - 1);
        plain.assign(mantissa, 0, point);
        plain.append(mantissa, point + 1, std::string::npos);
    } else {
        plain = mantissa;
    }
    plain += 'e';
    plain += std::to_string(exponent);

    errno = 0;
    char *stop = nullptr;
    v = __mingw_strtold(plain.c_str(), &stop);
    if (stop != plain.c_str() + plain.size())
        return ReadStatus::Malformed;
    // ERANGE alone does not refuse the number; the result must also be infinite, zero or below
    // full precision.
    if (errno == ERANGE && (std::isinf(v) || v == 0 || std::fabs(v) < std::numeric_limits<Extended>::min()))
        return ReadStatus::OutOfRange;
    return ReadStatus::Ok;
}
#endif

// The normalised text to its value, correctly rounded.
ReadStatus ConvertDecimal(const std::string &norm, Extended &out)
{
    Extended v = 0;
#if defined(__MINGW32__)
    if (const ReadStatus status = ConvertMinGW(norm, v); status != ReadStatus::Ok)
        return status;
#else
    // from_chars ignores the C locale and rounds correctly.
    const auto [ptr, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return ReadStatus::OutOfRange;
    // The conversion must consume the whole text. out is written only on success, further down.
    if (ec != std::errc() || ptr != norm.data() + norm.size())
        return ReadStatus::Malformed;
#endif
    // from_chars reports only an inexact underflow; an exact subnormal is
    // below full precision all the same.
    if (v != 0 && std::fabs(v) < std::numeric_limits<Extended>::min())
        return ReadStatus::OutOfRange;
    out = v;
    return ReadStatus::Ok;
}

ReadStatus ReadDecimal(std::string_view text, char separator, Extended &out)
{
    std::string norm;
    const ReadStatus status = NormaliseDecimal(text, separator, norm);
    return status == ReadStatus::Ok ? ConvertDecimal(norm, out) : status;
}

} // namespace

int HsDiv(std::string_view regs)
{
    // The first character holds HS_DIV in its upper three bits, so halving drops the N1 bit. For
    // "E2C2E8BFA7D5" it is 14, 14 / 2 = 7, and the divider is 11.
    return HsDivTable[static_cast<std::size_t>(HexField(Checked(regs), 0, 1) / 2)];
}

int N1(std::string_view regs)
{
    // For "E2C2E8BFA7D5", 0xE2C & 0x1FC is 0x2C, shifted right by 2 it is 11, and the odd code
    // goes up to 12.
    const int code = static_cast<int>((HexField(Checked(regs), 0, 3) & N1Mask) >> N1Shift);
    return code % 2 != 0 ? code + 1 : code;
}

Extended Rfreq(std::string_view regs)
{
    Checked(regs);
    // For "E2C2E8BFA7D5" raw is 0x2E8BFA7D5, which divided by 2^28 is about 46.5468.
    const std::uint64_t raw = (HexField(regs, 3, 1) & RfreqTopMask) << 32 | HexField(regs, 4, 8);
    return static_cast<Extended>(raw) / TwoPow28; // exact: 34 bits
}

Registers Decode(std::string_view regs)
{
    return Registers{HsDiv(regs), N1(regs), Rfreq(regs)};
}

std::string CorrectedRegisters(std::string_view nominal, std::string_view rfreqHex9)
{
    Checked(nominal);
    // RfreqHex9 returns more than 9 digits for a value that needs them, and such a text is refused
    // here instead of lengthening the register string.
    bool ok = rfreqHex9.size() == RfreqHexChars;
    for (char c : rfreqHex9)
        ok = ok && HexValue(c) >= 0;
    if (!ok)
        throw EConvertError("'" + std::string(rfreqHex9) + "' is not a 9-digit RFREQ text");
    return std::string(nominal.substr(0, KeptChars)) + std::string(rfreqHex9);
}

Extended CrystalHz(Extended measuredMHz, std::string_view regs)
{
    const Registers r = Decode(regs);
    const Extended fm = Mul(measuredMHz, HzPerMHz);
    // With 40.3 MHz measured on "E2C2E8BFA7D5", 40300000 * 11 * 12 / 46.5468 is about 114.285 MHz.
    // An RFREQ of 0 throws EMathError.
    return Div(Mul(Mul(fm, r.hsDiv), r.n1), r.rfreq);
}

Extended ScaleFactor(std::string_view regs, Extended fxtal)
{
    const Registers r = Decode(regs);
    // K is chosen so that K times an output frequency in Hz is the RFREQ for it with the same
    // dividers. A crystal frequency of 0 throws.
    return Div(Mul(r.n1, r.hsDiv), fxtal);
}

std::string RfreqHex8(Extended k, Extended f)
{
    // Eight digits is the least, not a limit, so a result of 2^32 or more would come out longer.
    return RfreqHex(k, f, 8);
}

std::string RfreqHex9(Extended k, Extended f)
{
    return RfreqHex(k, f, 9);
}

Extended ParseDecimal(std::string_view text, char separator)
{
    Extended v = 0;
    // Both failures quote the text as it was given, not its normalised form.
    switch (ReadDecimal(text, separator, v)) {
    case ReadStatus::Ok: return v;
    case ReadStatus::OutOfRange: throw EConvertError("'" + std::string(text) + "' is out of range");
    case ReadStatus::Malformed: break;
    }
    throw EConvertError("'" + std::string(text) + "' is not a decimal number");
}

std::string FormatDecimal(Extended v, char separator)
{
    // NaN and infinity throw here, so the digit handling below sees finite numbers only.
    Operand(v);
    if (v == 0)
        return "0"; // -0 too

    // d.dddddddddddddde±x: rounded once to 15 digits, a carry (9.99...9 -> 10)
    // already shows in the exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t ePos = sci.find('e');
    std::string digits;
    digits += sci[0];
    digits += sci.substr(2, ePos - 2);
    digits.erase(digits.find_last_not_of('0') + 1); // digits[0] is never '0'
    int exp = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over and a minus is kept.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

    std::string s = v < 0 ? "-" : "";
    const int intDigits = exp + 1;
    // Plain notation covers 0.0001 up to 15 whole digits. 114.285 has digits "114285" and exp 2,
    // so the separator goes after three digits; 0.00012 has intDigits -3 and gets three zeros
    // after the separator.
    if (intDigits >= -3 && intDigits <= 15) {
        if (intDigits <= 0) {
            s += '0';
            s += separator;
            s.append(static_cast<std::size_t>(-intDigits), '0');
            s += digits;
        } else {
            const auto n = static_cast<std::size_t>(intDigits);
            if (digits.size() <= n) {
                s += digits;
                // Puts back the trailing zeros removed from digits: 40300000 has digits "403" and
                // needs five.
                s.append(n - digits.size(), '0');
            } else {
                s += digits.substr(0, n);
                s += separator;
                s += digits.substr(n);
            }
        }
    } else {
        s += digits[0];
        if (digits.size() > 1) {
            s += separator;
            s += digits.substr(1);
        }
        s += 'E';
        s += std::to_string(exp);
    }
    return s;
}

MeasurementCheck CheckMeasurement(std::string_view entry, char separator, std::string_view regs)
{
    Checked(regs); // a bad register string is the caller's fault, not the operator's
    MeasurementCheck check;
    Extended mhz = 0;
    switch (ReadDecimal(entry, separator, mhz)) {
    case ReadStatus::Malformed: check.fault = "Not a decimal number"; return check;
    case ReadStatus::OutOfRange: check.fault = "Number out of range"; return check;
    case ReadStatus::Ok: break;
    }
    // Takes in zero and negative entries alike.
    if (!(mhz > 0)) {
        check.fault = "The frequency must be above 0 MHz";
        return check;
    }
    try {
        const Extended fxtal = CrystalHz(mhz, regs);
        const Extended offsetHz = Sub(fxtal, NominalCrystalHz);
        const Extended limitHz = NominalCrystalHz * CrystalTolerancePpm / 1000000; // 228570, exact
        // A crystal exactly at the limit is accepted.
        if (std::fabs(offsetHz) > limitHz) {
            const Extended ppm = Mul(Div(offsetHz, NominalCrystalHz), 1000000);
            // One decimal, without sign, since "above" or "below" carries it: 4962.56 is shown as
            // 4962.6.
            const Extended shownPpm = NearestEven(std::fabs(ppm) * 10) / 10;
            check.fault = "Crystal would be " + FormatDecimal(Div(fxtal, HzPerMHz), separator) + " MHz, "
                + FormatDecimal(shownPpm, separator) + " ppm " + (ppm > 0 ? "above " : "below ")
                + FormatDecimal(NominalCrystalHz / HzPerMHz, separator) + " MHz (limit "
                + std::to_string(CrystalTolerancePpm) + " ppm)";
            return check;
        }
        // Set only after every test has passed, so a result with a fault leaves both values
        // untouched.
        check.mhz = mhz;
        check.crystalHz = fxtal;
    } catch (const EMathError &) {
        // Reached when an entry is readable but overflows in the calculation, or when the
        // registers hold an RFREQ of 0.
        check.fault = "Number out of range";
    }
    return check;
}

} // namespace si57x
