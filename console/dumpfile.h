#pragma once
// A dump file read back for a restore, and an EEPROM read back after a write.
// Plain C++: no Qt, no port. The value types here go without the T of the
// program's components.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dumpfile {

inline constexpr int RecordCount = 160;
inline constexpr int ValueDigits = 8;

// The 160 record values in address order, 8 upper-case hex digits each.
using Records = std::array<std::string, RecordCount>;

struct Check
{
    std::optional<Records> records; // set when the whole file is a dump
    int line = 0;                   // the first faulty line, counted from 1; 0 when none
    std::string fault;              // "line 23: ...", plain ASCII; empty when none
};

// A dump file exactly: 160 lines, line j (from 0) is j as 2 upper-case hex
// digits, "H " and 8 hex digits, each line ended by CR LF or by LF (the
// last one may lack its end), and nothing else. Lower-case record digits,
// as some controllers send them, come back upper-case. Nothing of the file
// is quoted in the fault, so a binary file gives a printable text.
Check CheckDumpFile(std::string_view text);

// What the EEPROM must hold after a sequence of record writes: the last
// value written to each address; the others are not known.
class Expected
{
public:
    // The value as it went out, compared without regard to case; an address
    // outside 0..159 is ignored.
    void Wrote(int address, std::string_view value);
    const std::optional<std::string> &At(int address) const { return values.at(std::size_t(address)); }
    int Count() const;

private:
    std::array<std::optional<std::string>, RecordCount> values;
};

struct Mismatch
{
    int address;
    std::string read;
    std::string wrote;
};

// Every written record whose read-back differs, in address order. Hex
// digits compare without regard to case.
std::vector<Mismatch> CompareReadBack(const Expected &expected, const Records &readBack);

// 2 upper-case hex digits: "0A".
std::string AddressText(int address);

} // namespace dumpfile
