#pragma once
// When each radio is next due for calibration, and the interval its own
// history recommends. Plain C++, no Qt.

#include "record/History.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace record {

constexpr int DefaultIntervalMonths = 12;
constexpr int ShortestRecommendedMonths = 3;
constexpr int LongestRecommendedMonths = 36;
// The drift may use this share of the tolerance before the radio is due.
constexpr double ToleranceShare = 0.8;
// A rate needs two passed calibrations at least this far apart.
constexpr double DriftMinimumDays = 30;

struct Due
{
    std::string radioId;
    std::string lastCalibrated; // the date of the last passed write; empty: none
    int intervalMonths = DefaultIntervalMonths;
    std::optional<std::string> due;
    std::optional<double> driftPpmPerYear; // of the faster set
    std::optional<int> recommendedMonths;
};

// From the first to the last passed write of the rows, the faster of the
// two sets; nothing under two such writes 30 days apart.
std::optional<double> DriftPpmPerYear(const std::vector<LogRow> &rows);
// The months the drift takes to use 80 % of the tolerance, within 3 to 36.
std::optional<int> RecommendedMonths(std::optional<double> ppmPerYear, double tolerancePpm);
Due DueOf(const std::string &radioId, const std::vector<LogRow> &rows, int intervalMonths, double tolerancePpm);
// "14 months", or "not enough history".
std::string RecommendedText(const Due &due);
// Due on or before today + days (overdue included).
bool DueWithin(const Due &due, long long today, long long days);

// A radio's own interval, kept in radio-intervals.csv beside the log: one
// line a row, appended, the latest row of a radio wins.
std::vector<std::string> IntervalColumns();
std::string IntervalLine(const std::string &radioId, int months, const std::string &enteredBy,
                         const std::string &enteredAt);
struct Intervals
{
    std::vector<std::pair<std::string, int>> months; // radio ID, months; the latest of each
    std::vector<std::string> problems;               // as the register's
    bool foreign = false;
};
Intervals ParseIntervals(const std::string &text, const std::string &fileName);
constexpr int LongestIntervalMonths = 120;

// Every radio ID of these logs, in the order of their first calibration.
std::vector<std::string> RadioIds(const std::vector<std::filesystem::path> &logs);
// Every radio ID of these rows, in the order first seen.
std::vector<std::string> RadioIds(const std::vector<LogRow> &rows);

} // namespace record
