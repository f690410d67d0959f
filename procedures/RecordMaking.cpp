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

void TProcedures::NoteCheck(record::SetResult &noted, const std::string &mhz, si57x::Extended offsetHz,
                            si57x::Extended ppm)
{
    noted.checkMhz = mhz;
    noted.checkOffsetHz = double(offsetHz);
    noted.checkPpm = double(ppm);
}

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
    noted.resolutionHz = std::pow(10.0, counterOfferedDigitExp);
    if (CounterSettles()) {
        const TCounter::TWatched &watched = counter->Watched();
        if (watched.State.settled) {
            noted.spreadPpm = watched.State.spreadPpm;
            std::vector<double> window;
            for (std::size_t i = watched.State.first;
                 i < watched.State.first + watched.State.count && i < watched.Samples.size(); ++i)
                window.push_back(double(watched.Samples[i].hz - watched.NominalHz));
            noted.meanUncertaintyHz = record::MeanUncertaintyHz(window);
            noted.resolutionHz = std::pow(10.0, watched.State.lastDigitExp);
        } else if (watched.Offered) {
            noted.resolutionHz = std::pow(10.0, watched.Offered->lastDigitExp);
        }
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

void TProcedures::ShowHistory(const std::array<bool, 2> &calibrated)
{
    if (!recording || !recording->Keeper || recording->CalibratedRadioId.isEmpty() || op.Terminated())
        return;
    const std::vector<record::LogRow> rows = recording->Keeper->RowsOf(recording->CalibratedRadioId);
    const std::string now = IsoTime(QDateTime::currentDateTime());
    QStringList beyond;
    for (const SetId id : {Set40, Set29}) {
        std::optional<record::SetResult> &set = recording->Sets[id];
        if (!calibrated[id] || !set || set->crystalHz <= 0)
            continue;
        const std::optional<record::Move> move = record::LastMove(rows, id, now, record::CrystalPpm(set->crystalHz));
        if (!move)
            continue;
        set->history = record::HistoryLine(*move);
        op.ShowHistory(QString::fromStdString(set->history));
        if (record::Beyond(*move, recording->MoveLimitPpmPerYear))
            beyond << QStringLiteral("%1 set: %2 ppm in %3 days (%4 ppm/year)")
                          .arg(QString::fromStdString(set->name),
                               QString::fromStdString(record::SignedDecimal(move->movedPpm, 3)),
                               QString::number(std::lround(move->days)),
                               QString::fromStdString(record::SignedDecimal(*move->ppmPerYear, 1)));
    }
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

bool TProcedures::RecordReady(QString &why)
{
    if (!recording || !recording->Keeper || !recording->Keeper->Keeping() || recording->Keeper->CanKeep(why))
        return true;
    return op.WriteWithoutRecord(why) && !op.Terminated();
}

void TProcedures::Warn(record::Record &r) const
{
    const auto warn = [&r](const QString &text) { r.warnings.push_back(text.toStdString()); };
    if (r.radioId.empty())
        warn(QStringLiteral("radio without ID"));
    const QString due = recording->ReferenceDue.trimmed();
    if (!due.isEmpty()) {
        const QDate date = QDate::fromString(due, Qt::ISODate);
        if (!date.isValid())
            warn(QStringLiteral("reference due date is not a date (YYYY-MM-DD): ") + due);
        else if (date < QDate::currentDate())
            warn(QStringLiteral("reference past its calibration due date ") + due);
    }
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

void TProcedures::BeginRecord(record::Kind kind)
{
    pending.reset();
    if (!recording || !recording->Keeper || !recording->Keeper->Keeping())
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

void TProcedures::EndRecord(TEnding &end)
{
    if (!pending)
        return;
    pending->status = end.Status.toStdString();
    if (op.Terminated() || end.Kind == TEnding::TKind::Ended)
        pending->failure = "ended by EXIT";
    else if (end.Kind == TEnding::TKind::Failed)
        pending->failure = end.Why.toStdString();
    if (pending->kind == record::Kind::Write)
        end.Verdict = record::RecordVerdict(*pending);
    KeepRecord();
}

void TProcedures::KeepRecord()
{
    const record::Record kept = *pending;
    pending.reset();
    const QStringList faults = recording->Keeper->Keep(kept);
    for (const QString &fault : faults)
        if (!op.Terminated())
            op.ShowMessage(fault);
}
