// The record's making: what each set noted, the warnings, the radio's
// history, and the record handed to the keeper as its sequence ended.

#include "procedures/procedures.h"

#include "procedures/Exchange.h"
#include "procedures/Operator.h"
#include "counter/Counter.h"
#include "record/History.h"
#include "record/Keeper.h"
#include "record/Uncertainty.h"

#include <QDate>
#include <QDateTime>
#include <QSysInfo>

#include <cmath>
#include <vector>

using namespace protocol;

namespace {

// ISO 8601, local time with its offset from UTC: "2026-12-17T10:47:33+01:00".
std::string IsoTime(const QDateTime &when)
{
    // The offset is in seconds and its sign is set apart from its size: -12600 gives 210 minutes,
    // so "-03:30". Dividing the signed value would lose the minus of an offset under an hour.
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

// CounterCheckLine calls this after its tolerance test, so a reading refused as implausible leaves
// the check fields as they were.
void TProcedures::NoteCheck(record::SetResult &noted, const std::string &mhz, si57x::Extended offsetHz,
                            si57x::Extended ppm)
{
    noted.checkMhz = mhz;
    noted.checkOffsetHz = double(offsetHz);
    noted.checkPpm = double(ppm);
}

// True when the operator chose to stop; false covers no earlier calibration, a move within the
// limit, EXIT and the choice to go on. The findings stay in the sets and in recording->Warnings,
// from where BeginRecord copies them, so this has to run before it.
bool TProcedures::CheckMoves(const std::array<bool, 2> &calibrated)
{
    if (!recording || !recording->Keeper || recording->CalibratedRadioId.isEmpty() || op.Terminated())
        return false;
    const std::vector<record::LogRow> rows = recording->Keeper->RowsOf(recording->CalibratedRadioId);
    const std::string now = IsoTime(QDateTime::currentDateTime());
    QStringList beyond;
    for (const SetId id : {Set40, Set29}) {
        std::optional<record::SetResult> &set = recording->Sets[id];
        if (!calibrated[id] || !set)
            continue;
        // Worked out against the log as it is before this calibration's own row.
        set->history.clear();
        // Without a crystal frequency there is no ppm to compare, and the set keeps the history
        // just emptied.
        if (set->crystalHz <= 0)
            continue;
        const std::optional<record::Move> move = record::LastMove(rows, id, now, record::CrystalPpm(set->crystalHz));
        if (!move)
            continue;
        // Stored before the limit is looked at, so a move within it is shown and recorded too.
        set->history = record::HistoryLine(*move);
        set->move = move;
        // ppmPerYear is optional and read here without a test of its own: Beyond must not be true
        // for a move that has no yearly rate.
        if (record::Beyond(*move, recording->MoveLimitPpmPerYear))
            beyond << QStringLiteral("%1 set: %2 ppm in %3 days (%4 ppm/year)")
                          .arg(QString::fromStdString(set->name),
                               QString::fromStdString(record::SignedDecimal(move->movedPpm, 3)),
                               QString::number(std::lround(move->days)),
                               QString::fromStdString(record::SignedDecimal(*move->ppmPerYear, 1)));
    }
    if (beyond.isEmpty())
        return false;
    // Added before the question is asked, so the record carries the warning whether the operator
    // stops or goes on.
    recording->Warnings << QStringLiteral("crystal moved more than %1 ppm a year since its last calibration: ")
                                   .arg(recording->MoveLimitPpmPerYear)
            + beyond.join(QStringLiteral("; "));
    return !op.Terminated()
        && op.StopHere(QStringLiteral("The crystal moved more than expected since its last calibration (more than %1 "
                                      "ppm a year), check the radio.\n")
                           .arg(recording->MoveLimitPpmPerYear)
                       + beyond.join(QLatin1Char('\n')));
}

void TProcedures::ShowHistory()
{
    if (!recording || op.Terminated())
        return;
    // "history: 40 MHz set: last calibrated ...": which set each line is.
    const QString lead = QStringLiteral("history: ");
    for (const std::optional<record::SetResult> &set : recording->Sets)
        if (set && !set->history.empty()) {
            // The stored line may already begin with the lead; it is cut off so that the set's
            // name can go between the lead and the rest.
            QString line = QString::fromStdString(set->history);
            if (line.startsWith(lead))
                line = line.mid(lead.size());
            op.ShowHistory(lead + QString::fromStdString(set->name) + QStringLiteral(" set: ") + line);
        }
}

TEnding TProcedures::StoppedBeforeTheWrite()
{
    // Nothing of it to write: the radio keeps what its EEPROM holds.
    for (SetCalibration &set : calibration)
        set.complete = false;
    SetStatus(QStringLiteral("Stopped: the crystal moved more than expected; nothing stored"));
    TEnding end = TEnding::Failed(shownStatus, QStringLiteral("stopped before the write: the crystal moved more "
                                                              "than expected"));
    // Its record says what was found, and why it stopped there.
    unrecorded = false;
    // BeginRecord makes nothing while unrecorded is set, hence the reset before it. EndRecord also
    // writes the verdict into end, so end is returned after that call.
    BeginRecord(record::Kind::Write);
    EndRecord(end);
    return end;
}

// True lets the caller go on, with a record or without one; false means that nothing is to be
// written, after Cancel or EXIT. When no record is being kept there is nothing to ask, and the
// answer is true at once.
bool TProcedures::RecordReady(QString &why)
{
    unrecorded = false;
    if (!recording || !recording->Keeper || !recording->Keeper->Keeping())
        return true;
    TRecordKeeper &keeper = *recording->Keeper;
    // Each pass tries the keeper again, so a folder just chosen is tested before it is relied on.
    // An empty folder name changes nothing and leads to the same question again.
    for (;;) {
        // A write's report name is reserved with it.
        if (keeper.CanKeep(why, pending ? &*pending : nullptr))
            return true;
        if (op.Terminated())
            break;
        QString folder;
        const TOperator::TRecordChoice choice = op.RecordCannotBeKept(why, folder);
        if (op.Terminated() || choice == TOperator::TRecordChoice::Cancel)
            break;
        if (choice == TOperator::TRecordChoice::WithoutRecord) {
            // Written without it, the record is still one not kept.
            ++keeper.NotKept;
            // This makes BeginRecord return early for the write that follows. KeepRecord then
            // never runs for it, which is why the loss is counted here.
            unrecorded = true;
            pending.reset();
            return true;
        }
        if (!folder.isEmpty())
            keeper.RecordFolder = folder;
    }
    keeper.Release();
    pending.reset();
    return false;
}

// Expects the sets and the tolerance to be in r already, so BeginRecord calls it last. A reference
// due today does not warn yet; one due yesterday does.
void TProcedures::Warn(record::Record &r) const
{
    const auto warn = [&r](const QString &text) { r.warnings.push_back(text.toStdString()); };
    if (r.radioId.empty())
        warn(QStringLiteral("radio without ID"));
    // Not a date is refused before the calibration; a date gone by is a warning.
    if (const QDate due = QDate::fromString(recording->ReferenceDue.trimmed(), Qt::ISODate);
        due.isValid() && due < QDate::currentDate())
        warn(QStringLiteral("reference past its calibration due date ") + recording->ReferenceDue.trimmed());
    // One set can add several warnings. For the ratio, a tolerance of 1 ppm with U at 0.4 ppm
    // gives 2.5 and warns, while U at 0.25 ppm gives exactly 4 and does not; a U of 0 is left out
    // before the division.
    for (const record::SetResult &set : r.sets) {
        if (set.source == record::EntrySource::Default)
            warn(QString::fromStdString(set.name) + QStringLiteral(" set: the default entry taken unchanged"));
        if (!set.counterFailure.empty())
            warn(QString::fromStdString(set.name + " set: " + set.counterFailure));
        if (set.acceptedUnsettled)
            warn(QString::fromStdString(set.name) + QStringLiteral(" set: accepted before it settled"));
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

// Builds the record as it stands now and leaves it in pending for EndRecord to complete. Its
// values are copies, so later changes to recording do not reach it.
void TProcedures::BeginRecord(record::Kind kind)
{
    // Cleared before the early return, so that EndRecord cannot finish a record left from an
    // earlier sequence.
    pending.reset();
    if (unrecorded || !recording || !recording->Keeper || !recording->Keeper->Keeping())
        return;
    record::Record r;
    r.kind = kind;
    r.time = IsoTime(QDateTime::currentDateTime());
    r.program = recording->Program.toStdString();
    r.version = SI571_VERSION;
    r.port = line.PortName().toStdString();
    r.device = line.Device().toStdString();
    r.shop = recording->Shop.toStdString();
    r.operatorName = recording->Operator.toStdString();
    r.referenceDue = recording->ReferenceDue.toStdString();
    r.referenceUncertaintyPpm = recording->ReferenceUncertaintyPpm;
    r.referenceUncertaintyDefault = !recording->ReferenceUncertaintySet;
    // The recording's own tolerance comes first, then the counter's setting, then the value a new
    // record starts with.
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
        // The first 19 characters end with the seconds and leave out the UTC offset:
        // "2026-12-17T10:47:33+01:00" gives 20261217104733, and the number begins
        // "20261217-104733-" before the host name.
        for (const QChar c : QString::fromStdString(r.time).left(19))
            if (c.isDigit())
                digits += c;
        r.reportNumber = (digits.left(8) + QLatin1Char('-') + digits.mid(8, 6) + QLatin1Char('-')
                          + QSysInfo::machineHostName())
                             .toStdString();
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

// Takes end by reference because a write's verdict goes back to the caller in it. Without a
// pending record it does nothing, and end keeps no verdict from here.
void TProcedures::EndRecord(TEnding &end)
{
    if (!pending)
        return;
    pending->status = end.Status.toStdString();
    // EXIT is looked at first, so a run that failed and was also ended is recorded as ended.
    if (op.Terminated() || end.Kind == TEnding::TKind::Ended)
        pending->failure = "ended by EXIT";
    else if (end.Kind == TEnding::TKind::Failed)
        pending->failure = end.Why.toStdString();
    // Worked out once the failure is in the record, and before KeepRecord, which empties pending.
    if (pending->kind == record::Kind::Write)
        end.Verdict = record::RecordVerdict(*pending);
    KeepRecord();
}

// Needs a pending record and a keeper; BeginRecord sets pending only when the keeper is there and
// keeping.
void TProcedures::KeepRecord()
{
    // Copied out and cleared before the keeper and the operator are called, so the same record is
    // not handed over twice.
    const record::Record kept = *pending;
    pending.reset();
    TRecordKeeper &keeper = *recording->Keeper;
    // NotKept is a running count that RecordReady raises too, so only its rise across Keep tells
    // whether this record was lost.
    const int lostBefore = keeper.NotKept;
    const QStringList faults = keeper.Keep(kept);
    // Lost after the radio was written: the operator gets it, also after EXIT.
    if (keeper.NotKept > lostBefore) {
        op.RecordNotKept(keeper.LastKept(), faults);
        return;
    }
    // Faults without a loss are plain messages. EXIT is tested before each one, as it may come
    // while an earlier box is open.
    for (const QString &fault : faults)
        if (!op.Terminated())
            op.ShowMessage(fault);
}
