#pragma once

#include "Program.h"
#include "ScriptedOperator.h"

#include "sim/Controller.h"

#include <QString>
#include <QStringList>

#include <memory>

class TComU;

// Changes the current directory for one test, back again at the end.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const QString &path);
    ~ScopedCurrentDir();

private:
    QString previous;
};

// What a calibration with the preset entries must leave, from the nominal
// register strings alone: at fixed dividers RFREQ scales with the output
// frequency. set 40 or 29; 9 digits for a frequency, 8 for a step.
QByteArray NominalRfreqText(int set, long hz, int digits);

// The calibration write after a calibration with the preset entries: the
// 29 record texts in order ("_W" + address + value + CR LF), the lone CR
// (which goes after the third) left out.
QStringList DefaultWriteRecords();

// The emulator's commands once it has caught up with the line: it runs on a
// thread of its own and may lag a few milliseconds.
QStringList CaughtUpCommands(const sim::Controller &controller, int expected);

// The program started on COM1 against an emulated controller, with a
// scripted operator that has already chosen the port.
struct EmulatorBench
{
    explicit EmulatorBench(sim::Options options = {}, const QStringList &arguments = {QStringLiteral("mavek")});

    TComU *Window() const { return program->window; }
    QStringList Commands(int expected = 0) const { return CaughtUpCommands(controller, expected); }

    sim::Controller controller;
    ScriptedOperator op;
    std::unique_ptr<Program> program;
    bool started = false;
    bool activated = false;
};
