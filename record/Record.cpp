/*
 * Turns a finished calibration record into its stored forms: a CSV row appended to the log, and a
 * JSON object. CsvColumns fixes the layout and CsvValues fills it in exactly the same order, so
 * the two must change together. AppendLog first has ReadLogHeader compare the file's first bytes
 * with the current header, which means that a changed column name or order makes existing logs
 * foreign and sends new rows to another file. Both forms share the small formatters and verdict
 * functions here, and both carry the hash of the CSV row, so a JSON record can be matched to its
 * log row.
 */
#include "record/Record.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>

#include "record/Sha256.h"
#include "record/Uncertainty.h"

namespace record {

namespace {

// The zero point of CrystalPpm: a crystal at exactly this frequency reads 0 ppm.
constexpr long double NominalCrystalHz = 114285000.0L;

// SetValues returns its eleven values in this order, and a set the record lacks is filled with as
// many empty fields as there are names here.
const char *const SetColumns[]
    = {"nominal_mhz", "entry_mhz", "source",    "counter_identity", "settled_spread_ppm", "fosc_mhz",
       "fosc_ppm",    "registers", "check_mhz", "check_offset_hz",  "check_ppm"};
// Added later: after all of the first layout's columns, so a script that
// reads columns by position still finds the old ones where they were.
const char *const LaterColumns[]
    = {"report_number", "shop", "operator", "reference_due", "reference_uncertainty_ppm"};
// Paired by position with the four values of LaterSetValues.
const char *const LaterSetColumns[]
    = {"resolution_hz", "mean_uncertainty_hz", "expanded_uncertainty_hz", "expanded_uncertainty_ppm"};
// The verdict's, after those.
const char *const VerdictSetColumns[] = {"as_found_ppm", "as_left_ppm", "verdict"};
// The reference instrument from the shop's register.
const char *const ReferenceColumns[] = {"reference_asset", "reference_certificate"};
// Sets are matched by position, not by name: the first of a record's sets goes under set40_, the
// second under set29_.
const char *const SetPrefixes[] = {"set40_", "set29_"};
// Must equal the number of prefixes, or the values shift against the columns. A set beyond the
// second would not reach the CSV, while the JSON lists all of them.
constexpr std::size_t SetCount = 2;

// Columns that hold numbers the program wrote: never behind the guard, a
// leading minus is a sign there.
bool NumericColumn(const std::string &name)
{
    // Names without their set prefix. A new column that can hold a negative number belongs here
    // too, or -3.2 would be stored as the text '-3.2.
    static const char *const numeric[]
        = {"records_written", "time_outs",           "nominal_mhz",     "entry_mhz",          "settled_spread_ppm",
           "fosc_mhz",        "fosc_ppm",            "check_mhz",       "check_offset_hz",    "check_ppm",
           "resolution_hz",   "mean_uncertainty_hz", "expanded_uncertainty_hz", "expanded_uncertainty_ppm",
           "reference_uncertainty_ppm", "tolerance_ppm", "as_found_ppm", "as_left_ppm"};
    std::string bare = name;
    // Reduces a set's column to its bare name, so set40_fosc_ppm is looked up as fosc_ppm and one
    // entry serves both sets.
    for (const char *prefix : SetPrefixes)
        if (bare.rfind(prefix, 0) == 0)
            bare.erase(0, std::string(prefix).size());
    for (const char *n : numeric)
        if (bare == n)
            return true;
    return false;
}

// Takes the record as well as the set because the expanded uncertainty is worked out from both.
// When none can be given, its two fields stay empty rather than zero.
std::vector<std::string> LaterSetValues(const Record &r, const SetResult &s)
{
    const std::optional<Expanded> u = ExpandedUncertainty(r, s);
    return {s.resolutionHz ? Decimal(*s.resolutionHz, 6) : std::string(),
            s.meanUncertaintyHz ? Decimal(*s.meanUncertaintyHz, 4) : std::string(),
            u ? Decimal(u->hz, 3) : std::string(), u ? Decimal(u->ppm, 4) : std::string()};
}

// Keeps "not measured" apart from a measured zero: no value gives an empty field, 0 with four
// decimals gives 0.0000.
std::string Optional(const std::optional<double> &v, int decimals)
{
    return v ? Decimal(*v, decimals) : std::string();
}

// The order is that of SetColumns. The ppm of the crystal is left empty unless its frequency is
// above zero, since an unset 0 Hz would otherwise come out as -1000000 ppm.
std::vector<std::string> SetValues(const SetResult &s)
{
    return {s.nominalMhz,
            s.entryMhz,
            SourceText(s),
            s.counterIdentity,
            Optional(s.spreadPpm, 4),
            s.crystalMhz,
            s.crystalHz > 0 ? Decimal(CrystalPpm(s.crystalHz), 3) : std::string(),
            s.correctedRegisters,
            s.checkMhz.value_or(std::string()),
            Optional(s.checkOffsetHz, 3),
            Optional(s.checkPpm, 4)};
}

// The separator goes in only once there is text before it, so a leading empty part leaves no
// trace, while one in the middle does: a, empty, b gives "a; ; b".
std::string Joined(const std::vector<std::string> &parts, const char *between)
{
    std::string text;
    for (const std::string &part : parts) {
        if (!text.empty())
            text += between;
        text += part;
    }
    return text;
}

// --- JSON ---

std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed, and then the bytes of a UTF-8 character are negative. Compared
        // as they are, they would pass for control characters below 0x20 and be escaped one by
        // one.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c; // UTF-8 passes as it is
        }
    }
    return out + '"';
}

// JSON has no NaN or infinity, and Decimal returns an empty text for them, which would leave a
// member without a value. They become null, as a missing value does.
std::string Number(const std::optional<double> &v, int decimals)
{
    return v && std::isfinite(*v) ? Decimal(*v, decimals) : std::string("null");
}

std::string OptionalText(const std::optional<std::string> &text)
{
    return text ? Quoted(*text) : std::string("null");
}

// Builds an object member by member, in the order of the calls. Names are not checked for
// duplicates.
class JsonObject
{
public:
    // The value must already be valid JSON, such as a number, null or a finished array; text goes
    // through String, which quotes it.
    void Raw(const char *name, const std::string &value)
    {
        // Empty text means that no member has been added yet, so the first call opens the brace
        // and later ones put a comma.
        text += (text.empty() ? "{" : ",") + Quoted(name) + ":" + value;
    }
    void String(const char *name, const std::string &value) { Raw(name, Quoted(value)); }
    // Leaves the object as it is, so the brace is on the returned copy alone.
    std::string Closed() const { return text.empty() ? "{}" : text + "}"; }

private:
    std::string text;
};

std::string SetJson(const Record &r, const SetResult &s)
{
    JsonObject o;
    o.String("name", s.name);
    o.String("nominal_mhz", s.nominalMhz);
    o.String("entry_mhz", s.entryMhz);
    o.String("source", SourceText(s));
    o.String("counter_failure", s.counterFailure);
    o.String("counter_identity", s.counterIdentity);
    o.Raw("settled_spread_ppm", Number(s.spreadPpm, 4));
    o.String("fosc_mhz", s.crystalMhz);
    o.Raw("fosc_ppm", s.crystalHz > 0 ? Decimal(CrystalPpm(s.crystalHz), 3) : "null");
    o.String("registers", s.correctedRegisters);
    o.Raw("check_mhz", OptionalText(s.checkMhz));
    o.Raw("check_offset_hz", Number(s.checkOffsetHz, 3));
    o.Raw("check_ppm", Number(s.checkPpm, 4));
    std::string trend = "[";
    // The text starts as "[", so a length above 1 means a point is already there and a comma is
    // due. Points of 0 s at 1.5 ppm and 1 s at 1.25 ppm give [[0.000,1.5000],[1.000,1.2500]].
    for (const TrendPoint &p : s.trend)
        trend
            += (trend.size() > 1 ? "," : "") + std::string("[") + Decimal(p.seconds, 3) + "," + Decimal(p.ppm, 4) + "]";
    o.Raw("trend", trend + "]");
    const std::optional<Expanded> u = ExpandedUncertainty(r, s);
    o.Raw("resolution_hz", Number(s.resolutionHz, 6));
    o.Raw("mean_uncertainty_hz", Number(s.meanUncertaintyHz, 4));
    o.Raw("expanded_uncertainty_hz", u ? Decimal(u->hz, 3) : "null");
    o.Raw("expanded_uncertainty_ppm", u ? Decimal(u->ppm, 4) : "null");
    o.String("history", s.history);
    o.Raw("as_found_ppm", Number(AsFoundPpm(s), 4));
    // The as-left error is the check reading's, so this repeats check_ppm under the name the
    // verdict columns use.
    o.Raw("as_left_ppm", Number(s.checkPpm, 4));
    o.String("verdict", ConformityName(SetVerdict(r, s)));
    return o.Closed();
}

} // namespace

std::string KindName(Kind kind)
{
    switch (kind) {
    case Kind::Write: return "write";
    case Kind::Reset: return "reset";
    case Kind::Restore: return "restore";
    case Kind::Rssi: return "rssi";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return {};
}

std::string VerificationName(Verification verification)
{
    switch (verification) {
    case Verification::None: return "not read";
    case Verification::Verified: return "verified";
    case Verification::NotVerified: return "not verified";
    case Verification::Differs: return "differs";
    }
    return {};
}

// Judges the write and its read-back, not the output: a verified record whose check reading is out
// of tolerance still passes here, and RecordVerdict is what tells the difference.
bool Passed(const Record &record)
{
    return record.failure.empty() && record.verification == Verification::Verified;
}

std::string SourceText(const SetResult &set)
{
    switch (set.source) {
    case EntrySource::Typed: return "typed";
    case EntrySource::Default: return "default";
    // A reading from a counter is named by the counter's address instead of a fixed word, so this
    // text is open-ended.
    case EntrySource::Counter:
    case EntrySource::Settled: return set.counterAddress;
    }
    return {};
}

// The error before the correction, in ppm of nominal: 10000010 Hz on a nominal 10000000 Hz is 1
// ppm.
std::optional<double> AsFoundPpm(const SetResult &set)
{
    // Written as a negated comparison so that a NaN nominal is turned away along with zero and
    // negative ones, before the division.
    if (!set.entryHz || !(set.nominalHz > 0))
        return std::nullopt;
    return (*set.entryHz - set.nominalHz) / set.nominalHz * 1e6;
}

// Gathers the inputs for the overload that decides. An entry left at its default is passed on as
// not measured, although it has a frequency.
Conformity SetVerdict(const Record &record, const SetResult &set)
{
    const std::optional<Expanded> u = ExpandedUncertainty(record, set);
    return SetVerdict(set.entryHz && set.source != EntrySource::Default, set.checkPpm,
                      u ? std::optional<double>(u->ppm) : std::nullopt, record.tolerancePpm, record.decisionRule);
}

Conformity RecordVerdict(const Record &record)
{
    std::vector<Conformity> sets;
    for (const SetResult &set : record.sets)
        sets.push_back(SetVerdict(record, set));
    // A failure text outweighs whatever the verification says. Without one, both None and Differs
    // count as failed, so only a read-back that was tried has a milder outcome.
    const WriteOutcome write = !record.failure.empty()        ? WriteOutcome::Failed
        : record.verification == Verification::Verified     ? WriteOutcome::Verified
        : record.verification == Verification::NotVerified ? WriteOutcome::NotVerified
                                                             : WriteOutcome::Failed;
    return OverallVerdict(sets, write);
}

std::string ResultWords(const Record &record)
{
    struct Words
    {
        const char *verified, *notVerified, *failed;
    };
    // Indexed by the numeric value of Kind, so the rows must stand in the order of write, reset
    // and restore.
    static const Words words[] = {
        {"Calibrated and verified", "Written, not verified", "Write failed: "},
        {"Reset and verified", "Reset, not verified", "Reset failed: "},
        {"Restored and verified", "Restored, not verified", "Restore failed: "},
    };
    // Rssi has no row in the table and must return before the lookup below. A further kind needs
    // either a row or a return of its own here.
    if (record.kind == Kind::Rssi)
        return record.failure.empty() ? "RSSI calibration done, not read back" : "RSSI calibration failed: " + record.failure;
    const Words &w = words[static_cast<int>(record.kind)];
    if (!record.failure.empty())
        return w.failed + record.failure;
    if (record.verification == Verification::Verified) {
        // "Calibrated and verified" only when the output was measured within tolerance.
        if (record.kind == Kind::Write)
            switch (RecordVerdict(record)) {
            case Conformity::Pass: break;
            case Conformity::Conditional: return "Written and read back, output conditional";
            case Conformity::NotMeasured: return "Written and read back, output not measured";
            case Conformity::Fail: return "Written and read back, output out of tolerance";
            }
        return w.verified;
    }
    if (record.verification == Verification::NotVerified)
        return w.notVerified;
    return w.failed + std::string("not read back");
}

double CrystalPpm(long double hz)
{
    return static_cast<double>((hz - NominalCrystalHz) / NominalCrystalHz * 1000000.0L);
}

std::vector<std::string> CsvColumns()
{
    std::vector<std::string> columns{"time",      "kind",         "result",      "passed",      "program",
                                     "version",   "port",         "device",      "radio_id",    "records_written",
                                     "time_outs", "verification", "differences", "backup_file", "restored_file"};
    for (const char *prefix : SetPrefixes)
        for (const char *column : SetColumns)
            columns.push_back(std::string(prefix) + column);
    for (const char *column : LaterColumns)
        columns.push_back(column);
    for (const char *prefix : SetPrefixes)
        for (const char *column : LaterSetColumns)
            columns.push_back(std::string(prefix) + column);
    // Decision columns that belong to the record as a whole, so they carry no set prefix.
    columns.push_back("tolerance_ppm");
    columns.push_back("decision_rule");
    for (const char *prefix : SetPrefixes)
        for (const char *column : VerdictSetColumns)
            columns.push_back(std::string(prefix) + column);
    for (const char *column : {"verdict", "warnings", "set40_counter_failure", "set29_counter_failure"})
        columns.push_back(column);
    for (const char *column : ReferenceColumns)
        columns.push_back(column);
    // Last, over every column before it.
    columns.push_back("row_sha256");
    return columns;
}

std::vector<std::string> CsvValues(const Record &r)
{
    std::vector<std::string> values{r.time,
                                    KindName(r.kind),
                                    ResultWords(r),
                                    Passed(r) ? "yes" : "no",
                                    r.program,
                                    r.version,
                                    r.port,
                                    r.device,
                                    r.radioId,
                                    std::to_string(r.recordsWritten),
                                    std::to_string(r.timeOuts),
                                    VerificationName(r.verification),
                                    Joined(r.differences, "; "),
                                    r.backupFile,
                                    r.restoredFile};
    for (std::size_t i = 0; i < SetCount; ++i) {
        // A missing set still takes up its eleven fields, empty, or everything after it would move
        // under the wrong heading.
        const std::vector<std::string> set
            = i < r.sets.size() ? SetValues(r.sets[i]) : std::vector<std::string>(std::size(SetColumns));
        values.insert(values.end(), set.begin(), set.end());
    }
    const std::vector<std::string> later{r.reportNumber, r.shop, r.operatorName, r.referenceDue,
                                         r.referenceUncertaintyPpm ? Decimal(*r.referenceUncertaintyPpm, 4)
                                                                   : std::string()};
    values.insert(values.end(), later.begin(), later.end());
    for (std::size_t i = 0; i < SetCount; ++i) {
        const std::vector<std::string> set
            = i < r.sets.size() ? LaterSetValues(r, r.sets[i]) : std::vector<std::string>(std::size(LaterSetColumns));
        values.insert(values.end(), set.begin(), set.end());
    }
    const bool write = r.kind == Kind::Write;
    // Tolerance and decision rule mean something for a calibration write alone; other kinds leave
    // both fields empty, but keep their places.
    values.push_back(write ? Decimal(r.tolerancePpm, 4) : std::string());
    values.push_back(write ? DecisionRuleName(r.decisionRule) : std::string());
    for (std::size_t i = 0; i < SetCount; ++i) {
        if (i >= r.sets.size()) {
            values.insert(values.end(), std::size(VerdictSetColumns), std::string());
            continue;
        }
        const SetResult &s = r.sets[i];
        values.push_back(Optional(AsFoundPpm(s), 4));
        values.push_back(Optional(s.checkPpm, 4));
        values.push_back(ConformityName(SetVerdict(r, s)));
    }
    values.push_back(write ? ConformityName(RecordVerdict(r)) : std::string());
    values.push_back(Joined(r.warnings, "; "));
    for (std::size_t i = 0; i < SetCount; ++i)
        values.push_back(i < r.sets.size() ? r.sets[i].counterFailure : std::string());
    values.insert(values.end(), {r.referenceAsset, r.referenceCertificate});
    // Text from outside (a counter's answer) or typed (an ID, a name) must
    // not run as a formula in the spreadsheet that opens the log.
    const std::vector<std::string> columns = CsvColumns();
    // Must come before the hash, which covers the text as it is stored. A reader can then check a
    // row from its fields as read, without taking the guards off. The columns are one longer than
    // the values at this point, because the hash is still to come.
    for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i)
        if (!NumericColumn(columns[i]))
            values[i] = Guarded(values[i]);
    // The argument is evaluated before the push, so the hash covers the fields before it and not
    // itself.
    values.push_back(RowSha256(values));
    return values;
}

std::string RowSha256(const std::vector<std::string> &fieldsBefore)
{
    // Hashes the encoded line, so the commas and quoting count as well as the fields. A change to
    // CsvLine's quoting would therefore alter the hashes of affected rows. CsvLine ends even an
    // empty list with CR LF, so there are always two characters to cut.
    std::string line = CsvLine(fieldsBefore);
    line.resize(line.size() - 2); // its CR LF
    return Sha256Hex(line);
}

// Builds the whole row and takes its last field, so the result is by construction what AppendLog
// writes for the same record.
std::string RowSha256(const Record &record)
{
    return CsvValues(record).back();
}

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles the quotes inside: 5"
// probe, old becomes "5"" probe, old". ReadLogHeader and RowSha256 rely on equal fields giving
// equal bytes.
std::string CsvLine(const std::vector<std::string> &fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        const std::string &f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (const char c : f) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    return line + "\r\n";
}

namespace {
// A leading ' is guarded too, so that taking one ' off is never a guess:
// "'+1" is stored as "''+1" and comes back as it was.
bool NeedsGuard(const std::string &text)
{
    // The test for empty text comes first because front() on an empty string is undefined.
    return !text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos;
}
} // namespace

// Puts one ' in front where a spreadsheet might read a formula: "-5 dB" is stored as "'-5 dB".
// Unguarded takes it off again.
std::string Guarded(const std::string &text)
{
    return NeedsGuard(text) ? "'" + text : text;
}

// The exact reverse of Guarded. Text that Guarded left alone never starts with ', and text it
// changed always has a guarded character second, so both come back as they were.
std::string Unguarded(const std::string &text)
{
    // A ' before a text that needs none is the text's own: a log an older
    // version wrote, or a spreadsheet saved, keeps "'TX1" as it stands.
    if (text.size() >= 2 && text.front() == '\'' && NeedsGuard(text.substr(1)))
        return text.substr(1);
    return text;
}

// Holds more than the CSV row: the status, the policy file and its hash, each set's history and
// trend, and however many sets there are. Text goes in without the spreadsheet guard, so a radio
// ID of "+1" is "+1" here and "'+1" in the log.
std::string Json(const Record &r)
{
    JsonObject o;
    o.String("time", r.time);
    o.String("kind", KindName(r.kind));
    o.String("result", ResultWords(r));
    o.Raw("passed", Passed(r) ? "true" : "false");
    o.String("program", r.program);
    o.String("version", r.version);
    o.String("port", r.port);
    o.String("device", r.device);
    o.String("radio_id", r.radioId);
    o.Raw("records_written", std::to_string(r.recordsWritten));
    o.Raw("time_outs", std::to_string(r.timeOuts));
    o.String("verification", VerificationName(r.verification));
    std::string differences = "[";
    for (const std::string &d : r.differences) {
        if (differences.size() > 1)
            differences += ',';
        differences += Quoted(d);
    }
    o.Raw("differences", differences + "]");
    o.String("backup_file", r.backupFile);
    o.String("restored_file", r.restoredFile);
    o.String("status", r.status);
    o.String("report_number", r.reportNumber);
    o.String("shop", r.shop);
    o.String("operator", r.operatorName);
    o.String("reference_due", r.referenceDue);
    o.Raw("reference_uncertainty_ppm", Number(r.referenceUncertaintyPpm, 4));
    o.Raw("reference_uncertainty_default", r.referenceUncertaintyDefault ? "true" : "false");
    // For other kinds these members are absent, where the CSV row has empty fields.
    if (r.kind == Kind::Write) {
        o.Raw("tolerance_ppm", Number(r.tolerancePpm, 4));
        o.String("decision_rule", DecisionRuleName(r.decisionRule));
        o.String("verdict", ConformityName(RecordVerdict(r)));
    }
    std::string warnings = "[";
    for (const std::string &w : r.warnings)
        warnings += (warnings.size() > 1 ? "," : "") + Quoted(w);
    o.Raw("warnings", warnings + "]");
    o.String("reference_asset", r.referenceAsset);
    o.String("reference_certificate", r.referenceCertificate);
    o.String("policy_file", r.policyFile);
    o.String("policy_sha256", r.policySha256);
    std::string sets = "[";
    for (const SetResult &s : r.sets) {
        if (sets.size() > 1)
            sets += ',';
        sets += SetJson(r, s);
    }
    o.Raw("sets", sets + "]");
    // The log's row this record is, by its hash.
    o.String("row_sha256", RowSha256(r));
    return o.Closed();
}

// One record per line group, with an empty list giving a valid empty array. The keeper calls this
// with all records of the run and writes the file anew each time, as an array cannot simply be
// appended to.
std::string Json(const std::vector<Record> &records)
{
    std::string text = "[";
    for (const Record &r : records)
        text += (text.size() > 1 ? ",\n" : "\n") + Json(r);
    return text + "\n]\n";
}

// Formats with a point whatever the locale, which keeps a decimal comma from splitting a CSV
// field. Returns empty text for NaN and infinity.
std::string Decimal(double v, int decimals)
{
    if (!std::isfinite(v))
        return {};
    // In fixed notation a huge value such as 1e300 needs more digits than fit; to_chars then
    // reports an error and the result is empty, never a number cut short.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    // With four decimals, -0.00001 comes out of to_chars as -0.0000; having no digit other than 0,
    // it loses its sign.
    std::string text(buffer, end);
    // A negative value that rounds to zero reads as zero.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

// Tells whether rows of the present layout may be added to the file. It changes nothing, and sets
// why only for Unreadable.
LogHeader ReadLogHeader(const std::filesystem::path &file, std::string &why)
{
    std::error_code ec;
    // An empty file counts as not there yet, so that the next append gives it a header.
    const bool fresh = !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0;
    // Absence by itself is no error; other failures, such as a folder that may not be searched,
    // are.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        why = ec.message();
        return LogHeader::Unreadable;
    }
    if (fresh)
        return LogHeader::Missing;
    const std::string own = CsvLine(CsvColumns());
    // Binary, so that the CR LF of the header is compared as stored and not translated on Windows.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = std::generic_category().message(errno);
        return LogHeader::Unreadable;
    }
    std::string first(own.size(), '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    // A file shorter than the header leaves a shorter text, which cannot be equal. A log whose
    // header was cut off part-way is thus foreign and gets no rows.
    first.resize(static_cast<std::size_t>(in.gcount()));
    return first == own ? LogHeader::Own : LogHeader::Foreign;
}

// Takes no lock of its own. TRecordKeeper::AppendRow holds the log's lock around the call and ends
// a torn last row first; without the lock two benches could both find the file missing and both
// write a header.
bool AppendLog(const std::filesystem::path &file, const Record &record, std::string &why)
{
    const LogHeader header = ReadLogHeader(file, why);
    if (header == LogHeader::Unreadable)
        return false;
    if (header == LogHeader::Foreign) {
        why = "not this program's log";
        return false;
    }
    const bool fresh = header == LogHeader::Missing;
    // Header and row in one write, so a failed write leaves at most a torn row.
    const std::string text = (fresh ? CsvLine(CsvColumns()) : std::string()) + CsvLine(CsvValues(record));
    // Cleared so that an error left by an earlier, unrelated call is not reported as the reason
    // here.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out)
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The text may still sit in the stream's buffer. Flushing now brings out a full disk while it
    // can be reported; the destructor would drop the error silently.
    if (out)
        out.flush();
    if (out)
        return true;
    why = errno != 0 ? std::generic_category().message(errno) : std::string("write error");
    return false;
}

// The day number of a Gregorian date, with 1970-01-01 as day 0 and earlier dates negative. Month
// and day are not checked: the caller passes a month of 1 to 12 and a day that exists in it.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Counts years from March, so January and February belong to the year before and a leap day is
    // the last day of its year.
    y -= m <= 2;
    // Rounds down for negative years too, where plain division would round towards zero: year -1
    // gives -400 / 400 = -1. The year within the 400-year era is then always 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March is month 0 here and February 11. January gives 10, and (153 * 10 + 2) / 5 = 306 days
    // lie before it.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and the last number moves day 0 to 1970. For 1970-01-01 the year is
    // 1969, so era 4, year 369 and day 306 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + (long long)doe - 719468;
}

} // namespace record
