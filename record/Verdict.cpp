/*
 * Judges a set's as-left error against the tolerance and folds the set verdicts and the write's
 * outcome into one. SetVerdict first settles what was not measured, then applies the chosen rule.
 * OverallVerdict finds the worst by comparing enumerators, so their declared order carries the
 * result.
 */
#include "record/Verdict.h"

#include <algorithm>
#include <cmath>

namespace record {

std::string ConformityName(Conformity verdict)
{
    switch (verdict) {
    case Conformity::Pass: return "PASS";
    case Conformity::Conditional: return "CONDITIONAL";
    case Conformity::NotMeasured: return "NOT MEASURED";
    case Conformity::Fail: return "FAIL";
    }
    return {};
}

std::string DecisionRuleName(DecisionRule rule)
{
    return rule == DecisionRule::GuardBand ? "guard band" : "simple";
}

std::optional<DecisionRule> DecisionRuleNamed(const std::string &name)
{
    // Compares with DecisionRuleName itself, so the two cannot drift apart; a new rule must join
    // this list to be read back.
    for (const DecisionRule rule : {DecisionRule::Simple, DecisionRule::GuardBand})
        if (name == DecisionRuleName(rule))
            return rule;
    return std::nullopt;
}

Conformity SetVerdict(bool entryMeasured, std::optional<double> asLeftPpm, std::optional<double> uPpm,
                      double tolerancePpm, DecisionRule rule)
{
    // A NaN would fail the comparison below and come out as Fail under the simple rule.
    if (!entryMeasured || !asLeftPpm || !std::isfinite(*asLeftPpm) || !std::isfinite(tolerancePpm))
        return Conformity::NotMeasured;
    const double off = std::fabs(*asLeftPpm);
    if (rule == DecisionRule::Simple)
        return off <= tolerancePpm ? Conformity::Pass : Conformity::Fail;
    if (!uPpm || !std::isfinite(*uPpm) || *uPpm < 0)
        return off <= tolerancePpm ? Conformity::Conditional : Conformity::Fail;
    if (off + *uPpm <= tolerancePpm)
        return Conformity::Pass;
    if (off - *uPpm > tolerancePpm)
        return Conformity::Fail;
    // Tolerance 2, U 0.5: 1.4 passes (1.9), 2.6 fails (2.1), 1.8 lands here, since 2.3 is over and
    // 1.3 is not.
    return Conformity::Conditional;
}

Conformity OverallVerdict(const std::vector<Conformity> &sets, WriteOutcome write)
{
    if (write == WriteOutcome::Failed)
        return Conformity::Fail;
    Conformity worst = sets.empty() ? Conformity::NotMeasured : *std::max_element(sets.begin(), sets.end());
    // Lowers a better verdict to NotMeasured but leaves a Fail standing.
    if (write == WriteOutcome::NotVerified)
        worst = std::max(worst, Conformity::NotMeasured);
    return worst;
}

} // namespace record
