/*
 * Turns one set's frequency entry and the reference's stated uncertainty into an expanded
 * uncertainty in Hz and ppm. ExpandedUncertainty takes the resolution from the set or, failing
 * that, from the last digit of the entry by way of LastDigitHz; the mean's share it finds already
 * stored in the set. UncertaintyText words the result. Input that supports no value gives an empty
 * optional, not zero.
 */
#include "record/Uncertainty.h"

#include <cmath>

namespace record {

namespace {

// Digits, one "." or "," and digits; the decimals counted.
bool PlainDecimal(const std::string &text, std::string &dotted, int &decimals)
{
    dotted.clear();
    decimals = 0;
    bool point = false, digit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            dotted += c;
            digit = true;
            if (point)
                ++decimals;
        } else if ((c == '.' || c == ',') && !point) {
            dotted += '.';
            point = true;
        } else {
            return false;
        }
    }
    // Refuses an empty text and a lone point, which the loop lets through.
    return digit;
}

std::string Trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::optional<double> LastDigitHz(const std::string &entryMhz)
{
    std::string dotted;
    int decimals = 0;
    if (!PlainDecimal(Trimmed(entryMhz), dotted, decimals))
        return std::nullopt;
    // "40.300512" has 6 decimals, so 10^0 = 1 Hz; "40.3" has one, so 10^5 Hz.
    return std::pow(10.0, 6 - decimals);
}

std::optional<double> MeanUncertaintyHz(const std::vector<double> &hz)
{
    if (hz.size() < 2)
        return std::nullopt;
    double mean = 0;
    for (const double v : hz)
        mean += v;
    mean /= double(hz.size());
    double squares = 0;
    for (const double v : hz)
        squares += (v - mean) * (v - mean);
    // The size check above keeps n - 1 from being 0.
    const double s = std::sqrt(squares / double(hz.size() - 1));
    return s / std::sqrt(double(hz.size()));
}

std::optional<Expanded> ExpandedUncertainty(const Record &record, const SetResult &set)
{
    if (set.crystalHz <= 0 || !record.referenceUncertaintyPpm)
        return std::nullopt;
    const std::optional<double> f = set.entryHz ? set.entryHz : std::optional<double>(set.nominalHz);
    if (!(*f > 0) || !std::isfinite(*f))
        return std::nullopt;
    Expanded u;
    // 1 ppm stated at 40.3 MHz: 1 / 2 * 40.3 = 20.15 Hz standard.
    u.referenceHz = *record.referenceUncertaintyPpm / CoverageFactor * *f / 1e6;
    const std::optional<double> digit = set.resolutionHz ? set.resolutionHz : LastDigitHz(set.entryMhz);
    // A 1 Hz digit gives 0.29 Hz. A missing digit or mean adds nothing rather than voiding the
    // result.
    u.resolutionHz = digit ? *digit / (2 * std::sqrt(3.0)) : 0;
    u.meanHz = set.meanUncertaintyHz.value_or(0);
    const double combined
        = std::sqrt(u.referenceHz * u.referenceHz + u.resolutionHz * u.resolutionHz + u.meanHz * u.meanHz);
    u.hz = CoverageFactor * combined;
    u.ppm = u.hz / *f * 1e6;
    return u;
}

std::string UncertaintyText(const Expanded &u)
{
    return "\u00b1 " + Decimal(u.hz, 1) + " Hz (\u00b1 " + Decimal(u.ppm, 2) + " ppm), k = 2";
}

} // namespace record
