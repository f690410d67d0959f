#pragma once
// Si57x register arithmetic and the decimal texts around it.
// Plain C++: no Qt, no port; the main window and the procedures call it.
// Its value types go without the T of the system's classes and have
// lowerCamelCase fields; failure classes begin with E.

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace si57x {

// All oscillator arithmetic is 80-bit extended (64-bit mantissa). Another
// long double format would change the RFREQ texts, so refuse to build.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "long double must be the 80-bit extended format");

// A text that is not a decimal number, or not a register string.
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Division by zero, overflow, an invalid operation, or a rounded value past
// a signed 64-bit integer. No function here returns an infinity or a NaN.
class EMathError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Register string: registers 7 to 12 as 12 hex characters, register 7 first.
//
//   char   1    2    3    4    5 .. 12
//   reg    7    7    8    8    9 .. 12
//          HHHN NNNN NNRR RRRR RRRR ... (H: HS_DIV code, N: N1 code, R: RFREQ)
//
// HS_DIV: table[value of char 1 / 2].
// N1: bits 8..2 of chars 1..3, rounded up to even.
// RFREQ: two low bits of char 4 followed by chars 5..12 (34 bits, 28 of them
// fractional). RFREQ bits 37..34 are not used; both fixed strings hold 0 there.
// Upper- and lower-case hex digits are read; anything but 12 of them throws
// EConvertError.
struct Registers
{
    int hsDiv;      // 4, 5, 6, 7, 9, 11, or 0 for the unused codes 4 and 6
    int n1;         // 0 to 128, even
    Extended rfreq; // RFREQ as a number, fraction included
};

int HsDiv(std::string_view regs);
int N1(std::string_view regs);
Extended Rfreq(std::string_view regs);
Registers Decode(std::string_view regs);

// The encode half: the nominal register string with its RFREQ replaced.
// Characters 1 to 3 (HS_DIV, N1, RFREQ bits 37..36) stay; a 9-digit RFREQ
// text (RfreqHex9) supplies characters 4 to 12, RFREQ bits 35..0.
// EConvertError for a malformed register string or RFREQ text.
std::string CorrectedRegisters(std::string_view nominal, std::string_view rfreqHex9);

// Crystal frequency in Hz from the output measured in MHz:
// fm = measured * 1000000, fxtal = fm * HS_DIV * N1 / RFREQ, left to right.
// An unused HS_DIV code gives 0 here and fails in ScaleFactor.
Extended CrystalHz(Extended measuredMHz, std::string_view regs);

// Scale factor K = N1 * HS_DIV / fxtal (1/Hz), left to right.
Extended ScaleFactor(std::string_view regs, Extended fxtal);

// K * f * 2^28 rounded to nearest, ties to even, as a signed 64-bit integer,
// in upper-case hex padded to at least 8 (9) digits; a negative value gives
// its 16-digit two's complement. EMathError outside the int64 range.
std::string RfreqHex8(Extended k, Extended f);
std::string RfreqHex9(Extended k, Extended f);

// Reads a decimal number: blanks (spaces only) around it, an optional sign,
// digits with at most one decimal separator (the given one or '.'), and an
// optional exponent "E"/"e" with optional sign and at least one digit.
// The mantissa needs a digit on at least one side of the separator, so "5."
// and ".5" read, "." and "E5" do not. Correctly rounded, whatever the C
// locale. Throws EConvertError for anything else, including "nan", "inf",
// and values whose magnitude leaves the normal extended range (overflow, and
// underflow to a subnormal or zero); zero itself reads.
Extended ParseDecimal(std::string_view text, char separator);

// At most 15 significant digits, trailing zeros removed, "-" when negative,
// the given separator, no grouping. Plain with -3 to 15 integer digits
// ("114.285000002383", "0.0001"), otherwise "1.5E-7", "1E17". Zero is "0".
// EMathError for an infinity or NaN.
std::string FormatDecimal(Extended v, char separator);

// The crystal's nominal frequency and the part's stated tolerance around it.
inline constexpr Extended NominalCrystalHz = 114285000.0L;
inline constexpr int CrystalTolerancePpm = 2000;

// The operator's measured frequency (MHz) checked before it is used:
// unreadable, not above 0, or implying a crystal frequency more than
// CrystalTolerancePpm from NominalCrystalHz gives a one-line fault in plain
// English. A malformed register string still throws EConvertError.
struct MeasurementCheck
{
    std::optional<std::string> fault; // empty when the entry is usable
    Extended mhz = 0;                 // the entry's value, when usable
    Extended crystalHz = 0;           // CrystalHz of it, when usable
};

MeasurementCheck CheckMeasurement(std::string_view entry, char separator, std::string_view regs);

} // namespace si57x
