#pragma once
// The calibration record: what one sequence that wrote the EEPROM did, as a
// row of the log (RFC 4180 CSV) and as JSON. Plain C++, no Qt; the value
// types here go without the T of the program's components.
//
// Every number is written with "." whatever the locale, so a spreadsheet
// or a script reads the log the same everywhere.

#include "record/Verdict.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace record {

enum class Kind { Write, Reset, Restore, Rssi };

// What the read-back after the writes said.
enum class Verification {
    None,        // not read back: ended by EXIT or a port failure
    Verified,    // every written record reads back as written
    NotVerified, // no whole dump came back
    Differs,     // the records in differences read otherwise
};

// How a set's crystal moved since the radio's last passed calibration
// write before this one.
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

struct TrendPoint
{
    double seconds = 0; // since the oscillator was set
    double ppm = 0;     // off the set's nominal frequency
};

// Where a set's entry came from.
enum class EntrySource {
    Typed,   // typed, or a preset the operator changed
    Default, // the preset default entry, untouched: no measurement
    Counter, // the counter's reading
    Settled, // the mean of the counter's settled window
};

// One oscillator set of a calibration, as the frequency calibration left it.
// The numbers are kept as numbers, worked out once where the reading was
// taken; the texts are what the operator saw.
struct SetResult
{
    std::string name;       // "40 MHz", "29 MHz"
    std::string nominalMhz; // "40.300"
    double nominalHz = 0;   // 40300000
    std::string entryMhz;   // the entry used, as entered
    std::optional<double> entryHz;
    EntrySource source = EntrySource::Typed;
    std::string counterAddress;      // the counter's, when the entry is its reading
    std::string counterIdentity;     // its answer to "*IDN?", when it gave one
    // Why the counter gave no entry, when one was set up and failed.
    std::string counterFailure;
    std::optional<double> spreadPpm; // of the settled window, when there was one
    // A settling counter's reading taken before it settled.
    bool acceptedUnsettled = false;
    long double crystalHz = 0;
    std::string crystalMhz; // as the status line showed it, with "."
    std::string correctedRegisters;
    // The check reading after the correction (the counter's, or typed when
    // asked for), when there was one: the set as left.
    std::optional<std::string> checkMhz;
    std::optional<double> checkOffsetHz;
    std::optional<double> checkPpm;
    std::vector<TrendPoint> trend; // the counter's readings before the entry
    // The uncertainty budget's own parts of this measurement: the value of
    // the entry's last digit, and for a settled reading the standard
    // uncertainty of the window's mean.
    std::optional<double> resolutionHz;
    std::optional<double> meanUncertaintyHz;
    // "history: last calibrated ..." when the log knew the radio, and the
    // move it tells of.
    std::string history;
    std::optional<Move> move;
};

struct Record
{
    Kind kind = Kind::Write;
    std::string time; // ISO 8601, local time with its UTC offset
    std::string program;
    std::string version;
    std::string port;
    std::string device;
    std::string radioId;
    std::vector<SetResult> sets; // a calibration write's, in set order
    int recordsWritten = 0;
    int timeOuts = 0;
    Verification verification = Verification::None;
    std::vector<std::string> differences; // "22 reads FFFFFFFF, wrote E8BFA7D5"
    std::string backupFile;               // a reset's
    std::string restoredFile;             // a restore's
    std::string status;                   // the status line at the end, when it said one
    std::string failure;                  // why it failed; empty when it did not
    // What a calibration lab's report names.
    std::string reportNumber; // "20261217-094733-bench2"
    std::string shop;
    std::string operatorName;
    std::string referenceDue;                      // the reference's calibration due date
    std::optional<double> referenceUncertaintyPpm; // expanded, k = 2
    // Nobody gave it: the program's default stands in.
    bool referenceUncertaintyDefault = false;
    // What the output is judged against.
    double tolerancePpm = 1;
    DecisionRule decisionRule = DecisionRule::Simple;
    // What the technician was warned of on the way: "radio without ID", ...
    std::vector<std::string> warnings;
    // The reference instrument, from the shop's register; empty when it named none.
    std::string referenceAsset;
    std::string referenceCertificate;
    // Months to the radio's next calibration after a passed write; 0: not said.
    int intervalMonths = 0;
    // The shop's policy file in force and its SHA-256; empty without one.
    std::string policyFile;
    std::string policySha256;
};

// "write", "reset", "restore", "rssi".
std::string KindName(Kind kind);
// "verified", "not verified", "differs", "not read".
std::string VerificationName(Verification verification);
// Every record reads back as written, and nothing failed.
bool Passed(const Record &record);
// The result in words: "Calibrated and verified", "Written, not verified",
// "Write failed: ..." (and the same for a reset and a restore); an RSSI
// calibration, of which nothing is read back, "RSSI calibration done, not
// read back" or "RSSI calibration failed: ...".
std::string ResultWords(const Record &record);
// Offset of hz from the crystal's nominal 114.285 MHz, in ppm.
double CrystalPpm(long double hz);

// The log's source: "typed", "default", or the counter's address.
std::string SourceText(const SetResult &set);
// The set as found: the entry's offset from the nominal, in ppm; nothing
// without an entry.
std::optional<double> AsFoundPpm(const SetResult &set);
// The set's verdict, and the record's: the worst of its sets and its write
// (a write that failed or was not read back is never PASS).
Conformity SetVerdict(const Record &record, const SetResult &set);
Conformity RecordVerdict(const Record &record);

// The log's columns, in order; two sets of set columns, 40 MHz first; the
// last is row_sha256.
std::vector<std::string> CsvColumns();
// The row's fields as the log writes them (guarded), row_sha256 last.
std::vector<std::string> CsvValues(const Record &record);
// One CSV line ended by CR LF; a field with a comma, a quote, CR or LF is
// quoted, its quotes doubled.
std::string CsvLine(const std::vector<std::string> &fields);
// The row's hash: SHA-256 as 64 lower-case hex digits over the UTF-8 bytes
// of these fields (those before row_sha256, as the log holds them) written
// as CsvLine writes them, without its CR LF: for a row the program wrote,
// exactly the row's bytes before the comma ahead of row_sha256.
std::string RowSha256(const std::vector<std::string> &fieldsBefore);
// The record's: its row's row_sha256.
std::string RowSha256(const Record &record);
// A text a spreadsheet would run as a formula (leading =, +, -, @, tab or
// CR) behind a ', so it is shown, never run, and a text that begins with '
// behind one more; Unguarded takes it off again: Unguarded(Guarded(t)) is t
// for every t.
std::string Guarded(const std::string &text);
std::string Unguarded(const std::string &text);
// The record as one JSON object.
std::string Json(const Record &record);
// The records as a JSON array.
std::string Json(const std::vector<Record> &records);

// v with the given decimals, "." always; "-0.00" comes out as "0.00".
std::string Decimal(double v, int decimals);

// What heads a log file: nothing yet (absent or empty), the program's own
// header, or anything else (another tool's file, an older layout).
enum class LogHeader { Missing, Own, Foreign, Unreadable };
LogHeader ReadLogHeader(const std::filesystem::path &file, std::string &why);

// Appends the record's row to the log; a new log gets the header first.
// Nothing already in the file is touched, and a file headed by anything
// but the program's own header is never appended to. False with why when
// it cannot. Not locked: the caller holds the log's lock.
bool AppendLog(const std::filesystem::path &file, const Record &record, std::string &why);

// Days since 1970-01-01 of a civil date (proleptic Gregorian), for the log's
// times and the register's dates alike.
long long DaysFromCivil(long long y, unsigned m, unsigned d);

} // namespace record
