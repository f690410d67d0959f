#pragma once
// The shop's register of reference instruments: its rows, their checks, the
// status of an asset on a day, and the match of a counter's identity to its
// asset. Plain C++, no Qt; the value types go without the T.
//
// references.csv is only appended to: the latest row of an asset is the
// asset, a retired asset keeps its rows. Every row is one line (a line end
// typed into a field is kept as a blank), so a torn row ends at its line.

#include <optional>
#include <string>
#include <vector>

namespace record {

struct Reference
{
    std::string asset;
    std::string make;
    std::string model;
    std::string serial;
    std::string firmware;
    std::string certificate;
    std::string calibratedOn;  // YYYY-MM-DD, may be empty
    std::string dueOn;         // YYYY-MM-DD
    double uncertaintyPpm = 0; // expanded, k = 2
    std::string notes;
    bool retired = false;
    std::string enteredBy;
    std::string enteredAt; // ISO 8601 with its UTC offset
};

// A counter's answer to *IDN?: make, model, serial, firmware.
struct Identity
{
    std::string make;
    std::string model;
    std::string serial;
    std::string firmware;
};
Identity ParseIdentity(const std::string &idn);

// Days since 1970-01-01 of a real date written YYYY-MM-DD; nothing otherwise.
std::optional<long long> DayNumber(const std::string &date);
std::string DateText(long long day);
// date plus months, the day kept or the month's last day (2024-02-29 + 12
// months is 2025-02-28); nothing when date is no real date.
std::optional<std::string> AddMonths(const std::string &date, int months);

// Why the asset cannot be registered as it stands; empty when it can.
std::string Invalid(const Reference &reference);

std::vector<std::string> RegisterColumns();
// The asset's row, ended by CR LF, its texts behind the formula guard.
std::string RegisterLine(const Reference &reference);

struct RegisterContents
{
    std::vector<Reference> assets; // the latest row of each, in the order first seen
    // "references.csv line 7: due_on is not a date (next year)"
    std::vector<std::string> problems;
    bool foreign = false; // the file is headed by something else: never appended to
};
RegisterContents ParseRegister(const std::string &text, const std::string &fileName);

// Why reference may not join assets as a new row: its asset number names
// another instrument, or another active asset names its instrument.
std::string Conflict(const std::vector<Reference> &assets, const Reference &reference);

enum class Status { Valid, DueSoon, Overdue, Retired };
constexpr long long DueSoonDays = 30;
Status StatusOf(const Reference &reference, long long today);
// "valid", "due within 30 days", "overdue", "retired"
std::string StatusName(Status status);

// The active asset the identity names: make (any case), model and serial
// alike, the firmware not looked at; none without a serial.
const Reference *Match(const std::vector<Reference> &assets, const Identity &identity);

// Where the register is kept; a database can serve it as well as the file.
class TReferenceStore
{
public:
    virtual ~TReferenceStore() = default;
    virtual RegisterContents Load() const = 0;
    // Appends the asset's row after the checks above; false with why.
    virtual bool Add(const Reference &reference, std::string &why) = 0;
};

} // namespace record
