#pragma once

#include "procedures/Operator.h"

#include <QString>
#include <QTextStream>

#include <optional>

// The procedures' operator on a terminal: every text shown is a line on
// standard output ("status: ", "message: ", "entry: "), prompts and errors go
// to standard error, answers come from standard input or the command line.
class TTerminal : public TOperator
{
public:
    TTerminal();

    // --yes: boxes need no Enter, questions are answered yes.
    bool Yes = false;
    // The next entries, in order, when the command line gave them.
    std::optional<QString> Measured[2];
    // The check readings after the corrections, when the command line gave them.
    std::optional<QString> Checked[2];
    // A counter is set up: its reading is the entry, unless it gave none.
    bool CounterEntries = false;
    // Which of a calibration's two entries comes next.
    int NextEntry = 0;
    // The file a restore takes.
    QString RestoreFile;

    void SetStatus(const QString &text) override;
    void ShowHistory(const QString &text) override;
    void CounterFailed(const QString &reason) override;
    void ShowMessage(const QString &text) override;
    // A "message: " line that needs no Enter.
    void Note(const QString &text);
    void SetStep(const QString &set) override;
    bool AskYesNo(const QString &text) override;
    // A "message: " line as a box's; at a terminal "stop" stops, anything
    // else goes on; --yes and no terminal go on, as the box's OK did.
    bool StopHere(const QString &warning) override;
    // Only --no-record writes without a record: no question, whatever --yes says.
    TRecordChoice RecordCannotBeKept(const QString &why, QString &folder) override;
    // The faults, then the record itself as one line of JSON on standard error.
    void RecordNotKept(const record::Record &record, const QStringList &faults) override;
    bool NoRecord = false;
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override;
    QString OpenFileName(const QString &caption, const QString &directory, const QString &filter) override;
    void BeginProgress(int) override { }
    void StepProgress(int) override { }
    void FollowReplyProgress(int) override { }
    bool Terminated() const override;

    void Error(const QString &text);
    // A line of the run's own on standard output ("verdict: PASS").
    void Print(const QString &line);

private:
    // One line typed; nullopt at the end of the input.
    std::optional<QString> ReadLine();
    static bool Interactive();

    QTextStream out;
    QTextStream err;
    QTextStream in;
    bool counterFailed = false;
    // The entry asked next is a set's (SetStep came first).
    bool setEntry = false;
};
