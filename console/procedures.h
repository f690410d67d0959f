#pragma once

#include "core/protocol.h"
#include "core/si57x.h"
#include "counter/reading.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class TCounter;
class TExchange;
class TOperator;

// The button procedures on the operator and the line they are given: the
// window runs them behind its buttons, the console program from its command
// line. Each returns true when it ended as it should (its success text),
// false when it failed, was refused or was ended by EXIT.
class TProcedures
{
public:
    // counter may be null: no counter.
    TProcedures(TOperator &op, TExchange &line, protocol::Calibration &calibration, TCounter *counter);

    bool FrequencyCalibration();
    bool RssiCalibration();
    bool CalibrationWrite();
    // Into fileName, "EEPdata.txt" when empty.
    bool Dump(const QString &fileName = {});
    bool Reset();
    // From path; the operator picks the file when it is empty.
    bool Restore(const QString &path = {});

    // One acknowledged record write; false when it timed out.
    bool SendRecord(const QByteArray &record);
    void CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor);

    // The caption of the frequency entry.
    static const QString EntryCaption;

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
    // Writes the plan with progress, and notes each record in expected.
    TWritten WriteRecords(const std::vector<TPlanned> &plan, protocol::ExpectedContents &expected);
    // The end text after reading the EEPROM back; empty after EXIT.
    QString Verified(const QString &endText, const protocol::ExpectedContents &expected);
    // Shows the crystal found and sets the set's factor from it.
    void ShowCrystal(si57x::Extended crystalHz, const QByteArray &registers, si57x::Extended &factor);

    // The counter's two points: the entry's preset, and the check box's line.
    QString CounterEntry(const protocol::OscillatorSet &set, const QString &usual);
    QString CounterCheckLine(const protocol::OscillatorSet &set);
    bool CounterConfigured() const;
    bool CounterSettles() const;
    // The entry with a counter that settles: live where the operator can show it.
    bool CounterLiveEntry(const protocol::OscillatorSet &set, QString &entry);
    // The check after the correction: a settled window's mean when the counter settles.
    std::optional<counter::Reading> CounterCheckReading(const protocol::OscillatorSet &set, QString *reason);
    // The status line, and what it shows now.
    void SetStatus(const QString &text);
    QString shownStatus;

    TOperator &op;
    TExchange &line;
    protocol::Calibration &calibration;
    TCounter *counter;
};
