/*
 * Checks a text against the exact dump format, and compares records read back with the ones
 * written. CheckDumpFile splits the text into lines, lets LineFault judge each against its index,
 * and hands out the records only when the whole text passes; otherwise it stops at the first
 * fault. Expected keeps the last value written to each address, and CompareReadBack looks only at
 * those addresses. Both sides are brought to upper case before they are compared.
 */
#include "console/dumpfile.h"

#include <algorithm>

namespace dumpfile {

namespace {

// "00H " + 8 hex digits.
constexpr std::size_t AddressDigits = 2;
constexpr std::string_view Separator = "H ";
constexpr std::size_t ValueStart = AddressDigits + Separator.size();
constexpr std::size_t LineLength = ValueStart + ValueDigits;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char Upper(char c)
{
    return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c;
}

std::string UpperHex(std::string_view digits)
{
    std::string s(digits);
    std::transform(s.begin(), s.end(), s.begin(), Upper);
    return s;
}

// Empty when the line (its end already removed) is line j of a dump.
std::string LineFault(std::string_view line, int j)
{
    const std::string address = AddressText(j);
    if (line.substr(0, AddressDigits) != address) {
        if (line.size() >= AddressDigits && IsHex(line[0]) && IsHex(line[1]))
            return "address " + std::string(line.substr(0, AddressDigits)) + ", expected " + address;
        return "does not begin with the address " + address;
    }
    // The address matched, so the line has at least 2 characters and substr cannot throw here.
    if (line.substr(AddressDigits, Separator.size()) != Separator)
        return "\"H \" missing after the address";
    for (std::size_t k = ValueStart; k < std::min(line.size(), LineLength); ++k)
        if (!IsHex(line[k]))
            return "character " + std::to_string(k + 1) + " is not a hex digit";
    // The separator is known to be there, so the size is at least ValueStart and the subtraction
    // cannot wrap.
    if (line.size() < LineLength)
        return "the record has " + std::to_string(line.size() - ValueStart) + " hex digits, expected 8";
    if (line.size() > LineLength)
        return "more than 8 hex digits, or something after them";
    return {};
}

} // namespace

std::string AddressText(int address)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(address >> 4) & 0xF], digits[address & 0xF]};
}

Check CheckDumpFile(std::string_view text)
{
    Check check;
    // Returns a copy of check with records still unset, so a fault never comes with a partial
    // result.
    const auto fail = [&check](int line, const std::string &why) {
        check.line = line;
        check.fault = "line " + std::to_string(line) + ": " + why;
        return check;
    };
    Records records;
    int count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = ended ? end + 1 : end;
        // Only a CR before an LF belongs to the line end; a CR that ends the text without an LF is
        // an extra character and fails the length check.
        if (ended && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (count == RecordCount)
            return fail(count + 1, "a dump has only 160 lines");
        if (const std::string why = LineFault(line, count); !why.empty())
            return fail(count + 1, why);
        records[std::size_t(count)] = UpperHex(line.substr(ValueStart));
        ++count;
    }
    if (count == 0)
        return fail(1, "missing, the file is empty");
    if (count < RecordCount)
        return fail(count + 1, "missing, the file ends after " + std::to_string(count) + " lines");
    check.records = std::move(records);
    return check;
}

void Expected::Wrote(int address, std::string_view value)
{
    if (address < 0 || address >= RecordCount)
        return;
    values[std::size_t(address)] = UpperHex(value);
}

int Expected::Count() const
{
    return int(std::count_if(values.begin(), values.end(), [](const auto &v) { return v.has_value(); }));
}

std::vector<Mismatch> CompareReadBack(const Expected &expected, const Records &readBack)
{
    std::vector<Mismatch> mismatches;
    for (int a = 0; a < RecordCount; ++a) {
        const std::optional<std::string> &wrote = expected.At(a);
        // The wrote side is already upper-case from Wrote(); the mismatch keeps the read text as
        // it was given.
        if (wrote && UpperHex(readBack[std::size_t(a)]) != *wrote)
            mismatches.push_back({a, readBack[std::size_t(a)], *wrote});
    }
    return mismatches;
}

} // namespace dumpfile
