#pragma once
// The shop's register and the radios due, from the command line: no port is
// opened, no radio needed. And what the shop's policy asks of a run.

#include "record/Policy.h"

#include <QStringList>

#include <optional>

// The run's status when arguments name references or due; none otherwise.
std::optional<int> RunShopCommand(const QStringList &arguments);
// The commands' part of --help.
QString ShopUsage();
// A switch of the run that sets what the policy fixes; empty when none.
QString FixedByTheShop(const QStringList &arguments, const TPolicy &policy);

// --reference ASSET taken out of arguments: the reference a typed
// calibration used; empty, or why it will not do.
QString TakeReferenceSwitch(QStringList &arguments, QString &asset);

// What the shop's register and policy say of a calibration, before anything
// is sent to the radio: the reference used, warnings for the record, and
// why the policy refuses it (empty: it does not).
struct TShopGate
{
    std::optional<record::Reference> Reference;
    QStringList Warnings;
    QString Refusal;
};
TShopGate CheckShop(const TPolicy &policy, const QString &folder, const QString &radioId,
                    const QString &counterIdentity, const QString &referenceAsset);
