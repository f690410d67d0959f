#pragma once

#include "counter/Plausible.h"
#include "counter/reading.h"
#include "counter/settle.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct CounterSettings;
class TCounter;

// The readings since the oscillator was set and what the settle rule makes
// of them, in the words of the state line.
class TSettleWatch
{
public:
    TSettleWatch(counter::Extended nominalHz, counter::SettleRule rule, std::uint64_t setTick);

    void Add(const counter::Reading &reading, std::uint64_t tick);
    const std::vector<counter::Sample> &Samples() const { return samples; }
    const counter::SettleState &State() const { return state; }
    // "settling: ..." or "settled: ...".
    QString StateText() const;
    // The latest reading while settling, the window's mean once settled.
    counter::Reading Offered() const;
    double OffsetPpm(counter::Extended hz) const { return counter::PpmOff(hz, nominalHz); }
    const counter::SettleRule &Rule() const { return rule; }

private:
    counter::Extended nominalHz;
    counter::SettleRule rule;
    std::uint64_t setTick;
    std::vector<counter::Sample> samples;
    counter::SettleState state;
};

// Reads on after the oscillator was set until the readings settle: their
// mean; without one within three windows, or when the first reading
// fails, *failure says why (None while terminating). progress gets each
// state line.
std::optional<counter::Reading> SettledReading(TCounter &counter, counter::Extended nominalHz,
                                               const TPlausible &plausible, counter::TFailure *failure,
                                               const std::function<void(const QString &)> &progress);

// What the live entry and the settled reading share.
namespace settlewatch {
counter::SettleRule Rule(const CounterSettings &s);
// After a failure, the next try waits a gate: a port that fails at once
// must not be asked again at once.
void Pause(const TCounter &counter, const bool &stop);
// What the watch saw, left with the counter for the calibration record.
void Kept(TCounter &counter, const TSettleWatch &watch, counter::Extended nominalHz);
} // namespace settlewatch
