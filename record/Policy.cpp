/*
 * Reads the shop's policy from an INI file, lays it over the operator's settings and decides
 * whether a calibration may go ahead. ReadPolicy takes each key on its own: a bad value is listed
 * in Problems and leaves its field unset, and an unset field demands nothing later. ApplyPolicy
 * changes the settings, while CheckShop loads the register, finds the reference and fills a gate
 * with warnings and at most one refusal. Dates are compared as whole days since 1970.
 */
#include "record/Policy.h"

#include "record/ReferenceFile.h"
#include "record/Verdict.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>

#include <cmath>

const QString TPolicy::SetByTheShop = QStringLiteral("set by the shop");

QString PolicyFile()
{
    const QString named = qEnvironmentVariable("SI571SETUP_POLICY");
    // A variable set to nothing counts as unset, and the platform's usual place is taken.
    if (!named.isEmpty())
        return named;
    // A runtime test, not a build switch: the one line that differs.
    if (QSysInfo::kernelType() == QStringLiteral("winnt"))
        return QDir(qEnvironmentVariable("ProgramData", QStringLiteral("C:/ProgramData")))
            .filePath(QStringLiteral("si571setup/policy.ini"));
    return QStringLiteral("/etc/xdg/si571setup/policy.conf");
}

namespace {

// The order is a contract with ReadPolicy: BoolKeys must run parallel to its bools array, and
// OtherKeys is addressed there by index.
const char *const BoolKeys[] = {"keepRecord", "requireRadioId", "requireRegisteredReference", "blockOverdueReference"};
const char *const OtherKeys[] = {"tolerancePpm", "decisionRule", "intervalMonths", "recordFolder"};

} // namespace

TPolicy ReadPolicy(const QString &file)
{
    TPolicy policy;
    policy.File = file;
    QFile bytes(file);
    // No file means no policy and is no problem. A file that exists but cannot be opened is
    // reported, yet Present stays false for it too.
    if (!bytes.exists())
        return policy;
    const QString name = QFileInfo(file).fileName();
    if (!bytes.open(QIODevice::ReadOnly)) {
        policy.Problems << name + QStringLiteral(": ") + bytes.errorString();
        return policy;
    }
    policy.Present = true;
    // Taken over the raw bytes, so a changed comment or line ending gives another hash even when
    // the values are the same.
    policy.Sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex());

    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        policy.Problems << name + QStringLiteral(": not an INI file, ignored");
    const auto bad = [&](const QString &key, const QString &why) {
        policy.Problems << name + QStringLiteral(": ") + key + QStringLiteral(" ") + why + QStringLiteral(", ignored");
    };
    // Before beginGroup the keys carry their section, as "policy/tolerancePpm". A key outside the
    // section is reported here and not seen again, because the loop below lists the group only,
    // without the prefix.
    for (const QString &key : ini.allKeys())
        if (!key.startsWith(QStringLiteral("policy/")))
            bad(key, QStringLiteral("is not in [policy]"));
    ini.beginGroup(QStringLiteral("policy"));
    std::optional<bool> *const bools[] = {&policy.KeepRecord, &policy.RequireRadioId,
                                          &policy.RequireRegisteredReference, &policy.BlockOverdueReference};
    for (const QString &key : ini.allKeys()) {
        const QVariant value = ini.value(key);
        // A value with a comma comes back as a list: never one of ours.
        const QString text = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
        const auto boolAt = std::find(std::begin(BoolKeys), std::end(BoolKeys), key.toStdString());
        if (boolAt != std::end(BoolKeys)) {
            // Matched exactly: "True", "1" and "yes" are reported as bad, and the field stays
            // unset.
            if (text == QStringLiteral("true") || text == QStringLiteral("false"))
                *bools[boolAt - std::begin(BoolKeys)] = text == QStringLiteral("true");
            else
                bad(key, QStringLiteral("is neither true nor false"));
        } else if (key == QLatin1String(OtherKeys[0])) {
            bool ok = false;
            const double ppm = text.toDouble(&ok);
            // 1000 is accepted; 0 and 1000.5 are not.
            if (ok && std::isfinite(ppm) && ppm > 0 && ppm <= 1000)
                policy.TolerancePpm = ppm;
            else
                bad(key, QStringLiteral("is no tolerance in ppm above 0"));
        } else if (key == QLatin1String(OtherKeys[1])) {
            if (text == QStringLiteral("simple") || text == QStringLiteral("guard band"))
                policy.DecisionRule = text;
            else
                bad(key, QStringLiteral("is neither simple nor guard band"));
        } else if (key == QLatin1String(OtherKeys[2])) {
            bool ok = false;
            const int months = text.toInt(&ok);
            // toInt takes whole numbers only, so "12.5" is refused along with 0 and 121.
            if (ok && months >= 1 && months <= 120)
                policy.IntervalMonths = months;
            else
                bad(key, QStringLiteral("is no number of months from 1 to 120"));
        } else if (key == QLatin1String(OtherKeys[3])) {
            if (!text.isEmpty())
                policy.RecordFolder = text;
            else
                bad(key, QStringLiteral("names no folder"));
        } else {
            bad(key, QStringLiteral("is not a key of the policy"));
        }
    }
    return policy;
}

// Only fields the policy sets are changed. KeepRecord and DecisionRule replace the operator's
// choice either way, but RequireRadioId can only switch the question on: false leaves it as the
// operator has it. TolerancePpm and IntervalMonths have no counterpart in TRecordSettings and are
// not applied here.
void ApplyPolicy(const TPolicy &policy, TRecordSettings &settings)
{
    if (policy.KeepRecord)
        settings.Keep = *policy.KeepRecord;
    if (policy.RequireRadioId && *policy.RequireRadioId)
        settings.AskRadioId = true;
    if (policy.RecordFolder)
        settings.Folder = *policy.RecordFolder;
    if (policy.DecisionRule)
        settings.DecisionRule = record::DecisionRuleNamed(policy.DecisionRule->toStdString()).value_or(settings.DecisionRule);
}

namespace {

QString Named(const record::Reference &r)
{
    return QStringLiteral("asset ") + QString::fromStdString(r.asset) + QStringLiteral(" (")
        + QString::fromStdString(r.make + " " + r.model + " " + r.serial) + QStringLiteral(")");
}

} // namespace

// With nothing named there is nothing to warn of. A reference missing from the register has no due
// date to test, so it gives that one warning.
QStringList ReferenceWarnings(const QString &counterIdentity, const record::Reference *reference, long long today)
{
    if (counterIdentity.isEmpty())
        return {};
    if (!reference)
        return {QStringLiteral("the reference ") + counterIdentity + QStringLiteral(" is not in the register")};
    if (record::StatusOf(*reference, today) == record::Status::Overdue)
        return {QStringLiteral("the reference ") + Named(*reference) + QStringLiteral(" was due on ")
                + QString::fromStdString(reference->dueOn)};
    return {};
}

// An empty text means go ahead. The checks run in order and the first that fails is the answer,
// with the policy's file named so that the operator can see where the rule comes from. A radio ID
// of blanks counts as none.
QString Refusal(const TPolicy &policy, const QString &radioId, const QString &counterIdentity,
                const record::Reference *reference, long long today)
{
    const QString by = QStringLiteral(" (") + QDir::toNativeSeparators(policy.File) + QStringLiteral(")");
    if (policy.RequireRadioId.value_or(false) && radioId.trimmed().isEmpty())
        return QStringLiteral("The shop's policy requires a radio ID") + by;
    const bool registered = policy.RequireRegisteredReference.value_or(false);
    const bool block = policy.BlockOverdueReference.value_or(false);
    // Blocking overdue references also needs a registered one, even when
    // requireRegisteredReference is unset: without an entry there is no due date to judge.
    if ((registered || block) && !reference)
        return counterIdentity.isEmpty()
            ? QStringLiteral("The shop's policy requires a reference from the register: no counter identified, "
                             "no reference named")
                + by
            : QStringLiteral("The shop's policy requires a reference from the register: ") + counterIdentity
                + QStringLiteral(" is not in it") + by;
    if (block && reference && record::StatusOf(*reference, today) == record::Status::Overdue)
        return QStringLiteral("The shop's policy blocks an overdue reference: ") + Named(*reference)
            + QStringLiteral(" was due on ") + QString::fromStdString(reference->dueOn) + by;
    return {};
}

TShopGate CheckShop(const TPolicy &policy, const QString &folder, const QString &radioId,
                    const QString &counterIdentity, const QString &referenceAsset)
{
    TShopGate gate;
    const record::RegisterContents contents = TReferenceFile(folder).Load();
    for (const std::string &problem : contents.problems)
        gate.Warnings << QString::fromStdString(problem);
    const record::Reference *found = nullptr;
    QString named = counterIdentity;
    // An asset named by hand goes before the counter's identity. If it is not in the register, or
    // is retired, found stays null and the counter is not tried in its place.
    if (!referenceAsset.isEmpty()) {
        named = QStringLiteral("asset ") + referenceAsset;
        for (const record::Reference &r : contents.assets)
            if (!r.retired && QString::fromStdString(r.asset) == referenceAsset)
                found = &r;
    } else if (!counterIdentity.isEmpty()) {
        found = record::Match(contents.assets, record::ParseIdentity(counterIdentity.toStdString()));
    }
    if (found)
        gate.Reference = *found;
    // The local calendar date as a day number: 2 January 1970 is 1.
    const long long today = QDate(1970, 1, 1).daysTo(QDate::currentDate());
    gate.Warnings << ReferenceWarnings(named, found, today);
    gate.Refusal = Refusal(policy, radioId, named, found, today);
    return gate;
}
