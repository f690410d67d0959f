#include "record/History.h"

#include "record/Record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace record {

namespace {

const char *const SetNames[] = {"40 MHz", "29 MHz"};
const char *const FoscColumns[] = {"set40_fosc_ppm", "set29_fosc_ppm"};

std::optional<double> Number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double v = 0;
    const char *begin = text.data() + (text.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

bool Digits(const std::string &text, std::size_t at, std::size_t count, int &value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::string SignedDecimal(double v, int decimals)
{
    const std::string text = Decimal(v, decimals);
    return text.empty() || text.front() == '-' ? text : "+" + text;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += c;
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            row.push_back(std::move(field));
            rows.push_back(std::move(row));
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<LogRow> RowsOf(const std::vector<std::filesystem::path> &logs, const std::string &radioId)
{
    std::vector<LogRow> found;
    for (const std::filesystem::path &log : logs) {
        std::ifstream in(log, std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<std::vector<std::string>> rows = ParseCsv(text.str());
        if (rows.empty())
            continue;
        const std::vector<std::string> &header = rows.front();
        const auto column = [&header](const char *name) {
            const auto at = std::find(header.begin(), header.end(), name);
            return at == header.end() ? -1 : int(at - header.begin());
        };
        const int id = column("radio_id");
        if (id < 0)
            continue;
        const int time = column("time"), kind = column("kind"), result = column("result"), passed = column("passed");
        const int fosc[] = {column(FoscColumns[0]), column(FoscColumns[1])};
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const std::vector<std::string> &fields = rows[r];
            const auto at = [&fields](int c) { return c >= 0 && std::size_t(c) < fields.size() ? fields[c] : ""; };
            // A torn row (a write cut short) is no calibration.
            if (fields.size() != header.size() || Unguarded(at(id)) != radioId)
                continue;
            LogRow row;
            row.time = Unguarded(at(time));
            row.kind = Unguarded(at(kind));
            row.result = Unguarded(at(result));
            row.radioId = radioId;
            row.passed = at(passed) == "yes";
            for (int s = 0; s < 2; ++s)
                row.foscPpm[s] = Number(at(fosc[s]));
            found.push_back(std::move(row));
        }
    }
    // Several logs: in time order; rows without a readable time stay where they came.
    std::stable_sort(found.begin(), found.end(), [](const LogRow &a, const LogRow &b) {
        const std::optional<long long> ta = UtcSeconds(a.time), tb = UtcSeconds(b.time);
        return ta && tb && *ta < *tb;
    });
    return found;
}

std::optional<long long> UtcSeconds(const std::string &t)
{
    // 2026-12-17T10:47:33+01:00, or Z for UTC
    int year, month, day, hour, minute, second, offH = 0, offM = 0;
    if (t.size() < 20 || !Digits(t, 0, 4, year) || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-'
        || !Digits(t, 8, 2, day) || t[10] != 'T' || !Digits(t, 11, 2, hour) || t[13] != ':'
        || !Digits(t, 14, 2, minute) || t[16] != ':' || !Digits(t, 17, 2, second))
        return std::nullopt;
    int sign = 0;
    if (t.size() == 20 && t[19] == 'Z')
        sign = 1;
    else if (t.size() == 25 && (t[19] == '+' || t[19] == '-') && Digits(t, 20, 2, offH) && t[22] == ':'
             && Digits(t, 23, 2, offM))
        sign = t[19] == '+' ? 1 : -1;
    if (sign == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second
        - sign * (offH * 3600 + offM * 60);
}

std::optional<Move> LastMove(const std::vector<LogRow> &rows, int set, const std::string &nowTime, double nowPpm)
{
    const std::optional<long long> now = UtcSeconds(nowTime);
    if (!now || set < 0 || set > 1)
        return std::nullopt;
    const LogRow *last = nullptr;
    long long lastAt = 0;
    for (const LogRow &row : rows) {
        const std::optional<long long> at = UtcSeconds(row.time);
        if (row.kind != "write" || !row.passed || !row.foscPpm[set] || !at || *at >= *now)
            continue;
        if (!last || *at >= lastAt) {
            last = &row;
            lastAt = *at;
        }
    }
    if (!last)
        return std::nullopt;
    Move move;
    move.lastDate = last->time.substr(0, 10);
    move.lastPpm = *last->foscPpm[set];
    move.nowPpm = nowPpm;
    move.movedPpm = nowPpm - move.lastPpm;
    move.days = double(*now - lastAt) / 86400.0;
    if (move.days >= RateMinimumDays)
        move.ppmPerYear = move.movedPpm / move.days * DaysPerYear;
    return move;
}

std::string HistoryLine(const Move &move)
{
    std::string line = "history: last calibrated " + move.lastDate + " (Fosc " + SignedDecimal(move.lastPpm, 3)
        + " ppm); now " + SignedDecimal(move.nowPpm, 3) + " ppm, moved " + SignedDecimal(move.movedPpm, 3)
        + " ppm in " + Decimal(std::round(move.days), 0) + " days";
    if (move.ppmPerYear)
        line += " (" + SignedDecimal(*move.ppmPerYear, 1) + " ppm/year)";
    return line;
}

bool Beyond(const Move &move, double limitPpmPerYear)
{
    return move.ppmPerYear && std::fabs(*move.ppmPerYear) > limitPpmPerYear;
}

std::vector<std::string> Listing(const std::vector<LogRow> &rows)
{
    std::vector<std::string> lines;
    const auto ppm = [](const std::optional<double> &v) { return v ? SignedDecimal(*v, 3) + " ppm" : std::string("-"); };
    for (const LogRow &row : rows)
        lines.push_back("history: " + row.time + ", " + row.kind + ", " + row.result + ", Fosc 40 MHz set "
                        + ppm(row.foscPpm[0]) + ", 29 MHz set " + ppm(row.foscPpm[1]));
    for (int set = 0; set < 2; ++set) {
        const LogRow *first = nullptr, *last = nullptr;
        for (const LogRow &row : rows) {
            if (row.kind != "write" || !row.passed || !row.foscPpm[set] || !UtcSeconds(row.time))
                continue;
            if (!first)
                first = &row;
            last = &row;
        }
        if (!first || first == last)
            continue;
        const double days = double(*UtcSeconds(last->time) - *UtcSeconds(first->time)) / 86400.0;
        if (days < RateMinimumDays)
            continue;
        const double moved = *last->foscPpm[set] - *first->foscPpm[set];
        lines.push_back(std::string("history: ") + SetNames[set] + " set: " + SignedDecimal(moved, 3) + " ppm in "
                        + Decimal(std::round(days), 0) + " days from " + first->time.substr(0, 10) + " to "
                        + last->time.substr(0, 10) + " (" + SignedDecimal(moved / days * DaysPerYear, 1)
                        + " ppm/year)");
    }
    return lines;
}

} // namespace record
