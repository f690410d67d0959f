#pragma once
// A frequency counter's line read as a frequency. Plain C++, no Qt; the
// value types here go without the T of the program's components.
//
// A reading is the first number of the line that stands as a word of its
// own (so the 1 of "CH1" is not one), followed by an optional unit: Hz,
// kHz, MHz or GHz in any case, with or without a space. A bare number is in
// the unit the counter is set up for. Any other word right after the number
// ("s", "V", "ppm") makes the line no frequency at all. The number is read
// by the program's own decimal reader, whatever the C locale.
//
// Two replies are no reading and say so: SCPI's "not a number" 9.91E37,
// which a counter sends when it has no signal; and an SCPI error reply,
// a non-zero code, a comma and a quoted text (-113,"Undefined header").
//
// A line ends at LF, at CR alone, or at CR LF; a reply that a link's END
// flag ends is a line too (the link adds its LF).

#include "core/si57x.h"

#include <optional>
#include <string>
#include <string_view>

namespace counter {

using si57x::Extended;

enum class Unit { Hz, kHz, MHz, GHz };

// "Hz", "kHz", "MHz", "GHz"; any case in, nullopt for anything else.
std::string_view UnitName(Unit unit);
std::optional<Unit> UnitFromName(std::string_view name);

struct Reading
{
    Extended hz = 0;
    // Decimal exponent, in Hz, of the reading's last digit: -3 for
    // "40300000.123 Hz" and for "+4.0300000123E+07"; the counter's resolution.
    int lastDigitExp = 0;
};

enum class LineFault {
    None,
    NoNumber,   // not a digit in a word of its own
    NotHertz,   // a number with a unit that is no frequency; unit says which
    OutOfRange, // a number past the extended range
    NoSignal,   // 9.91E37: the counter has no signal
    ErrorReply, // an SCPI error: errorCode and errorText say which
};

struct ParsedLine
{
    std::optional<Reading> reading;
    LineFault fault = LineFault::None;
    std::string unit; // the word after the number, as it stood
    int errorCode = 0;
    std::string errorText; // without its quotes; a doubled quote as one
};

ParsedLine ParseReading(std::string_view line, Unit bareUnit);

// How many reply lines the bytes sent ask for: one for each message (up
// to LF or the end) that holds a query, however many ';'-joined commands
// or queries it holds ("INIT;FETC?" is one, ":INIT" LF ":FETC?" is one); a
// '?' inside a quoted string asks nothing.
int RepliesAskedBy(std::string_view sent);

// Counts the lines that end in bytes that come in pieces: a line is ended
// by LF, by CR alone or by CR LF, and only a line with a byte other than
// NUL in it counts, as the request takes it.
class LineEnds
{
public:
    int Count(std::string_view bytes);

private:
    bool inLine = false;
};

// The reading in MHz as the entry shows it: six decimals, or as many as the
// counter resolves when finer (at most twelve), "." as separator.
std::string MhzText(const Reading &reading);

} // namespace counter
