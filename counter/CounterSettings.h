#pragma once

#include "counter/reading.h"

#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

// How the frequency counter is reached and read. A plain value, so without
// the T of the program's components.
struct CounterSettings
{
    enum class TKind { Query, Stream };

    QString Address;     // see counter/address.h; empty: no counter
    QString VisaLibrary; // empty: the usual names
    int Baud = 9600;
    TKind Kind = TKind::Query;
    QByteArray Query = "READ?"; // sent with LF
    counter::Unit BareUnit = counter::Unit::Hz;
    double GateSeconds = 2.0;  // the counter's gate time, or longer
    // How much later than its gate a query's reply may still come: a real
    // instrument's own time after the gate. A reply later still is owed,
    // and dropped when it comes, never taken by the next query.
    double ReplyMarginSeconds = 1.0;
    double TolerancePpm = 1.0; // of the check after a correction
    // Settled: the readings of the last SettleSeconds within BandPpm, max
    // minus min. 0 seconds: one reading, taken at face value.
    double SettleSeconds = 20;
    double BandPpm = 0.05;

    bool Settles() const { return Configured() && SettleSeconds > 0; }

    bool Configured() const { return !Address.isEmpty(); }
    bool operator==(const CounterSettings &) const = default;
};

inline constexpr double MinGateSeconds = 0.1;
inline constexpr double MaxGateSeconds = 100;
inline constexpr int MaxCounterBaud = 4000000;
inline constexpr double MaxReplyMarginSeconds = 10;
inline constexpr double MaxSettleSeconds = 3600;
inline constexpr double MinTolerancePpm = 0.001;
inline constexpr double MaxTolerancePpm = 2000;
inline constexpr double MinBandPpm = 0.0001;
inline constexpr double MaxBandPpm = 100;

// Remembered between runs (QSettings "si571setup"); nothing is written
// until the operator saves the counter's setup.
CounterSettings LoadCounterSettings();
void SaveCounterSettings(const CounterSettings &settings);

// Takes the counter's switches out of the program's arguments (program name
// not included) and applies them to settings, in order; returns the other
// arguments in their order. "--counter COM6" and "--counter=COM6" alike:
//   --counter ADDRESS (empty or "none": no counter), --counter-baud N,
//   --counter-query TEXT (empty: streaming), --counter-stream,
//   --counter-unit Hz|kHz|MHz|GHz, --counter-gate S, --counter-margin S,
//   --counter-tolerance PPM,
//   --counter-visa FILE,
//   --counter-settle SECONDS (0: off), --counter-band PPM.
// A bad value leaves that setting and adds a line to *errors.
QStringList TakeCounterArguments(const QStringList &arguments, CounterSettings &settings, QStringList *errors);

// A command-line switch as --help names it: its value (empty for a plain
// switch) and what it does.
struct TSwitchHelp
{
    QString Name;
    QString Value;
    QString Help;
};
// The counter's switches, which TakeCounterArguments takes: one table for
// the parsing and for both programs' --help.
const std::vector<TSwitchHelp> &CounterSwitches();
// "  --name VALUE" and its help, the help from column 23 on, wrapped there.
QString SwitchHelpText(const std::vector<TSwitchHelp> &switches);
