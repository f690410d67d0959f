// The procedures behind the buttons. Each sends on the line what
// core/protocol builds, asks the operator, checks, stores, sends on.

#include "procedures/procedures.h"

#include "procedures/Exchange.h"
#include "procedures/Operator.h"
#include "core/protocol.h"
#include "core/si57x.h"
#include "counter/Counter.h"
#include "counter/SettleWatch.h"
#include "platform/Comm.h"
#include "platform/SafeFile.h"
#include "platform/WorkFolder.h"
#include "record/History.h"
#include "record/Keeper.h"
#include "record/Uncertainty.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace protocol;

namespace {

// The locale's decimal point as a single char, for parsing typed entries and showing the crystal
// frequency. A point of several characters or outside ASCII falls back to '.', because the si57x
// functions take one plain char.
char SystemDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 0x80 ? char(point.at(0).unicode()) : '.';
}

// Why a counter's reading is not taken as the measurement.
counter::TFailure ImplausibleReading(const QString &address, const std::string &mhz)
{
    return counter::Fail(counter::FailureKind::Implausible, address, QString::fromStdString(mhz));
}

// One "C_R" exchange, the dump's: what came back and what it holds.
struct TEepromRead
{
    bool answered = false;          // any reply at all
    DumpResult dump;                // the reply as the dump file, when answered
    std::optional<Records> records; // when the reply is a whole dump
};

// The result of the wait is not looked at: a reply cut short by a time out still goes through
// DumpFile, which tells whole, short and garbled replies apart. Callers therefore see no answer
// (answered false), a faulty dump (kind not Ok, no records) or a whole one. An EXIT during the
// wait is not reported here, so callers ask op.Terminated() themselves.
TEepromRead ReadEeprom(TExchange &line, double seconds = DumpSeconds)
{
    TEepromRead read;
    QByteArray reply;
    // The link is reset before the request, so that bytes left from an earlier exchange are not
    // taken for the start of this dump.
    line.ResetLink();
    line.SendText(DumpRequest());
    line.WaitFor(reply, ReplyEnd, seconds);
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
    // This case comes before the general garbled one, which would name a bad record although the
    // fault is the missing line end.
    if (dump.kind == DumpResult::Garbled && dump.unended)
        return QStringLiteral("EEPROM reply garbled: no line end after the records");
    if (dump.kind == DumpResult::Garbled)
        return QStringLiteral("EEPROM reply garbled: record %1 is not 8 hex digits")
            .arg(QString::fromLatin1(Hex2(dump.badRecord)));
    // Whatever is not garbled is reported as short, so this function is to be called only for a
    // dump whose kind is not Ok.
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
    text = file.read(DumpFileMaxBytes + 1);
    // read() hands back whatever it got, even when it fails midway. Only the error state tells a
    // short file from a failed read.
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        return false;
    }
    return true;
}

// ISO 8601, local time with its offset from UTC: "2026-12-17T10:47:33+01:00".
std::string IsoTime(const QDateTime &when)
{
    // The offset is in seconds: 3600 gives 60 minutes and "+01:00", -12600 gives 210 minutes and
    // "-03:30". The sign comes from the offset itself, since the hours alone would lose it: -1800
    // must give "-00:30".
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return (when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
            + QStringLiteral("%1%2:%3")
                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                  .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toStdString();
}

} // namespace

const QString TProcedures::EntryCaption = QStringLiteral("Input actual freqency in MHz ");
const QString TProcedures::CheckCaption = QStringLiteral("Input the check frequency in MHz");

// The counter may be null, for a bench without one. CounterConfigured() covers that case, and the
// code that talks to the counter runs behind it.
TProcedures::TProcedures(TOperator &op, TExchange &line, protocol::Calibration &calibration, TCounter *counter)
    : op(op)
    , line(line)
    , calibration(calibration)
    , counter(counter)
{ }

// Returns true only when the acknowledgement came. A time out and an EXIT both give false, but
// only the time out is shown to the operator.
bool TProcedures::SendRecord(const QByteArray &record)
{
    // An "=" left over from a record that timed out must not acknowledge this
    // one. Only the receiving side: a lone CR just sent may still be on its way.
    line.ResetReceive();
    line.SendText(RecordCommand(record));
    QByteArray reply;
    const TWaitResult got = line.WaitFor(reply, RecordAck, AckSeconds);
    if (got == TWaitResult::TimedOut)
        op.ShowMessage(QStringLiteral("Time out ") + QString::fromLatin1(record));
    // The pause follows each record, acknowledged or not, so the next one never goes out straight
    // after a time out.
    line.Pause(RecordPauseSeconds);
    // A wait ended by EXIT saw no "=": the record was not acknowledged.
    return got == TWaitResult::Got;
}

// Sends the plan in its order and notes each record in expected for the read-back. A time out is
// counted and the loop goes on, so one lost acknowledgement does not leave the rest unwritten. The
// written count is of records attempted, not acknowledged, and ended is false when EXIT came at
// some point.
TProcedures::TWritten TProcedures::WriteRecords(const std::vector<TPlanned> &plan, ExpectedContents &expected)
{
    TWritten result;
    // Lone CRs, marked by a negative address, are left out of the progress total because they
    // never reach StepProgress: three records and one CR give a range of 3.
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
        expected.Wrote(planned.address, planned.value);
        ++result.written;
        // The counts go into the pending record after each step, not at the end. If the port fails
        // and SendRecord throws, Recorded() still keeps how far the writing got. The sent flag was
        // taken before the send, so a record interrupted by EXIT counts as sent.
        if (pending && sent) {
            pending->recordsWritten = result.written;
            pending->timeOuts = result.timeOuts;
        }
        op.StepProgress(result.written);
    }
    result.ended = !op.Terminated();
    return result;
}

// Takes the ending the writing earned and returns it unchanged when the EEPROM reads back as
// expected. A write that had time outs therefore stays failed even if the contents match. EXIT
// gives an ending with an empty status, which callers test before they touch the status line.
TEnding TProcedures::Verified(const TEnding &written, const ExpectedContents &expected)
{
    const TEepromRead read = ReadEeprom(line, ReadBackSeconds);
    if (op.Terminated())
        return {};
    // No answer, a short reply and a garbled one all land here. "Write OK" then becomes "Write OK,
    // not verified" and counts as failed.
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
    // One wording serves the record, the box and the ending's reason, for example "record 1A reads
    // 00000000, wrote 12345678".
    const auto said = [](const Mismatch &m) {
        return QStringLiteral("record %1 reads %2, wrote %3")
            .arg(QString::fromLatin1(Hex2(m.address)), QString::fromLatin1(m.read), QString::fromLatin1(m.wrote));
    };
    // The record gets all the differences, while the box stops at MismatchLines. With 20
    // differences the box lists 16 and adds "and 4 more", and the reason names the first and adds
    // "(19 more)".
    if (pending)
        for (const Mismatch &m : differ)
            pending->differences.push_back(said(m).toStdString());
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

// Shows the crystal frequency in the locale's notation and hands back through factor the scale
// that CalibrateSet later turns into RFREQ values.
void TProcedures::ShowCrystal(si57x::Extended crystalHz, const QByteArray &registers, si57x::Extended &factor)
{
    SetStatus(QStringLiteral("Fosc : ")
                 + QString::fromStdString(si57x::FormatDecimal(crystalHz / 1000000.0L, SystemDecimalSeparator()))
                 + QStringLiteral(" MHz"));
    factor = si57x::ScaleFactor(registers.toStdString(), crystalHz);
}

// Goes from a measured text in MHz to the crystal frequency and the factor. It parses without the
// CheckMeasurement test that CalibrateSet makes, so the text must already be a plausible
// frequency.
void TProcedures::CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor)
{
    const si57x::Extended mhz = si57x::ParseDecimal(measured.toLatin1().toStdString(), SystemDecimalSeparator());
    ShowCrystal(si57x::CrystalHz(mhz, registers.toStdString()), registers, factor);
}

bool TProcedures::CounterConfigured() const
{
    return counter && counter->Configured();
}

// The order matters: the settings are read only once CounterConfigured() has ruled out a null
// counter.
bool TProcedures::CounterSettles() const
{
    return CounterConfigured() && counter->Settings().Settles();
}

// Remembers the text for two uses: endings return it as their status, and CounterCheckReading puts
// it back after showing the settling states. Passing states go straight to op.SetStatus so that
// they do not replace it.
void TProcedures::SetStatus(const QString &text)
{
    shownStatus = text;
    op.SetStatus(text);
}

// The reason is kept in counterFailure for the set's record, where NoteEntry picks it up, and in
// shownStatus, so that a later restore of the status line brings it back.
void TProcedures::CounterFailed(const QString &reason)
{
    counterFailure = reason;
    shownStatus = reason;
    op.CounterFailed(reason);
}

// Gets the entry while the counter settles, and returns true for OK, false for Cancel or EXIT.
// Call it only when CounterSettles() holds, as the counter is used without a test. Besides the
// entry it leaves counterOffered, by which NoteEntry tells an accepted reading from a typed one.
bool TProcedures::CounterLiveEntry(const OscillatorSet &set, QString &entry)
{
    // The mark is set after the registers have been sent and before the first reading.
    // CounterEntry and CounterCheckLine keep the same order.
    counter->MarkOscillatorSet();
    // The same check as a typed entry's: a reading it refuses is no reading.
    const auto plausible = [this, &set](const counter::Reading &reading) {
        const std::string text = counter::MhzText(reading);
        if (!si57x::CheckMeasurement(text, '.', set.registers).fault)
            return counter::TFailure();
        return ImplausibleReading(counter->Settings().Address, text);
    };
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    QString reason;
    // Three answers are possible: true for OK, false for Cancel, and empty when the operator side
    // has no live entry, which leads to the ordinary input below.
    std::optional<bool> entered
        = op.LiveInputQuery(*counter, nominal, plausible, EntryCaption, QStringLiteral(" "), entry, &reason);
    if (!entered) {
        // No live entry here: the settled mean is the ordinary entry's preset.
        counter::TFailure failure;
        if (const std::optional<counter::Reading> reading = SettledReading(
                *counter, nominal, plausible, &failure, [this](const QString &state) { op.SetStatus(state); })) {
            entry = QString::fromStdString(counter::MhzText(*reading));
            counterOffered = entry;
        }
        reason = failure.Text();
        if (!reason.isEmpty() && !op.Terminated())
            CounterFailed(reason);
        // This failure has been reported already. Clearing it keeps the check after this block
        // from reporting it a second time.
        reason.clear();
        if (op.Terminated())
            return false;
        entered = op.InputQuery(EntryCaption, QStringLiteral(" "), entry);
    }
    if (!reason.isEmpty() && !op.Terminated())
        CounterFailed(reason);
    // After a live entry the offered reading is known only to the counter's watch. The fallback
    // path has already set counterOffered and is left alone.
    if (counterOffered.isEmpty() && counter->Watched().Offered)
        counterOffered = QString::fromStdString(counter::MhzText(*counter->Watched().Offered));
    return *entered;
}

// Reads the frequency after the correction: a single reading for a plain counter, the settled mean
// for one that settles. Unlike the entry's reading it is judged against the nominal frequency,
// since the oscillator should now be on it. Without a result, failure carries the reason.
std::optional<counter::Reading> TProcedures::CounterCheckReading(const OscillatorSet &set,
                                                                 counter::TFailure *failure)
{
    if (!CounterSettles())
        return counter->Read(failure);
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const auto plausible = [this, nominal](const counter::Reading &reading) {
        // The deviation in parts per million: with a nominal of 10 MHz, a reading of 10 000 500 Hz
        // is 50 ppm off. A reading that is not a number fails the comparison too and counts as
        // implausible.
        if (std::fabs(double((reading.hz - nominal) / nominal * 1000000)) <= si57x::CrystalTolerancePpm)
            return counter::TFailure();
        return ImplausibleReading(counter->Settings().Address, counter::MhzText(reading));
    };
    // The state shows on the status line meanwhile; what it said before comes back.
    const QString before = shownStatus;
    const std::optional<counter::Reading> reading
        = SettledReading(*counter, nominal, plausible, failure, [this](const QString &state) { op.SetStatus(state); });
    if (!op.Terminated() && !before.isEmpty())
        op.SetStatus(before);
    return reading;
}

// Calibrates the 40 MHz set, then the 29 MHz set. It passes only when both were measured now; a
// cancelled entry makes it fail, even where an earlier result is kept. An invalid entry or EXIT
// stops it at once, so the second set may not be reached. Nothing is stored in the EEPROM here:
// the results wait in calibration for CalibrationWrite.
TEnding TProcedures::FrequencyCalibration()
{
    if (recording) {
        // Warnings belong to one calibration. Those of the previous radio would otherwise go into
        // this one's record.
        recording->Warnings.clear();
        recording->CalibratedRadioId = recording->RadioId;
        if (recording->AskRadioId) {
            // Cancel leaves the record without an ID; the calibration goes on.
            QString id;
            const bool given = op.InputQuery(QStringLiteral("Radio ID"),
                                             QStringLiteral("The radio's ID, for the calibration record:"), id);
            if (op.Terminated())
                return TEnding::Ended();
            // An ID of blanks only becomes empty here, and so is refused below where an ID is
            // required.
            recording->CalibratedRadioId = given ? id.trimmed() : QString();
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
        // Stopped stands for both EXIT and an invalid entry, and only op.Terminated() tells which.
        if (done == TSetCalibrated::Stopped)
            return op.Terminated() ? TEnding::Ended() : TEnding::Failed(shownStatus, QStringLiteral("invalid entry"));
        everyEntry = everyEntry && done == TSetCalibrated::Measured;
        // A set that was skipped or kept counts as not calibrated, so ShowHistory does not compare
        // an old crystal value as if it were new.
        calibrated[id] = done == TSetCalibrated::Measured;
    }
    ShowHistory(calibrated);
    if (op.Terminated())
        return TEnding::Ended();
    return everyEntry ? TEnding::Passed(shownStatus) : TEnding::Failed(shownStatus, QStringLiteral("entry cancelled"));
}

// Sends the set's starting registers, takes the measured frequency, derives the crystal and the
// scale factor, then sends the corrected registers for a check. Measured means a new entry, Kept a
// cancelled one with an earlier factor recomputed, Skipped a cancelled one with nothing to fall
// back on, and Stopped an EXIT or an invalid entry. Stopped and Skipped leave the set's earlier
// results as they were.
TProcedures::TSetCalibrated TProcedures::CalibrateSet(SetId id)
{
    const OscillatorSet &set = Oscillator(id);
    SetCalibration &result = calibration[id];
    // A cancelled entry keeps the set's earlier results, and so its notes.
    record::SetResult noted;
    if (recording && recording->Sets[id])
        noted = *recording->Sets[id];

    // The measurement has to be of these registers, because CheckMeasurement works the crystal
    // frequency back from them. The set is therefore sent before anything is read or asked.
    line.SendText(SetOscillator(id, set.registers));
    // Which set the entry is for: the entry's own texts do not say.
    op.SetStep(id == Set40 ? QStringLiteral("40 MHz set") : QStringLiteral("29 MHz set"));
    // Both belong to a single set. A reading offered for the first set must not make an equal
    // typed entry of the second look like the counter's.
    counterOffered.clear();
    counterFailure.clear();
    // With a counter the field holds only what it read: a failure leaves it
    // empty, never the nominal, so OK takes no unmeasured entry.
    const QString preset = CounterConfigured() ? QString() : QString::fromLatin1(set.defaultEntry);
    QString entry = preset;
    bool entered = false;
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
        const si57x::MeasurementCheck check
            = si57x::CheckMeasurement(entry.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
        // The check comes before result is touched, so a bad entry leaves an earlier factor and
        // its complete mark standing.
        if (check.fault) {
            op.ShowMessage(QStringLiteral("Invalid frequency: ") + entry + QLatin1Char('\n')
                           + QString::fromStdString(*check.fault));
            return TSetCalibrated::Stopped;
        }
        ShowCrystal(check.crystalHz, set.registers, result.factor);
        if (recording) {
            noted = {};
            noted.name = id == Set40 ? "40 MHz" : "29 MHz";
            noted.nominalMhz = set.defaultEntry;
            noted.nominalHz = double(set.frequenciesHz[0]);
            noted.entryHz = double(check.mhz * 1000000.0L);
            noted.crystalHz = check.crystalHz;
            noted.crystalMhz = si57x::FormatDecimal(check.crystalHz / 1000000.0L, '.');
            // With a counter the preset is empty, so an entry can pass for the untouched default
            // only on a bench without one.
            NoteEntry(noted, entry, !preset.isEmpty() && entry.trimmed() == preset);
        }
    } else if (result.factor == 0) {
        // Nothing measured yet: a correction now would program RFREQ 0.
        return TSetCalibrated::Skipped;
    }

    std::array<QByteArray, 5> frequencies;
    // One factor serves all five frequencies, as they come from the same crystal. The first result
    // also goes into the corrected registers, so what the operator checks is the first of the
    // set's frequencies.
    std::transform(set.frequenciesHz.begin(), set.frequenciesHz.end(), frequencies.begin(),
                   [&](long hz) { return QByteArray::fromStdString(si57x::RfreqHex9(result.factor, hz)); });
    result.frequencies = frequencies;
    const std::string corrected = si57x::CorrectedRegisters(set.registers, result.frequencies[0].toStdString());
    line.SendText(SetOscillator(id, corrected));
    noted.correctedRegisters = corrected;
    // After a cancelled entry noted still holds the earlier calibration's check reading. The check
    // is made afresh below, so the old one must not survive if no new one is taken.
    noted.checkMhz.reset();
    noted.checkOffsetHz.reset();
    noted.checkPpm.reset();
    QString check = QString::fromLatin1(set.checkText);
    if (CounterConfigured())
        check += QLatin1Char('\n') + CounterCheckLine(set, &noted);
    op.ShowMessage(check);
    // Asked after the check text has been shown, and only where no counter took the reading
    // itself.
    if (!CounterConfigured() && recording && recording->AskCheckReading && !op.Terminated())
        AskCheckReading(set, noted);
    // The steps end at the first zero or at the end of the array: {5000, 6250, 0} fills two
    // entries and leaves the others alone.
    for (std::size_t i = 0; i < set.stepsHz.size() && set.stepsHz[i] != 0; ++i)
        result.steps[i] = QByteArray::fromStdString(si57x::RfreqHex8(result.factor, set.stepsHz[i]));
    // Marked last, when the frequencies and steps are filled. WriteCalibration refuses to start
    // until both sets carry this mark.
    result.complete = true;
    if (recording)
        recording->Sets[id] = noted;
    return entered ? TSetCalibrated::Measured : TSetCalibrated::Kept;
}

// Takes one reading as the entry's preset. An accepted reading is remembered with its last digit's
// exponent, so that NoteEntry can recognise it and state its resolution. A refused or missing
// reading gives an empty text, and a failure with a reason is reported.
QString TProcedures::CounterEntry(const OscillatorSet &set)
{
    counter->MarkOscillatorSet();
    counter::TFailure failure;
    if (const std::optional<counter::Reading> reading = counter->Read(&failure)) {
        const std::string text = counter::MhzText(*reading);
        // The same check as a typed entry's: a reading it refuses is no reading.
        if (!si57x::CheckMeasurement(text, '.', set.registers).fault) {
            counterOffered = QString::fromStdString(text);
            counterOfferedDigitExp = reading->lastDigitExp;
            return counterOffered;
        }
        failure = ImplausibleReading(counter->Settings().Address, text);
    }
    if (failure)
        CounterFailed(failure.Text());
    return {};
}

// Gives the line appended to the check box: the reading with its offset, or why there is none.
// Only a plausible reading is noted; noted may be null when no record is wanted.
QString TProcedures::CounterCheckLine(const OscillatorSet &set, record::SetResult *noted)
{
    counter->MarkOscillatorSet();
    counter::TFailure failure;
    const std::optional<counter::Reading> reading = CounterCheckReading(set, &failure);
    if (!reading)
        return failure.Text();
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const si57x::Extended offsetHz = reading->hz - nominal;
    const si57x::Extended ppm = offsetHz / nominal * 1000000;
    const std::string mhz = counter::MhzText(*reading);
    // A single reading has not been tested before this point, whereas a settled one has. Written
    // as a negated comparison, the test also refuses a value that is not a number.
    if (!(std::fabs(ppm) <= si57x::CrystalTolerancePpm))
        return ImplausibleReading(counter->Settings().Address, mhz).Text();
    if (noted)
        NoteCheck(*noted, mhz, offsetHz, ppm);
    // One sign for both, the one of the offset as shown: "+0.0 Hz" when it rounds to 0.
    const QString sign = std::round(double(offsetHz) * 10) < 0 ? QStringLiteral("-") : QStringLiteral("+");
    // An offset of -0.04 Hz rounds to zero tenths and shows as "+0.0 Hz", one of -0.06 Hz shows as
    // "-0.1 Hz". The numbers are printed without their own sign, so that Hz and ppm cannot
    // disagree.
    QString text = QStringLiteral("counter ") + QString::fromStdString(mhz) + QStringLiteral(" MHz, ") + sign
        + QString::number(std::fabs(double(offsetHz)), 'f', 1) + QStringLiteral(" Hz (") + sign
        + QString::number(std::fabs(double(ppm)), 'f', 2) + QStringLiteral(" ppm)");
    // This is a second, separate limit. Beyond the crystal tolerance above, a reading is refused;
    // beyond the counter's own tolerance it is still shown and noted, with a warning added.
    const double tolerance = counter->Settings().TolerancePpm;
    if (std::fabs(double(ppm)) > tolerance)
        text += QStringLiteral(", more than ") + QString::number(tolerance)
            + QStringLiteral(" ppm off: check the radio");
    return text;
}

void TProcedures::NoteCheck(record::SetResult &noted, const std::string &mhz, si57x::Extended offsetHz,
                            si57x::Extended ppm)
{
    noted.checkMhz = mhz;
    noted.checkOffsetHz = double(offsetHz);
    noted.checkPpm = double(ppm);
}

// The check for a bench without a counter. On Cancel, EXIT or an invalid entry the check fields
// stay empty, as CalibrateSet has reset them.
void TProcedures::AskCheckReading(const OscillatorSet &set, record::SetResult &noted)
{
    // Empty unless typed: a preset would be a reading nobody took.
    QString typed;
    if (!op.InputQuery(CheckCaption, QStringLiteral(" "), typed) || op.Terminated())
        return;
    const si57x::MeasurementCheck check
        = si57x::CheckMeasurement(typed.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
    if (check.fault) {
        // Not taken as the set as left; the calibration itself stands.
        op.ShowMessage(QStringLiteral("Invalid frequency: ") + typed + QLatin1Char('\n')
                       + QString::fromStdString(*check.fault) + QStringLiteral("\nNo check reading recorded"));
        return;
    }
    // With a nominal of 10 MHz, a typed 10.00002 gives an offset of 20 Hz, noted as 2 ppm.
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const si57x::Extended offsetHz = check.mhz * 1000000.0L - nominal;
    NoteCheck(noted, typed.trimmed().toStdString(), offsetHz, offsetHz / nominal * 1000000);
}

// Works out where the entry came from. It starts as Default or Typed and becomes Settled or
// Counter only if the text equals what the counter offered, so changing a single digit makes it a
// typed entry with the resolution of its own last digit.
void TProcedures::NoteEntry(record::SetResult &noted, const QString &entry, bool untouchedDefault)
{
    noted.entryMhz = entry.toStdString();
    noted.counterFailure = counterFailure.toStdString();
    // The preset default taken as it stood measured nothing.
    noted.source = untouchedDefault ? record::EntrySource::Default : record::EntrySource::Typed;
    // A typed entry is as fine as its last digit.
    noted.resolutionHz = record::LastDigitHz(noted.entryMhz);
    if (!CounterConfigured() || counterOffered.isEmpty() || entry.trimmed() != counterOffered)
        return;
    noted.source = CounterSettles() ? record::EntrySource::Settled : record::EntrySource::Counter;
    noted.counterAddress = counter->Settings().Address.toStdString();
    // The exponent counts in powers of ten of a hertz: -1 gives 0.1 Hz. For a settling counter the
    // watch's own exponent replaces this value below.
    noted.resolutionHz = std::pow(10.0, counterOfferedDigitExp);
    if (CounterSettles()) {
        const TCounter::TWatched &watched = counter->Watched();
        if (watched.State.settled) {
            noted.spreadPpm = watched.State.spreadPpm;
            std::vector<double> window;
            // Only the samples of the settled window count towards the uncertainty: first 12 and
            // count 20 take samples 12 to 31, cut off at the end of the list. The nominal is
            // subtracted before the conversion to double, which keeps small differences precise.
            for (std::size_t i = watched.State.first;
                 i < watched.State.first + watched.State.count && i < watched.Samples.size(); ++i)
                window.push_back(double(watched.Samples[i].hz - watched.NominalHz));
            noted.meanUncertaintyHz = record::MeanUncertaintyHz(window);
            noted.resolutionHz = std::pow(10.0, watched.State.lastDigitExp);
        } else if (watched.Offered) {
            // A reading can be accepted before the watch has settled. It then has a resolution,
            // but neither a spread nor an uncertainty of the mean.
            noted.resolutionHz = std::pow(10.0, watched.Offered->lastDigitExp);
        }
        // The trend takes all the watched samples, including those before the window, so that the
        // record shows how the frequency settled.
        for (const counter::Sample &sample : watched.Samples)
            noted.trend.push_back({sample.seconds, counter::PpmOff(sample.hz, watched.NominalHz)});
    }
    QString identity = counter->Identity();
    // Asked once for the record, of a counter that answered just now.
    if (identity.isEmpty() && recording && recording->Keeper && recording->Keeper->Keeping()
        && counter->Settings().Kind == CounterSettings::TKind::Query)
        identity = counter->AskIdentity(nullptr);
    noted.counterIdentity = identity.toStdString();
}

// Compares each newly measured crystal with the radio's earlier log entries, shows the move, and
// warns when it is faster than the limit. It needs a radio ID, as the log is searched by it. It
// must run before CalibrationWrite, since the history lines and warnings go into that record.
void TProcedures::ShowHistory(const std::array<bool, 2> &calibrated)
{
    if (!recording || !recording->Keeper || recording->CalibratedRadioId.isEmpty() || op.Terminated())
        return;
    const std::vector<record::LogRow> rows = recording->Keeper->RowsOf(recording->CalibratedRadioId);
    const std::string now = IsoTime(QDateTime::currentDateTime());
    QStringList beyond;
    for (const SetId id : {Set40, Set29}) {
        std::optional<record::SetResult> &set = recording->Sets[id];
        // Sets not measured in this run are passed over: their crystal value is an earlier one and
        // would show a move that was not measured now.
        if (!calibrated[id] || !set || set->crystalHz <= 0)
            continue;
        const std::optional<record::Move> move = record::LastMove(rows, id, now, record::CrystalPpm(set->crystalHz));
        if (!move)
            continue;
        set->history = record::HistoryLine(*move);
        op.ShowHistory(QString::fromStdString(set->history));
        // The yearly rate is read without a test inside this branch, so it relies on Beyond being
        // true only for a move that has a rate.
        if (record::Beyond(*move, recording->MoveLimitPpmPerYear))
            beyond << QStringLiteral("%1 set: %2 ppm in %3 days (%4 ppm/year)")
                          .arg(QString::fromStdString(set->name),
                               QString::fromStdString(record::SignedDecimal(move->movedPpm, 3)),
                               QString::number(std::lround(move->days)),
                               QString::fromStdString(record::SignedDecimal(*move->ppmPerYear, 1)));
    }
    // The warning is stored apart from the message box below, so it still reaches the record when
    // the box is not shown after an EXIT.
    if (!beyond.isEmpty())
        recording->Warnings << QStringLiteral("crystal moved more than %1 ppm a year since its last calibration: ")
                                       .arg(recording->MoveLimitPpmPerYear)
                + beyond.join(QStringLiteral("; "));
    if (!beyond.isEmpty() && !op.Terminated())
        op.ShowMessage(QStringLiteral("The crystal moved more than expected since its last calibration (more than %1 "
                                      "ppm a year), check the radio.\n")
                           .arg(recording->MoveLimitPpmPerYear)
                       + beyond.join(QLatin1Char('\n')));
}

// True means go on: no record is wanted, one can be kept, or the operator agrees to write without
// it. Callers ask before they send anything to the radio, so a refusal leaves it untouched. On
// false, why holds the reason for the ending.
bool TProcedures::RecordReady(QString &why)
{
    if (!recording || !recording->Keeper || !recording->Keeper->Keeping() || recording->Keeper->CanKeep(why))
        return true;
    return op.WriteWithoutRecord(why) && !op.Terminated();
}

// Gathers the record's warnings from its own fields, so the sets and the tolerance must be filled
// in first; BeginRecord calls it last. A warning does not stop the write.
void TProcedures::Warn(record::Record &r) const
{
    const auto warn = [&r](const QString &text) { r.warnings.push_back(text.toStdString()); };
    if (r.radioId.empty())
        warn(QStringLiteral("radio without ID"));
    const QString due = recording->ReferenceDue.trimmed();
    // No due date gives no warning, and a reference due today is not yet past it.
    if (!due.isEmpty()) {
        const QDate date = QDate::fromString(due, Qt::ISODate);
        if (!date.isValid())
            warn(QStringLiteral("reference due date is not a date (YYYY-MM-DD): ") + due);
        else if (date < QDate::currentDate())
            warn(QStringLiteral("reference past its calibration due date ") + due);
    }
    // The ratio is tolerance over uncertainty: 1 ppm over 0.3 ppm is 3.3 and warns, over 0.25 ppm
    // it is 4.0 and does not. An uncertainty of zero is left out, as it would divide by zero.
    for (const record::SetResult &set : r.sets) {
        if (set.source == record::EntrySource::Default)
            warn(QString::fromStdString(set.name) + QStringLiteral(" set: the default entry taken unchanged"));
        if (!set.counterFailure.empty())
            warn(QString::fromStdString(set.name + " set: " + set.counterFailure));
        // A test uncertainty ratio below 4 leaves the verdict little margin.
        if (const std::optional<record::Expanded> u = record::ExpandedUncertainty(r, set);
            u && u->ppm > 0 && r.tolerancePpm / u->ppm < 4)
            warn(QString::fromStdString(set.name)
                 + QStringLiteral(" set: test uncertainty ratio %1 (tolerance / U) below 4")
                       .arg(r.tolerancePpm / u->ppm, 0, 'f', 1));
    }
    for (const QString &w : recording->ShopWarnings + recording->Warnings)
        warn(w);
}

// Starts the record once the refusals are over and before the first write. When no records are
// kept, pending stays empty, and the code that fills it in tests for that.
void TProcedures::BeginRecord(record::Kind kind)
{
    // Cleared before the early return, so that a leftover record cannot collect the results of
    // this run.
    pending.reset();
    if (!recording || !recording->Keeper || !recording->Keeper->Keeping())
        return;
    record::Record r;
    r.kind = kind;
    r.time = IsoTime(QDateTime::currentDateTime());
    r.program = recording->Program.toStdString();
    r.version = SI571_VERSION;
    r.port = recording->Port.toStdString();
    r.device = recording->Device.toStdString();
    r.shop = recording->Shop.toStdString();
    r.operatorName = recording->Operator.toStdString();
    r.referenceDue = recording->ReferenceDue.toStdString();
    r.referenceUncertaintyPpm = recording->ReferenceUncertaintyPpm;
    // The tolerance set for the record comes first, then the counter's, then the record's own
    // default when there is no counter.
    r.tolerancePpm = recording->TolerancePpm ? *recording->TolerancePpm
        : counter                              ? counter->Settings().TolerancePpm
                                               : r.tolerancePpm;
    r.decisionRule = recording->DecisionRule;
    r.referenceAsset = recording->ReferenceAsset.toStdString();
    r.referenceCertificate = recording->ReferenceCertificate.toStdString();
    r.intervalMonths = recording->IntervalMonths;
    r.policyFile = recording->PolicyFile.toStdString();
    r.policySha256 = recording->PolicySha256.toStdString();
    if (kind == record::Kind::Write) {
        // Unique across benches: the time to the second and the host.
        QString digits;
        // The first 19 characters leave out the UTC offset: "2026-12-17T10:47:33" becomes
        // 20261217104733, and the number reads "20261217-104733-" followed by the host name.
        for (const QChar c : QString::fromStdString(r.time).left(19))
            if (c.isDigit())
                digits += c;
        r.reportNumber = (digits.left(8) + QLatin1Char('-') + digits.mid(8, 6) + QLatin1Char('-')
                          + QSysInfo::machineHostName())
                             .toStdString();
        // A write is recorded under the ID given for the calibration, which may differ from the
        // configured one that reset and restore use.
        r.radioId = recording->CalibratedRadioId.toStdString();
        for (const std::optional<record::SetResult> &set : recording->Sets)
            if (set)
                r.sets.push_back(*set);
        Warn(r);
    } else {
        r.radioId = recording->RadioId.toStdString();
    }
    pending = r;
}

// Closes the record with how the procedure ended. The failure is filled in before the verdict is
// drawn, as RecordVerdict is given the whole record, and the verdict before KeepRecord, which
// empties pending. Without a pending record the ending gets no verdict.
void TProcedures::EndRecord(TEnding &end)
{
    if (!pending)
        return;
    pending->status = end.Status.toStdString();
    // op.Terminated() is asked as well as the ending's kind, so an EXIT is recorded as such
    // whatever ending the caller passes.
    if (op.Terminated() || end.Kind == TEnding::TKind::Ended)
        pending->failure = "ended by EXIT";
    else if (end.Kind == TEnding::TKind::Failed)
        pending->failure = end.Why.toStdString();
    if (pending->kind == record::Kind::Write)
        end.Verdict = record::RecordVerdict(*pending);
    KeepRecord();
}

// Call only with a record pending. It is moved out of pending before it is stored: if storing or a
// message box throws, Recorded() finds nothing pending and does not keep the same record twice.
void TProcedures::KeepRecord()
{
    const record::Record kept = *pending;
    pending.reset();
    const QStringList faults = recording->Keeper->Keep(kept);
    for (const QString &fault : faults)
        if (!op.Terminated())
            op.ShowMessage(fault);
}

// Runs a writing procedure so that a record once begun is kept even if an exception ends it, with
// the counts reached so far. The exception then goes on to the caller. A failure before
// BeginRecord leaves no record, since nothing was pending.
template <typename TSequence> TEnding TProcedures::Recorded(TSequence sequence)
{
    try {
        const TEnding end = sequence();
        pending.reset();
        return end;
    } catch (const ECommError &e) {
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

// Writes both sets' results, reads the EEPROM back and closes the record. The order is fixed: the
// refusals come first, BeginRecord before the first byte, and EndRecord after the read-back, whose
// outcome it stores.
TEnding TProcedures::WriteCalibration()
{
    if (!std::all_of(calibration.begin(), calibration.end(), [](const SetCalibration &set) { return set.complete; })) {
        // Empty texts would overwrite the radio's stored calibration.
        op.ShowMessage(QStringLiteral("No calibration to write"));
        return TEnding::Failed({}, QStringLiteral("no calibration to write"));
    }

    if (QString why; !RecordReady(why))
        return op.Terminated() ? TEnding::Ended() : TEnding::Unkept(why);
    SetStatus(QStringLiteral("Writing to 563 EEPROM"));
    std::vector<TPlanned> plan;
    // The namespace is spelled out because the plain name would find the member function
    // CalibrationWrite. A lone CR becomes an empty TPlanned, which WriteRecords recognises by its
    // negative address.
    for (const WriteRow &row : protocol::CalibrationWrite)
        plan.push_back(row.kind == WriteRow::LoneCr ? TPlanned{} : TPlanned{row.address, RowValue(row, calibration)});
    ExpectedContents expected;
    BeginRecord(record::Kind::Write);
    const TWritten written = WriteRecords(plan, expected);
    // After EXIT there is no read-back. EndRecord still runs, so the record shows how many records
    // went out.
    if (!written.ended) {
        TEnding ended;
        EndRecord(ended);
        return ended;
    }
    // The time outs decide the ending before the read-back: two of them give "Write failed: 2 time
    // outs", which a matching read-back does not turn into a pass.
    TEnding end = Verified(written.timeOuts == 0
                                     ? TEnding::Passed(QStringLiteral("Write OK"))
                                     : TEnding::Failed(QStringLiteral("Write failed: %1 time outs").arg(written.timeOuts),
                                                       QStringLiteral("%1 time outs").arg(written.timeOuts)),
                                 expected);
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    EndRecord(end);
    return end;
}

// The radio answers with three texts, and a CR after each box asks for the next. A time out does
// not break the sequence; it is remembered and makes the whole fail at the end.
TEnding TProcedures::RssiCalibration()
{
    QByteArray text;
    line.ResetLink();
    line.SendText(RssiStart());
    bool timedOut = line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(RssiFirstShown(text)));
    line.SendChar(Cr);
    timedOut |= line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(text));
    line.SendChar(Cr);
    timedOut |= line.WaitFor(text, ReplyEnd, RssiTextSeconds) != TWaitResult::Got;
    op.ShowMessage(QString::fromLatin1(text));
    if (op.Terminated())
        return TEnding::Ended();
    return timedOut ? TEnding::Failed({}, QStringLiteral("time out")) : TEnding::Passed();
}

// Without a name the dump goes to EEPdata.txt in the work folder, which is made if needed; a given
// name is used as the path itself. The file is written only after the reply has proved whole.
TEnding TProcedures::Dump(const QString &fileName)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("EEPdata.txt") : fileName;
    // The progress follows the expected length of the reply. The step after the read sets it to
    // what actually came, which may be less.
    op.FollowReplyProgress(DumpReplyChars);
    const TEepromRead read = ReadEeprom(line);
    op.StepProgress(int(line.Taken()));
    if (!read.answered) {
        if (op.Terminated())
            return TEnding::Ended();
        op.ShowMessage(QStringLiteral("No answer to the EEPROM read"));
        return TEnding::Failed({}, QStringLiteral("no answer to the EEPROM read"));
    }
    SetStatus(QStringLiteral("Reading EEP"));
    // A short or garbled reply must not replace a good dump.
    if (read.dump.kind != DumpResult::Ok) {
        op.ShowMessage(DumpFault(read.dump));
        return TEnding::Failed(shownStatus, DumpFault(read.dump));
    }
    QString why;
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

// Asks, backs up, erases, writes the factory contents and reads back, in that order. Until the
// backup is written each way out leaves the EEPROM as it was.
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
    // The first cause found is the one reported, and a why that is not empty stops the reset. An
    // existing file of the backup's name also stops it, so an earlier backup is never overwritten.
    QString why;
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

    // The erase and the factory contents go out as one plan, so addresses with factory contents
    // are written twice. The factory rows must come last, or the erase would wipe them.
    std::vector<TPlanned> plan;
    for (int address = 0; address < EepromRecords; ++address)
        plan.push_back({address, ErasedValue});
    for (const FixedRecord &row : FactoryContents)
        plan.push_back({row.address, row.value});
    ExpectedContents expected;
    BeginRecord(record::Kind::Reset);
    if (pending)
        pending->backupFile = backup.toStdString();
    if (!WriteRecords(plan, expected).ended) {
        TEnding ended;
        EndRecord(ended);
        return ended;
    }
    // Time outs do not fail a reset by themselves: they are counted in the record, and the
    // read-back decides whether the EEPROM holds the factory contents.
    TEnding end = Verified(TEnding::Passed(QStringLiteral(" Write to EEProm end")), expected);
    if (!end.Status.isEmpty())
        SetStatus(end.Status);
    EndRecord(end);
    return end;
}

// Writes back a dump file, from the given path or one the operator picks. Only the records that
// differ from the EEPROM are sent, but the read-back covers them all.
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
    // The file passes the same check as a dump read from the radio, so a file that is not a whole
    // dump is refused before the line is used.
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
    // If the reply came but was not a whole dump, nothing is known about the present contents, and
    // all records are planned. Otherwise, with three values differing, the plan holds three.
    std::vector<TPlanned> plan;
    for (int address = 0; address < EepromRecords; ++address)
        if (!before.records || (*before.records)[std::size_t(address)] != records[std::size_t(address)])
            plan.push_back({address, records[std::size_t(address)]});

    // The expected contents are filled from the whole file, not from the plan, so that the
    // read-back also checks the records that were skipped.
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
    // The count tells how many records were sent. A file equal to the EEPROM sends none and, once
    // read back, ends as "Restore OK, 0 written".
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
