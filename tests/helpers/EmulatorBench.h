#pragma once
// The program on COM1 against the emulator, with a scripted operator, for
// every suite that runs the procedures; and what those suites expect.

#include "Program.h"
#include "ScriptedOperator.h"

#include "sim/Controller.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QPushButton;
class TComU;

// The calibration's first commands: each set at its nominal register values.
inline const QString Start40 = QStringLiteral("C_BE2C2E8BFA7D5");
inline const QString Start29 = QStringLiteral("C_CE3C2D9593B20");
// The check boxes after each set's correction.
inline const QString Check40 = QStringLiteral(" Check frq \n40.300 MHz ");
inline const QString Check29 = QStringLiteral(" Check frq \n29.600 MHz ");

// Changes the current directory for one test, back again at the end.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString &path);
    ~ScopedCurrentDir();

private:
    QString previous;
};

// The dump file as the program must write it for these records: the
// emulator's own EEPROM file, which has the dump's format.
QByteArray DumpOf(const std::array<std::string, 160> &records);

// What a calibration with the preset entries must leave, from the nominal
// register strings alone: at fixed dividers RFREQ scales with the output
// frequency. set 40 or 29; 9 digits for a frequency, 8 for a step.
QByteArray NominalRfreqText(int set, long hz, int digits);

// The calibration write after a calibration with the preset entries: the
// 29 record texts in order ("_W" + address + value + CR LF), the lone CR
// (which goes after the third) left out.
QStringList DefaultWriteRecords();

class TComUnit;

// The emulator's commands that begin with prefix, once it has caught up
// with the program's link: it reads on a thread of its own, and has caught
// up when it has taken every byte the link sent since sentBefore (its
// TxSent then), or when its line is hung up and can take no more.
QStringList CommandsSent(const sim::Controller &controller, const TComUnit &link, std::uint64_t sentBefore = 0,
                         const QString &prefix = {});

// The emulator's commands after a program in another process has ended:
// at least expected of them, then a short time in which no more may come.
// That time is a negative check, bounded: nothing counts what the other
// process sent, so a command beyond those expected is seen only if it
// arrives within it.
QStringList CaughtUpCommands(const sim::Controller &controller, int expected);

// The program started on COM1 against an emulated controller, with a
// scripted operator that has already chosen the port. The arguments go to
// the program, followed by what counterArguments makes of the path of the
// emulator's counter (when the options enable it).
struct EmulatorBench
{
    using CounterSwitches = std::function<QStringList(const QString &counterPath)>;

    explicit EmulatorBench(const sim::Options &options = {}, const QStringList &arguments = {ServiceWord},
                           const CounterSwitches &counterArguments = {});

    TComU *Window() const { return program->window; }
    // The controller on the line now.
    sim::Controller &Line() const { return *line; }

    // The commands (those that begin with prefix), once the emulator has
    // taken all the program sent to the controller on the line now.
    QStringList Commands(const QString &prefix = {}) const;
    // Messages shown since the last switch of the controller.
    QStringList Messages() const { return op.Messages().mid(messagesBefore); }

    // Clicks a button; its procedure runs to its end inside the click. With
    // hangUpAtMs the controller hangs up that long after the click.
    void Press(QPushButton *button, int hangUpAtMs = -1);

    // Another controller takes the line under the same COM name; the one
    // before stays running, unconnected.
    bool SwitchTo(const sim::Options &options);

    // Calibrates with the preset entries (OK on each box), on the line as it is.
    void CalibrateWithDefaults();

    std::unique_ptr<sim::Controller> earlier;
    std::unique_ptr<sim::Controller> line;
    ScriptedOperator op;
    std::unique_ptr<Program> program;
    int messagesBefore = 0;
    // What the program had sent before the controller on the line now took it.
    std::uint64_t sentBefore = 0;
    bool started = true;
    bool activated = false;

private:
    std::unique_ptr<sim::Controller> Start(const sim::Options &options);
};

// Makes the suite's bench (named Bench there); the test function ends when
// the emulator or the program did not come up.
#define START_BENCH(name, ...)                                                                                         \
    Bench name{__VA_ARGS__};                                                                                           \
    QVERIFY(name.started);                                                                                             \
    QVERIFY(name.activated)
