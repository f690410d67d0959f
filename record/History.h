#pragma once
// A radio's history, read back from the log by its ID: when it was last
// calibrated and how far its crystal has moved since. Plain C++, no Qt.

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
};

// RFC 4180 text as rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string &text);

// The rows of radioId in these logs, oldest first. Columns are found by
// their names, so a log of an older layout reads as well; a file that
// cannot be read or has no radio_id column adds nothing.
std::vector<LogRow> RowsOf(const std::vector<std::filesystem::path> &logs, const std::string &radioId);

// Seconds since 1970 in UTC of "2026-12-17T10:47:33+01:00"; nothing when
// the text is not of that form.
std::optional<long long> UtcSeconds(const std::string &isoTime);

// How one set's crystal moved since the last passed write before now.
struct Move
{
    std::string lastDate; // "2025-12-17"
    double lastPpm = 0;
    double nowPpm = 0;
    double movedPpm = 0;
    double days = 0;
    // Only over 10 days or more: a rate over a few days says nothing.
    std::optional<double> ppmPerYear;
};

constexpr double RateMinimumDays = 10;
constexpr double DaysPerYear = 365.25;

// set: 0 the 40 MHz set, 1 the 29 MHz set.
std::optional<Move> LastMove(const std::vector<LogRow> &rows, int set, const std::string &nowTime, double nowPpm);
// "history: last calibrated 2025-12-17 (Fosc +12.000 ppm); now +18.000 ppm,
// moved +6.000 ppm in 365 days (+6.0 ppm/year)"
std::string HistoryLine(const Move &move);
// The move is faster than limit ppm a year (over 10 days or more).
bool Beyond(const Move &move, double limitPpmPerYear);

// The rows listed, one "history: " line each, then each set's rate from
// the first to the last passed write when they are 10 days or more apart.
std::vector<std::string> Listing(const std::vector<LogRow> &rows);

// "+6.000": v with its sign always, "." always.
std::string SignedDecimal(double v, int decimals);

} // namespace record
