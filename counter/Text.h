#pragma once

#include <QByteArray>
#include <QString>

// A counter line as the status line shows it: printable ASCII, the rest
// as \xHH, at most 40 characters.
QString ShownLine(const QByteArray &line);
// A counter's answer as a record keeps it: without control characters or
// the blanks around it.
QString CleanLine(const QByteArray &line);
