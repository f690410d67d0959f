// The procedures behind the buttons. Each sends on the line what
// core/protocol builds, asks the operator, checks, stores, sends on. The
// counter's part is in CounterCalibration.cpp, the record's in RecordMaking.cpp.

#include "procedures/procedures.h"

#include "procedures/Exchange.h"
#include "procedures/Operator.h"
#include "procedures/RecordChecks.h"
#include "core/protocol.h"
#include "core/si57x.h"
#include "platform/Comm.h"
#include "platform/SafeFile.h"
#include "platform/WorkFolder.h"
#include "record/Keeper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <optional>
#include <vector>

using namespace protocol;

namespace {

// Narrows the locale's decimal point to the one char that the si57x parser and formatter take. A
// point of several characters, or one outside ASCII such as U+066B, becomes '.', since it would
// not survive the cast.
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

// The result of the wait is not used: what arrived decides. A reply cut short by a time out still
// counts as answered, and DumpFile then judges it. EXIT is not reported here either, so callers
// test op.Terminated() before they trust an empty or partial result.
TEepromRead ReadEeprom(TExchange &line, double seconds = DumpSeconds)
{
    TEepromRead read;
    QByteArray reply;
    line.ResetLink();
    line.SendText(DumpRequest());
    line.WaitFor(reply, ReplyEnd, seconds);
    read.answered = !reply.isEmpty();
    if (!read.answered)
        return read;
    read.dump = DumpFile(reply);
    // The rendered text goes through the same check as a file picked for a restore. Callers that
    // need the values test records, not just dump.kind, because records stays empty when that
    // check refuses the text.
    if (read.dump.kind == DumpResult::Ok)
        read.records = CheckDumpFile(read.dump.text).records;
    return read;
}

// Why a dump reply gives no file, in the dump's words.
QString DumpFault(const DumpResult &dump)
{
    // The missing line end must be tested first: it is Garbled too, and the next branch would
    // blame badRecord for it. Whatever is not Garbled falls through to the count, so callers rule
    // out Ok before asking.
    if (dump.kind == DumpResult::Garbled && dump.unended)
        return QStringLiteral("EEPROM reply garbled: no line end after the records");
    if (dump.kind == DumpResult::Garbled)
        return QStringLiteral("EEPROM reply garbled: record %1 is not 8 hex digits")
            .arg(QString::fromLatin1(Hex2(dump.badRecord)));
    return QStringLiteral("EEPROM reply incomplete: %1 of %2 records").arg(dump.records).arg(EepromRecords);
}

// The most differing records the verification box lists one by one.
constexpr int MismatchLines = 16;

// A dump file picked for a restore. At most one byte more than the longest
// dump is read: anything longer fails the check all the same, and a huge
// file or a device is never read whole.
bool ReadPickedFile(const QString &path, QByteArray &text, QString &why)
{
    // A named pipe would hold the open; a device might never end.
    if (!OpenableAsFile(path, why))
        return false;
    if (!QFileInfo(path).isFile()) {
        why = QStringLiteral("not a file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return false;
    }
    // The one extra byte tells a file of the greatest allowed length from a longer one. Without it
    // the longer file would be cut to a length that could pass.
    text = file.read(DumpFileMaxBytes + 1);
    // An empty array can mean an empty file or a failed read, so the device's error decides. An
    // empty file passes here and is left to CheckDumpFile.
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        return false;
    }
    return true;
}

} // namespace

const QString TProcedures::EntryCaption = QStringLiteral("Input actual freqency in MHz ");
const QString TProcedures::CheckCaption = QStringLiteral("Input the check frequency in MHz");

// Operator, line and calibration are held by reference and must outlive this object. The
// calibration belongs to the caller and lasts between calls: FrequencyCalibration fills it and
// CalibrationWrite later stores what it finds there.
TProcedures::TProcedures(TOperator &op, TExchange &line, protocol::Calibration &calibration, TCounter *counter)
    : op(op)
    , line(line)
    , calibration(calibration)
    , counter(counter)
{ }

bool TProcedures::SendRecord(const QByteArray &record)
{
    // An "=" left over from a record that timed out must not acknowledge this
    // one. Only the receiving side: a lone CR just sent may still be on its way.
    line.ResetReceive();
    line.SendText(RecordCommand(record));
    QByteArray reply;
    const TWaitResult got = line.WaitFor(reply, RecordAck, AckSeconds);
    // Only a real time out is announced. After EXIT the function also returns false, but without a
    // box.
    if (got == TWaitResult::TimedOut)
        op.ShowMessage(QStringLiteral("Time out ") + QString::fromLatin1(record));
    // The pause follows a time out as well as an acknowledgement, so the next record keeps its
    // distance from this one either way.
    line.Pause(RecordPauseSeconds);
    // A wait ended by EXIT saw no "=": the record was not acknowledged.
    return got == TWaitResult::Got;
}

// Runs the plan strictly in order and goes on after a time out, leaving the verdict to the caller
// and the read-back. A plan may name an address twice; the later value is then the last one sent
// and the last one noted in expected.
TProcedures::TWritten TProcedures::WriteRecords(const std::vector<TPlanned> &plan, ExpectedContents &expected)
{
    TWritten result;
    // Lone CRs are left out of the total because they do not advance result.written. For three
    // records with one CR between them the total is 3, and the last step reports 3.
    op.BeginProgress(
        int(std::count_if(plan.begin(), plan.end(), [](const TPlanned &planned) { return planned.address >= 0; })));
    for (const TPlanned &planned : plan) {
        if (planned.address < 0) {
            line.SendChar(Cr);
            continue;
        }
        // After EXIT nothing goes out: the record counts what did.
        const bool sent = !op.Terminated();
        if (!SendRecord(Record(planned.address, planned.value)))
            ++result.timeOuts;
        // Noted even when no "=" came: the radio may have stored the record all the same, and the
        // read-back settles it.
        expected.Wrote(planned.address, planned.value);
        ++result.written;
        // sent was sampled before the exchange because EXIT can arrive during the wait, when the
        // record has already gone out. If EXIT comes during the fourth record, pending still
        // counts 4; the later turns of the loop leave it there, although result.written runs on.
        if (pending && sent) {
            pending->recordsWritten = result.written;
            pending->timeOuts = result.timeOuts;
        }
        op.StepProgress(result.written);
    }
    result.ended = !op.Terminated();
    return result;
}

// Reads the whole EEPROM back and can only worsen the ending it is given. When the contents match,
// written is returned as it came, so a write that failed on time outs stays failed even though the
// values are right. After EXIT the ending is empty, and callers then leave the status line alone.
TEnding TProcedures::Verified(const TEnding &written, const ExpectedContents &expected)
{
    const TEepromRead read = ReadEeprom(line, ReadBackSeconds);
    if (op.Terminated())
        return {};
    // Covers no reply, a short or garbled one and one the dump check refuses. "Write OK" becomes
    // the failure "Write OK, not verified"; a reason of "2 time outs" becomes "2 time outs, not
    // verified", while an empty reason stays empty.
    if (!read.records) {
        if (pending)
            pending->verification = record::Verification::NotVerified;
        // Written, perhaps, but not known to be: no pass.
        return TEnding::Failed(written.Status + QStringLiteral(", not verified"),
                               written.Why.isEmpty() ? QString() : written.Why + QStringLiteral(", not verified"));
    }
    const std::vector<Mismatch> differ = CompareReadBack(expected, *read.records);
    if (pending)
        pending->verification = differ.empty() ? record::Verification::Verified : record::Verification::Differs;
    if (differ.empty())
        return written;
    const auto said = [](const Mismatch &m) {
        return QStringLiteral("record %1 reads %2, wrote %3")
            .arg(QString::fromLatin1(Hex2(m.address)), QString::fromLatin1(m.read), QString::fromLatin1(m.wrote));
    };
    // The record takes every difference; the limit of MismatchLines holds for the box alone.
    if (pending)
        for (const Mismatch &m : differ)
            pending->differences.push_back(said(m).toStdString());
    // With 20 differing records the box lists 16 and ends with "and 4 more". The ending names the
    // first one and adds "(19 more)".
    QString box = QStringLiteral("Verify failed: the EEPROM does not hold what was written");
    for (std::size_t i = 0; i < differ.size() && i < std::size_t(MismatchLines); ++i)
        box += QLatin1Char('\n') + said(differ[i]);
    if (differ.size() > std::size_t(MismatchLines))
        box += QStringLiteral("\nand %1 more").arg(differ.size() - std::size_t(MismatchLines));
    op.ShowMessage(box);
    QString why = QStringLiteral("verify: ") + said(differ.front());
    if (differ.size() > 1)
        why += QStringLiteral(" (%1 more)").arg(differ.size() - 1);
    return TEnding::Failed(QStringLiteral("Write failed: ") + why, why);
}

// factor is an output and, when CalibrateSet calls, it is the set's stored factor. An entry must
// therefore have passed its check before it gets here, or it would replace a good earlier result.
void TProcedures::ShowCrystal(si57x::Extended crystalHz, const QByteArray &registers, si57x::Extended &factor)
{
    SetStatus(QStringLiteral("Fosc : ")
                 + QString::fromStdString(si57x::FormatDecimal(crystalHz / 1000000.0L, SystemDecimalSeparator()))
                 + QStringLiteral(" MHz"));
    factor = si57x::ScaleFactor(registers.toStdString(), crystalHz);
}

// The text goes straight to the parser, without the CheckMeasurement step CalibrateSet takes. The
// crystal follows from that frequency and the registers that were set while it was measured.
void TProcedures::CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor)
{
    const si57x::Extended mhz = si57x::ParseDecimal(measured.toLatin1().toStdString(), SystemDecimalSeparator());
    ShowCrystal(si57x::CrystalHz(mhz, registers.toStdString()), registers, factor);
}

// The copy is kept because several endings return shownStatus as their text. A status sent to op
// directly would be missing from them.
void TProcedures::SetStatus(const QString &text)
{
    shownStatus = text;
    op.SetStatus(text);
}

// Settles what the record needs, calibrates both sets, then compares them with the radio's
// history. Results go into calibration and nothing is stored in the EEPROM here. If one set is
// measured and the other cancelled, the procedure ends as failed with "entry cancelled", yet the
// measured set's results remain.
TEnding TProcedures::FrequencyCalibration()
{
    if (recording) {
        // Both are renewed on each run, so that a warning or an ID from the radio calibrated
        // before cannot end up in this one's record.
        recording->Warnings.clear();
        recording->CalibratedRadioId = recording->RadioId;
        if (recording->AskRadioId) {
            // Cancel leaves the record without an ID; the calibration goes on.
            QString id;
            const bool given = op.InputQuery(QStringLiteral("Radio ID"),
                                             QStringLiteral("The radio's ID, for the calibration record:"), id);
            if (op.Terminated())
                return TEnding::Ended();
            recording->CalibratedRadioId = given ? id.trimmed() : QString();
        }
        // A record that would state a reference nobody has: refused before anything is sent.
        if (recording->Keeper && recording->Keeper->Keeping()) {
            // The due date is looked at first and the uncertainty only if that is in order, so the
            // operator sees one fault at a time. Neither is checked when no record is being kept.
            QString fault = ReferenceDueFault(recording->ReferenceDue);
            if (fault.isEmpty())
                fault = ReferenceUncertaintyFault(recording->ReferenceUncertaintyPpm);
            if (!fault.isEmpty()) {
                op.ShowMessage(QStringLiteral("Cannot calibrate: ") + fault + QStringLiteral("; correct it in Records..."));
                return TEnding::Failed({}, fault);
            }
        }
        // Refused before anything is sent to the radio.
        if (recording->RadioIdRequired && recording->CalibratedRadioId.isEmpty()) {
            const QString why = QStringLiteral("The shop's policy requires a radio ID");
            op.ShowMessage(why);
            return TEnding::Failed({}, why);
        }
    }
    bool everyEntry = true;
    std::array<bool, 2> calibrated{};
    for (const SetId id : {Set40, Set29}) {
        const TSetCalibrated done = CalibrateSet(id);
        // Stopped stands for two things, EXIT and an invalid entry; Terminated tells them apart.
        // The second set is not touched after either.
        if (done == TSetCalibrated::Stopped)
            return op.Terminated() ? TEnding::Ended() : TEnding::Failed(shownStatus, QStringLiteral("invalid entry"));
        everyEntry = everyEntry && done == TSetCalibrated::Measured;
        calibrated[id] = done == TSetCalibrated::Measured;
    }
    // Only sets measured in this run are marked in calibrated; a kept or skipped one is not. EXIT
    // is tested before the answer is used, since it may have come during this very check.
    const bool stopped = CheckMoves(calibrated);
    if (op.Terminated())
        return TEnding::Ended();
    if (stopped)
        return StoppedBeforeTheWrite();
    return everyEntry ? TEnding::Passed(shownStatus) : TEnding::Failed(shownStatus, QStringLiteral("entry cancelled"));
}

// Sends the nominal registers, takes the measured frequency, derives the crystal's factor from it
// and sends the corrected registers for the check. The order matters: the entry is computed
// against set.registers, so these must be the ones running while it is measured.
TProcedures::TSetCalibrated TProcedures::CalibrateSet(SetId id)
{
    const OscillatorSet &set = Oscillator(id);
    SetCalibration &result = calibration[id];
    // A cancelled entry keeps the set's earlier results, and so its notes.
    record::SetResult noted;
    if (recording && recording->Sets[id])
        noted = *recording->Sets[id];

    line.SendText(SetOscillator(id, set.registers));
    // Which set the entry is for: the entry's own texts do not say.
    op.SetStep(id == Set40 ? QStringLiteral("40 MHz set") : QStringLiteral("29 MHz set"));
    // Cleared for each set, or the first set's counter reading could be noted as the source of the
    // second set's entry.
    counterOffered.clear();
    counterFailure.clear();
    // With a counter the field holds only what it read: a failure leaves it
    // empty, never the nominal, so OK takes no unmeasured entry.
    const QString preset = CounterConfigured() ? QString() : QString::fromLatin1(set.defaultEntry);
    QString entry = preset;
    bool entered = false;
    // Three ways to an entry: a counter that settles is followed live, another counter fills the
    // field once, and without a counter the field starts at the nominal. The last two end in the
    // same query.
    if (CounterSettles()) {
        entered = CounterLiveEntry(set, entry);
    } else {
        if (CounterConfigured())
            entry = CounterEntry(set);
        entered = op.InputQuery(EntryCaption, QStringLiteral(" "), entry);
    }
    if (op.Terminated())
        return TSetCalibrated::Stopped;
    if (entered) {
        // Checked before result is touched, so an invalid entry leaves the set's earlier factor,
        // frequencies and steps as they were.
        const si57x::MeasurementCheck check
            = si57x::CheckMeasurement(entry.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
        if (check.fault) {
            op.ShowMessage(QStringLiteral("Invalid frequency: ") + entry + QLatin1Char('\n')
                           + QString::fromStdString(*check.fault));
            return TSetCalibrated::Stopped;
        }
        ShowCrystal(check.crystalHz, set.registers, result.factor);
        if (recording) {
            // Starts from blank: fields of the earlier measurement, its check reading included,
            // must not stay beside the new entry.
            noted = {};
            noted.name = id == Set40 ? "40 MHz" : "29 MHz";
            noted.nominalMhz = set.defaultEntry;
            noted.nominalHz = double(set.frequenciesHz[0]);
            noted.entryHz = double(check.mhz * 1000000.0L);
            noted.crystalHz = check.crystalHz;
            noted.crystalMhz = si57x::FormatDecimal(check.crystalHz / 1000000.0L, '.');
            // The last argument is true when the operator confirmed the nominal unchanged. The
            // test for an empty preset matters with a counter configured, where an empty entry
            // would otherwise equal the preset.
            NoteEntry(noted, entry, !preset.isEmpty() && entry.trimmed() == preset);
        }
    } else if (result.factor == 0) {
        // Nothing measured yet: a correction now would program RFREQ 0.
        return TSetCalibrated::Skipped;
    }

    // Also reached after a cancel when an earlier factor exists. The nominal registers sent at the
    // start have replaced the correction by then, so it has to be computed and sent again.
    std::array<QByteArray, 5> frequencies;
    std::transform(set.frequenciesHz.begin(), set.frequenciesHz.end(), frequencies.begin(),
                   [&](long hz) { return QByteArray::fromStdString(si57x::RfreqHex9(result.factor, hz)); });
    result.frequencies = frequencies;
    const std::string corrected = si57x::CorrectedRegisters(set.registers, result.frequencies[0].toStdString());
    line.SendText(SetOscillator(id, corrected));
    // The check fields describe the set as it was left by an earlier correction. They are emptied
    // here and filled again only by a reading taken after this one.
    noted.correctedRegisters = corrected;
    noted.checkMhz.reset();
    noted.checkOffsetHz.reset();
    noted.checkPpm.reset();
    QString check = QString::fromLatin1(set.checkText);
    // The counter is read after the corrected registers have gone out and before the box opens, so
    // the box can show the result. The same call fills the check fields of noted.
    if (CounterConfigured())
        check += QLatin1Char('\n') + CounterCheckLine(set, &noted);
    op.ShowMessage(check);
    if (!CounterConfigured() && recording && recording->AskCheckReading && !op.Terminated())
        AskCheckReading(set, noted);
    // The list of steps ends at the first zero or at the array's end, whichever comes first.
    // Entries of result.steps beyond that are not written.
    for (std::size_t i = 0; i < set.stepsHz.size() && set.stepsHz[i] != 0; ++i)
        result.steps[i] = QByteArray::fromStdString(si57x::RfreqHex8(result.factor, set.stepsHz[i]));
    // Set last, once frequencies and steps are both filled. WriteCalibration refuses to start
    // unless every set has it.
    result.complete = true;
    if (recording)
        recording->Sets[id] = noted;
    return entered ? TSetCalibrated::Measured : TSetCalibrated::Kept;
}

void TProcedures::AskCheckReading(const OscillatorSet &set, record::SetResult &noted)
{
    // Empty unless typed: a preset would be a reading nobody took.
    QString typed;
    if (!op.InputQuery(CheckCaption, QStringLiteral(" "), typed) || op.Terminated())
        return;
    // set.registers are the nominal ones; of the result, only the frequency and the fault are used
    // here. The crystal's factor is left alone.
    const si57x::MeasurementCheck check
        = si57x::CheckMeasurement(typed.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
    if (check.fault) {
        // Not taken as the set as left; the calibration itself stands.
        op.ShowMessage(QStringLiteral("Invalid frequency: ") + typed + QLatin1Char('\n')
                       + QString::fromStdString(*check.fault) + QStringLiteral("\nNo check reading recorded"));
        return;
    }
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const si57x::Extended offsetHz = check.mhz * 1000000.0L - nominal;
    // For a nominal of 10 000 000 Hz, a typed 10.00001 MHz is 10 Hz off, which is 1 ppm. The text
    // is kept as typed, apart from the spaces around it.
    NoteCheck(noted, typed.trimmed().toStdString(), offsetHz, offsetHz / nominal * 1000000);
}

template <typename TSequence> TEnding TProcedures::Recorded(TSequence sequence)
{
    try {
        const TEnding end = sequence();
        // A sequence that returns has closed its own record where it began one. Emptying pending
        // here keeps the next sequence from adding to it.
        pending.reset();
        return end;
    } catch (const ECommError &e) {
        // pending is empty until BeginRecord has run, so a failure in the earlier steps leaves no
        // record. The port failure has its own branch so that its message is preserved.
        if (pending) {
            pending->failure = "port failure: " + e.Message().trimmed().toStdString();
            KeepRecord();
        }
        throw;
    } catch (...) {
        if (pending) {
            pending->failure = "ended by a failure";
            KeepRecord();
        }
        throw;
    }
}

TEnding TProcedures::CalibrationWrite()
{
    return Recorded([this] { return WriteCalibration(); });
}

TEnding TProcedures::Reset()
{
    return Recorded([this] { return ResetSteps(); });
}

TEnding TProcedures::Restore(const QString &path)
{
    return Recorded([this, &path] { return RestoreSteps(path); });
}

TEnding TProcedures::WriteCalibration()
{
    if (!std::all_of(calibration.begin(), calibration.end(), [](const SetCalibration &set) { return set.complete; })) {
        // Empty texts would overwrite the radio's stored calibration.
        op.ShowMessage(QStringLiteral("No calibration to write"));
        return TEnding::Failed({}, QStringLiteral("no calibration to write"));
    }

    // The record first, so its report's name can be reserved before anything is sent.
    unrecorded = false;
    // Here the record is begun before RecordReady, because the report's name comes from it. The
    // other sequences ask RecordReady first and begin their record later.
    BeginRecord(record::Kind::Write);
    if (QString why; !RecordReady(why))
        return op.Terminated() ? TEnding::Ended() : TEnding::Unkept(why);
    SetStatus(QStringLiteral("Writing to 563 EEPROM"));
    std::vector<TPlanned> plan;
    // A LoneCr row becomes a default TPlanned, whose address of -1 is the mark WriteRecords looks
    // for. The qualifier is needed: inside the class the plain name would find the member
    // function.
    for (const WriteRow &row : protocol::CalibrationWrite)
        plan.push_back(row.kind == WriteRow::LoneCr ? TPlanned{} : TPlanned{row.address, RowValue(row, calibration)});
    ExpectedContents expected;
    const TWritten written = WriteRecords(plan, expected);
    if (!written.ended) {
        TEnding ended;
        EndRecord(ended);
        return ended;
    }
    // Time outs do not skip the read-back. With two of them and matching contents the ending is
    // still "Write failed: 2 time outs", but the record says verified.
    TEnding end = Verified(written.timeOuts == 0
                                     ? TEnding::Passed(QStringLiteral("Write OK"))
                                     : TEnding::Failed(QStringLiteral("Write failed: %1 time outs").arg(written.timeOuts),
                                                       QStringLiteral("%1 time outs").arg(written.timeOuts)),
                                 expected);
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    // EndRecord takes the ending by reference and may change it, so whether to show the history is
    // decided afterwards.
    EndRecord(end);
    // What the radio's history says of the calibration now stored.
    if (end.Ok())
        ShowHistory();
    return end;
}

TEnding TProcedures::RssiCalibration()
{
    return Recorded([this] { return RssiSteps(); });
}

// The radio sends three texts. Each is shown in a box, and closing the first two sends the CR that
// moves the dialogue on. There is no read-back: passing means that all three texts came complete.
TEnding TProcedures::RssiSteps()
{
    // The radio stores what the dialogue sets: it leaves a row, as a write does.
    if (QString unkept; !RecordReady(unkept))
        return op.Terminated() ? TEnding::Ended() : TEnding::Unkept(unkept);
    BeginRecord(record::Kind::Rssi);
    QByteArray text;
    line.ResetLink();
    line.SendText(RssiStart());
    bool timedOut = line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(RssiFirstShown(text)));
    line.SendChar(Cr);
    // A time out in any of the three waits is remembered, and the dialogue still runs to its end.
    // The compound assignment evaluates the wait every time, which a short-circuit "or" would not.
    timedOut |= line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(text));
    line.SendChar(Cr);
    timedOut |= line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(text));
    // EXIT is tested first because it also ends a wait without Got, and would otherwise be
    // reported as a time out.
    TEnding end = op.Terminated() ? TEnding::Ended()
        : timedOut                ? TEnding::Failed({}, QStringLiteral("time out"))
                                  : TEnding::Passed(QStringLiteral("RSSI calibration done: the radio stored it"));
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    EndRecord(end);
    return end;
}

TEnding TProcedures::Dump(const QString &fileName)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("EEPdata.txt") : fileName;
    op.FollowReplyProgress(DumpReplyChars);
    const TEepromRead read = ReadEeprom(line);
    op.StepProgress(int(line.Taken()));
    if (!read.answered) {
        if (op.Terminated())
            return TEnding::Ended();
        op.ShowMessage(QStringLiteral("No answer to the EEPROM read"));
        return TEnding::Failed({}, QStringLiteral("no answer to the EEPROM read"));
    }
    // Set once something has arrived. The failures below return shownStatus, so this is the text
    // they carry.
    SetStatus(QStringLiteral("Reading EEP"));
    // A short or garbled reply must not replace a good dump.
    if (read.dump.kind != DumpResult::Ok) {
        op.ShowMessage(DumpFault(read.dump));
        return TEnding::Failed(shownStatus, DumpFault(read.dump));
    }
    QString why;
    // fileName is tested, not name, which has its default by now. This is also the only path that
    // creates a folder; a named file's folder must exist.
    if (fileName.isEmpty()) {
        // The usual dump goes to the work folder; a named one where it is named.
        const QString folder = WorkFolder();
        if (!MakeWorkFolder(folder, why) || !WriteVerified(QDir(folder).filePath(name), read.dump.text, why)) {
            op.ShowMessage(QStringLiteral("Cannot write ") + name + QStringLiteral(": ") + why);
            return TEnding::Failed(shownStatus, why);
        }
    } else if (!WriteVerified(name, read.dump.text, why)) {
        op.ShowMessage(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(name) + QStringLiteral(": ") + why);
        return TEnding::Failed(shownStatus, why);
    }
    SetStatus(QStringLiteral("Reading EEP End"));
    return TEnding::Passed(shownStatus);
}

TEnding TProcedures::ResetSteps()
{
    const QString folder = WorkFolder();
    if (!op.AskYesNo(QStringLiteral("RESET EEPROM erases all %1 records of the EEPROM, the radio's "
                                    "calibration among them, and writes the factory contents.\n\n"
                                    "A backup of the EEPROM is written to %2 first.\n\n"
                                    "Erase the EEPROM?")
                         .arg(EepromRecords)
                         .arg(QDir::toNativeSeparators(folder))))
        return TEnding::Failed({}, QStringLiteral("answered No"));
    if (QString unkept; !RecordReady(unkept))
        return op.Terminated() ? TEnding::Ended() : TEnding::Unkept(unkept);
    SetStatus(QStringLiteral(" Reseting EEProm"));

    // Nothing is erased until the backup is complete on disk.
    const QString backup = QStringLiteral("EEPdata-%1.txt")
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const TEepromRead read = ReadEeprom(line);
    if (op.Terminated())
        return TEnding::Ended();
    QString why;
    // The first reason that applies is kept. The last branch does its work inside its condition:
    // the folder is made and the backup written only when the reply is whole and the name is free.
    // An empty why afterwards means the backup is on disk.
    if (!read.answered)
        why = QStringLiteral("no answer to the EEPROM read");
    else if (read.dump.kind != DumpResult::Ok)
        why = DumpFault(read.dump);
    else if (QFileInfo::exists(QDir(folder).filePath(backup)))
        why = QStringLiteral("cannot write %1: a file of that name exists").arg(backup);
    else if (QString reason;
             !MakeWorkFolder(folder, reason) || !WriteVerified(QDir(folder).filePath(backup), read.dump.text, reason))
        why = QStringLiteral("cannot write %1: %2").arg(backup, reason);
    if (!why.isEmpty()) {
        SetStatus(QStringLiteral("Reset stopped: no backup"));
        op.ShowMessage(QStringLiteral("Backup failed, nothing erased: ") + why);
        return TEnding::Failed(shownStatus, why);
    }
    SetStatus(QStringLiteral("Backup ") + backup);

    // Every address is erased first, then the factory rows follow. An address among them is
    // written twice, and the order of the plan makes the factory value the one that remains and is
    // expected. Swapping the loops would leave it erased.
    std::vector<TPlanned> plan;
    for (int address = 0; address < EepromRecords; ++address)
        plan.push_back({address, ErasedValue});
    for (const FixedRecord &row : FactoryContents)
        plan.push_back({row.address, row.value});
    ExpectedContents expected;
    // Begun only now, so a reset refused or stopped for want of a backup leaves no record of a
    // write.
    BeginRecord(record::Kind::Reset);
    if (pending)
        pending->backupFile = backup.toStdString();
    if (!WriteRecords(plan, expected).ended) {
        TEnding ended;
        EndRecord(ended);
        return ended;
    }
    // Time outs are counted in pending but do not shape this ending; the comparison with the
    // read-back does.
    TEnding end = Verified(TEnding::Passed(QStringLiteral(" Write to EEProm end")), expected);
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    EndRecord(end);
    return end;
}

TEnding TProcedures::RestoreSteps(const QString &path)
{
    const QString picked = !path.isEmpty()
        ? path
        : op.OpenFileName(QStringLiteral("Restore the EEPROM from a dump"), OpenedWorkFolder(),
                          QStringLiteral("EEPROM dumps (EEPdata*.txt)"));
    if (picked.isEmpty())
        return op.Terminated() ? TEnding::Ended() : TEnding::Failed({}, QStringLiteral("no file picked"));
    const QString name = QFileInfo(picked).fileName();
    // The whole file is checked before anything is sent.
    QByteArray text;
    QString why;
    if (!ReadPickedFile(picked, text, why)) {
        op.ShowMessage(QStringLiteral("Cannot restore %1: %2").arg(name, why));
        return TEnding::Failed({}, why);
    }
    const DumpFileCheck check = CheckDumpFile(text);
    if (!check.records) {
        op.ShowMessage(QStringLiteral("Cannot restore %1: %2").arg(name, QString::fromStdString(check.fault)));
        return TEnding::Failed({}, QString::fromStdString(check.fault));
    }
    const Records &records = *check.records;
    if (QString unkept; !RecordReady(unkept))
        return op.Terminated() ? TEnding::Ended() : TEnding::Unkept(unkept);
    SetStatus(QStringLiteral("Restoring ") + name);

    // A record is skipped only when a dump taken just now shows it already
    // holds the file's value; the read-back at the end checks all of them.
    const TEepromRead before = ReadEeprom(line);
    if (op.Terminated())
        return TEnding::Ended();
    if (!before.answered) {
        SetStatus(QStringLiteral("Restore stopped: no answer"));
        op.ShowMessage(QStringLiteral("Cannot restore %1: no answer to the EEPROM read, nothing sent").arg(name));
        return TEnding::Failed(shownStatus, QStringLiteral("no answer to the EEPROM read"));
    }
    // If the dump differs from the file in three records, three are planned. A reply that was
    // garbled or short gives no values to compare, so all are planned. If nothing differs the plan
    // is empty, and the ending after a matching read-back is "Restore OK, 0 written".
    std::vector<TPlanned> plan;
    for (int address = 0; address < EepromRecords; ++address)
        if (!before.records || (*before.records)[std::size_t(address)] != records[std::size_t(address)])
            plan.push_back({address, records[std::size_t(address)]});

    // Filled from the whole file, not from the plan, so that the skipped records are compared too.
    // WriteRecords notes the planned ones again with the same values.
    ExpectedContents expected;
    for (int address = 0; address < EepromRecords; ++address)
        expected.Wrote(address, records[std::size_t(address)]);
    BeginRecord(record::Kind::Restore);
    if (pending)
        pending->restoredFile = QDir::toNativeSeparators(picked).toStdString();
    const TWritten written = WriteRecords(plan, expected);
    if (!written.ended) {
        TEnding ended;
        EndRecord(ended);
        return ended;
    }
    TEnding end
        = Verified(written.timeOuts == 0
                       ? TEnding::Passed(QStringLiteral("Restore OK, %1 written").arg(written.written))
                       : TEnding::Failed(QStringLiteral("Restore failed: %1 time outs").arg(written.timeOuts),
                                         QStringLiteral("%1 time outs").arg(written.timeOuts)),
                   expected);
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    EndRecord(end);
    return end;
}
