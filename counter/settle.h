#pragma once
// When a counter's readings say the oscillator has settled. Plain C++, no
// Qt; the value types here go without the T of the program's components.
//
// Settled: the readings cover at least the window W, and every reading of
// the last W seconds lies within a band of B ppm, max minus min. A drift
// slower than B per W passes that test; the least-squares slope over the
// window is shown beside it, so the operator sees it.

#include "core/si57x.h"

#include <cstddef>
#include <vector>

namespace counter {

using si57x::Extended;

struct Sample
{
    double seconds = 0; // since the oscillator was set
    Extended hz = 0;
    int lastDigitExp = 0; // the reading's resolution, as Reading has it
};

struct SettleRule
{
    double windowSeconds = 20;
    double bandPpm = 0.05;
};

struct SettleState
{
    bool settled = false;
    bool covered = false;   // the readings span at least the window
    std::size_t first = 0;  // the window's first sample
    std::size_t count = 0;  // samples in the window
    double spanSeconds = 0; // from the window's first to its last sample
    double spreadPpm = 0;   // max minus min over the window
    double minPpm = 0;      // offsets from the nominal frequency
    double maxPpm = 0;
    double driftPpmPerMin = 0; // least-squares slope over the window
    Extended meanHz = 0;
    int lastDigitExp = 0; // the finest resolution of the window
};

// samples in time order; nominalHz the set's nominal output. Without any
// sample, nothing is settled and count is 0. A window of one reading never
// settles: its spread says nothing.
SettleState Settle(const std::vector<Sample> &samples, Extended nominalHz, const SettleRule &rule);

// Offset of hz from nominalHz in ppm.
double PpmOff(Extended hz, Extended nominalHz);

} // namespace counter
