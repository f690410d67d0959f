// The verdict on the output: each decision rule at and around the
// tolerance, and what is never a PASS.

#include "record/Record.h"
#include "record/Verdict.h"

#include <QtTest>

#include <cmath>
#include <limits>

using record::Conformity;
using record::DecisionRule;

namespace {

// Stands for "no value" in the data tables, whose columns are plain doubles and cannot hold an
// empty optional. Given() turns it into one before the code under test sees it.
constexpr double None = std::numeric_limits<double>::quiet_NaN();

// Tests with isnan because NaN compares unequal even to itself. Only NaN becomes empty: an
// infinity passes through as a real value, which the "as-left not finite" row relies on.
std::optional<double> Given(double v)
{
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

// Comparing words rather than enum values pins the spelling ConformityName() gives, and a failed
// QCOMPARE prints both verdicts readably.
QString Name(Conformity c)
{
    return QString::fromStdString(record::ConformityName(c));
}

// A write read back, its two sets entered and checked as given.
record::Record Write(double found40, double left40, double left29, DecisionRule rule, double uPpm)
{
    // Starts as a verified write with a 1 ppm tolerance, so without further changes the verdict
    // rests on the two sets alone.
    record::Record r;
    r.kind = record::Kind::Write;
    r.verification = record::Verification::Verified;
    r.tolerancePpm = 1;
    r.decisionRule = rule;
    r.referenceUncertaintyPpm = uPpm;
    // The order matters: 40.3 MHz goes in first, so r.sets.empty() is true only on the first pass
    // and picks the 40 MHz arguments, and callers find that set at sets[0].
    for (const double nominal : {40300000.0, 29600000.0}) {
        record::SetResult s;
        s.nominalHz = nominal;
        // The offset in ppm is put into the entered frequency: 12.5 ppm on 40300000 Hz gives
        // 40300503.75 Hz. The 29.6 MHz set is entered at its nominal, so its as-found error is 0.
        s.entryHz = nominal * (1 + (r.sets.empty() ? found40 : 0) / 1e6);
        s.crystalHz = 114285000;
        s.resolutionHz = 0; // U is the reference's alone
        // A NaN argument leaves the check empty, as if the output had not been measured after the
        // correction.
        s.checkPpm = Given(r.sets.empty() ? left40 : left29);
        r.sets.push_back(s);
    }
    return r;
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. The class
// holds no members, so no row can affect another.
class TVerdictTest : public QObject
{
    Q_OBJECT
private slots:
    // The tolerance is 1 ppm throughout. Values in a row must follow the order and types of the
    // columns. The guard band figures are exact in binary, so "exactly at" is true equality, with
    // no rounding to tip it either way.
    void setVerdict_data()
    {
        QTest::addColumn<bool>("measured");
        QTest::addColumn<double>("asLeft");
        QTest::addColumn<double>("u");
        QTest::addColumn<bool>("guardBand");
        QTest::addColumn<QString>("verdict");
        // Simple acceptance: |as left| <= tolerance, U left out.
        QTest::newRow("simple, inside") << true << 0.4 << 0.5 << false << "PASS";
        QTest::newRow("simple, exactly at") << true << 1.0 << 0.5 << false << "PASS";
        QTest::newRow("simple, exactly at, below") << true << -1.0 << 0.5 << false << "PASS";
        QTest::newRow("simple, just beyond") << true << 1.0001 << 0.0 << false << "FAIL";
        QTest::newRow("simple, U does not matter") << true << 0.9 << 5.0 << false << "PASS";
        // Guard band w = U.
        QTest::newRow("guard, clear inside") << true << 0.25 << 0.5 << true << "PASS";
        QTest::newRow("guard, |x| + U exactly at") << true << 0.5 << 0.5 << true << "PASS";
        // 0.75 + 0.5 = 1.25 lies beyond the tolerance but 0.75 - 0.5 = 0.25 within it, so neither
        // PASS nor FAIL is certain.
        QTest::newRow("guard, U straddles from inside") << true << 0.75 << 0.5 << true << "CONDITIONAL";
        QTest::newRow("guard, U straddles from outside") << true << -1.25 << 0.5 << true << "CONDITIONAL";
        // 1.5 - 0.5 = 1.0 is still not beyond the tolerance: FAIL needs |x| - U strictly greater,
        // as in the next row with 1.25.
        QTest::newRow("guard, |x| - U exactly at") << true << 1.5 << 0.5 << true << "CONDITIONAL";
        QTest::newRow("guard, clear beyond") << true << 1.75 << 0.5 << true << "FAIL";
        // Without U the guard band cannot show that a value is clearly inside, so the best verdict
        // is CONDITIONAL. A value already beyond the tolerance, as in the next row, fails all the
        // same.
        QTest::newRow("guard, no U: no clear pass") << true << 0.25 << None << true << "CONDITIONAL";
        QTest::newRow("guard, no U, beyond") << true << 1.25 << None << true << "FAIL";
        // Nothing measured, nothing judged.
        QTest::newRow("no as-left") << true << None << 0.5 << false << "NOT MEASURED";
        QTest::newRow("no as-left, guard") << true << None << 0.5 << true << "NOT MEASURED";
        // An as-left of 0.0 would pass if it counted, so this row shows that the measured flag
        // decides before the number does.
        QTest::newRow("entry no measurement") << false << 0.0 << 0.5 << false << "NOT MEASURED";
        QTest::newRow("as-left not finite") << true << std::numeric_limits<double>::infinity() << 0.5 << false
                                            << "NOT MEASURED";
    }
    void setVerdict()
    {
        QFETCH(bool, measured);
        QFETCH(double, asLeft);
        QFETCH(double, u);
        QFETCH(bool, guardBand);
        QFETCH(QString, verdict);
        QCOMPARE(Name(record::SetVerdict(measured, Given(asLeft), Given(u), 1.0,
                                         guardBand ? DecisionRule::GuardBand : DecisionRule::Simple)),
                 verdict);
    }

    // The overall verdict is the worst of the sets, and a write that failed
    // or was not read back is never PASS.
    void overall_data()
    {
        // Sets and write outcome travel as ints, a type QFETCH handles without registering the
        // enums; overall() casts them back.
        QTest::addColumn<QList<int>>("sets");
        QTest::addColumn<int>("write");
        QTest::addColumn<QString>("verdict");
        const int pass = int(Conformity::Pass), cond = int(Conformity::Conditional),
                  none = int(Conformity::NotMeasured), fail = int(Conformity::Fail);
        const int verified = int(record::WriteOutcome::Verified), unread = int(record::WriteOutcome::NotVerified),
                  failed = int(record::WriteOutcome::Failed);
        QTest::newRow("both pass") << QList<int>{pass, pass} << verified << "PASS";
        QTest::newRow("one conditional") << QList<int>{pass, cond} << verified << "CONDITIONAL";
        QTest::newRow("one not measured") << QList<int>{none, pass} << verified << "NOT MEASURED";
        QTest::newRow("fail beats not measured") << QList<int>{fail, none} << verified << "FAIL";
        // A write not read back can only worsen the result: two passes drop to NOT MEASURED, while
        // in the next row a FAIL still wins.
        QTest::newRow("not read back") << QList<int>{pass, pass} << unread << "NOT MEASURED";
        QTest::newRow("not read back, a fail") << QList<int>{pass, fail} << unread << "FAIL";
        QTest::newRow("failed write") << QList<int>{pass, pass} << failed << "FAIL";
        // A worst-of over an empty list could easily come out as PASS; it must not.
        QTest::newRow("no sets") << QList<int>{} << verified << "NOT MEASURED";
    }
    void overall()
    {
        QFETCH(QList<int>, sets);
        QFETCH(int, write);
        QFETCH(QString, verdict);
        std::vector<Conformity> parts;
        for (const int s : sets)
            parts.push_back(Conformity(s));
        QCOMPARE(Name(record::OverallVerdict(parts, record::WriteOutcome(write))), verdict);
    }

    // The record's own verdict from its numbers: as left against the
    // record's tolerance, U from its budget, the entry's source and the
    // write's end; the log's columns say the same.
    void recordVerdict_data()
    {
        // Selects the one alteration recordVerdict() makes to an otherwise good record; 0 makes
        // none. The numbers here and the tests there must be kept in step.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("guardBand");
        QTest::addColumn<QString>("set40");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("result");
        QTest::newRow("both within") << 0 << false << "PASS" << "PASS" << "Calibrated and verified";
        QTest::newRow("40 MHz 3 ppm off") << 1 << false << "FAIL" << "FAIL"
                                          << "Written and read back, output out of tolerance";
        QTest::newRow("guard band, U 0.5 ppm straddles") << 2 << true << "CONDITIONAL" << "CONDITIONAL"
                                                         << "Written and read back, output conditional";
        QTest::newRow("untouched default entry") << 3 << false << "NOT MEASURED" << "NOT MEASURED"
                                                 << "Written and read back, output not measured";
        QTest::newRow("no check after the correction") << 4 << false << "NOT MEASURED" << "NOT MEASURED"
                                                       << "Written and read back, output not measured";
        // The set keeps its PASS because its own numbers are good; the failed write shows only in
        // the record's verdict and wording.
        QTest::newRow("time outs") << 5 << false << "PASS" << "FAIL" << "Write failed: 2 time outs";
        QTest::newRow("not read back") << 6 << false << "PASS" << "NOT MEASURED" << "Written, not verified";
    }
    void recordVerdict()
    {
        QFETCH(int, change);
        QFETCH(bool, guardBand);
        // The 29 MHz set stays at -0.1 ppm, inside even with the guard band (0.1 + 0.5 = 0.6), so
        // the 40 MHz set or the write alone decides each row.
        record::Record r = Write(12.5, change == 1 ? 3.0 : change == 2 ? 0.75 : 0.2, -0.1,
                                 guardBand ? DecisionRule::GuardBand : DecisionRule::Simple, 0.5);
        if (change == 3)
            r.sets[0].source = record::EntrySource::Default;
        if (change == 4)
            r.sets[0].checkPpm.reset();
        if (change == 5)
            r.failure = "2 time outs";
        if (change == 6)
            r.verification = record::Verification::NotVerified;
        QFETCH(QString, set40);
        QFETCH(QString, verdict);
        QFETCH(QString, result);
        QCOMPARE(Name(record::SetVerdict(r, r.sets[0])), set40);
        QCOMPARE(Name(record::RecordVerdict(r)), verdict);
        QCOMPARE(QString::fromStdString(record::ResultWords(r)), result);
        // As found from the entry's number, not its text.
        QVERIFY(std::fabs(*record::AsFoundPpm(r.sets[0]) - 12.5) < 1e-6);

        const std::vector<std::string> columns = record::CsvColumns();
        const std::vector<std::string> values = record::CsvValues(r);
        // Header and values are matched by position. An absent column yields a text that fails the
        // comparison, and at() throws if the row is shorter than the header.
        const auto value = [&](const std::string &name) {
            const auto at = std::find(columns.begin(), columns.end(), name);
            return at == columns.end() ? QStringLiteral("(no column)")
                                       : QString::fromStdString(values.at(std::size_t(at - columns.begin())));
        };
        QCOMPARE(value("set40_verdict"), set40);
        QCOMPARE(value("verdict"), verdict);
        QCOMPARE(value("decision_rule"), guardBand ? QStringLiteral("guard band") : QStringLiteral("simple"));
        QCOMPARE(value("tolerance_ppm"), QStringLiteral("1.0000"));
        QCOMPARE(value("set40_as_found_ppm"), QStringLiteral("12.5000"));
        // Write() leaves the source alone, so "typed" is also what a fresh SetResult must report.
        QCOMPARE(value("set40_source"), change == 3 ? QStringLiteral("default") : QStringLiteral("typed"));
    }

    // The verdict's columns follow every older one, in this order; only the
    // register's came after them, and the row's hash last of all.
    void columnsAtTheEnd()
    {
        const std::vector<std::string> columns = record::CsvColumns();
        const std::vector<std::string> last{"tolerance_ppm",      "decision_rule",         "set40_as_found_ppm",
                                            "set40_as_left_ppm",  "set40_verdict",         "set29_as_found_ppm",
                                            "set29_as_left_ppm",  "set29_verdict",         "verdict",
                                            "warnings",           "set40_counter_failure", "set29_counter_failure",
                                            "reference_asset",    "reference_certificate", "row_sha256"};
        // Must come first: QVERIFY leaves the test on failure, so the iterator arithmetic below
        // never steps before the beginning.
        QVERIFY(columns.size() > last.size());
        QVERIFY(std::equal(last.begin(), last.end(), columns.end() - std::ptrdiff_t(last.size())));
        QCOMPARE(std::find(columns.begin(), columns.end(), std::string("set29_expanded_uncertainty_ppm")) + 1,
                 columns.end() - std::ptrdiff_t(last.size()));
        // One value per column, or every field after a gap would be read under the wrong heading.
        QCOMPARE(record::CsvValues(Write(0, 0, 0, DecisionRule::Simple, 1)).size(), columns.size());
    }

    // Each rule's name must lead back to the same rule, and an unknown name must give no rule
    // instead of falling back to one.
    void ruleNames()
    {
        for (const DecisionRule rule : {DecisionRule::Simple, DecisionRule::GuardBand})
            QVERIFY(record::DecisionRuleNamed(record::DecisionRuleName(rule)) == rule);
        QVERIFY(!record::DecisionRuleNamed("lenient"));
    }
};

// Runs without an application object, as nothing here needs an event loop. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TVerdictTest)
#include "tst_verdict.moc"
