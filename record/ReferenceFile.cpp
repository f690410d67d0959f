/*
 * Keeps the register of reference instruments as a CSV file in one folder. Load hands the file's
 * whole text to ParseRegister and stores nothing, so each call sees the file as it is then. Add
 * tests the row by itself, takes the lock, loads again, tests the row against the assets found and
 * only then opens the file to append.
 */
#include "record/ReferenceFile.h"

#include "record/Keeper.h"
#include "record/Record.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

const QString TReferenceFile::Name = QStringLiteral("references.csv");

QString TReferenceFile::Path() const
{
    return QDir(folder).filePath(Name);
}

record::RegisterContents TReferenceFile::Load() const
{
    QFile file(Path());
    // A register not made yet is simply empty, with no problem noted; one that exists but cannot
    // be opened comes back empty with the reason in problems.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        record::RegisterContents none;
        if (file.exists())
            none.problems.push_back(Name.toStdString() + ": " + file.errorString().toStdString());
        return none;
    }
    return record::ParseRegister(file.readAll().toStdString(), Name.toStdString());
}

bool TReferenceFile::Add(const record::Reference &reference, std::string &why)
{
    if (why = record::Invalid(reference); !why.empty())
        return false;
    // The log's lock: one writer in the folder at a time, whatever it writes.
    QLockFile lock(QDir(folder).filePath(TRecordKeeper::LogName + QStringLiteral(".lock")));
    if (!lock.tryLock(TRecordKeeper::LockWaitMs)) {
        why = (lock.error() == QLockFile::LockFailedError ? "another program holds " : "cannot make ")
            + TRecordKeeper::LogName.toStdString() + ".lock";
        return false;
    }
    // Read again under the lock: another bench may have added the same asset.
    const record::RegisterContents contents = Load();
    if (contents.foreign) {
        why = Name.toStdString() + " is not this program's register";
        return false;
    }
    if (why = record::Conflict(contents.assets, reference); !why.empty())
        return false;
    QFile file(Path());
    // ReadWrite makes a missing file and keeps what an existing one holds; the last byte has to be
    // read before the row is written.
    if (!file.open(QIODevice::ReadWrite)) {
        why = file.errorString().toStdString();
        return false;
    }
    std::string text;
    if (file.size() == 0) {
        text = record::CsvLine(record::RegisterColumns());
    } else if (file.seek(file.size() - 1); file.read(1) != "\n") {
        text = "\r\n"; // a row cut short stays a line of its own
    }
    text += record::RegisterLine(reference);
    file.seek(file.size());
    // write may only fill a buffer, so flush is tested as well: a full disk can show itself there
    // first.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        why = file.errorString().toStdString();
        return false;
    }
    return true;
}
