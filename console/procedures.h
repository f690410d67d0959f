#pragma once

#include <QByteArray>

// The dump file's contents from a "C_R" reply whose two lead characters are
// already removed: 160 lines "jjH " + 8 characters, CR LF each. The records
// are the 1280 characters before the closing LF, so line noise ahead of the
// reply does not shift them. Empty when fewer than 1280 characters came, or
// when a record is not 8 hex digits; then *badRecord (if given) is that
// record's address, or -1 for a short reply.
QByteArray EepromDumpText(const QByteArray &records, int *badRecord = nullptr);

inline constexpr int EepromRecords = 160;
inline constexpr int RecordChars = 8;
