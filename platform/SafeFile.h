#pragma once

#include <QByteArray>
#include <QString>

// Files the program reads and writes, checked the way a full disk, a
// device or a named pipe in their place demands.

// Whether path may be opened as a file: true when it is a regular file or
// is not there at all; otherwise false and why ("a named pipe, not a
// file"). Opening a named pipe waits for a writer, a device may never end:
// the program looks before it opens.
bool OpenableAsFile(const QString &path, QString &why);

// Writes text to path so that a failed write replaces nothing: the text
// goes into a new file beside path, each write and the flush checked, the
// file read back and compared byte for byte, and only then renamed over
// path. False, and why, when any step fails; path is then as it was and no
// partial file is left beside it. The one way the program writes a file.
bool WriteVerified(const QString &path, const QByteArray &text, QString &why);

// For tests: the next writes lose their bytes the way a buffered write onto
// a full disk does, reported or not.
enum class TWriteFault {
    None,
    Reported, // the write fails with the disk's error
    Silent,   // the write claims success, nothing reaches the file
};
void InjectWriteFault(TWriteFault fault);
