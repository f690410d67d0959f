#pragma once
// What the counter suites run the bench with, and check the check boxes against.

#include "EmulatorBench.h"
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
