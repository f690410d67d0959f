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
