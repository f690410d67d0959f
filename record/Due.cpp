/*
 * Works out a radio's due date and recommended interval from its log rows, and turns its own
 * interval into a CSV line and back. DueOf counts from the last passed write, gives the same rows
 * to DriftPpmPerYear and turns that rate into months through RecommendedMonths. First and last are
 * taken by position, so rows must come oldest first. IntervalLine and ParseIntervals are a pair:
 * one row to a line, guarded by the first and unguarded by the second.
 */
#include "record/Due.h"

#include "record/Record.h"
#include "record/Register.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace record {

namespace {

bool PassedWrite(const LogRow &row)
{
    return row.kind == "write" && row.passed;
}

} // namespace

std::optional<double> DriftPpmPerYear(const std::vector<LogRow> &rows)
{
    const LogRow *first = nullptr, *last = nullptr;
    for (const LogRow &row : rows) {
        // Rows without a readable time are passed over here, so the UtcSeconds results below can
        // be dereferenced unchecked.
        if (!PassedWrite(row) || !UtcSeconds(row.time))
            continue;
        if (!first)
            first = &row;
        last = &row;
    }
    if (!first || first == last)
        return std::nullopt;
    const double days = double(*UtcSeconds(last->time) - *UtcSeconds(first->time)) / 86400;
    if (days < DriftMinimumDays)
        return std::nullopt;
    std::optional<double> fastest;
    for (int set = 0; set < 2; ++set) {
        // The two end rows are fixed before the sets are looked at: a set lacking a reading at
        // either end drops out, even if rows between have one.
        if (!first->foscPpm[set] || !last->foscPpm[set])
            continue;
        const double rate = (*last->foscPpm[set] - *first->foscPpm[set]) / (days / DaysPerYear);
        // Compared by size but kept with its sign: +2 and -3 ppm a year give -3.
        if (!fastest || std::fabs(rate) > std::fabs(*fastest))
            fastest = rate;
    }
    return fastest;
}

std::optional<int> RecommendedMonths(std::optional<double> ppmPerYear, double tolerancePpm)
{
    if (!ppmPerYear || !std::isfinite(*ppmPerYear) || !(tolerancePpm > 0))
        return std::nullopt;
    const double rate = std::fabs(*ppmPerYear);
    if (rate == 0)
        return LongestRecommendedMonths;
    // At 1 ppm tolerance and 0.5 ppm a year: 0.8 * 1 / 0.5 * 12 = 19.2, so 19 months. At 4 ppm a
    // year 2.4 becomes 2, which the clamp lifts to 3.
    const double months = std::floor(ToleranceShare * tolerancePpm / rate * 12);
    // Clamped while still a double, as a tiny rate gives a count of months too large for int.
    return int(std::clamp(months, double(ShortestRecommendedMonths), double(LongestRecommendedMonths)));
}

Due DueOf(const std::string &radioId, const std::vector<LogRow> &rows, int intervalMonths, double tolerancePpm)
{
    Due due;
    due.radioId = radioId;
    due.intervalMonths = intervalMonths;
    // Each match overwrites the one before, so the last in order stands. The date is the logged
    // one, in the row's own offset, not the UTC day.
    for (const LogRow &row : rows)
        if (PassedWrite(row) && row.time.size() >= 10 && DayNumber(row.time.substr(0, 10)))
            due.lastCalibrated = row.time.substr(0, 10);
    if (!due.lastCalibrated.empty())
        due.due = AddMonths(due.lastCalibrated, intervalMonths);
    due.driftPpmPerYear = DriftPpmPerYear(rows);
    due.recommendedMonths = RecommendedMonths(due.driftPpmPerYear, tolerancePpm);
    return due;
}

std::string RecommendedText(const Due &due)
{
    if (!due.recommendedMonths)
        return "not enough history";
    return std::to_string(*due.recommendedMonths) + " months";
}

bool DueWithin(const Due &due, long long today, long long days)
{
    // Without a due date, as for a radio with no passed write, the answer is false.
    const std::optional<long long> on = due.due ? DayNumber(*due.due) : std::nullopt;
    return on && *on <= today + days;
}

std::vector<std::string> IntervalColumns()
{
    return {"radio_id", "interval_months", "entered_by", "entered_at"};
}

std::string IntervalLine(const std::string &radioId, int months, const std::string &enteredBy,
                         const std::string &enteredAt)
{
    // ParseIntervals cuts the text at every LF before it looks at quotes, so a line break inside a
    // field would split the row in two.
    const auto oneLine = [](std::string text) {
        std::replace(text.begin(), text.end(), '\r', ' ');
        std::replace(text.begin(), text.end(), '\n', ' ');
        return Guarded(text);
    };
    return CsvLine({oneLine(radioId), std::to_string(months), oneLine(enteredBy), oneLine(enteredAt)});
}

Intervals ParseIntervals(const std::string &text, const std::string &fileName)
{
    Intervals result;
    const std::vector<std::string> columns = IntervalColumns();
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        const std::string where = fileName + " line " + std::to_string(number) + ": ";
        // A last line without its LF is not used even if it looks whole, since a write that
        // stopped midway could end there.
        if (end == std::string::npos) {
            result.problems.push_back(where + "cut short, skipped");
            break;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::vector<std::string>> rows = ParseCsv(line + "\n");
        const std::vector<std::string> fields = rows.empty() ? std::vector<std::string>() : rows.front();
        if (number == 1) {
            if (fields != columns) {
                result.problems.push_back(where + "not the header of the radios' intervals");
                result.foreign = true;
                return result;
            }
            continue;
        }
        if (line.empty())
            continue;
        int months = 0;
        const std::string value = fields.size() == columns.size() ? fields[1] : std::string();
        // The number must fill the whole field: "12x" stops from_chars before the end and is
        // refused. A row with the wrong field count leaves value empty, which fails as well.
        const auto [endOf, ec] = std::from_chars(value.data(), value.data() + value.size(), months);
        if (fields.size() != columns.size() || rows.size() != 1 || ec != std::errc()
            || endOf != value.data() + value.size() || months < 1 || months > LongestIntervalMonths
            || Unguarded(fields[0]).empty()) {
            result.problems.push_back(where + "not a radio's interval, skipped");
            continue;
        }
        const std::string id = Unguarded(fields[0]);
        // A later row replaces the months but keeps the radio's place: 12, then 24 for the same ID
        // leaves one entry with 24.
        const auto same = std::find_if(result.months.begin(), result.months.end(),
                                       [&id](const auto &entry) { return entry.first == id; });
        if (same == result.months.end())
            result.months.emplace_back(id, months);
        else
            same->second = months;
    }
    return result;
}

std::vector<std::string> RadioIds(const std::vector<std::filesystem::path> &logs)
{
    return RadioIds(AllRows(logs));
}

std::vector<std::string> RadioIds(const std::vector<LogRow> &rows)
{
    std::vector<std::string> ids;
    for (const LogRow &row : rows)
        if (!row.radioId.empty() && std::find(ids.begin(), ids.end(), row.radioId) == ids.end())
            ids.push_back(row.radioId);
    return ids;
}

} // namespace record
