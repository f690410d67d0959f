#pragma once
// A radio's history, read back from the log by its ID: when it was last
// calibrated and how far its crystal has moved since. Plain C++, no Qt.

#include "record/Record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace record {

// One row of the log, as much of it as the history needs.
struct LogRow
{
    std::string time; // as logged: ISO 8601 with its UTC offset
    std::string kind;
    std::string result;
    std::string radioId; // without the formula guard
    bool passed = false;
    std::optional<double> foscPpm[2]; // 40 MHz set, 29 MHz set
    // Its row_sha256 no longer matches its fields: edited since it was
    // written. A row of a layout without the column is never marked.
    bool changed = false;
    // Empty, or none, where the row's log has not the column.
    std::string operatorName;
    std::string verdict;
    std::string reportNumber;
    std::optional<double> tolerancePpm;
    std::optional<double> asLeftPpm[2];
};

// Whether a row of a log with this header was changed since it was written:
// its row_sha256 (empty too) differs from the hash of the fields before it.
// False for a layout without row_sha256.
bool RowChanged(const std::vector<std::string> &header, const std::vector<std::string> &fields);
// ", changed since it was written" for a changed row, else empty.
std::string ChangedMark(const LogRow &row);

// RFC 4180 text as rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string &text);

// The log's rows that could not be read, by why.
struct LogSkips
{
    int torn = 0;       // fewer fields than the header: a write cut short
    int unbalanced = 0; // a quote never closed before the next row began
    int overlong = 0;   // more fields than the header
    int stray = 0;      // a line that begins no row and continues none
    int Total() const { return torn + unbalanced + overlong + stray; }
};

// A log's text read as a header and rows of fields. A row begins at a line
// whose first field is a time stamp ("2026-12-17T"), so a bad row costs
// that row only: reading goes on at the next line that begins one. A row
// may run over several lines only inside a quoted field.
struct LogText
{
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows; // each as many fields as the header
    LogSkips skips;
};
LogText ReadLogText(const std::string &text);

// The rows of radioId in these logs, oldest first. Columns are found by
// their names, so a log of an older layout reads as well; a file that
// cannot be read, is not a regular file or has no radio_id column adds
// nothing. What could not be read is added to *skips.
std::vector<LogRow> RowsOf(const std::vector<std::filesystem::path> &logs, const std::string &radioId,
                           LogSkips *skips = nullptr);
// The rows of every radio, read as RowsOf reads them: one pass over the
// logs for all their radios.
std::vector<LogRow> AllRows(const std::vector<std::filesystem::path> &logs, LogSkips *skips = nullptr);
// The rows of radioId among rows, in their order.
std::vector<LogRow> RowsOf(const std::vector<LogRow> &rows, const std::string &radioId);
// "history: 2 rows of the log skipped (1 torn, 1 with an unbalanced
// quote)"; empty when none was.
std::string SkipNote(const LogSkips &skips);

// Seconds since 1970 in UTC of "2026-12-17T10:47:33+01:00"; nothing when
// the text is not of that form or not a date of the calendar (no
// 2025-02-31, no month 13).
std::optional<long long> UtcSeconds(const std::string &isoTime);
// Seconds since 1970 in UTC now, from the system's clock.
long long UtcNow();

// How one set's crystal moved since the last passed write before now: a
// Move (record/Record.h).
constexpr double RateMinimumDays = 10;
constexpr double DaysPerYear = 365.25;

// set: 0 the 40 MHz set, 1 the 29 MHz set.
std::optional<Move> LastMove(const std::vector<LogRow> &rows, int set, const std::string &nowTime, double nowPpm);
// "history: last calibrated 2025-12-17 (Fosc +12.000 ppm); now +18.000 ppm,
// moved +6.000 ppm in 365 days (+6.0 ppm/year)"
std::string HistoryLine(const Move &move);
// The move is faster than limit ppm a year (over 10 days or more).
bool Beyond(const Move &move, double limitPpmPerYear);

// The rows listed, one "history: " line each (a changed row's ends in
// ", changed since it was written"), then each set's rate from
// the first to the last passed write when they are 10 days or more apart.
// A row dated after now is listed but left out of the rate, and a line
// says so; so is a row whose date is no date.
std::vector<std::string> Listing(const std::vector<LogRow> &rows, long long now = UtcNow());

// "+6.000": v with its sign always, "." always.
std::string SignedDecimal(double v, int decimals);

} // namespace record
