#pragma once

#include "counter/Plausible.h"
#include "core/si57x.h"
#include "counter/reading.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

class TCounter;
namespace record {
struct Record;
}

// Whether an entry reads as a decimal number, with the system's separator
// or "."; an entry that does not is asked again, with its text kept.
inline bool ReadsAsDecimal(const QString &entry)
{
    const QString point = QLocale::system().decimalPoint();
    const char separator = point.size() == 1 && point.at(0).unicode() < 0x80 ? char(point.at(0).unicode()) : '.';
    try {
        si57x::ParseDecimal(entry.toLatin1().toStdString(), separator);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// What the procedures need of the person, or the script, in front of them:
// the window answers with its status line and modal boxes, the console
// program on the terminal, a test from a table.
class TOperator
{
public:
    virtual ~TOperator() = default;

    virtual void SetStatus(const QString &text) = 0;
    // A "history: " line of the radio's earlier calibrations: on the status
    // line, unless the operator shows it apart.
    virtual void ShowHistory(const QString &text) { SetStatus(text); }
    // The counter gave no usable reading: reason on the status line, and the
    // entry that follows holds no reading of it.
    virtual void CounterFailed(const QString &reason) { SetStatus(reason); }
    // The calibration asks the entry of one set next ("40 MHz set"): the
    // operator can say which, and what to do.
    virtual void SetStep(const QString &set) { (void)set; }
    // A box with one OK; it returns when it was seen.
    virtual void ShowMessage(const QString &text) = 0;
    // Yes or No; No also when there is no answer.
    virtual bool AskYesNo(const QString &text) = 0;
    // The record cannot be kept (why), asked before anything is sent:
    // another folder (in folder; the record goes there), the radio written
    // without a record, or nothing written.
    enum class TRecordChoice { OtherFolder, WithoutRecord, Cancel };
    virtual TRecordChoice RecordCannotBeKept(const QString &why, QString &folder)
    {
        (void)folder;
        return AskYesNo(QStringLiteral("The calibration record cannot be kept: ") + why
                        + QStringLiteral("\n\nWrite the radio without a record? (No: nothing is written; choose "
                                         "another record folder in Records...)"))
            ? TRecordChoice::WithoutRecord
            : TRecordChoice::Cancel;
    }
    // The radio was written but its record not kept whole (faults say
    // what failed): the operator must get it somewhere, never lose it.
    virtual void RecordNotKept(const record::Record &record, const QStringList &faults)
    {
        (void)record;
        for (const QString &fault : faults)
            ShowMessage(fault);
    }
    // A warning before anything is stored (the crystal moved more than
    // expected): true to stop there, the calibration ended and not stored;
    // false to go on. No answer goes on, as the box with one OK did.
    virtual bool StopHere(const QString &warning)
    {
        return AskYesNo(warning + QStringLiteral("\n\nStop this calibration? Nothing of it is stored. (No: go on)"));
    }
    // An entry with value as its preset; false when cancelled.
    virtual bool InputQuery(const QString &caption, const QString &prompt, QString &value) = 0;
    // The entry watched live while the counter reads on, gate after gate:
    // true on OK with value what the field holds, false on Cancel; *reason
    // the counter's failure when no reading came. An operator that cannot
    // show one returns nothing, and the procedures offer the settled
    // reading in an ordinary entry instead.
    virtual std::optional<bool> LiveInputQuery(TCounter &counter, counter::Extended nominalHz,
                                               const TPlausible &plausible, const QString &caption,
                                               const QString &prompt, QString &value, QString *reason)
    {
        (void)counter, (void)nominalHz, (void)plausible, (void)caption, (void)prompt, (void)value, (void)reason;
        return std::nullopt;
    }
    // An existing file to open; empty when cancelled.
    virtual QString OpenFileName(const QString &caption, const QString &directory, const QString &filter) = 0;

    // Progress of the long sequences: total steps, then each step done.
    virtual void BeginProgress(int total) = 0;
    virtual void StepProgress(int done) = 0;
    // While a reply of about expectedBytes streams in.
    virtual void FollowReplyProgress(int expectedBytes) = 0;

    // The operator ended the run (EXIT): no further text, no success.
    virtual bool Terminated() const = 0;
};
