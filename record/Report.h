#pragma once

#include "record/Record.h"

#include <QString>

// The one-page PDF report of a calibration write: the result in words at
// the top, the record's fields as a table, the counter's trend of each set
// that had one.

// "si571setup-YYYYMMDD-HHMMSS.pdf" from the record's time.
QString ReportName(const record::Record &record);

// Writes the report to path atomically: a failed write leaves no half
// file. False, and why, when it cannot.
bool WriteReport(const QString &path, const record::Record &record, QString &why);
