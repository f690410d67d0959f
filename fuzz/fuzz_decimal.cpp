// The decimal reader and writer, and the check of an operator's measurement.
// The input is read as an entry text with '.' and with ',' as separator; its
// first ten bytes also make an arbitrary extended value for the writer.

#include "core/si57x.h"
#include "fuzz/Require.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using si57x::Extended;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Grammar
{
    std::string cForm; // the same number as strtold reads it in the C locale
    bool zero = true;  // every mantissa digit is 0
};

// The documented grammar, written out independently of the reader:
// spaces, sign, digits [separator digits], [E [sign] digits], spaces.
std::optional<Grammar> Accepts(std::string_view text, char separator)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);

    Grammar g;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        g.cForm += text[i++];
    int mantissaDigits = 0;
    bool separatorSeen = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            ++mantissaDigits;
            g.zero = g.zero && c == '0';
            g.cForm += c;
        } else if ((c == separator || c == '.') && !separatorSeen) {
            separatorSeen = true;
            g.cForm += '.';
        } else {
            break;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        g.cForm += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            g.cForm += text[i++];
        const std::size_t digitsStart = i;
        while (i < text.size() && IsDigit(text[i]))
            g.cForm += text[i++];
        if (i == digitsStart)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return g;
}

bool SameValue(Extended a, Extended b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

// Rounding to 15 digits may carry a value just inside the range outside it.
bool NearRangeLimit(Extended v)
{
    const Extended m = std::fabs(v);
    return m > LDBL_MAX / (1 + 1e-14L) || m < LDBL_MIN * (1 + 1e-14L);
}

// The writer's documented form: [-] then "0", plain digits with at most one
// separator, or d[.ddd]E[-]x; at most 15 significant digits, no trailing
// zeros after the separator, plain only for -3 to 15 integer digits.
void CheckFormShape(const std::string &s, char separator)
{
    FUZZ_REQUIRE(!s.empty());
    if (s == "0")
        return;
    std::string_view rest(s);
    if (rest.front() == '-')
        rest.remove_prefix(1);
    const std::size_t e = rest.find('E');
    const std::string_view mantissa = rest.substr(0, e);
    const std::size_t sep = mantissa.find(separator);
    const std::string_view intPart = mantissa.substr(0, sep);
    const std::string_view fracPart = sep == std::string_view::npos ? std::string_view() : mantissa.substr(sep + 1);

    FUZZ_REQUIRE(!intPart.empty());
    for (char c : intPart)
        FUZZ_REQUIRE(IsDigit(c));
    for (char c : fracPart)
        FUZZ_REQUIRE(IsDigit(c));
    if (sep != std::string_view::npos)
        FUZZ_REQUIRE(!fracPart.empty() && fracPart.back() != '0');

    std::string digits = std::string(intPart) + std::string(fracPart);
    digits.erase(0, digits.find_first_not_of('0'));
    FUZZ_REQUIRE(!digits.empty()); // zero is written "0" only
    digits.erase(digits.find_last_not_of('0') + 1);
    FUZZ_REQUIRE(digits.size() <= 15);

    if (e == std::string_view::npos) {
        if (intPart == "0") {
            // 0.000d at the smallest: -3 integer digits.
            FUZZ_REQUIRE(fracPart.find_first_not_of('0') <= 3);
        } else {
            FUZZ_REQUIRE(intPart.front() != '0' && intPart.size() <= 15);
        }
    } else {
        FUZZ_REQUIRE(intPart.size() == 1 && intPart.front() != '0');
        std::string_view exp = rest.substr(e + 1);
        const bool negative = !exp.empty() && exp.front() == '-';
        if (negative)
            exp.remove_prefix(1);
        FUZZ_REQUIRE(!exp.empty() && exp.size() <= 5 && (exp == "0" || exp.front() != '0'));
        for (char c : exp)
            FUZZ_REQUIRE(IsDigit(c));
        const int x = std::atoi(std::string(exp).c_str()) * (negative ? -1 : 1);
        FUZZ_REQUIRE(x + 1 < -3 || x + 1 > 15);
    }
}

// Any finite value formats; a value in the normal range reads back within
// half a unit of the 15th digit, and the text it reads back as formats the same.
void CheckFormat(Extended v, char separator)
{
    std::string s;
    try {
        s = si57x::FormatDecimal(v, separator);
    } catch (...) {
        FUZZ_REQUIRE(!"FormatDecimal threw for a finite value");
    }
    CheckFormShape(s, separator);
    FUZZ_REQUIRE((s.front() == '-') == (v < 0));

    if (v != 0 && NearRangeLimit(v))
        return;
    Extended back = 0;
    try {
        back = si57x::ParseDecimal(s, separator);
    } catch (const si57x::EConvertError &) {
        FUZZ_REQUIRE(!"a formatted value does not read back");
    }
    FUZZ_REQUIRE(std::fabs(back - v) <= std::fabs(v) * 5.0001e-15L);
    FUZZ_REQUIRE(si57x::FormatDecimal(back, separator) == s);
}

// Returns the value read, when the reader took the text.
std::optional<Extended> CheckParse(std::string_view text, char separator)
{
    std::optional<Extended> got;
    try {
        got = si57x::ParseDecimal(text, separator);
    } catch (const si57x::EConvertError &) { }
    const std::optional<Grammar> g = Accepts(text, separator);
    if (!g) {
        FUZZ_REQUIRE(!got);
        return got;
    }
    errno = 0;
    char *end = nullptr;
    const Extended reference = std::strtold(g->cForm.c_str(), &end);
    FUZZ_REQUIRE(end == g->cForm.c_str() + g->cForm.size());
    const bool inRange = std::isfinite(reference) && (g->zero ? reference == 0 : std::fabs(reference) >= LDBL_MIN);
    FUZZ_REQUIRE(got.has_value() == inRange);
    if (got) {
        FUZZ_REQUIRE(SameValue(*got, reference));
        CheckFormat(*got, separator);
    }
    return got;
}

const char *const RegisterStrings[] = {
    "E2C2E8BFA7D5", // the 40 MHz set
    "E3C2D9593B20", // the 29 MHz set
    "e3c2d9593b20", // lower case reads the same
    "82C2E8BFA7D5", // an unused HS_DIV code
    "E2C000000000", // RFREQ 0
};

void CheckMeasurement(std::string_view entry, char separator, const std::optional<Extended> &parsed)
{
    constexpr Extended LimitHz = si57x::NominalCrystalHz * si57x::CrystalTolerancePpm / 1000000;
    for (const char *regs : RegisterStrings) {
        std::optional<Extended> fxtal;
        if (parsed && *parsed > 0) {
            try {
                fxtal = si57x::CrystalHz(*parsed, regs);
            } catch (const si57x::EMathError &) { }
        }
        const bool usable = fxtal && std::fabs(*fxtal - si57x::NominalCrystalHz) <= LimitHz;

        const si57x::MeasurementCheck check = si57x::CheckMeasurement(entry, separator, regs);
        FUZZ_REQUIRE(check.fault.has_value() != usable);
        if (usable) {
            FUZZ_REQUIRE(SameValue(check.mhz, *parsed));
            FUZZ_REQUIRE(SameValue(check.crystalHz, *fxtal));
        } else {
            FUZZ_REQUIRE(!check.fault->empty());
            FUZZ_REQUIRE(check.fault->find_first_of("\r\n") == std::string::npos);
            FUZZ_REQUIRE(check.mhz == 0 && check.crystalHz == 0);
        }
    }
}

// A register string that is not 12 hex digits is refused, whatever the entry.
void CheckRegisterText(std::string_view regs)
{
    bool hex = regs.size() == 12;
    for (char c : regs)
        hex = hex && std::strchr("0123456789ABCDEFabcdef", c) != nullptr && c != '\0';
    bool refused = false;
    try {
        si57x::CheckMeasurement("40.300", '.', regs);
    } catch (const si57x::EConvertError &) {
        refused = true;
    }
    FUZZ_REQUIRE(refused != hex);
}

// Ten bytes as a 64-bit significand and a binary exponent: every finite
// extended value, subnormals included, and the infinities.
void CheckArbitraryValue(const std::uint8_t *data, std::size_t size)
{
    if (size < 10)
        return;
    std::uint64_t significand = 0;
    std::memcpy(&significand, data, sizeof significand);
    std::int16_t exponent = 0;
    std::memcpy(&exponent, data + 8, sizeof exponent);
    Extended v = std::ldexp(static_cast<Extended>(significand >> 1), exponent);
    if (significand & 1)
        v = -v;
    if (exponent == INT16_MIN)
        v = std::numeric_limits<Extended>::quiet_NaN();

    if (std::isfinite(v)) {
        CheckFormat(v, '.');
        return;
    }
    bool refused = false;
    try {
        si57x::FormatDecimal(v, '.');
    } catch (const si57x::EMathError &) {
        refused = true;
    }
    FUZZ_REQUIRE(refused);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (char separator : {'.', ','}) {
        const std::optional<Extended> parsed = CheckParse(text, separator);
        CheckMeasurement(text, separator, parsed);
    }
    CheckRegisterText(text);
    CheckArbitraryValue(data, size);
    return 0;
}
