// The log's reader, whatever the log holds: every row it gives has as
// many fields as the header, and whatever stands before it, a row the
// program appends on a line of its own is read back whole. The input is
// the junk before the row, then (after a NUL) the row's radio ID.

#include "fuzz/Require.h"
#include "record/History.h"
#include "record/Record.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string junk = input.substr(0, nul);
    const std::string id = nul == std::string::npos ? std::string("TX1") : input.substr(nul + 1);

    const std::string header = record::CsvLine(record::CsvColumns());
    const std::size_t lines = std::size_t(std::count(junk.begin(), junk.end(), '\n')) + 1;
    const record::LogText alone = record::ReadLogText(header + junk);
    FUZZ_REQUIRE(alone.header == record::CsvColumns());
    for (const std::vector<std::string> &row : alone.rows)
        FUZZ_REQUIRE(row.size() == alone.header.size());
    FUZZ_REQUIRE(alone.rows.size() + std::size_t(alone.skips.Total()) <= lines);

    // The junk ended as the program ends a torn row, then a row of its own.
    record::Record r;
    r.kind = record::Kind::Write;
    r.time = "2026-12-17T10:47:33+01:00";
    r.radioId = id;
    const std::string ending = junk.empty() ? "" : junk.back() == '\r' ? "\n" : junk.back() == '\n' ? "" : "\r\n";
    const std::vector<std::string> values = record::CsvValues(r);
    const record::LogText read = record::ReadLogText(header + junk + ending + record::CsvLine(values));
    // A line end inside the ID may begin what looks like a row; only a
    // plain ID is sure to come back.
    if (id.find('\n') != std::string::npos)
        return 0;
    FUZZ_REQUIRE(!read.rows.empty());
    FUZZ_REQUIRE(read.rows.back() == values);
    // The formula guard gives every ID back as it was.
    const std::vector<std::string> columns = record::CsvColumns();
    const auto radioId = std::find(columns.begin(), columns.end(), "radio_id") - columns.begin();
    FUZZ_REQUIRE(record::Unguarded(read.rows.back()[std::size_t(radioId)]) == id);
    // And the row read back is the row as written: its hash holds.
    FUZZ_REQUIRE(!record::RowChanged(read.header, read.rows.back()));
    return 0;
}
