/*
 * Turns one line of counter text into a frequency in Hz with its resolution, or into the reason it
 * is none. ParseReading tries the error reply first, then looks for a number, takes the letters
 * after it as the unit and scales by a power of ten; MhzText turns the resulting Reading back into
 * text. RepliesAskedBy and LineEnds work on the byte stream around that, counting the replies a
 * request asks for and the lines that have ended. Only LineEnds keeps state between calls.
 */
#include "counter/reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace counter {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// A number inside a word ("CH1", "x2") is a name, not a reading.
bool IsWordChar(char c)
{
    return IsDigit(c) || IsLetter(c) || c == '_' || c == '.';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

int UnitExp(Unit unit)
{
    switch (unit) {
    case Unit::Hz: return 0;
    case Unit::kHz: return 3;
    case Unit::MHz: return 6;
    case Unit::GHz: return 9;
    }
    return 0;
}

// The number's place as a half-open range, and what the weight of its last digit needs:
// 4.0300000123E+07 has fractionDigits 10 and exponent 7, so its last digit stands for 10^-3.
struct Token
{
    std::size_t begin = 0, end = 0;
    int fractionDigits = 0;
    int exponent = 0; // as written; 0 without one
};

// [sign] digits [. digits] [e [sign] digits], at least one mantissa digit;
// the exponent only when digits follow it.
std::optional<Token> NumberAt(std::string_view s, std::size_t i)
{
    Token t;
    t.begin = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++digits, ++t.fractionDigits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            negative = s[j++] == '-';
        const std::size_t first = j;
        long exp = 0;
        while (j < s.size() && IsDigit(s[j])) {
            // The cap keeps a long run of digits from overflowing; ParseDecimal later reads the
            // exponent from the text itself.
            exp = std::min(exp * 10 + (s[j] - '0'), 100000L);
            ++j;
        }
        // In "12E" or "12e+" the token ends before the letter, which ParseReading then takes as
        // the unit word.
        if (j > first) {
            t.exponent = int(negative ? -exp : exp);
            i = j;
        }
    }
    t.end = i;
    return t;
}

std::optional<Token> FirstNumber(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        // In "CH12" the 1 follows a letter and the 2 follows a digit, so neither starts a number.
        if (i > 0 && IsWordChar(s[i - 1]))
            continue;
        const char c = s[i];
        const bool mayStart = IsDigit(c) || c == '.' || c == '+' || c == '-';
        if (!mayStart)
            continue;
        if (auto t = NumberAt(s, i))
            return t;
    }
    return std::nullopt;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// -113,"Undefined header": a code, a comma, a quoted text (a doubled
// quote inside it is one), and nothing but blanks after it.
bool ErrorReply(std::string_view s, ParsedLine &parsed)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const std::size_t digitsBegin = i;
    long code = 0;
    while (i < s.size() && IsDigit(s[i]) && i - digitsBegin < 6)
        code = code * 10 + (s[i++] - '0');
    // The loop stops after six digits, so a digit still standing here means the code is too long.
    // Code 0 reports no error.
    if (i == digitsBegin || code == 0 || (i < s.size() && IsDigit(s[i])))
        return false;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    if (i >= s.size() || s[i] != ',')
        return false;
    ++i;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    if (i >= s.size() || s[i] != '"')
        return false;
    std::string text;
    for (++i;; ++i) {
        if (i >= s.size())
            return false;
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                text += '"';
                ++i;
                continue;
            }
            break;
        }
        text += s[i];
    }
    for (++i; i < s.size(); ++i)
        if (!IsBlank(s[i]))
            return false;
    // parsed is first written here, so a false return leaves it untouched for ParseReading to go
    // on with.
    parsed.fault = LineFault::ErrorReply;
    parsed.errorCode = int(negative ? -code : code);
    parsed.errorText = text;
    return true;
}

} // namespace

int RepliesAskedBy(std::string_view sent)
{
    int replies = 0;
    bool asks = false, quoted = false, any = false;
    for (char c : sent) {
        if (c == '\n') {
            replies += asks ? 1 : 0;
            // A line feed also closes a quote left open, so the next message starts afresh.
            asks = quoted = any = false;
            continue;
        }
        any = true;
        // A doubled quote flips this twice and leaves the text after it quoted.
        if (c == '"')
            quoted = !quoted;
        else if (c == '?' && !quoted)
            asks = true;
    }
    return replies + (any && asks ? 1 : 0);
}

// inLine outlives the call, so a line split over two pieces counts once, when its end arrives. The
// CR of a CR LF clears it and the LF adds nothing: "1\r" then "\n2\n" gives 1 and 1.
int LineEnds::Count(std::string_view bytes)
{
    int ended = 0;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            ended += inLine ? 1 : 0;
            inLine = false;
        } else if (c != '\0') {
            inLine = true;
        }
    }
    return ended;
}

std::string_view UnitName(Unit unit)
{
    switch (unit) {
    case Unit::Hz: return "Hz";
    case Unit::kHz: return "kHz";
    case Unit::MHz: return "MHz";
    case Unit::GHz: return "GHz";
    }
    return "Hz";
}

std::optional<Unit> UnitFromName(std::string_view name)
{
    for (Unit unit : {Unit::Hz, Unit::kHz, Unit::MHz, Unit::GHz}) {
        const std::string_view known = UnitName(unit);
        // The sizes must match first, as std::equal reads as many characters of known as name has.
        if (name.size() == known.size()
            && std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) { return Lower(a) == Lower(b); }))
            return unit;
    }
    return std::nullopt;
}

ParsedLine ParseReading(std::string_view line, Unit bareUnit)
{
    ParsedLine parsed;
    // Must come before the number search, which would read -113,"Undefined header" as a frequency
    // of -113 in the bare unit.
    if (ErrorReply(line, parsed))
        return parsed;
    const std::optional<Token> number = FirstNumber(line);
    if (!number) {
        parsed.fault = LineFault::NoNumber;
        return parsed;
    }
    std::size_t i = number->end;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const std::size_t wordBegin = i;
    while (i < line.size() && IsLetter(line[i]))
        ++i;
    // Kept before the unit is checked, so that a NotHertz result can name the word.
    parsed.unit = std::string(line.substr(wordBegin, i - wordBegin));
    // A letter glued to the word ("MHz2") makes it no unit either.
    const bool wholeWord = i >= line.size() || !(IsDigit(line[i]) || line[i] == '_');
    Unit unit = bareUnit;
    if (!parsed.unit.empty()) {
        const std::optional<Unit> named = UnitFromName(parsed.unit);
        if (!named || !wholeWord) {
            parsed.fault = LineFault::NotHertz;
            return parsed;
        }
        unit = *named;
    }

    Extended value = 0;
    try {
        value = si57x::ParseDecimal(line.substr(number->begin, number->end - number->begin), '.');
    } catch (const si57x::EConvertError &) {
        parsed.fault = LineFault::OutOfRange;
        return parsed;
    }
    // SCPI's NaN, whatever its digits and its unit.
    constexpr Extended NotANumber = 9.91e37L;
    // Compared before the unit scales the value: 9.91E37 MHz would become 9.91E43 Hz and no longer
    // match.
    if (std::fabs(value - NotANumber) <= NotANumber * 1e-9L) {
        parsed.fault = LineFault::NoSignal;
        return parsed;
    }
    const int unitExp = UnitExp(unit);
    Reading reading;
    reading.hz = value * std::pow(Extended(10), Extended(unitExp));
    // A number that read well can still leave the range once scaled.
    if (!std::isfinite(reading.hz)) {
        parsed.fault = LineFault::OutOfRange;
        return parsed;
    }
    // For "40.300000123 MHz" this is 0 - 9 + 6 = -3, the same as for the reading written in Hz.
    reading.lastDigitExp = number->exponent - number->fractionDigits + unitExp;
    parsed.reading = reading;
    return parsed;
}

std::string MhzText(const Reading &reading)
{
    constexpr int MinDecimals = 6, MaxDecimals = 12;
    // One digit of Hz is the sixth decimal of MHz: a lastDigitExp of -3 gives 9 decimals, 3 gives
    // 3 and is raised to 6, -8 gives 14 and is cut to 12.
    const int decimals = std::clamp(6 - reading.lastDigitExp, MinDecimals, MaxDecimals);
    char buf[128];
    const auto res
        = std::to_chars(buf, buf + sizeof buf, reading.hz / Extended(1000000), std::chars_format::fixed, decimals);
    // Fixed notation writes out every integer digit, so a huge value such as 1E200 Hz does not fit
    // buf and gives an empty text.
    if (res.ec != std::errc())
        return {};
    return std::string(buf, res.ptr);
}

} // namespace counter
