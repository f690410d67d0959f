/*
 * Judges from time-ordered samples whether a frequency holds still. Settle walks back from the
 * newest sample to find the window, then passes over it twice, as the slope needs the means from
 * the first pass. Nothing is kept between calls.
 */
#include "counter/settle.h"

#include <algorithm>

namespace counter {

double PpmOff(Extended hz, Extended nominalHz)
{
    // Subtracts in Extended and narrows only the result; nominalHz divides, so it must not be 0.
    return double((hz - nominalHz) / nominalHz * 1000000);
}

SettleState Settle(const std::vector<Sample> &samples, Extended nominalHz, const SettleRule &rule)
{
    SettleState s;
    if (samples.empty())
        return s;
    const double last = samples.back().seconds;
    const double from = last - rule.windowSeconds;
    std::size_t first = samples.size() - 1;
    while (first > 0 && samples[first - 1].seconds >= from)
        --first;
    s.first = first;
    s.count = samples.size() - first;
    // Measured from the oldest sample of all: times 0, 9, 18 and 27 with a window of 20 span only
    // 18 inside it, yet cover it.
    s.covered = last - samples.front().seconds >= rule.windowSeconds;
    s.spanSeconds = last - samples[first].seconds;

    Extended sum = 0;
    double sumT = 0, sumP = 0;
    s.minPpm = s.maxPpm = PpmOff(samples[first].hz, nominalHz);
    s.lastDigitExp = samples[first].lastDigitExp;
    for (std::size_t i = first; i < samples.size(); ++i) {
        const double ppm = PpmOff(samples[i].hz, nominalHz);
        s.minPpm = std::min(s.minPpm, ppm);
        s.maxPpm = std::max(s.maxPpm, ppm);
        s.lastDigitExp = std::min(s.lastDigitExp, samples[i].lastDigitExp);
        sum += samples[i].hz;
        sumT += samples[i].seconds;
        sumP += ppm;
    }
    const double n = double(s.count);
    s.meanHz = sum / Extended(s.count);
    s.spreadPpm = s.maxPpm - s.minPpm;

    // Centred sums: the times are seconds since the set, the offsets small.
    const double meanT = sumT / n, meanP = sumP / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = first; i < samples.size(); ++i) {
        const double dt = samples[i].seconds - meanT;
        sxx += dt * dt;
        sxy += dt * (PpmOff(samples[i].hz, nominalHz) - meanP);
    }
    // sxx is 0 for a single sample or equal times, which have no slope; 60 turns seconds into
    // minutes.
    s.driftPpmPerMin = sxx > 0 ? sxy / sxx * 60 : 0;

    // A spread of exactly B may come out a rounding above it.
    s.settled = s.covered && s.count >= 2 && s.spreadPpm <= rule.bandPpm + 1e-9;
    return s;
}

} // namespace counter
