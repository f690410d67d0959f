#pragma once

#include <QString>

// What the record may take as the reference's due date and uncertainty:
// one check for both programs, the console program's switches and the
// window's Records dialog, and for what either remembered.

// The largest reference uncertainty taken, in ppm: beyond it the reference
// is no reference for a 1 ppm tolerance.
inline constexpr double MaxReferenceUncertaintyPpm = 1000;

// Why a reference due date is refused; empty when it is a date YYYY-MM-DD
// or empty (none given). A date in the past is taken: a warning, not a refusal.
QString ReferenceDueFault(const QString &text);
// Why a reference's expanded uncertainty is refused: not a finite number,
// not above 0, or above MaxReferenceUncertaintyPpm; empty when taken.
QString ReferenceUncertaintyFault(double ppm);
