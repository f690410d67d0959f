/*
 * Builds the byte strings sent to the radio controller and turns its dump reply, or a saved dump
 * file, into checked records. One constant table holds what differs between the two oscillator
 * sets, and the texts a calibration computed are looked up by frequency through matching array
 * positions. The calibration write is a list of rows that RowValue resolves against such a
 * calibration. DumpFile makes file text from a reply, CheckDumpFile makes record values from file
 * text, and CompareReadBack sets record values against what ExpectedContents noted. No port or
 * file is touched here, and faults in a dump come back as values.
 */
#include "core/protocol.h"

#include <algorithm>

namespace protocol {
namespace {

const QByteArray CrLf("\r\n");

// clang-format off
const std::array<OscillatorSet, 2> Sets = {{
    {'B', "E2C2E8BFA7D5", "40.300", " Check frq \n40.300 MHz ",
     {40300000, 39700000, 40400000, 40360000, 40050000}, {10000, 5000, 1000, 0}},
    {'C', "E3C2D9593B20", "29.600", " Check frq \n29.600 MHz ",
     {29600000, 29000000, 29700000, 29660000, 29350000}, {100000, 10000, 5000, 1000}},
}};
// clang-format on

template <std::size_t N>
QByteArray TextFor(const std::array<long, N> &hz, const std::array<QByteArray, N> &texts, long wanted)
{
    // The position found in hz is the index into texts, so both arrays must keep the same order.
    const auto at = std::find(hz.begin(), hz.end(), wanted);
    // A wanted 0 is refused because the 40 MHz set fills its unused fourth step with 0, and the
    // search would find that slot.
    return wanted != 0 && at != hz.end() ? texts[std::size_t(at - hz.begin())] : QByteArray();
}

constexpr WriteRow Fixed(int address, const char *value)
{
    // Set40 and 0 only fill the last two fields; RowValue reads neither for this kind.
    return {WriteRow::Fixed, address, value, Set40, 0};
}
constexpr WriteRow Step(int address, SetId set, long hz)
{
    return {WriteRow::Step, address, nullptr, set, hz};
}
constexpr WriteRow Low32(int address, SetId set, long hz)
{
    return {WriteRow::FrequencyLow32, address, nullptr, set, hz};
}
constexpr WriteRow LoneCr()
{
    // Address -1 lies outside the EEPROM, so ExpectedContents::Wrote would ignore it.
    return {WriteRow::LoneCr, -1, nullptr, Set40, 0};
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A dump file's line: "00H " + 8 hex digits.
constexpr qsizetype AddressDigits = 2;
constexpr char Separator[] = "H ";
constexpr qsizetype ValueStart = AddressDigits + 2;
constexpr qsizetype LineLength = ValueStart + RecordChars;

// Empty when the line (its end already removed) is line j of a dump.
std::string LineFault(const QByteArray &line, int j)
{
    const QByteArray address = Hex2(j);
    if (line.left(AddressDigits) != address) {
        // The size test guards the two index accesses. The characters are echoed only when both
        // are hex digits, which keeps the message printable for a binary file.
        if (line.size() >= AddressDigits && IsHex(line[0]) && IsHex(line[1]))
            return "address " + line.left(AddressDigits).toStdString() + ", expected " + address.toStdString();
        return "does not begin with the address " + address.toStdString();
    }
    if (line.mid(AddressDigits, 2) != Separator)
        return "\"H \" missing after the address";
    // Stops at the shorter of the line and a full record, so a bad digit is reported ahead of a
    // wrong length. In "00H 12G45678" the G is at k = 6 and is named as character 7.
    for (qsizetype k = ValueStart; k < std::min(line.size(), LineLength); ++k)
        if (!IsHex(line[k]))
            return "character " + std::to_string(k + 1) + " is not a hex digit";
    // The separator matched, so the line has at least 4 characters and the count cannot be
    // negative; "00H 1234" gives 4.
    if (line.size() < LineLength)
        return "the record has " + std::to_string(line.size() - ValueStart) + " hex digits, expected 8";
    if (line.size() > LineLength)
        return "more than 8 hex digits, or something after them";
    return {};
}

} // namespace

QByteArray RssiStart()
{
    return "C_S" + CrLf;
}

QByteArray RssiFirstShown(const QByteArray &text)
{
    return text.mid(1, 40);
}

QByteArray DumpRequest()
{
    return "C_R" + CrLf;
}

QByteArray Hex2(int value)
{
    // rightJustified pads but does not cut: 9 gives "09", 159 gives "9F", and a value above 255
    // would give more than two digits.
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

QByteArray Record(int address, const QByteArray &value)
{
    // Neither the address nor the length of value is checked here. Address 0x13 with "002F4F21"
    // becomes "_W13002F4F21" and the line end.
    return "_W" + Hex2(address) + value + CrLf;
}

QByteArray RecordCommand(const QByteArray &record)
{
    return 'C' + record;
}

const OscillatorSet &Oscillator(SetId set)
{
    return Sets[set];
}

QByteArray SetOscillator(SetId set, const std::string &registers)
{
    // The literal is wrapped in a QByteArray first, because adding a char to a bare literal would
    // move the pointer instead of appending the letter.
    return QByteArray("C_") + Sets[set].command + QByteArray::fromStdString(registers) + CrLf;
}

QByteArray FrequencyText(const Calibration &calibration, SetId set, long hz)
{
    return TextFor(Sets[set].frequenciesHz, calibration[set].frequencies, hz);
}

QByteArray StepText(const Calibration &calibration, SetId set, long hz)
{
    return TextFor(Sets[set].stepsHz, calibration[set].steps, hz);
}

// clang-format off
const std::array<WriteRow, 30> CalibrationWrite = {{
    Step(0x13, Set40, 10000),      Step(0x14, Set40, 5000),       Step(0x15, Set40, 1000),
    LoneCr(),
    Step(0x16, Set29, 10000),      Step(0x17, Set29, 5000),       Step(0x18, Set29, 1000),
    Step(0x19, Set29, 100000),
    Low32(0x1A, Set40, 39700000),  Low32(0x1B, Set40, 40400000),  Low32(0x1C, Set29, 29000000),
    Low32(0x1D, Set29, 29700000),
    Fixed(0x21, "02580258"),       Low32(0x22, Set40, 40300000),  Low32(0x23, Set29, 29600000),
    Fixed(0x29, "02940230"),       Low32(0x2A, Set40, 40360000),  Low32(0x2B, Set29, 29660000),
    Fixed(0x31, "00000000"),       Low32(0x32, Set40, 39700000),  Low32(0x33, Set29, 29000000),
    Fixed(0x39, "02BC02BC"),       Low32(0x3A, Set40, 40400000),  Low32(0x3B, Set29, 29700000),
    Fixed(0x41, "015E015E"),       Low32(0x42, Set40, 40050000),  Low32(0x43, Set29, 29350000),
    Fixed(0x49, "015E015E"),       Low32(0x4A, Set40, 40050000),  Low32(0x4B, Set29, 29350000),
}};
// clang-format on

QByteArray RowValue(const WriteRow &row, const Calibration &calibration)
{
    // A row whose text is not computed yet gives an empty value just as the lone CR does, so a
    // caller must look at the kind to tell them apart.
    switch (row.kind) {
    case WriteRow::Fixed: return row.value;
    case WriteRow::Step: return StepText(calibration, row.set, row.hz);
    // The text "2E8BFA7D5" gives "E8BFA7D5"; the leading digit, RFREQ bits 35 to 32, is not part
    // of the record.
    case WriteRow::FrequencyLow32:
        // Characters 2 to 9 of the 9-digit text.
        return FrequencyText(calibration, row.set, row.hz).mid(1, 8);
    case WriteRow::LoneCr: break;
    }
    return {};
}

// clang-format off
const std::array<FixedRecord, 38> FactoryContents = {{
    {0x09, "015F0A00"}, {0x0A, "01873C00"}, {0x0B, "00FFFFFF"}, {0x13, "002F4F21"}, {0x14, "0017A790"},
    {0x15, "0004BB1D"}, {0x16, "003F142C"}, {0x17, "001F8A16"}, {0x18, "00064ED1"}, {0x19, "0276C9B7"},
    {0x1A, "DDA91C1F"}, {0x1B, "EA98BF1E"}, {0x1C, "CA9080D8"}, {0x1D, "DBD004D7"}, {0x20, "180A00FF"},
    {0x21, "0258FFFF"}, {0x22, "E8BFA7D5"}, {0x23, "D9593B20"}, {0x28, "1B0A07FF"}, {0x29, "0294FFFF"},
    {0x2A, "E9DB829A"}, {0x2B, "DAD3B427"}, {0x30, "180A00FF"}, {0x31, "0000FFFF"}, {0x32, "DDA91C1F"},
    {0x33, "CA9080D8"}, {0x38, "580A00FF"}, {0x39, "02BCFFFF"}, {0x3A, "EA98BF1E"}, {0x3B, "DBD004D7"},
    {0x40, "180A00FF"}, {0x41, "015EFFFF"}, {0x42, "E420ED9E"}, {0x43, "D33042D7"}, {0x48, "1B0A07FF"},
    {0x49, "015EFFFF"}, {0x4A, "E420ED9E"}, {0x4B, "D33042D7"},
}};
// clang-format on

DumpResult DumpFile(const QByteArray &reply)
{
    constexpr qsizetype size = EepromRecords * RecordChars;
    DumpResult result;
    qsizetype end = reply.size();
    const bool ended = end > 0 && reply[end - 1] == ReplyEnd;
    if (ended)
        --end;
    if (end > 0 && reply[end - 1] == Cr)
        --end;
    // A reply shorter than its lead characters counts as 0 received, not as a negative number.
    const qsizetype received = std::max<qsizetype>(end - DumpLeadChars, 0);
    // Length is judged before the line end, so a short reply is Incomplete with or without its LF.
    // With 1270 characters after the lead ones, 1270 / 8 reports 158 records.
    if (received < size) {
        // Whole records only: a partial one is not a record.
        result.kind = DumpResult::Incomplete;
        result.records = int(received / RecordChars);
        return result;
    }
    if (!ended) {
        // Enough characters and no line end: a stream that has not stopped
        // (a controller babbling hex) is no reply, whatever its last 1280 hold.
        result.kind = DumpResult::Garbled;
        result.unended = true;
        return result;
    }
    // A plain reply ended by LF has 1283 characters: end is 1282 and the records start at index 2.
    // Five characters of noise ahead make end 1287 and the start 7.
    const char *records = reply.constData() + end - size;
    for (int j = 0; j < EepromRecords; ++j) {
        const char *record = records + j * RecordChars;
        // Every record is tested before any text is built, so text stays empty unless the result
        // is Ok.
        if (!std::all_of(record, record + RecordChars, IsHex)) {
            result.kind = DumpResult::Garbled;
            result.badRecord = j;
            return result;
        }
    }
    result.text.reserve(EepromRecords * (4 + RecordChars + 2));
    for (int j = 0; j < EepromRecords; ++j)
        result.text += Hex2(j) + "H " + QByteArray(records + j * RecordChars, RecordChars) + CrLf;
    return result;
}

DumpFileCheck CheckDumpFile(const QByteArray &text)
{
    DumpFileCheck check;
    // Returns a copy of check whose records are still unset, so a faulty file never yields part of
    // its contents.
    const auto fail = [&check](int line, const std::string &why) {
        check.line = line;
        check.fault = "line " + std::to_string(line) + ": " + why;
        return check;
    };
    Records records;
    int count = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(ReplyEnd, pos);
        const bool ended = end >= 0;
        if (!ended)
            end = text.size();
        QByteArray line = text.mid(pos, end - pos);
        pos = ended ? end + 1 : end;
        // A CR goes only together with its LF. One at the very end of a file without LF stays and
        // makes an otherwise complete line too long.
        if (ended && line.endsWith(Cr))
            line.chop(1);
        // Must come before the store below, since at count 160 the array has no slot left.
        if (count == EepromRecords)
            return fail(count + 1, "a dump has only 160 lines");
        if (const std::string why = LineFault(line, count); !why.empty())
            return fail(count + 1, why);
        records[std::size_t(count)] = line.mid(ValueStart).toUpper();
        ++count;
    }
    if (count == 0)
        return fail(1, "missing, the file is empty");
    if (count < EepromRecords)
        return fail(count + 1, "missing, the file ends after " + std::to_string(count) + " lines");
    check.records = std::move(records);
    return check;
}

void ExpectedContents::Wrote(int address, const QByteArray &value)
{
    // A later write to the same address replaces the earlier value. Upper case is stored because
    // CompareReadBack upper-cases only the read-back side.
    if (address >= 0 && address < EepromRecords)
        values[std::size_t(address)] = value.toUpper();
}

int ExpectedContents::Count() const
{
    // Counts addresses written, not writes: two writes to one address count once.
    return int(std::count_if(values.begin(), values.end(), [](const auto &v) { return v.has_value(); }));
}

std::vector<Mismatch> CompareReadBack(const ExpectedContents &expected, const Records &readBack)
{
    std::vector<Mismatch> mismatches;
    for (int a = 0; a < EepromRecords; ++a) {
        const std::optional<QByteArray> &wrote = expected.At(a);
        // Addresses without a noted value are passed over. Upper case serves the comparison only;
        // the mismatch keeps the read-back as it came.
        if (wrote && readBack[std::size_t(a)].toUpper() != *wrote)
            mismatches.push_back({a, readBack[std::size_t(a)], *wrote});
    }
    return mismatches;
}

} // namespace protocol
