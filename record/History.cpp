/*
 * Reads calibration logs back into LogRow records and works out from them how fast a crystal
 * moves. ReadLogText splits a log into lines, joins those a quoted field runs over and passes each
 * closed row to ParseCsv. ReadRows finds the columns by name, fills a LogRow for each row wanted
 * and sorts the rows of the logs together by time; RowsOf and AllRows are its entries. LastMove
 * and Listing take such rows, while HistoryLine, Beyond and SkipNote work on finished results.
 * Unreadable rows are counted and passed over, and no state is kept between calls.
 */
#include "record/History.h"

#include "record/Record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace record {

namespace {

// Both arrays share the index of LogRow's foscPpm and asLeftPpm: 0 for the 40 MHz set, 1 for the
// 29 MHz set. Their order must change together.
const char *const SetNames[] = {"40 MHz", "29 MHz"};
const char *const FoscColumns[] = {"set40_fosc_ppm", "set29_fosc_ppm"};

std::optional<double> Number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    double v = 0;
    // from_chars takes no leading plus, but SignedDecimal writes one, so it is stepped over.
    const char *begin = text.data() + (text.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
    // The whole text must be the number: "12.5 ppm" gives nothing rather than 12.5. "inf" and
    // "nan" parse but are refused as not finite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Reads exactly count digits from at, with no sign or space allowed. On false, value may be
// untouched or hold the digits read so far, so callers must not use it.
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

// The Gregorian rule: 2000 and 2024 are leap years, 1900 and 2025 are not.
bool Leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table directly; UtcSeconds tests it before calling.
int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap(year) ? 29 : days[month - 1];
}

// "2026-12-17T": how every row of the log begins.
bool BeginsRow(std::string_view line)
{
    const auto digit = [&line](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    // The length test must come first, since digit indexes the line without a bound of its own.
    return line.size() >= 11 && digit(0) && digit(1) && digit(2) && digit(3) && line[4] == '-' && digit(5) && digit(6)
        && line[7] == '-' && digit(8) && digit(9) && line[10] == 'T';
}

// Whether a quote is still open at the end of text (a doubled quote
// inside a quoted field counts twice, so the count's parity says it).
bool QuoteOpen(std::string_view text)
{
    return std::count(text.begin(), text.end(), '"') % 2 != 0;
}

std::string Plural(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

bool RowChanged(const std::vector<std::string> &header, const std::vector<std::string> &fields)
{
    // The hash covers just the fields before this column, so a column placed after it can change
    // without marking the row.
    const auto column = std::find(header.begin(), header.end(), "row_sha256");
    if (column == header.end())
        return false;
    const std::size_t at = std::size_t(column - header.begin());
    // A row too short to reach its hash counts as changed.
    if (at >= fields.size())
        return true;
    return fields[at] != RowSha256(std::vector<std::string>(fields.begin(), fields.begin() + std::ptrdiff_t(at)));
}

std::string ChangedMark(const LogRow &row)
{
    return row.changed ? ", changed since it was written" : "";
}

std::string SignedDecimal(double v, int decimals)
{
    const std::string text = Decimal(v, decimals);
    // Empty text and text with a minus pass through; anything else, zero included, gets a plus.
    return text.empty() || text.front() == '-' ? text : "+" + text;
}

// Walks the text once, with quoted telling whether commas and line ends are data or separators. An
// empty line gives a row of one empty field, while empty text gives no row at all.
std::vector<std::vector<std::string>> ParseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // any says whether characters have come since the last row ended. It lets a last row without a
    // line end be kept, and stops a final line end from adding an empty row.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            // A doubled quote inside quotes is one quote character: "a""b" reads as a"b. This test
            // must precede the one for a closing quote.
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
            // A moved-from string has no promised content, so it is cleared before reuse.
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

LogText ReadLogText(const std::string &text)
{
    LogText log;
    // The lines, each without its LF and one CR before it.
    std::vector<std::string_view> lines;
    // The lines are views into text, not copies, and the joining of rows below depends on that.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    if (lines.empty())
        return log;
    // The header is the first line alone. If that line is empty, ParseCsv returns no row and the
    // log comes back without header or rows.
    const std::vector<std::vector<std::string>> header = ParseCsv(std::string(lines.front()));
    if (header.size() != 1)
        return log;
    log.header = header.front();
    for (std::size_t i = 1; i < lines.size();) {
        if (!BeginsRow(lines[i])) {
            if (!lines[i].empty())
                ++log.skips.stray;
            ++i;
            continue;
        }
        // The row, and the lines a quoted field carries it over, as they stand.
        bool open = QuoteOpen(lines[i]);
        std::size_t last = i;
        // Each further line flips open when it holds an odd number of quotes. A line that looks
        // like a new row ends the search even while a quote is open, so a quote never closed
        // cannot swallow the rows after it.
        while (open && last + 1 < lines.size() && !BeginsRow(lines[last + 1]))
            open ^= QuoteOpen(lines[++last]);
        // From the start of the first view to the end of the last, which takes in the line breaks
        // between them, as all views lie in the same text.
        const std::string row(lines[i].data(), std::size_t(lines[last].data() + lines[last].size() - lines[i].data()));
        // Moved on before the checks, so a row refused below is not read again.
        i = last + 1;
        if (open) {
            ++log.skips.unbalanced;
            continue;
        }
        std::vector<std::vector<std::string>> fields = ParseCsv(row);
        // More than one row here, or fewer fields than the header, counts as torn, so every row
        // kept has exactly the header's width.
        if (fields.size() != 1 || fields.front().size() < log.header.size())
            ++log.skips.torn;
        else if (fields.front().size() > log.header.size())
            ++log.skips.overlong;
        else
            log.rows.push_back(std::move(fields.front()));
    }
    return log;
}

namespace {

// The rows of *only, or of every radio when only is null, oldest first.
std::vector<LogRow> ReadRows(const std::vector<std::filesystem::path> &logs, const std::string *only, LogSkips *skips)
{
    std::vector<LogRow> found;
    for (const std::filesystem::path &log : logs) {
        // A named pipe or a device in the log's place would hold the read.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(log, ec))
            continue;
        std::ifstream in(log, std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        const LogText read = ReadLogText(text.str());
        const std::vector<std::string> &header = read.header;
        // Gives -1 for a column this log's layout lacks; at() below turns that into an empty
        // field, so older layouts read with gaps instead of failing.
        const auto column = [&header](const char *name) {
            const auto at = std::find(header.begin(), header.end(), name);
            return at == header.end() ? -1 : int(at - header.begin());
        };
        const int id = column("radio_id");
        if (id < 0)
            continue;
        // Counted for the whole log even when one radio is asked for, because an unreadable row
        // cannot be tied to a radio. Added to what the caller passed in, not reset.
        if (skips) {
            skips->torn += read.skips.torn;
            skips->unbalanced += read.skips.unbalanced;
            skips->overlong += read.skips.overlong;
            skips->stray += read.skips.stray;
        }
        const int time = column("time"), kind = column("kind"), result = column("result"), passed = column("passed");
        const int fosc[] = {column(FoscColumns[0]), column(FoscColumns[1])};
        const int asLeft[] = {column("set40_as_left_ppm"), column("set29_as_left_ppm")};
        const int operatorName = column("operator"), verdict = column("verdict"),
                  reportNumber = column("report_number"), tolerance = column("tolerance_ppm");
        for (const std::vector<std::string> &fields : read.rows) {
            const auto at = [&fields](int c) { return c >= 0 && std::size_t(c) < fields.size() ? fields[c] : ""; };
            // Compared without its guard, so the caller passes the ID as the user knows it.
            std::string radioId = Unguarded(at(id));
            if (only && radioId != *only)
                continue;
            LogRow row;
            row.time = Unguarded(at(time));
            row.kind = Unguarded(at(kind));
            row.result = Unguarded(at(result));
            row.radioId = std::move(radioId);
            // Just the exact text "yes" passes. In a log without the column no row does, and none
            // then serves as a calibration.
            row.passed = at(passed) == "yes";
            // Given the fields as parsed, guards still on, unlike the values stored in the row.
            row.changed = RowChanged(header, fields);
            for (int s = 0; s < 2; ++s) {
                row.foscPpm[s] = Number(at(fosc[s]));
                row.asLeftPpm[s] = Number(at(asLeft[s]));
            }
            row.operatorName = Unguarded(at(operatorName));
            row.verdict = Unguarded(at(verdict));
            row.reportNumber = Unguarded(at(reportNumber));
            row.tolerancePpm = Number(at(tolerance));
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

} // namespace

std::vector<LogRow> RowsOf(const std::vector<std::filesystem::path> &logs, const std::string &radioId, LogSkips *skips)
{
    return ReadRows(logs, &radioId, skips);
}

std::vector<LogRow> AllRows(const std::vector<std::filesystem::path> &logs, LogSkips *skips)
{
    return ReadRows(logs, nullptr, skips);
}

std::vector<LogRow> RowsOf(const std::vector<LogRow> &rows, const std::string &radioId)
{
    std::vector<LogRow> found;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
                 [&radioId](const LogRow &row) { return row.radioId == radioId; });
    return found;
}

// One torn row and two stray lines give "history: 3 rows of the log skipped (1 torn, 2 lines that
// begin no row)". Kinds with a zero count are left out.
std::string SkipNote(const LogSkips &skips)
{
    if (skips.Total() == 0)
        return {};
    std::vector<std::string> why;
    if (skips.torn)
        why.push_back(std::to_string(skips.torn) + " torn");
    if (skips.unbalanced)
        why.push_back(std::to_string(skips.unbalanced) + " with an unbalanced quote");
    if (skips.overlong)
        why.push_back(std::to_string(skips.overlong) + " with too many fields");
    if (skips.stray)
        why.push_back(Plural(skips.stray, "line that begins no row", "lines that begin no row"));
    std::string note = "history: " + Plural(skips.Total(), "row", "rows") + " of the log skipped (";
    for (std::size_t i = 0; i < why.size(); ++i)
        note += (i ? ", " : "") + why[i];
    return note + ")";
}

long long UtcNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<long long> UtcSeconds(const std::string &t)
{
    // 2026-12-17T10:47:33+01:00, or Z for UTC
    int year, month, day, hour, minute, second, offH = 0, offM = 0;
    // The length of 20 covers every index used here and t[19] below. The || chain stops at the
    // first mismatch, so the numbers are read further down only if all of them were set.
    if (t.size() < 20 || !Digits(t, 0, 4, year) || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-'
        || !Digits(t, 8, 2, day) || t[10] != 'T' || !Digits(t, 11, 2, hour) || t[13] != ':' || !Digits(t, 14, 2, minute)
        || t[16] != ':' || !Digits(t, 17, 2, second))
        return std::nullopt;
    // 0 means no valid zone was found. Z counts as plus with offsets of zero, and a time without a
    // zone is refused.
    int sign = 0;
    if (t.size() == 20 && t[19] == 'Z')
        sign = 1;
    else if (t.size() == 25 && (t[19] == '+' || t[19] == '-') && Digits(t, 20, 2, offH) && t[22] == ':'
             && Digits(t, 23, 2, offM))
        sign = t[19] == '+' ? 1 : -1;
    // The month is tested before DaysInMonth uses it. Second 60 is let through for leap seconds.
    if (sign == 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59
        || second > 60 || offH > 23 || offM > 59)
        return std::nullopt;
    // Local time minus its offset is UTC: 10:47:33+01:00 is 38853 - 3600 = 35253 seconds into the
    // day, or 09:47:33.
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second
        - sign * (offH * 3600 + offM * 60);
}

// Picks the reference by its time and not its position, so rows may come in any order. Nothing is
// returned if now cannot be read, set is not 0 or 1, or no earlier passed write has a reading for
// this set.
std::optional<Move> LastMove(const std::vector<LogRow> &rows, int set, const std::string &nowTime, double nowPpm)
{
    const std::optional<long long> now = UtcSeconds(nowTime);
    if (!now || set < 0 || set > 1)
        return std::nullopt;
    const LogRow *last = nullptr;
    long long lastAt = 0;
    for (const LogRow &row : rows) {
        const std::optional<long long> at = UtcSeconds(row.time);
        // A row stamped with the very time of now is left out too, so days is always above zero.
        if (row.kind != "write" || !row.passed || !row.foscPpm[set] || !at || *at >= *now)
            continue;
        // With equal times the later row in the list wins.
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
    // Over a few days a small difference would blow up into a large yearly rate, so ppmPerYear is
    // left unset below the minimum. 6 ppm in 365 days gives 6 / 365 * 365.25, about 6.0.
    if (move.days >= RateMinimumDays)
        move.ppmPerYear = move.movedPpm / move.days * DaysPerYear;
    return move;
}

std::string HistoryLine(const Move &move)
{
    std::string line = "history: last calibrated " + move.lastDate + " (Fosc " + SignedDecimal(move.lastPpm, 3)
        + " ppm); now " + SignedDecimal(move.nowPpm, 3) + " ppm, moved " + SignedDecimal(move.movedPpm, 3) + " ppm in "
        + Decimal(std::round(move.days), 0) + " days";
    if (move.ppmPerYear)
        line += " (" + SignedDecimal(*move.ppmPerYear, 1) + " ppm/year)";
    return line;
}

// Movement in either direction counts, a rate equal to the limit does not, and a move without a
// rate is never beyond.
bool Beyond(const Move &move, double limitPpmPerYear)
{
    return move.ppmPerYear && std::fabs(*move.ppmPerYear) > limitPpmPerYear;
}

// Builds the lines in three passes: every row, then the passed writes left out of the rate, then a
// rate for each set. The rates take first and last by position, so rows should come oldest first.
std::vector<std::string> Listing(const std::vector<LogRow> &rows, long long now)
{
    std::vector<std::string> lines;
    const auto ppm
        = [](const std::optional<double> &v) { return v ? SignedDecimal(*v, 3) + " ppm" : std::string("-"); };
    for (const LogRow &row : rows)
        lines.push_back("history: " + row.time + ", " + row.kind + ", " + row.result + ", Fosc 40 MHz set "
                        + ppm(row.foscPpm[0]) + ", 29 MHz set " + ppm(row.foscPpm[1]) + ChangedMark(row));
    // A clock set wrong once must not bend the rate of every later look.
    const auto dated = [now](const LogRow &row) {
        const std::optional<long long> at = UtcSeconds(row.time);
        return at && *at <= now;
    };
    for (const LogRow &row : rows) {
        if (row.kind != "write" || !row.passed)
            continue;
        if (!UtcSeconds(row.time))
            lines.push_back("history: " + row.time + ": not a date, left out of the rate");
        else if (!dated(row))
            lines.push_back("history: " + row.time + ": dated in the future, left out of the rate");
    }
    for (int set = 0; set < 2; ++set) {
        // Each set picks its own end rows among those with a reading for it. DriftPpmPerYear
        // differs here: it uses one pair of rows for both sets.
        const LogRow *first = nullptr, *last = nullptr;
        for (const LogRow &row : rows) {
            if (row.kind != "write" || !row.passed || !row.foscPpm[set] || !dated(row))
                continue;
            if (!first)
                first = &row;
            last = &row;
        }
        // No usable row, or just one, gives no rate line for this set.
        if (!first || first == last)
            continue;
        const double days = double(*UtcSeconds(last->time) - *UtcSeconds(first->time)) / 86400.0;
        if (days < RateMinimumDays)
            continue;
        const double moved = *last->foscPpm[set] - *first->foscPpm[set];
        // The days are rounded for display only; the rate uses the exact span. A move of +6 ppm
        // over 487 days reads as +4.5 ppm/year.
        lines.push_back(std::string("history: ") + SetNames[set] + " set: " + SignedDecimal(moved, 3) + " ppm in "
                        + Decimal(std::round(days), 0) + " days from " + first->time.substr(0, 10) + " to "
                        + last->time.substr(0, 10) + " (" + SignedDecimal(moved / days * DaysPerYear, 1)
                        + " ppm/year)");
    }
    return lines;
}

} // namespace record
