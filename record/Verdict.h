#pragma once
// The verdict on a calibrated output: does the set's frequency after the
// correction (as left) lie within the tolerance, by the decision rule the
// shop states (ILAC-G8: simple acceptance, or a guard band w = U). Plain
// C++, no Qt.

#include <optional>
#include <string>
#include <vector>

namespace record {

// Best first; the overall verdict is the worst of its parts.
enum class Conformity { Pass, Conditional, NotMeasured, Fail };

enum class DecisionRule {
    Simple,    // PASS when |as left| <= tolerance
    GuardBand, // PASS when |as left| + U <= tolerance, FAIL when |as left| - U > tolerance
};

// What the EEPROM write came to, for the overall verdict.
enum class WriteOutcome { Verified, NotVerified, Failed };

// "PASS", "FAIL", "CONDITIONAL", "NOT MEASURED".
std::string ConformityName(Conformity verdict);
// "simple", "guard band"; DecisionRuleNamed reads them back.
std::string DecisionRuleName(DecisionRule rule);
std::optional<DecisionRule> DecisionRuleNamed(const std::string &name);

// One set. Nothing is judged that was not measured: no as-left reading, or
// an entry that was no measurement, is NOT MEASURED. Under the guard band a
// set without a known U can pass only conditionally.
Conformity SetVerdict(bool entryMeasured, std::optional<double> asLeftPpm, std::optional<double> uPpm,
                      double tolerancePpm, DecisionRule rule);
// The worst of the sets; a failed write FAILs, an unverified one is at best
// NOT MEASURED: neither is ever PASS. No sets: NOT MEASURED.
Conformity OverallVerdict(const std::vector<Conformity> &sets, WriteOutcome write);

} // namespace record
