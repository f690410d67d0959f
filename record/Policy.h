#pragma once
// The shop's policy: a system-wide INI file the operators cannot write. A
// key it holds fixes that setting for every bench; a key it lacks leaves
// the setting to the bench. Without the file everything stays the bench's.

#include "record/Keeper.h"
#include "record/Register.h"

#include <QString>
#include <QStringList>

#include <optional>

struct TPolicy
{
    QString File; // the file read, whether or not it was there
    bool Present = false;
    QString Sha256;       // of the file's bytes, hex; empty without one
    QStringList Problems; // "policy.conf: unknown key foo, ignored"

    std::optional<bool> KeepRecord;
    std::optional<bool> RequireRadioId;
    std::optional<bool> RequireRegisteredReference;
    std::optional<bool> BlockOverdueReference;
    std::optional<double> TolerancePpm;
    std::optional<QString> DecisionRule; // "simple" or "guard band"
    std::optional<int> IntervalMonths;
    std::optional<QString> RecordFolder;

    // "Set by the shop" beside a setting: the policy holds it.
    static const QString SetByTheShop;
};

// SI571SETUP_POLICY when it is set and not empty; else the system's place:
// /etc/xdg/si571setup/policy.conf, or %ProgramData%\si571setup\policy.ini on Windows.
QString PolicyFile();
TPolicy ReadPolicy(const QString &file);
inline TPolicy LoadPolicy()
{
    return ReadPolicy(PolicyFile());
}

// The settings as the policy leaves them.
void ApplyPolicy(const TPolicy &policy, TRecordSettings &settings);

// What the policy requires and a calibration lacks, said before anything is
// sent; empty when nothing. named is the counter's identity or the asset
// typed (empty: neither), reference the asset found for it, today a day number.
QString Refusal(const TPolicy &policy, const QString &radioId, const QString &named, const record::Reference *reference,
                long long today);
// What the shop's register and policy say of a calibration, before anything
// is sent to the radio: the reference used, warnings for the record, and
// why the policy refuses it (empty: it does not). The reference is the
// active asset referenceAsset names, else the one the counter's identity
// matches in the register of folder.
struct TShopGate
{
    std::optional<record::Reference> Reference;
    QStringList Warnings;
    QString Refusal;
};
TShopGate CheckShop(const TPolicy &policy, const QString &folder, const QString &radioId,
                    const QString &counterIdentity, const QString &referenceAsset);

// The same as warnings for the record's notes, whatever the policy says.
QStringList ReferenceWarnings(const QString &named, const record::Reference *reference, long long today);
