#pragma once
// The uncertainty of one set's measurement, as a calibration report states
// it: the standard uncertainties of the budget combined by root sum of
// squares and expanded with k = 2. Plain C++, no Qt.
//
//   reference   its stated expanded uncertainty (k = 2) / 2, as ppm of f
//   resolution  the entry's last digit d as a rectangular spread of +-d/2:
//               d / (2 sqrt 3)
//   mean        for a settled reading, s / sqrt n of the window's readings

#include "record/Record.h"

#include <optional>
#include <string>
#include <vector>

namespace record {

struct Expanded
{
    double hz = 0;  // U, k = 2
    double ppm = 0; // U as ppm of the measured frequency
    // The standard uncertainties it combines, in Hz.
    double referenceHz = 0;
    double resolutionHz = 0;
    double meanHz = 0;
};

constexpr double CoverageFactor = 2;

// The value in Hz of the entry's last digit: 1 for "40.300512".
std::optional<double> LastDigitHz(const std::string &entryMhz);
// The standard uncertainty of the mean of these readings, s / sqrt n;
// nothing for fewer than two.
std::optional<double> MeanUncertaintyHz(const std::vector<double> &hz);

// Nothing for a set without a frequency (its entry, else its nominal) or a
// record without the reference's uncertainty.
std::optional<Expanded> ExpandedUncertainty(const Record &record, const SetResult &set);
// "± 40.3 Hz (± 1.00 ppm), k = 2"
std::string UncertaintyText(const Expanded &u);

} // namespace record
