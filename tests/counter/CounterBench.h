#pragma once
// The program on COM1 against the emulator with its counter, and what the
// counter suites check the check boxes against.

#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "sim/Controller.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <functional>
#include <memory>

inline const QString Check40 = QStringLiteral(" Check frq \n40.300 MHz ");
inline const QString Check29 = QStringLiteral(" Check frq \n29.600 MHz ");

// The program on COM1 against the emulator. arguments gives the program's
// switches after the service word, from the path of the emulator's counter
// (empty unless the options enable it).
struct CounterBench
{
    CounterBench(sim::Options options, const std::function<QStringList(const QString &counterPath)> &arguments)
        : controller(options)
    {
        MapAllPortsAbsent();
        started = controller.Start(nullptr);
        qputenv("SI571SETUP_COM1", QByteArray::fromStdString(controller.SlavePath()));
        op.Choose(0);
        program = std::make_unique<Program>(QStringList{QStringLiteral("mavek")}
                                            + arguments(QString::fromStdString(controller.CounterPath())));
        activated = program->WaitActivated() && program->link->PortOpen();
    }

    TComU *Window() const { return program->window; }
    QStringList Commands(const QString &prefix) const
    {
        PumpUntil([] { return false; }, 50); // the emulator runs on a thread of its own
        QStringList list;
        for (const std::string &c : controller.Commands())
            if (QString::fromStdString(c).startsWith(prefix))
                list << QString::fromStdString(c);
        return list;
    }

    sim::Controller controller;
    ScriptedOperator op;
    std::unique_ptr<Program> program;
    bool started = false;
    bool activated = false;
};

inline sim::Options WithCounter(double ppm, bool stream)
{
    sim::Options o;
    o.Ppm = ppm;
    o.Counter.Enabled = true;
    o.Counter.Stream = stream;
    return o;
}

// One reading at face value, as before the settle rule: these suites test that.
inline QStringList CounterArguments(const QString &path, bool stream)
{
    QStringList a{QStringLiteral("--counter"),        path,
                  QStringLiteral("--counter-gate"),   QStringLiteral("1"),
                  QStringLiteral("--counter-settle"), QStringLiteral("0")};
    if (stream)
        a << QStringLiteral("--counter-stream");
    return a;
}

// "counter 40.300000000 MHz, +0.0 Hz (+0.00 ppm)": false when not of that
// form; else the reading in Hz and the offset in ppm as shown.
inline bool ParseCheckLine(const QString &line, double &hz, double &ppm)
{
    static const QRegularExpression form(
        QStringLiteral("^counter (\\d+\\.\\d{6,12}) MHz, ([+-]\\d+\\.\\d) Hz \\(([+-]\\d+\\.\\d\\d) ppm\\)$"));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch())
        return false;
    hz = m.captured(1).toDouble() * 1e6;
    ppm = m.captured(3).toDouble();
    return true;
}
