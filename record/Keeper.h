#pragma once

#include "record/History.h"
#include "record/Record.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <vector>

// What the operator chose in "Records...", remembered between runs.
struct TRecordSettings
{
    bool AskRadioId = false; // ask for the radio's ID before a calibration
    bool Keep = true;        // the log and the reports
    // Where the log and the reports go; empty: the work folder. One folder
    // shared by several benches keeps one log for all of them.
    QString Folder;
    // What the report names.
    QString Shop;
    QString Operator;
    QString ReferenceDue;               // the reference's calibration due date
    double ReferenceUncertaintyPpm = 1; // expanded, k = 2
    // Someone set it: remembered only then, so the default is told apart.
    bool ReferenceUncertaintySet = false;
    // The register's asset a calibration names by hand (a typed one: no
    // counter's identity to find it by); empty: none named.
    QString ReferenceAsset;
    // A crystal moving faster than this since its last calibration is worth a look.
    double MoveLimitPpmPerYear = 5;
    // Without a counter, ask for the check reading after each correction.
    bool AskCheckReading = false;
    record::DecisionRule DecisionRule = record::DecisionRule::Simple;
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
    // The record folder of the settings; empty: none. When it cannot be
    // written the records go to the folder above, and a message says so.
    QString RecordFolder;
    // Every record of this run is written here as a JSON array; empty: none.
    QString JsonFile;

    // Whether a record would go anywhere at all.
    bool Keeping() const { return Enabled || !JsonFile.isEmpty(); }

    // Keeps the record; each text is a message for what could not be
    // written ("Cannot write calibrations.csv: " + reason). A failure of
    // one file loses nothing of the others. The files are written on a
    // thread of their own while the caller's events go on; EXIT during the
    // wait for another program's lock ends the wait.
    QStringList Keep(const record::Record &record);
    // Records not kept whole since the start: a file they should be in
    // could not be written.
    int NotKept = 0;
    // Every file a record went to since the start, in the order written.
    QStringList Written;

    // Whether the record can be kept now, asked before the radio is written:
    // the folder made and written to (a probe file), the log's lock to be
    // had, a log of the program's own or a free name for one, the JSON
    // file's place a file's. With reserveFor (a write's record) the
    // report's name is taken too, an empty file made exclusively, so no
    // other bench takes it meanwhile; its number may get a suffix. False
    // with why when not.
    bool CanKeep(QString &why, record::Record *reserveFor = nullptr);
    // The reserved report given up again (the write goes on without a record).
    void Release();
    // The record where the operator chose, when it could not be kept: the
    // row as a log of its own (path, or path with .csv for a write's
    // report) and a write's report at path.
    bool SaveAs(const QString &path, const record::Record &record, QString &why);
    // The record as Keep last kept it, its report number as it went out.
    const record::Record &LastKept() const { return lastKept; }
    // Where the records go now: the record folder when it can be written,
    // else the work folder, and then *why says so.
    QString FolderInUse(QString *why = nullptr) const;
    // The logs of that folder: calibrations.csv and the calibrations-N.csv
    // beside it that took rows it could not.
    QStringList LogFiles() const;
    // The rows of radioId in those logs, oldest first, read on a thread of
    // their own as Keep writes; what could not be read is added to *skips.
    std::vector<record::LogRow> RowsOf(const QString &radioId, record::LogSkips *skips = nullptr) const;
    // The rows of every radio in those logs, read the same way in one pass.
    std::vector<record::LogRow> AllRows(record::LogSkips *skips = nullptr) const;

    // The last report written, and the log, as paths; empty before any.
    QString LastReport() const { return lastReport; }
    QString LogFile() const;

    static const QString LogName;
    // How long an append waits for another program's.
    static constexpr int LockWaitMs = 10000;
    static constexpr int LockStepMs = 100;

private:
    // LogFiles() as the plain readers take them.
    std::vector<std::filesystem::path> LogPaths() const;
    QStringList KeepHere(const record::Record &record);
    QString FolderNow() const;
    // The row into the first log whose header is the program's own; the
    // name of the log it went to.
    // A torn last row is ended first; torn says whether one was.
    bool AppendRow(const QString &folder, const record::Record &record, QString &logName, QString &why, bool &torn);

    QString lastReport;
    // The report's place CanKeep reserved, and for which report number.
    QString reserved;
    std::string reservedNumber;
    record::Record lastKept;
    std::vector<record::Record> kept;
    // Set while Keep runs: EXIT came, the lock wait gives up.
    std::atomic<bool> *ended = nullptr;
};
