#pragma once

#include "core/protocol.h"
#include "core/si57x.h"
#include "counter/Failure.h"
#include "counter/reading.h"
#include "procedures/Ending.h"
#include "record/Record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class TCounter;
class TRecordKeeper;
class TExchange;
class TOperator;

// The calibration record's side of the procedures: kept by the caller
// between them, like the calibration itself.
struct TRecording
{
    // Where the records go; null: none is made.
    TRecordKeeper *Keeper = nullptr;
    // Ask for the radio's ID before a calibration ("Radio ID").
    bool AskRadioId = false;
    // The ID given beforehand (the command line's); an asked one replaces it.
    QString RadioId;
    QString Program;
    // What the last frequency calibration found, per set, and the radio's ID
    // it was made for: the calibration write's record takes them.
    std::array<std::optional<record::SetResult>, 2> Sets;
    QString CalibratedRadioId;
    // What the last frequency calibration warned of (the crystal's move).
    QStringList Warnings;
    // What the shop's register and policy warned of before it (an unknown or
    // overdue reference): set by the check that runs before each calibration.
    QStringList ShopWarnings;
    // The shop's policy requires a radio ID: an ID asked for and not given stops the calibration.
    bool RadioIdRequired = false;
    // The shop's tolerance, over the counter's setting, when its policy fixes one.
    std::optional<double> TolerancePpm;
    // What the report names, and when the radio's history is worth a box.
    QString Shop;
    QString Operator;
    QString ReferenceDue;
    double ReferenceUncertaintyPpm = 1;
    // Someone gave it (a setting, a switch, the register): not the default.
    bool ReferenceUncertaintySet = false;
    double MoveLimitPpmPerYear = 5;
    // Without a counter, ask for the check reading after each correction.
    bool AskCheckReading = false;
    record::DecisionRule DecisionRule = record::DecisionRule::Simple;
    // The register's asset named by hand for the next calibration; empty: the counter's identity decides.
    QString NamedReference;
    // The reference instrument from the shop's register, when it named one.
    QString ReferenceAsset;
    QString ReferenceCertificate;
    // The shop's interval to the next calibration (0: none said) and its policy file.
    int IntervalMonths = 0;
    QString PolicyFile;
    QString PolicySha256;
};

// The button procedures on the operator and the line they are given: the
// window runs them behind its buttons, the console program from its command
// line. Each returns how it ended: passed (its success text), failed or
// refused (and why), or ended by EXIT. A port failure goes on to its handler
// as an exception.
class TProcedures
{
public:
    // counter may be null: no counter.
    TProcedures(TOperator &op, TExchange &line, protocol::Calibration &calibration, TCounter *counter);

    // A record of each sequence that writes the EEPROM goes to recording's
    // keeper; recording may be null (no record), and outlives the procedures.
    void SetRecording(TRecording *recording) { this->recording = recording; }

    TEnding FrequencyCalibration();
    TEnding RssiCalibration();
    TEnding CalibrationWrite();
    // Into fileName, "EEPdata.txt" when empty.
    TEnding Dump(const QString &fileName = {});
    TEnding Reset();
    // From path; the operator picks the file when it is empty.
    TEnding Restore(const QString &path = {});

    // One acknowledged record write; false when it timed out.
    bool SendRecord(const QByteArray &record);
    void CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor);

    // The captions of the frequency entry and of the check reading's.
    static const QString EntryCaption;
    static const QString CheckCaption;

private:
    // One record of a write sequence, or the lone CR between two.
    struct TPlanned
    {
        int address = -1; // -1: the lone CR
        QByteArray value;
    };
    struct TWritten
    {
        int timeOuts = 0;
        int written = 0;
        bool ended = false; // false after EXIT
    };
    // The record of the sequence running now, from its first record write.
    void BeginRecord(record::Kind kind);
    // Before the first record write: whether the record can be kept (a
    // pending write's report name reserved), in another folder the operator
    // chose, or the operator writes without one. False: nothing may be sent.
    bool RecordReady(QString &why);
    // The write's warnings into its record: each goes to the report's Notes.
    void Warn(record::Record &r) const;
    // Ends it as the sequence ended and hands it to the keeper.
    void EndRecord(TEnding &end);
    // A counter failure, on the status line as the operator takes it.
    void CounterFailed(const QString &reason);
    void KeepRecord();
    // Runs a sequence that writes the EEPROM: its record is kept also when
    // a failure ends it, and the failure goes on to its handler.
    template <typename TSequence> TEnding Recorded(TSequence sequence);
    TEnding WriteCalibration();
    TEnding RssiSteps();
    TEnding ResetSteps();
    TEnding RestoreSteps(const QString &path);
    // What the counter offered as the entry, for the record's source.
    void NoteEntry(record::SetResult &noted, const QString &entry, bool untouchedDefault);
    // The set as left: the check reading and its offset from the nominal.
    static void NoteCheck(record::SetResult &noted, const std::string &mhz, si57x::Extended offsetHz,
                          si57x::Extended ppm);
    // The typed check reading, when the record asks for one.
    void AskCheckReading(const protocol::OscillatorSet &set, record::SetResult &noted);
    // The radio's earlier calibrations against the sets just calibrated,
    // before anything is stored: each set's history line noted, and a
    // crystal that moved too fast a warning; true when the operator stops there.
    bool CheckMoves(const std::array<bool, 2> &calibrated);
    // The history lines, each naming its set: after the write's end.
    void ShowHistory();
    // Stopped on the crystal's warning: nothing to write, and a record that says so.
    TEnding StoppedBeforeTheWrite();

    // Writes the plan with progress, and notes each record in expected.
    TWritten WriteRecords(const std::vector<TPlanned> &plan, protocol::ExpectedContents &expected);
    // The end text after reading the EEPROM back; empty after EXIT.
    TEnding Verified(const TEnding &written, const protocol::ExpectedContents &expected);
    // Shows the crystal found and sets the set's factor from it.
    void ShowCrystal(si57x::Extended crystalHz, const QByteArray &registers, si57x::Extended &factor);

    // The counter's two points: the entry's preset, and the check box's line.
    // Empty when the counter gave no reading.
    QString CounterEntry(const protocol::OscillatorSet &set);
    QString CounterCheckLine(const protocol::OscillatorSet &set, record::SetResult *noted = nullptr);
    bool CounterConfigured() const;
    bool CounterSettles() const;
    // The entry with a counter that settles: live where the operator can show it.
    // One set of the frequency calibration: measured (and corrected), kept
    // (cancelled, the earlier result corrected again), skipped (cancelled,
    // nothing to correct with) or stopped (EXIT, an invalid entry).
    enum class TSetCalibrated { Measured, Kept, Skipped, Stopped };
    TSetCalibrated CalibrateSet(protocol::SetId id);
    bool CounterLiveEntry(const protocol::OscillatorSet &set, QString &entry);
    // The check after the correction: a settled window's mean when the counter settles.
    std::optional<counter::Reading> CounterCheckReading(const protocol::OscillatorSet &set,
                                                        counter::TFailure *failure);
    // The status line, and what it shows now.
    void SetStatus(const QString &text);
    QString shownStatus;

    TOperator &op;
    TExchange &line;
    protocol::Calibration &calibration;
    TCounter *counter;
    TRecording *recording = nullptr;
    std::optional<record::Record> pending;
    // The operator chose to write without a record: none is made this time.
    bool unrecorded = false;
    QString counterOffered; // the entry's preset, when the counter gave it
    int counterOfferedDigitExp = 0; // its resolution
    QString counterFailure;         // why the counter gave no entry for this set
};
