#pragma once

#include <QByteArray>

// The dump file's contents from a "C_R" reply whose two lead characters are
// already removed: 160 lines "jjH " + 8 characters, CR LF each. Empty when
// the reply holds fewer than the 1280 characters of 160 records.
QByteArray EepromDumpText(const QByteArray &records);

inline constexpr int EepromRecords = 160;
inline constexpr int RecordChars = 8;
