// The counter's part of the frequency calibration: the entry it offers,
// live or settled, what the record notes of it, and the check line after
// the correction.

#include "procedures/procedures.h"

#include "procedures/Operator.h"
#include "core/si57x.h"
#include "counter/Counter.h"
#include "counter/SettleWatch.h"
#include "record/Keeper.h"
#include "record/Uncertainty.h"

#include <cmath>
#include <vector>

using namespace protocol;

namespace {

// Why a counter's reading is not taken as the measurement.
counter::TFailure ImplausibleReading(const QString &address, const std::string &mhz)
{
    return counter::Fail(counter::FailureKind::Implausible, address, QString::fromStdString(mhz));
}

} // namespace

bool TProcedures::CounterConfigured() const
{
    return counter && counter->Configured();
}

bool TProcedures::CounterSettles() const
{
    return CounterConfigured() && counter->Settings().Settles();
}

void TProcedures::CounterFailed(const QString &reason)
{
    counterFailure = reason;
    shownStatus = reason;
    op.CounterFailed(reason);
}

bool TProcedures::CounterLiveEntry(const OscillatorSet &set, QString &entry)
{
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
        reason.clear();
        if (op.Terminated())
            return false;
        entered = op.InputQuery(EntryCaption, QStringLiteral(" "), entry);
    }
    if (!reason.isEmpty() && !op.Terminated())
        CounterFailed(reason);
    if (counterOffered.isEmpty() && counter->Watched().Offered)
        counterOffered = QString::fromStdString(counter::MhzText(*counter->Watched().Offered));
    return *entered;
}

std::optional<counter::Reading> TProcedures::CounterCheckReading(const OscillatorSet &set,
                                                                 counter::TFailure *failure)
{
    if (!CounterSettles())
        return counter->Read(failure);
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const auto plausible = [this, nominal](const counter::Reading &reading) {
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
    if (!(std::fabs(ppm) <= si57x::CrystalTolerancePpm))
        return ImplausibleReading(counter->Settings().Address, mhz).Text();
    if (noted)
        NoteCheck(*noted, mhz, offsetHz, ppm);
    // One sign for both, the one of the offset as shown: "+0.0 Hz" when it rounds to 0.
    const QString sign = std::round(double(offsetHz) * 10) < 0 ? QStringLiteral("-") : QStringLiteral("+");
    QString text = QStringLiteral("counter ") + QString::fromStdString(mhz) + QStringLiteral(" MHz, ") + sign
        + QString::number(std::fabs(double(offsetHz)), 'f', 1) + QStringLiteral(" Hz (") + sign
        + QString::number(std::fabs(double(ppm)), 'f', 2) + QStringLiteral(" ppm)");
    const double tolerance = counter->Settings().TolerancePpm;
    if (std::fabs(double(ppm)) > tolerance)
        text += QStringLiteral(", more than ") + QString::number(tolerance)
            + QStringLiteral(" ppm off: check the radio");
    return text;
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
    // The settled window's mean only once it settled; before, a reading like any other.
    noted.source = CounterSettles() && counter->Watched().State.settled ? record::EntrySource::Settled
                                                                        : record::EntrySource::Counter;
    noted.acceptedUnsettled = CounterSettles() && !counter->Watched().State.settled;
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
