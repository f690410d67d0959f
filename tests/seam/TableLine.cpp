/*
 * Plays both ends of a procedure in memory: a controller behind the line, and an operator who
 * answers from prepared lists. Sent characters gather in partial until a command is complete;
 * Command then logs it, updates the EEPROM and queues the answer in pending, or in late when it
 * must miss the current wait. WaitFor takes answers from pending and moves the clock instead of
 * sleeping. The operator's dialogs log through Show, and tests compare those lines.
 */
#include "TableLine.h"

namespace {
// Record commands are "C_W" + 2 hex address + 8 hex value + CR LF.
constexpr int RecordCommandChars = 3 + 2 + 8 + 2;
} // namespace

TTableLine::TTableLine()
{
    Eeprom.fill("FFFFFFFF");
}

QByteArray TTableLine::Dump() const
{
    QByteArray reply = "_R";
    for (const QByteArray &record : Eeprom)
        reply += record;
    return reply + '\n';
}

void TTableLine::SendChar(char b)
{
    // Checked for each character, so an exit that falls inside a text cuts it off there.
    if (Terminated())
        return;
    Sent += b;
    partial += b;
    // A lone CR answers an RSSI text; otherwise commands end in LF.
    if (b == '\r' && partial == "\r") {
        Command(partial);
        partial.clear();
    } else if (b == '\n') {
        Command(partial);
        partial.clear();
    }
}

void TTableLine::SendText(const QByteArray &text)
{
    for (const char b : text)
        SendChar(b);
}

void TTableLine::Command(const QByteArray &command)
{
    // Logged before the callback runs, so the callback finds its own command last in the list. An
    // exit set in the callback still lets this command be stored and answered.
    Commands << QString::fromLatin1(command);
    if (OnCommand)
        OnCommand(command);
    if (command.startsWith("C_W") && command.size() == RecordCommandChars) {
        bool ok = false;
        const int address = command.mid(3, 2).toInt(&ok, 16);
        if (!ok || address >= int(Eeprom.size()))
            return;
        if (!Stuck.contains(address))
            Eeprom[std::size_t(address)] = command.mid(5, 8);
        if (LateAcknowledged.contains(address))
            late += '=';
        else if (!Unacknowledged.contains(address))
            pending += '=';
    } else if (command == "C_R\r\n") {
        if (!DumpReplies.isEmpty())
            pending += DumpReplies.takeFirst();
        else if (!SilentDump)
            pending += Dump();
    } else if (command == "C_S\r\n" || command == "\r") {
        if (rssiStep < RssiTexts.size())
            pending += RssiTexts.at(rssiStep++).toLatin1() + "\r\n";
    }
}

void TTableLine::ResetLink()
{
    ResetReceive();
    taken = 0;
}

void TTableLine::ResetReceive()
{
    pending.clear();
    // The entry is the number of commands completed so far: 0 means emptied before the first, 4
    // means between the fourth and the fifth.
    ReceiveEmptiedAt << int(Commands.size());
}

TWaitResult TTableLine::WaitFor(QByteArray &reply, char stop, double seconds)
{
    reply.clear();
    if (Terminated())
        return TWaitResult::Ended;
    const int end = pending.indexOf(stop);
    if (end >= 0) {
        reply = pending.left(end + 1);
        pending.remove(0, end + 1);
        taken += std::uint32_t(reply.size());
        return TWaitResult::Got;
    }
    // A time-out hands over what came without the stop character and uses up the whole wait. Late
    // bytes are added only after pending is cleared, so they miss this reply and meet the next
    // wait, unless the receiving side is emptied first.
    reply = pending;
    taken += std::uint32_t(reply.size());
    pending.clear();
    ClockMs += qint64(seconds * 1000);
    pending += late;
    late.clear();
    return TWaitResult::TimedOut;
}

void TTableLine::Pause(double seconds)
{
    ClockMs += qint64(seconds * 1000);
    pending += late;
    late.clear();
}

void TTableOperator::Show(const QString &line)
{
    if (Exited)
        return;
    Shown << line;
    if (!ExitOn.isEmpty() && line == ExitOn)
        Exited = true;
}

void TTableOperator::ShowMessage(const QString &text)
{
    Show(QStringLiteral("message: ") + text);
}

bool TTableOperator::AskYesNo(const QString &text)
{
    Show(QStringLiteral("question: ") + text.section(QLatin1Char('\n'), 0, 0));
    // The exit is tested before an answer is taken, so a question that triggers it uses none up.
    // An empty list means No.
    return !Exited && !Answers.isEmpty() && Answers.takeFirst();
}

TOperator::TRecordChoice TTableOperator::RecordCannotBeKept(const QString &why, QString &folder)
{
    if (RecordChoices.isEmpty())
        return TOperator::RecordCannotBeKept(why, folder);
    Show(QStringLiteral("record: ") + why);
    const auto [choice, chosen] = RecordChoices.takeFirst();
    folder = chosen;
    return Exited ? TRecordChoice::Cancel : choice;
}

void TTableOperator::RecordNotKept(const record::Record &record, const QStringList &faults)
{
    Lost << record;
    TOperator::RecordNotKept(record, faults);
}

bool TTableOperator::InputQuery(const QString &caption, const QString &, QString &value)
{
    const std::optional<QString> answer = Entries.isEmpty() ? std::nullopt : Entries.takeFirst();
    Show(QStringLiteral("entry: ") + caption + value + QStringLiteral(" -> ")
         + (answer ? *answer : QStringLiteral("cancelled")));
    if (Exited || !answer)
        return false;
    value = *answer;
    return true;
}

QString TTableOperator::OpenFileName(const QString &, const QString &, const QString &)
{
    const QString file = Files.isEmpty() ? QString() : Files.takeFirst();
    Show(QStringLiteral("file: ") + file);
    return Exited ? QString() : file;
}

void TTableOperator::BeginProgress(int total)
{
    ProgressTotal = total;
    ProgressDone = 0;
}
