// The procedures behind the buttons. Each sends through the link what
// console/protocol builds, asks the operator, checks, stores, sends on.

#include "console/SI57xCom.h"
#include "core/protocol.h"
#include "core/si57x.h"
#include "counter/Counter.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace protocol;

namespace {

// Falls back to '.' when the locale's decimal point is longer than one character or not ASCII,
// since the number parser and formatter take a single char.
char SystemDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 0x80 ? char(point.at(0).unicode()) : '.';
}

// One "C_R" exchange, the dump's: what came back and what it holds.
struct TEepromRead
{
    bool answered = false;          // any reply at all
    DumpResult dump;                // the reply as the dump file, when answered
    std::optional<Records> records; // when the reply is a whole dump
};

// Sends the dump request and sorts the reply into stages: no answer at all, an answer that
// DumpFile could not turn into a whole file, and a file whose records passed CheckDumpFile.
// Callers have to test answered before they look at dump, and records before they dereference it.
TEepromRead ReadEeprom(double seconds = DumpSeconds)
{
    TEepromRead read;
    QByteArray reply;
    ComUnit->ResetLink();
    ComUnit->SendText(DumpRequest());
    ComUnit->ReadUntil(reply, ReplyEnd, seconds);
    read.answered = !reply.isEmpty();
    if (!read.answered)
        return read;
    read.dump = DumpFile(reply);
    if (read.dump.kind == DumpResult::Ok)
        read.records = CheckDumpFile(read.dump.text).records;
    return read;
}

// Why a dump reply gives no file, in the dump's words.
QString DumpFault(const DumpResult &dump)
{
    // Meant for a dump whose kind is not Ok: whatever is not Garbled is reported as incomplete.
    if (dump.kind == DumpResult::Garbled)
        return QStringLiteral("EEPROM reply garbled: record %1 is not 8 hex digits")
            .arg(QString::fromLatin1(Hex2(dump.badRecord)));
    return QStringLiteral("EEPROM reply incomplete: %1 of %2 records").arg(dump.records).arg(EepromRecords);
}

// Atomically: a failed write leaves no half file and an existing one as it was.
bool SaveDump(const QString &name, const QByteArray &text, QString &why)
{
    QSaveFile file(name);
    // The data goes to a temporary file that takes the real name only at commit(). When open, a
    // short write or commit fails, the function returns without a commit and QSaveFile drops the
    // temporary file.
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    why = file.errorString();
    return false;
}

// The most differing records the verification box lists one by one.
constexpr int MismatchLines = 16;

// The end text of a sequence of record writes, after reading the EEPROM
// back: endText itself when every written record reads as written; with
// ", not verified" when the read-back gave no whole dump; otherwise the
// first difference, and a box with all of them. Empty after EXIT.
QString Verified(const QString &endText, const ExpectedContents &expected)
{
    const TEepromRead read = ReadEeprom(ReadBackSeconds);
    if (Application->Terminated())
        return {};
    // An incomplete read-back proves nothing about the writes, so the end text is kept and only
    // marked.
    if (!read.records)
        return endText + QStringLiteral(", not verified");
    const std::vector<Mismatch> differ = CompareReadBack(expected, *read.records);
    // A matching read-back does not change the end text, so a count of time outs in it still
    // reaches the status line.
    if (differ.empty())
        return endText;
    const auto line = [](const Mismatch &m) {
        return QStringLiteral("record %1 reads %2, wrote %3")
            .arg(QString::fromLatin1(Hex2(m.address)), QString::fromLatin1(m.read), QString::fromLatin1(m.wrote));
    };
    QString box = QStringLiteral("Verify failed: the EEPROM does not hold what was written");
    // With 20 differences the box lists 16 and adds "and 4 more", while the returned status text
    // names the first and adds "(19 more)".
    for (std::size_t i = 0; i < differ.size() && i < std::size_t(MismatchLines); ++i)
        box += QLatin1Char('\n') + line(differ[i]);
    if (differ.size() > std::size_t(MismatchLines))
        box += QStringLiteral("\nand %1 more").arg(differ.size() - std::size_t(MismatchLines));
    Application->ShowMessage(box);
    QString text = QStringLiteral("Write failed: verify: ") + line(differ.front());
    if (differ.size() > 1)
        text += QStringLiteral(" (%1 more)").arg(differ.size() - 1);
    return text;
}

// A dump file picked for a restore. At most one byte more than the longest
// dump is read: anything longer fails the check all the same, and a huge
// file or a device is never read whole.
bool ReadPickedFile(const QString &path, QByteArray &text, QString &why)
{
    // Refuses folders and devices before open(), as reading from a device could block.
    if (!QFileInfo(path).isFile()) {
        why = QStringLiteral("not a file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return false;
    }
    text = file.read(DumpFileMaxBytes + 1);
    // read() gives an empty array both for an empty file and for a failure, so only error() tells
    // them apart. An empty file passes here and is refused by CheckDumpFile.
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        return false;
    }
    return true;
}

} // namespace

// Sends one record and waits for its acknowledgement. A time out is shown to the operator and
// returned as false; it does not stop the sequence, so the caller decides whether to count it.
bool TComU::SendRecord(const QByteArray &record)
{
    // An "=" left over from a record that timed out must not acknowledge this
    // one. Only the receiving side: a lone CR just sent may still be on its way.
    ComUnit->ResetReceive();
    ComUnit->SendText(RecordCommand(record));
    QByteArray reply;
    // WaitFor returns true when the time ran out, not when the acknowledgement came.
    const bool timedOut = ComUnit->WaitFor(reply, RecordAck, AckSeconds);
    if (timedOut)
        Application->ShowMessage(QStringLiteral("Time out ") + QString::fromLatin1(record));
    // The pause is kept after a time out as well, so the next record never follows at once.
    ComUnit->Pause(RecordPauseSeconds);
    return !timedOut;
}

// Turns the measured frequency into the scale factor for one oscillator set: the text is parsed as
// MHz, CrystalHz derives the crystal frequency from it and the registers that were active during
// the measurement, and ScaleFactor combines both. The registers passed in must therefore be the
// ones last sent before measuring. The text is not checked here; Button3Click does that first.
void TComU::CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor)
{
    const std::string regs = registers.toStdString();
    const si57x::Extended mhz = si57x::ParseDecimal(measured.toLatin1().toStdString(), SystemDecimalSeparator());
    const si57x::Extended fxtal = si57x::CrystalHz(mhz, regs);
    SetStatus(QStringLiteral("Fosc : ")
              + QString::fromStdString(si57x::FormatDecimal(fxtal / 1000000.0L, SystemDecimalSeparator()))
              + QStringLiteral(" MHz"));
    factor = si57x::ScaleFactor(regs, fxtal);
}

// Calibrates the two oscillator sets one after the other. Each pass sends the set's uncorrected
// registers, gets the measured frequency, derives the factor, sends the corrected registers, shows
// the check text and stores the results in Calibration, from which WREEPClick later writes. The
// order matters: the measurement is only valid for the registers sent at the start of the pass.
void TComU::Button3Click()
{
    for (const SetId id : {Set40, Set29}) {
        const OscillatorSet &set = Oscillator(id);
        SetCalibration &result = Calibration[id];

        ComUnit->SendText(SetOscillator(id, set.registers));
        QString entry = QString::fromLatin1(set.defaultEntry);
        const bool live = Counter->Settings().Settles();
        // A single counter reading prefills the input box only in the case without live entry;
        // with live entry, CounterLiveEntry is handed the set and the default text instead.
        if (Counter->Configured() && !live)
            entry = CounterEntry(set, entry);
        const QString caption = QStringLiteral("Input actual freqency in MHz ");
        const bool entered = live ? CounterLiveEntry(set, caption, QStringLiteral(" "), entry)
                                  : Application->InputQuery(caption, QStringLiteral(" "), entry);
        // Tested before the answer is used, so nothing more is sent once the program is ending.
        if (Application->Terminated())
            return;
        // When the operator cancels, a factor from an earlier run is used again and the set is
        // still corrected; without one the set is skipped and the loop goes on to the next.
        if (entered) {
            const si57x::MeasurementCheck check
                = si57x::CheckMeasurement(entry.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
            // A refused entry ends the whole procedure, not just this set. It is caught before
            // CalcCrystal, so an earlier factor stays as it was.
            if (check.fault) {
                Application->ShowMessage(QStringLiteral("Invalid frequency: ") + entry + QLatin1Char('\n')
                                         + QString::fromStdString(*check.fault));
                return;
            }
            CalcCrystal(entry, set.registers, result.factor);
        } else if (result.factor == 0) {
            // Nothing measured yet: a correction now would program RFREQ 0.
            continue;
        }

        std::array<QByteArray, 5> frequencies;
        std::transform(set.frequenciesHz.begin(), set.frequenciesHz.end(), frequencies.begin(),
                       [&](long hz) { return QByteArray::fromStdString(si57x::RfreqHex9(result.factor, hz)); });
        result.frequencies = frequencies;
        // Only the first of the five values is programmed now, and CounterCheckLine compares its
        // reading with that same entry, frequenciesHz[0]. The others are kept for the EEPROM.
        ComUnit->SendText(
            SetOscillator(id, si57x::CorrectedRegisters(set.registers, result.frequencies[0].toStdString())));
        QString check = QString::fromLatin1(set.checkText);
        if (Counter->Configured())
            check += QLatin1Char('\n') + CounterCheckLine(set);
        Application->ShowMessage(check);
        // A step of 0 ends the list early, so a set may have fewer steps than the array has room
        // for; the remaining results are not touched.
        for (std::size_t i = 0; i < set.stepsHz.size() && set.stepsHz[i] != 0; ++i)
            result.steps[i] = QByteArray::fromStdString(si57x::RfreqHex8(result.factor, set.stepsHz[i]));
        // Set last, after all values are stored, because WREEPClick takes this flag as leave to
        // write them.
        result.complete = true;
    }
}

// Gives the text that prefills the input box: the counter's reading when it is plausible for these
// registers, otherwise the usual text unchanged. A failure is only put in the status line, since
// the operator can still type a value.
QString TComU::CounterEntry(const OscillatorSet &set, const QString &usual)
{
    // Comes before the reading here and in CounterCheckLine, because in both cases new registers
    // have just been sent.
    Counter->OscillatorSet();
    QString reason;
    if (const std::optional<counter::Reading> reading = Counter->Read(&reason)) {
        const std::string text = counter::MhzText(*reading);
        // The same check as a typed entry's: a reading it refuses is no reading.
        if (!si57x::CheckMeasurement(text, '.', set.registers).fault)
            return QString::fromStdString(text);
        reason = QStringLiteral("Counter: implausible reading from ") + Counter->Settings().Port + QStringLiteral(": ")
            + QString::fromStdString(text) + QStringLiteral(" MHz");
    }
    if (!reason.isEmpty())
        SetStatus(reason);
    return usual;
}

// Builds the line added to the check text after correction, or the reason why there is no reading.
// For a nominal 10000000 Hz and a reading of 10000012.3 Hz the offset is 12.3 Hz, which is 12.3 /
// 10000000 * 1000000 = 1.23 ppm, shown as "+12.3 Hz (+1.23 ppm)".
QString TComU::CounterCheckLine(const OscillatorSet &set)
{
    Counter->OscillatorSet();
    QString reason;
    const std::optional<counter::Reading> reading = CounterCheckReading(set, &reason);
    if (!reading)
        return reason;
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const si57x::Extended offsetHz = reading->hz - nominal;
    const si57x::Extended ppm = offsetHz / nominal * 1000000;
    const std::string mhz = counter::MhzText(*reading);
    // Written as a negated <= so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(std::fabs(ppm) <= si57x::CrystalTolerancePpm))
        return QStringLiteral("Counter: implausible reading from ") + Counter->Settings().Port + QStringLiteral(": ")
            + QString::fromStdString(mhz) + QStringLiteral(" MHz");
    // One sign for both, the one of the offset as shown: "+0.0 Hz" when it rounds to 0.
    const QString sign = std::round(double(offsetHz) * 10) < 0 ? QStringLiteral("-") : QStringLiteral("+");
    // The numbers are printed without their own sign, so the shared one cannot contradict them. An
    // offset of -0.04 Hz gives round(-0.4), which is not below 0, and so shows "+0.0 Hz".
    QString line = QStringLiteral("counter ") + QString::fromStdString(mhz) + QStringLiteral(" MHz, ") + sign
        + QString::number(std::fabs(double(offsetHz)), 'f', 1) + QStringLiteral(" Hz (") + sign
        + QString::number(std::fabs(double(ppm)), 'f', 2) + QStringLiteral(" ppm)");
    const double tolerance = Counter->Settings().TolerancePpm;
    // The tolerance from the settings only adds a warning to the line; the calibration goes on and
    // can still be written.
    if (std::fabs(double(ppm)) > tolerance)
        line += QStringLiteral(", more than ") + QString::number(tolerance)
            + QStringLiteral(" ppm off: check the radio");
    return line;
}

// Writes the stored calibration to the EEPROM in the order of the CalibrationWrite table, then
// reads the EEPROM back to verify it. It needs a Button3Click run that completed every set.
void TComU::WREEPClick()
{
    if (!std::all_of(Calibration.begin(), Calibration.end(), [](const SetCalibration &set) { return set.complete; })) {
        // Empty texts would overwrite the radio's stored calibration.
        Application->ShowMessage(QStringLiteral("No calibration to write"));
        return;
    }

    SetStatus(QStringLiteral("Writing to 563 EEPROM"));
    int timeOuts = 0;
    int written = 0;
    // Lone CR rows are left out of the total because the loop below does not step the progress for
    // them.
    BeginProgress(int(std::count_if(CalibrationWrite.begin(), CalibrationWrite.end(),
                                    [](const WriteRow &row) { return row.kind != WriteRow::LoneCr; })));
    ExpectedContents expected;
    for (const WriteRow &row : CalibrationWrite) {
        if (row.kind == WriteRow::LoneCr) {
            ComUnit->SendChar(Cr);
            continue;
        }
        const QByteArray value = RowValue(row, Calibration);
        if (!SendRecord(Record(row.address, value)))
            ++timeOuts;
        // Noted even after a time out: the record may have arrived although its acknowledgement
        // did not, and the read-back settles that.
        expected.Wrote(row.address, value);
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    // The time outs choose the end text, but a difference found by Verified replaces it. An empty
    // result means the program is ending, and the status is then left alone.
    const QString text = Verified(timeOuts == 0 ? QStringLiteral("Write OK")
                                                : QStringLiteral("Write failed: %1 time outs").arg(timeOuts),
                                  expected);
    if (!text.isEmpty())
        SetStatus(text);
}

// Shows three texts in turn. The start command brings the first, and each CR after a message box
// asks for the next, so the reads and CRs must keep this alternation. A read that runs out of time
// is not treated as an error; the box shows what text holds.
void TComU::Button2Click()
{
    QByteArray text;
    ComUnit->ResetLink();
    ComUnit->SendText(RssiStart());
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(RssiFirstShown(text)));
    ComUnit->SendChar(Cr);
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(text));
    ComUnit->SendChar(Cr);
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(text));
}

void TComU::R_EEPClick()
{
    // Set up before the read, as the progress follows the reply's characters while they arrive;
    // the StepProgress after it sets the final count from what was really taken.
    FollowReplyProgress(DumpReplyChars);
    const TEepromRead read = ReadEeprom();
    StepProgress(int(ComUnit->RxTaken));
    if (!read.answered)
        return;
    SetStatus(QStringLiteral("Reading EEP"));
    // A short or garbled reply must not replace a good dump.
    if (read.dump.kind != DumpResult::Ok) {
        Application->ShowMessage(DumpFault(read.dump));
        return;
    }
    QString why;
    // The name is fixed and relative to the current folder, so each good read replaces the
    // previous file, whereas RST_EEPClick puts the time in its backup's name.
    if (!SaveDump(QStringLiteral("EEPdata.txt"), read.dump.text, why)) {
        Application->ShowMessage(QStringLiteral("Cannot write EEPdata.txt: ") + why);
        return;
    }
    SetStatus(QStringLiteral("Reading EEP End"));
}

// Erases the EEPROM and writes the factory contents, but only after the operator agrees and a
// backup has been saved. After that point it runs through to the end, and the read-back checks the
// result.
void TComU::RST_EEPClick()
{
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    if (!Application->AskYesNo(QStringLiteral("RESET EEPROM erases all %1 records of the EEPROM, the radio's "
                                              "calibration among them, and writes the factory contents.\n\n"
                                              "A backup of the EEPROM is written to %2 first.\n\n"
                                              "Erase the EEPROM?")
                                   .arg(EepromRecords)
                                   .arg(folder)))
        return;
    SetStatus(QStringLiteral(" Reseting EEProm"));

    // Nothing is erased until the backup is complete on disk.
    const QString backup = QStringLiteral("EEPdata-%1.txt")
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const TEepromRead read = ReadEeprom();
    if (Application->Terminated())
        return;
    // Stays empty only if every step of the chain below succeeds. The first failure ends the
    // chain, and the last condition is the one that saves the file, so a file of the same name is
    // found before anything is written.
    QString why;
    if (!read.answered)
        why = QStringLiteral("no answer to the EEPROM read");
    else if (read.dump.kind != DumpResult::Ok)
        why = DumpFault(read.dump);
    else if (QFileInfo::exists(backup))
        why = QStringLiteral("cannot write %1: a file of that name exists").arg(backup);
    else if (QString reason; !SaveDump(backup, read.dump.text, reason))
        why = QStringLiteral("cannot write %1: %2").arg(backup, reason);
    if (!why.isEmpty()) {
        SetStatus(QStringLiteral("Reset stopped: no backup"));
        Application->ShowMessage(QStringLiteral("Backup failed, nothing erased: ") + why);
        return;
    }
    // The backup's name fits the EEPdata*.txt filter in RESTORE_EEPClick, so it can be picked
    // there to undo the reset.
    SetStatus(QStringLiteral("Backup ") + backup);

    ExpectedContents expected;
    int written = 0;
    // Counts writes, not addresses: a record with factory contents is sent twice, first erased and
    // then filled.
    BeginProgress(EepromRecords + int(FactoryContents.size()));
    for (int address = 0; address < EepromRecords; ++address) {
        SendRecord(Record(address, ErasedValue));
        expected.Wrote(address, ErasedValue);
        StepProgress(++written);
    }
    for (const FixedRecord &row : FactoryContents) {
        SendRecord(Record(row.address, row.value));
        // Replaces the erased value noted for this address, so the read-back is compared with the
        // factory value here and with ErasedValue at the remaining addresses.
        expected.Wrote(row.address, row.value);
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    const QString text = Verified(QStringLiteral(" Write to EEProm end"), expected);
    if (!text.isEmpty())
        SetStatus(text);
}

// Writes a checked dump file back to the EEPROM, sending only the records that differ from a fresh
// read, and verifies all of them at the end. Each failure before the first write returns with the
// EEPROM unchanged.
void TComU::RESTORE_EEPClick()
{
    const QString path = Application->OpenFileName(QStringLiteral("Restore the EEPROM from a dump"),
                                                   QDir::currentPath(), QStringLiteral("EEPROM dumps (EEPdata*.txt)"));
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    // The whole file is checked before anything is sent.
    QByteArray text;
    QString why;
    if (!ReadPickedFile(path, text, why)) {
        Application->ShowMessage(QStringLiteral("Cannot restore %1: %2").arg(name, why));
        return;
    }
    const DumpFileCheck check = CheckDumpFile(text);
    if (!check.records) {
        Application->ShowMessage(
            QStringLiteral("Cannot restore %1: %2").arg(name, QString::fromStdString(check.fault)));
        return;
    }
    // Refers into check, which has to stay alive until the last record is sent and noted.
    const Records &records = *check.records;
    SetStatus(QStringLiteral("Restoring ") + name);

    // A record is skipped only when a dump taken just now shows it already
    // holds the file's value; the read-back at the end checks all of them.
    const TEepromRead before = ReadEeprom();
    if (Application->Terminated())
        return;
    // Only a missing answer stops the restore. A garbled or incomplete reply leaves before.records
    // empty, and then every record is sent.
    if (!before.answered) {
        SetStatus(QStringLiteral("Restore stopped: no answer"));
        Application->ShowMessage(
            QStringLiteral("Cannot restore %1: no answer to the EEPROM read, nothing sent").arg(name));
        return;
    }
    // Both sides come from CheckDumpFile, which gives upper-case digits, so a plain comparison is
    // enough. If 3 records differ, 3 are sent and the progress runs to 3; without a whole dump the
    // list holds every address.
    std::vector<int> changed;
    for (int address = 0; address < EepromRecords; ++address)
        if (!before.records || (*before.records)[std::size_t(address)] != records[std::size_t(address)])
            changed.push_back(address);

    ExpectedContents expected;
    // Covers the skipped records too, so the final check does not depend on the first read having
    // been right.
    for (int address = 0; address < EepromRecords; ++address)
        expected.Wrote(address, records[std::size_t(address)]);
    int timeOuts = 0;
    int written = 0;
    BeginProgress(int(changed.size()));
    // An empty list sends nothing, yet the read-back below still runs and the status says "Restore
    // OK, 0 written".
    for (const int address : changed) {
        if (!SendRecord(Record(address, records[std::size_t(address)])))
            ++timeOuts;
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    // written also counts records that timed out, but it is shown only when there were none, so
    // the number is that of acknowledged records.
    const QString end = timeOuts == 0 ? QStringLiteral("Restore OK, %1 written").arg(written)
                                      : QStringLiteral("Restore failed: %1 time outs").arg(timeOuts);
    const QString status = Verified(end, expected);
    if (!status.isEmpty())
        SetStatus(status);
}
