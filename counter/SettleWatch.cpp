/*
 * Collects counter readings and decides when they have settled. SettledReading loops over
 * ReadNext, passes each reading through the plausible callback and adds the accepted ones to a
 * TSettleWatch, whose state is recomputed on each Add and ends the loop once settled. Failures
 * travel as counter::TFailure values, tested like a bool. Rule, Pause and Kept sit in a named
 * namespace so that other code can run a loop of the same kind.
 */
#include "counter/SettleWatch.h"

#include "counter/Counter.h"
#include "platform/Application.h"

#include <algorithm>
#include <cmath>

namespace {

// Decimals for ppm figures: enough to show the band's own digit.
int PpmDecimals(double bandPpm)
{
    // A smaller band needs more decimals: 0.05 ppm gives 3 and 0.005 gives 4. The 1e-9 floor keeps
    // log10 finite for a zero band, which then ends at the limit of 6.
    return std::clamp(1 - int(std::floor(std::log10(std::max(bandPpm, 1e-9)))), 3, 6);
}

QString Ppm(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString Signed(double v, int decimals)
{
    // Rounding comes first, then the sign: -0.004 at two decimals turns into "-0.00", equals zero
    // when parsed, and so gets the plus.
    const QString text = QString::number(v, 'f', decimals);
    // "-0.00" and "+0.00" alike read as no drift.
    return v >= 0 || text.toDouble() == 0 ? QStringLiteral("+") + QString::number(std::fabs(v), 'f', decimals) : text;
}

QString Seconds(double s)
{
    return QString::number(s, 'f', s < 10 ? 1 : 0);
}

} // namespace

TSettleWatch::TSettleWatch(counter::Extended nominal, counter::SettleRule settleRule, std::uint64_t tick)
    : nominalHz(nominal)
    , rule(settleRule)
    , setTick(tick)
{ }

void TSettleWatch::Add(const counter::Reading &reading, std::uint64_t tick)
{
    // A tick earlier than setTick would wrap in unsigned arithmetic; min() turns it into 0 s.
    // Otherwise the difference is milliseconds, so 2500 becomes 2.5.
    samples.push_back({double(tick - std::min(tick, setTick)) / 1000.0, reading.hz, reading.lastDigitExp});
    state = counter::Settle(samples, nominalHz, rule);
}

QString TSettleWatch::StateText() const
{
    const int d = PpmDecimals(rule.bandPpm);
    const QString drift
        = QStringLiteral(", drifting ") + Signed(state.driftPpmPerMin, std::max(2, d - 1)) + QStringLiteral(" ppm/min");
    // Tested first, because the figures mean nothing before a reading has come in.
    if (state.count == 0)
        return QStringLiteral("settling: waiting for the first reading");
    if (state.settled)
        return QStringLiteral("settled: mean of %1 readings, spread %2 ppm")
                   .arg(state.count)
                   .arg(Ppm(state.spreadPpm, d))
            + drift;
    // One reading has no spread or drift to show, so this text names only the time needed.
    if (samples.size() == 1)
        return QStringLiteral("settling: 1 reading, %1 s of readings needed").arg(Seconds(rule.windowSeconds));
    if (!state.covered)
        return QStringLiteral("settling: spread %1 ppm over %2 s of %3 s")
                   .arg(Ppm(state.spreadPpm, d), Seconds(state.spanSeconds), Seconds(rule.windowSeconds))
            + drift;
    return QStringLiteral("settling: spread %1 ppm over the last %2 s")
               .arg(Ppm(state.spreadPpm, d), Seconds(rule.windowSeconds))
        + drift;
}

counter::Reading TSettleWatch::Offered() const
{
    if (state.settled)
        return {state.meanHz, state.lastDigitExp};
    // Callers must have added a reading before asking while unsettled; the vector may not be empty
    // here.
    const counter::Sample &last = samples.back();
    return {last.hz, last.lastDigitExp};
}

namespace settlewatch {

counter::SettleRule Rule(const CounterSettings &s)
{
    return {s.SettleSeconds, s.BandPpm};
}

// After a failure, the next try waits a gate: a port that fails at once
// must not be asked again at once.
void Pause(const TCounter &counter, const bool &stop)
{
    // The end time is fixed once, so a WaitMessages that returns early does not lengthen the
    // pause. stop is a reference in order to see a change made while messages are handled.
    const std::uint64_t until = TApplication::TickCount() + std::uint64_t(counter.Settings().GateSeconds * 1000);
    while (!stop && !Application->Terminated() && TApplication::TickCount() < until)
        Application->WaitMessages(until);
}

// What the watch saw, left with the counter for the calibration record.
void Kept(TCounter &counter, const TSettleWatch &watch, counter::Extended nominalHz)
{
    // The value is nullopt for an empty watch, as Offered() would have no sample to take.
    counter.KeepWatched({watch.Samples(), watch.State(), nominalHz,
                         watch.Samples().empty() ? std::nullopt : std::optional(watch.Offered())});
}

} // namespace settlewatch


using settlewatch::Kept;
using settlewatch::Pause;
using settlewatch::Rule;

std::optional<counter::Reading> SettledReading(TCounter &counter, counter::Extended nominalHz,
                                               const TPlausible &plausible, counter::TFailure *failure,
                                               const std::function<void(const QString &)> &progress)
{
    const counter::SettleRule rule = Rule(counter.Settings());
    const std::uint64_t start = TApplication::TickCount();
    // Counted from the start of the call, pauses and failed reads included: 3 windows of 20 s end
    // after 60 s.
    const std::uint64_t deadline = start + std::uint64_t(std::llround(3 * rule.windowSeconds * 1000));
    TSettleWatch watch(nominalHz, rule, start);
    const bool never = false;
    counter::TFailure lastFailure;
    while (!Application->Terminated()) {
        counter::TFailure why;
        const std::optional<counter::Reading> reading = counter.ReadNext(&why);
        if (Application->Terminated())
            break;
        if (reading) {
            // A refusal overwrites why and is then handled like a failed read.
            why = plausible(*reading);
            if (!why) {
                watch.Add(*reading, TApplication::TickCount());
                if (progress)
                    progress(watch.StateText());
                if (watch.State().settled) {
                    Kept(counter, watch, nominalHz);
                    return watch.Offered();
                }
            }
        }
        // Once a sample exists, a failure is only remembered and the loop reads on until the
        // deadline.
        if (why) {
            lastFailure = why;
            // A counter that gives nothing from the start gives its reason at once.
            if (watch.Samples().empty())
                break;
        }
        if (TApplication::TickCount() >= deadline)
            break;
        if (why)
            Pause(counter, never);
    }
    Kept(counter, watch, nominalHz);
    if (failure) {
        // Termination leaves no failure. With no accepted reading, or a single one and a failure,
        // the last failure is the better explanation; two or more readings give NotSettled, with
        // the state text after its "settling: " prefix as the detail.
        if (Application->Terminated())
            *failure = {};
        else if (watch.Samples().empty() || (lastFailure && watch.Samples().size() < 2))
            *failure = lastFailure;
        else
            *failure = counter::Fail(counter::FailureKind::NotSettled, counter.Settings().Address,
                                     QStringLiteral("%1 s: ").arg(Seconds(3 * rule.windowSeconds))
                                         + watch.StateText().mid(QStringLiteral("settling: ").size()));
    }
    return std::nullopt;
}
