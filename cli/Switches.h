#pragma once

#include "counter/CounterSettings.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct TCommand
{
    QString name;
    QString file;
    std::optional<QString> measured[2];
    std::optional<QString> checked[2];
};

// What the command line asks of this run.
struct TRun
{
    QString port = QStringLiteral("COM1");
    std::optional<QString> serviceWord;
    bool yes = false;
    // Exit 5 unless the calibration write's verdict is PASS.
    bool requirePass = false;
    // Write the radio also when the record cannot be kept.
    bool noRecord = false;
    QString radioId;
    QString jsonFile;
    std::optional<QString> recordFolder, operatorName, shop, referenceDue;
    std::optional<double> referenceUncertaintyPpm;
    std::vector<TCommand> commands;
};

// A switch of the console program: what --help says of it, and what it does
// to the run (an empty text, or why the value will not do).
struct TCliSwitch
{
    TSwitchHelp Help;
    std::function<QString(TRun &run, const QString &value)> Apply;
};

// The program's own switches, in the order --help lists them; the counter's
// are CounterSwitches().
const std::vector<TCliSwitch> &CliSwitches();
// The whole --help text, its switches from both tables.
QString CliUsage();
