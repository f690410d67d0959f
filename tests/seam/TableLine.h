#pragma once

#include "procedures/Exchange.h"
#include "procedures/Operator.h"
#include "record/Record.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// A controller in memory behind the procedures' line, answering as a table
// says, on a clock of its own: a wait that times out costs no real time.
class TTableLine : public TExchange
{
public:
    TTableLine();

    // --- what the controller answers ---
    // Records it stores but does not acknowledge, by address.
    QSet<int> Unacknowledged;
    // Records whose "=" comes only after the program's wait ran out.
    QSet<int> LateAcknowledged;
    // Records it acknowledges but keeps its old value for.
    QSet<int> Stuck;
    // Replies to the "C_R" requests in turn, instead of the EEPROM's dump;
    // an empty one is silence. When they are used up, the EEPROM's dump.
    QList<QByteArray> DumpReplies;
    bool SilentDump = false;
    // The three RSSI texts, each ended by its CR LF here.
    QStringList RssiTexts;
    std::array<QByteArray, 160> Eeprom;

    // Called with every complete command the program sent.
    std::function<void(const QByteArray &command)> OnCommand;
    // The operator's EXIT: from then on sends do nothing and waits end.
    std::function<bool()> Terminated = [] { return false; };

    // --- what the program did ---
    QByteArray Sent;
    QStringList Commands;
    // Receive emptied (ResetLink or ResetReceive), and when: counted by command.
    QList<int> ReceiveEmptiedAt;
    qint64 ClockMs = 0;

    // The reply of a healthy controller to "C_R": lead, records, LF.
    QByteArray Dump() const;

    void SendChar(char b) override;
    void SendText(const QByteArray &text) override;
    void ResetLink() override;
    void ResetReceive() override;
    TWaitResult WaitFor(QByteArray &reply, char stop, double seconds) override;
    void Pause(double seconds) override;
    std::uint32_t Taken() const override { return taken; }
    QString PortName() const override { return QStringLiteral("COM1"); }
    QString Device() const override { return QStringLiteral("/dev/ttyS0"); }

private:
    void Command(const QByteArray &command);
    QByteArray pending; // arrived, not taken
    QByteArray late;    // arrives once the current wait is over
    QByteArray partial; // the command being sent
    int rssiStep = 0;
    std::uint32_t taken = 0;
};

// The operator as a table: answers in order, every text shown kept as a line
// "status: ", "message: ", "entry: " + preset + " -> " + answer, "question: ",
// "file: ".
class TTableOperator : public TOperator
{
public:
    // nullopt cancels.
    QList<std::optional<QString>> Entries;
    QList<bool> Answers;
    QStringList Files;
    // Set by a test to press EXIT when a text is shown.
    QString ExitOn;
    bool Exited = false;
    QStringList Shown;
    int ProgressTotal = -1;
    int ProgressDone = -1;
    // Answers to "the record cannot be kept" in turn, each with the folder
    // an OtherFolder names ("record: " + why); when none is left, the
    // question's Yes or No as any operator's.
    QList<std::pair<TRecordChoice, QString>> RecordChoices;
    // The records the radio was written for but which were not kept.
    QList<record::Record> Lost;

    void SetStatus(const QString &text) override { Show(QStringLiteral("status: ") + text); }
    void ShowMessage(const QString &text) override;
    bool AskYesNo(const QString &text) override;
    TRecordChoice RecordCannotBeKept(const QString &why, QString &folder) override;
    void RecordNotKept(const record::Record &record, const QStringList &faults) override;
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override;
    QString OpenFileName(const QString &caption, const QString &directory, const QString &filter) override;
    void BeginProgress(int total) override;
    void StepProgress(int done) override { ProgressDone = done; }
    void FollowReplyProgress(int expectedBytes) override { BeginProgress(expectedBytes); }
    bool Terminated() const override { return Exited; }

private:
    void Show(const QString &line);
};
