#pragma once

#include "record/Verdict.h"

#include <QString>

#include <optional>

// How a procedure ended: passed, failed and why (the record keeps the why,
// the status line the text), ended by EXIT, or ended by a port failure
// (made by the caller that caught it: the failure itself still goes to the
// port's failure handler). The status line, the record and the console
// program's exit status are made from it, never worked out again from a text.
struct TEnding
{
    // Unkept: refused before anything was written, as the record could not be kept.
    enum class TKind { Ended, Passed, Failed, PortFailed, Unkept };
    TKind Kind = TKind::Ended;
    QString Status;
    QString Why;
    // A calibration write's verdict on the output, when its record said one.
    std::optional<record::Conformity> Verdict;

    static TEnding Passed(const QString &status = {}) { return {TKind::Passed, status, {}, {}}; }
    static TEnding Failed(const QString &status, const QString &why) { return {TKind::Failed, status, why, {}}; }
    static TEnding PortFailed(const QString &why) { return {TKind::PortFailed, {}, why, {}}; }
    static TEnding Ended() { return {}; }
    static TEnding Unkept(const QString &why) { return {TKind::Unkept, {}, why, {}}; }

    bool Ok() const { return Kind == TKind::Passed; }
    explicit operator bool() const { return Ok(); }
};
