#pragma once

#include <QString>

// The folder where the service functions keep their files (the dump, the
// reset's backup, the restore's dialog): the current folder, unless it is
// the folder of the program's own executable or cannot be written; then
// the user's Documents folder's si571setup subfolder. A program started
// from its Start-menu entry runs in Program Files, which its user cannot
// write; one started from its own build or unpacked folder would litter it.
//
// Looked at anew on each call: the current folder may change or go away.
// The folder is not made here; MakeWorkFolder does that when a file is due.
QString WorkFolder();

// Makes folder (and its parents) when it is not there yet. False, and why
// in the words of a failed file write, when it cannot be made.
bool MakeWorkFolder(const QString &folder, QString &why);

// The work folder, made when it is not there yet; as it is when it cannot
// be made. For a file dialog, which then opens where it can.
QString OpenedWorkFolder();

// The Documents subfolder WorkFolder falls back on.
QString DocumentsWorkFolder();
