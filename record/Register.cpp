/*
 * Turns the register's CSV text into a list of assets and back, and judges its rows. ParseRegister
 * splits each line, picks the fields by the header's column names, and puts the row through
 * Invalid and Conflict before it joins or replaces the assets read so far, so the order of the
 * lines decides the result. RegisterLine makes the row that is read back this way. Conflict and
 * Match compare instruments by the one key that Instrument builds. Dates stay text in a Reference
 * and become day numbers where they are compared.
 */
#include "record/Register.h"

#include "record/Record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace record {

namespace {

// The order is a contract: RegisterLine lists its fields in it, and ParseRegister asks for them by
// number, from 0 for asset to 12 for entered_at. A column added or moved here has to be changed in
// both of them too.
const char *const Columns[]
    = {"asset",           "make",  "model",   "serial",     "firmware",  "certificate", "calibrated_on", "due_on",
       "uncertainty_ppm", "notes", "retired", "entered_by", "entered_at"};

std::string Trimmed(const std::string &text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string Lower(std::string text)
{
    // Only A to Z change, whatever the locale; the bytes of other UTF-8 letters pass as they are.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// A field of one line: line ends become blanks, so the row stays one line.
std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

bool Leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m indexes the table, so it must be 1 to 12; Civil tests the month before it calls this.
int MonthDays(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : days[m - 1];
}

bool Civil(const std::string &date, int &y, int &m, int &d)
{
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return false;
    // Once these eight places are known to be digits, the stoi calls below cannot throw. y, m and
    // d may be set even when the answer is false.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[i] < '0' || date[i] > '9')
            return false;
    y = std::stoi(date.substr(0, 4));
    m = std::stoi(date.substr(5, 2));
    d = std::stoi(date.substr(8, 2));
    return y >= 1900 && m >= 1 && m <= 12 && d >= 1 && d <= MonthDays(y, m);
}

std::string Two(int v)
{
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// One line of CSV as fields; false when a quote is left open or text follows one.
bool SplitLine(const std::string &line, std::vector<std::string> &fields)
{
    fields.assign(1, std::string());
    bool quoted = false, closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, so "a ""b""",c gives the fields a "b"
            // and c. This has to be tested before the closing quote.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += c;
                ++i;
            } else if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                fields.back() += c;
            }
        } else if (c == ',') {
            fields.emplace_back();
            closed = false;
        } else if (closed) {
            // After a closing quote only a comma may follow: "ab"c is refused. A quote in the
            // middle of an unquoted field is kept as a plain character.
            return false;
        } else if (c == '"' && fields.back().empty()) {
            quoted = true;
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

std::optional<double> Ppm(const std::string &text)
{
    double v = 0;
    // from_chars ignores the locale and must use up the whole text, so "0,5" and "0.5 ppm" are
    // refused. It does accept "inf" and "nan"; Invalid stops those.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// The key for "the same instrument": make in any case, model and serial exact apart from blanks
// around them. The line ends between the parts keep AB with C from equalling A with BC.
std::string Instrument(const Reference &r)
{
    return Lower(Trimmed(r.make)) + '\n' + Trimmed(r.model) + '\n' + Trimmed(r.serial);
}

std::string Named(const Reference &r)
{
    return r.make + " " + r.model + " " + r.serial;
}

} // namespace

Identity ParseIdentity(const std::string &idn)
{
    std::vector<std::string> parts(1);
    for (const char c : idn) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // A short answer is filled up to four parts, so parts[3] exists. Commas past the third belong
    // to the firmware: A,B,1,2.0,3.1 gives the firmware 2.0,3.1.
    parts.resize(std::max<std::size_t>(parts.size(), 4));
    std::string firmware = parts[3];
    for (std::size_t i = 4; i < parts.size(); ++i)
        firmware += "," + parts[i];
    return {Trimmed(parts[0]), Trimmed(parts[1]), Trimmed(parts[2]), Trimmed(firmware)};
}

std::optional<long long> DayNumber(const std::string &date)
{
    int y = 0, m = 0, d = 0;
    if (!Civil(date, y, m, d))
        return std::nullopt;
    return DaysFromCivil(y, unsigned(m), unsigned(d));
}

std::string DateText(long long z)
{
    // Days are counted from 1 March of year 0, so a leap day falls at the end of its year, in eras
    // of 146097 days (400 years). Day 0 becomes 719468: era 4, day 135080 in it, year 369, day
    // 306, mp 10, which is 1 January. January and February belong to the next calendar year: 369 +
    // 1600 + 1 = 1970.
    z += 719468;
    // C++ division rounds toward zero; taking off 146096 first makes it round down for a negative
    // z, so doe stays within 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    const long long y = (long long)yoe + era * 400 + (m <= 2);
    return std::to_string(y) + "-" + Two(m) + "-" + Two(d);
}

std::optional<std::string> AddMonths(const std::string &date, int months)
{
    int y = 0, m = 0, d = 0;
    if (!Civil(date, y, m, d))
        return std::nullopt;
    // Months are counted from year 0 so that a step over the year's end needs no special case.
    // 2024-11-30 plus 3 gives 24301, which is year 2025 and month 2, and the day drops from 30 to
    // 28.
    const int index = y * 12 + (m - 1) + months;
    y = index / 12;
    m = index % 12 + 1;
    d = std::min(d, MonthDays(y, m));
    return std::to_string(y) + "-" + Two(m) + "-" + Two(d);
}

std::string Invalid(const Reference &r)
{
    if (Trimmed(r.asset).empty())
        return "no asset number";
    if (Trimmed(r.make).empty() || Trimmed(r.model).empty() || Trimmed(r.serial).empty())
        return "make, model and serial are needed";
    if (!r.calibratedOn.empty() && !DayNumber(r.calibratedOn))
        return "calibrated on is not a date YYYY-MM-DD (" + r.calibratedOn + ")";
    if (!DayNumber(r.dueOn))
        return "due on is not a date YYYY-MM-DD (" + r.dueOn + ")";
    // Both dates have passed DayNumber above, so both dereferences hold a value. Due on the day of
    // calibration is allowed.
    if (!r.calibratedOn.empty() && *DayNumber(r.calibratedOn) > *DayNumber(r.dueOn))
        return "due on " + r.dueOn + " is before calibrated on " + r.calibratedOn;
    // isfinite also catches the NAN that ParseRegister puts in for a number it could not read.
    if (!std::isfinite(r.uncertaintyPpm) || !(r.uncertaintyPpm > 0))
        return "the uncertainty must be a number above 0 ppm";
    return {};
}

std::vector<std::string> RegisterColumns()
{
    return {std::begin(Columns), std::end(Columns)};
}

std::string RegisterLine(const Reference &r)
{
    std::vector<std::string> fields = {r.asset,
                                       r.make,
                                       r.model,
                                       r.serial,
                                       r.firmware,
                                       r.certificate,
                                       r.calibratedOn,
                                       r.dueOn,
                                       Decimal(r.uncertaintyPpm, 6),
                                       r.notes,
                                       r.retired ? "yes" : "no",
                                       r.enteredBy,
                                       r.enteredAt};
    // The uncertainty is a number formatted just above, so it alone goes without the guard and
    // stays a plain number in a spreadsheet.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (std::string(Columns[i]) != "uncertainty_ppm")
            fields[i] = Guarded(OneLine(fields[i]));
    return CsvLine(fields);
}

RegisterContents ParseRegister(const std::string &text, const std::string &fileName)
{
    RegisterContents contents;
    std::map<std::string, std::string> instrumentOf; // asset -> instrument
    std::vector<int> header;                         // our column -> its place in the file
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        const std::string where = fileName + " line " + std::to_string(number) + ": ";
        if (end == std::string::npos) {
            // Nothing ends it: a write cut short. The next append begins a line of its own.
            contents.problems.push_back(where + "cut short, skipped");
            break;
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        const bool whole = SplitLine(line, fields);
        if (number == 1) {
            for (const char *column : Columns) {
                const auto place = std::find(fields.begin(), fields.end(), column);
                header.push_back(place == fields.end() ? -1 : int(place - fields.begin()));
            }
            // The header may hold further columns and any order; -1 marks one of ours that is
            // absent. That makes the file foreign, and Add then refuses to append to it.
            if (!whole || std::count(header.begin(), header.end(), -1) > 0) {
                contents.problems.push_back(where + "not the header of a register of reference instruments");
                contents.foreign = true;
                return contents;
            }
            continue;
        }
        if (line.empty())
            continue;
        if (!whole) {
            contents.problems.push_back(where + "a quote left open, skipped");
            continue;
        }
        // One past the farthest of our columns, so the lookup in field stays in range. A row may
        // still lack columns of others beyond that place.
        const int width = *std::max_element(header.begin(), header.end()) + 1;
        if (int(fields.size()) < width) {
            contents.problems.push_back(where + "too few fields, skipped");
            continue;
        }
        const auto field = [&](int column) { return Unguarded(fields[std::size_t(header[std::size_t(column)])]); };
        Reference r;
        r.asset = Trimmed(field(0));
        r.make = Trimmed(field(1));
        r.model = Trimmed(field(2));
        r.serial = Trimmed(field(3));
        r.firmware = field(4);
        r.certificate = field(5);
        r.calibratedOn = field(6);
        r.dueOn = field(7);
        const std::optional<double> u = Ppm(field(8));
        r.uncertaintyPpm = u.value_or(NAN);
        r.notes = field(9);
        const std::string retired = field(10);
        r.retired = retired == "yes";
        r.enteredBy = field(11);
        r.enteredAt = field(12);
        std::string why = Invalid(r);
        if (why.empty() && retired != "yes" && retired != "no")
            why = "retired is neither yes nor no (" + retired + ")";
        if (why.empty())
            why = Conflict(contents.assets, r);
        if (!why.empty()) {
            contents.problems.push_back(where + why + ", skipped");
            continue;
        }
        const auto same = std::find_if(contents.assets.begin(), contents.assets.end(),
                                       [&r](const Reference &a) { return a.asset == r.asset; });
        // The later row takes the earlier one's place in the list, so an asset is changed or
        // retired by appending a row.
        if (same == contents.assets.end())
            contents.assets.push_back(r);
        else
            *same = r;
    }
    return contents;
}

std::string Conflict(const std::vector<Reference> &assets, const Reference &r)
{
    // An asset number stays with its instrument even when retired, so the first test does not look
    // at retired. The second does: an instrument may get a new number once its old asset is
    // retired.
    for (const Reference &a : assets) {
        if (a.asset == r.asset && Instrument(a) != Instrument(r))
            return "asset " + r.asset + " is already " + Named(a);
        if (a.asset != r.asset && !a.retired && !r.retired && Instrument(a) == Instrument(r))
            return Named(r) + " is already asset " + a.asset;
    }
    return {};
}

Status StatusOf(const Reference &r, long long today)
{
    if (r.retired)
        return Status::Retired;
    const std::optional<long long> due = DayNumber(r.dueOn);
    // The due day itself still counts: due today or in 30 days is DueSoon, in 31 days Valid, and
    // due yesterday Overdue. A date that cannot be read counts as overdue.
    if (!due || *due < today)
        return Status::Overdue;
    return *due - today <= DueSoonDays ? Status::DueSoon : Status::Valid;
}

std::string StatusName(Status status)
{
    switch (status) {
    case Status::Valid: return "valid";
    case Status::DueSoon: return "due within 30 days";
    case Status::Overdue: return "overdue";
    case Status::Retired: return "retired";
    }
    return {};
}

const Reference *Match(const std::vector<Reference> &assets, const Identity &identity)
{
    if (Trimmed(identity.serial).empty())
        return nullptr;
    // Only make, model and serial of the probe matter, as Instrument reads nothing else. In a list
    // from ParseRegister, Conflict has let in one active asset per instrument, so the first hit is
    // the only one. The pointer is into assets and lasts while that vector is unchanged.
    const Reference probe{"", identity.make, identity.model, identity.serial, "", "", "", "", 0, "", false, "", ""};
    for (const Reference &a : assets)
        if (!a.retired && Instrument(a) == Instrument(probe))
            return &a;
    return nullptr;
}

} // namespace record
