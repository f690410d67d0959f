#include "record/Due.h"

#include "record/Record.h"
#include "record/Register.h"

#include <algorithm>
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
        if (!first->foscPpm[set] || !last->foscPpm[set])
            continue;
        const double rate = (*last->foscPpm[set] - *first->foscPpm[set]) / (days / DaysPerYear);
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
    const double months = std::floor(ToleranceShare * tolerancePpm / rate * 12);
    return int(std::clamp(months, double(ShortestRecommendedMonths), double(LongestRecommendedMonths)));
}

Due DueOf(const std::string &radioId, const std::vector<LogRow> &rows, int intervalMonths, double tolerancePpm)
{
    Due due;
    due.radioId = radioId;
    due.intervalMonths = intervalMonths;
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
    const std::optional<long long> on = due.due ? DayNumber(*due.due) : std::nullopt;
    return on && *on <= today + days;
}

std::vector<std::string> RadioIds(const std::vector<std::filesystem::path> &logs)
{
    std::vector<std::string> ids;
    for (const std::filesystem::path &log : logs) {
        std::ifstream in(log, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<std::vector<std::string>> rows = ParseCsv(text.str());
        if (rows.empty())
            continue;
        const auto at = std::find(rows.front().begin(), rows.front().end(), "radio_id");
        if (at == rows.front().end())
            continue;
        const std::size_t column = std::size_t(at - rows.front().begin());
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].size() != rows.front().size())
                continue;
            const std::string id = Unguarded(rows[r][column]);
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    }
    return ids;
}

} // namespace record
