#pragma once

#include "record/Record.h"

#include <QString>

// The PDF report of a calibration write, the one a lab signs: the verdict
// in words at the top, the record's fields as tables, the Notes, the
// counter's trend of each set that had one, the lines to sign; on every
// page its row's SHA-256 and "Page N of M" (a long one runs over pages).

// "si571setup-YYYYMMDD-HHMMSS.pdf" from the record's time.
QString ReportName(const record::Record &record);

// Writes the report to path atomically: a failed write leaves no half
// file. False, and why, when it cannot.
bool WriteReport(const QString &path, const record::Record &record, QString &why);
