#pragma once

#include "record/Record.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the operator chose in "Records...", remembered between runs.
struct TRecordSettings
{
    bool AskRadioId = false; // ask for the radio's ID before a calibration
    bool Keep = true;        // the log and the report
};

TRecordSettings LoadRecordSettings();
void SaveRecordSettings(const TRecordSettings &settings);

// Where the records go: a row of calibrations.csv in the work folder for
// each, the PDF report beside it for a calibration write, and the records
// as JSON when a file is named.
class TRecordKeeper
{
public:
    bool Enabled = true;
    // The folder; empty: the work folder as it is when a record comes.
    QString Folder;
    // Every record of this run is written here as a JSON array; empty: none.
    QString JsonFile;

    // Whether a record would go anywhere at all.
    bool Keeping() const { return Enabled || !JsonFile.isEmpty(); }

    // Keeps the record; each text is a message for what could not be
    // written ("Cannot write calibrations.csv: " + reason). A failure of
    // one file loses nothing of the others.
    QStringList Keep(const record::Record &record);

    // The last report written, and the log, as paths; empty before any.
    QString LastReport() const { return lastReport; }
    QString LogFile() const;

    static const QString LogName;

private:
    QString FolderNow() const;

    QString lastReport;
    std::vector<record::Record> kept;
};
