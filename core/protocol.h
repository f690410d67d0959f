#pragma once
// The radio controller's protocol: every command the program sends, the
// replies it relies on, the factory contents and the calibration write as
// data, and the dump reply turned into the dump file's text. Plain C++ on
// QByteArray: no widgets, no port. The procedures send what is built here.
//
// Naming: the plain value types here and in si57x (structs of data, no
// behaviour of their own) go without the T of the system's classes, and
// their fields are lowerCamelCase; failure classes begin with E.

#include "core/si57x.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

// --- what the controller is sent, what it answers ---
//
//   "C_B" + register string + CR LF   set the 40 MHz oscillator set, no reply
//   "C_C" + register string + CR LF   the same for the 29 MHz set
//   "C_S" + CR LF                     RSSI dialogue: three LF-ended texts; a CR
//                                     after the first and the second goes on
//   "C_R" + CR LF                     dump: two lead characters, 160 records of
//                                     8 hex characters, LF
//   "C_W" + 2 hex + 8 hex + CR LF     record write, answered "="
//   CR                                a lone CR (RSSI, calibration write)

inline constexpr char Cr = '\r';
inline constexpr char ReplyEnd = '\n'; // of the RSSI texts and the dump
inline constexpr char RecordAck = '=';

// Seconds the program gives the controller.
inline constexpr double AckSeconds = 1.0;         // for the "=" of a record write
inline constexpr double RecordPauseSeconds = 0.5; // after every record write
inline constexpr double RssiTextSeconds = 1.0;    // for each RSSI text
inline constexpr double DumpSeconds = 2.0;        // for the whole dump reply
// The read-back after writes: a reply of 1.34 s leaves the dump's wait
// little room, and a slow line must not read as "not verified".
inline constexpr double ReadBackSeconds = 3.0;

inline constexpr int EepromRecords = 160;
inline constexpr int RecordChars = 8;
inline constexpr int DumpLeadChars = 2;

inline constexpr int DumpReplyChars = DumpLeadChars + EepromRecords * RecordChars + 1;

QByteArray RssiStart();
// What is shown of the first RSSI text: its lead character dropped, at most
// 40 characters.
QByteArray RssiFirstShown(const QByteArray &text);
QByteArray DumpRequest();

// A record write as its record text, "_W" + address (2 hex) + value + CR LF,
// the form the time-out message shows, and the command that carries it.
QByteArray Record(int address, const QByteArray &value);
QByteArray RecordCommand(const QByteArray &record);

// --- the two oscillator sets ---

enum SetId { Set40, Set29 };

// The fixed facts of one set: what the calibration programs and measures,
// and which RFREQ texts it keeps.
struct OscillatorSet
{
    char command;                      // the letter after "C_"
    const char *registers;             // nominal register string
    const char *defaultEntry;          // the entry dialog's preset, MHz
    const char *checkText;             // the box after the correction
    std::array<long, 5> frequenciesHz; // the first is the one the correction programs
    std::array<long, 4> stepsHz;       // 0: no step (the 40 MHz set has three)
};

const OscillatorSet &Oscillator(SetId set);

// "C_B"/"C_C" + register string + CR LF.
QByteArray SetOscillator(SetId set, const std::string &registers);

// --- the calibration, as the frequency calibration leaves it ---

// One set's results. The texts line up with the set's frequenciesHz and
// stepsHz; they stay empty until computed, and the earlier ones stay when a
// later calibration ends early.
struct SetCalibration
{
    si57x::Extended factor = 0;            // K; 0 before the first calibration
    std::array<QByteArray, 5> frequencies; // RfreqHex9, 9 digits
    std::array<QByteArray, 4> steps;       // RfreqHex8, 8 digits
    bool complete = false;                 // every text of the set computed
};

using Calibration = std::array<SetCalibration, 2>; // indexed by SetId

// The text for one of a set's frequencies or steps (in Hz); empty when the
// set has no such frequency or it is not computed yet.
QByteArray FrequencyText(const Calibration &calibration, SetId set, long hz);
QByteArray StepText(const Calibration &calibration, SetId set, long hz);

// --- the calibration write and the EEPROM reset as data ---

// One row of the calibration write: a fixed value, one of a set's step
// texts whole, or the low 32 bits (characters 2 to 9) of one of its
// frequency texts. The lone CR row goes out with no reply awaited.
struct WriteRow
{
    enum Kind { Fixed, Step, FrequencyLow32, LoneCr };
    Kind kind;
    int address;
    const char *value; // Fixed only
    SetId set;
    long hz;
};

extern const std::array<WriteRow, 30> CalibrationWrite;

// The value a row writes; empty for the lone CR.
QByteArray RowValue(const WriteRow &row, const Calibration &calibration);

struct FixedRecord
{
    int address;
    const char *value;
};

// The reset first writes ErasedValue to every record, then these, in order.
inline constexpr const char *ErasedValue = "FFFFFFFF";
extern const std::array<FixedRecord, 38> FactoryContents;

// --- the dump reply ---

// The dump file from a "C_R" reply as read up to its LF. After the two
// lead characters, the records are the 1280 characters before the line end
// (LF, with one CR before it removed), so noise ahead of the reply shifts
// nothing; a reply long enough but without its LF is garbled. The file:
// 160 lines "jjH " + record + CR LF.
struct DumpResult
{
    enum Kind { Ok, Incomplete, Garbled };
    Kind kind = Ok;
    QByteArray text;    // the file, when Ok
    int records = 0;    // whole records received, when Incomplete
    int badRecord = -1; // address of the first record that is not 8 hex digits
    bool unended = false; // Garbled: the records came, their line end did not
};

DumpResult DumpFile(const QByteArray &reply);

// Two upper-case hex digits: record addresses and dump line numbers.
QByteArray Hex2(int value);

// --- a dump file read back, and the EEPROM compared with what was written ---

// The dump file's size with CR LF line ends; with LF ones it is smaller.
inline constexpr int DumpFileMaxBytes = EepromRecords * (4 + RecordChars + 2);

// The 160 record values in address order, 8 upper-case hex digits each.
using Records = std::array<QByteArray, EepromRecords>;

struct DumpFileCheck
{
    std::optional<Records> records; // set when the whole file is a dump
    int line = 0;                   // the first faulty line, counted from 1; 0 when none
    std::string fault;              // "line 23: ...", printable ASCII; empty when none
};

// A dump file exactly: 160 lines, line j (from 0) is j as 2 upper-case hex
// digits, "H " and 8 hex digits, each line ended by CR LF or by LF (the
// last one may lack its end), and nothing else. Lower-case record digits,
// as the dump keeps them when the controller sent them so, come back
// upper-case. Nothing of the file is quoted in the fault, so a binary file
// gives a printable text.
DumpFileCheck CheckDumpFile(const QByteArray &text);

// What the EEPROM must hold after a sequence of record writes: the last
// value written to each address; the others are not known.
class ExpectedContents
{
public:
    // The value as it went out, compared without regard to case; an address
    // outside 0..159 is ignored.
    void Wrote(int address, const QByteArray &value);
    const std::optional<QByteArray> &At(int address) const { return values.at(std::size_t(address)); }
    int Count() const;

private:
    std::array<std::optional<QByteArray>, EepromRecords> values;
};

struct Mismatch
{
    int address;
    QByteArray read;
    QByteArray wrote;
};

// Every written record whose read-back differs, in address order.
std::vector<Mismatch> CompareReadBack(const ExpectedContents &expected, const Records &readBack);

} // namespace protocol
