/*
 * Carries the procedures' dialogue over the standard streams: what is shown goes out as single
 * lines on standard output, prompts and errors go to standard error, and an answer is taken from a
 * preset field first and from standard input otherwise. The caller fills the public fields before
 * it starts a procedure. SetStep() and CounterFailed() each leave a flag that the next measured
 * entry in InputQuery() uses up, so they must come before the entry they concern.
 */
#include "cli/Terminal.h"

#include "platform/Application.h"
#include "procedures/procedures.h"
#include "record/Record.h"

#include <QJsonDocument>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
// A box's lines on one line of output.
QString OneLine(const QString &text)
{
    QString joined = text;
    // The pair goes first: replaced singly, "a\r\nb" would hold two breaks and come out as "a |  |
    // b" instead of "a | b".
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    joined.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return joined.split(QLatin1Char('\n')).join(QStringLiteral(" | "));
}
} // namespace

TTerminal::TTerminal()
    : out(stdout)
    , err(stderr)
    , in(stdin)
{ }

bool TTerminal::Interactive()
{
    // Only standard input counts, so a run whose output goes to a file can still be asked
    // questions.
    return isatty(fileno(stdin)) != 0;
}

std::optional<QString> TTerminal::ReadLine()
{
    QString line;
    if (!in.readLineInto(&line))
        return std::nullopt;
    return line.trimmed();
}

void TTerminal::SetStatus(const QString &text)
{
    out << "status: " << text << Qt::endl;
}

void TTerminal::CounterFailed(const QString &reason)
{
    // The entry that follows is asked here: its preset is no reading.
    counterFailed = true;
    SetStatus(reason);
}

void TTerminal::ShowHistory(const QString &text)
{
    // Already "history: ...", a line of its own kind.
    out << text << Qt::endl;
}

void TTerminal::ShowMessage(const QString &text)
{
    out << "message: " << OneLine(text) << Qt::endl;
    // Without --yes a line is read even when standard input is a pipe, so a script that feeds
    // answers must spend one on each box. What it says is ignored, and the end of the input goes
    // on as well.
    if (Yes)
        return;
    err << "Press Enter to go on" << Qt::endl;
    ReadLine();
}

void TTerminal::Note(const QString &text)
{
    out << "message: " << OneLine(text) << Qt::endl;
}

void TTerminal::SetStep(const QString &set)
{
    out << "step: " << set << Qt::endl;
    setEntry = true;
}

bool TTerminal::AskYesNo(const QString &text)
{
    out << "question: " << OneLine(text) << Qt::endl;
    if (Yes)
        return true;
    if (!Interactive()) {
        Error(QStringLiteral("No terminal to answer the question, and no --yes: answered No"));
        return false;
    }
    err << "Type yes to go on: " << Qt::flush;
    const std::optional<QString> answer = ReadLine();
    // Only the exact word counts; an empty line or the end of the input is a No.
    return answer && *answer == QStringLiteral("yes");
}

bool TTerminal::StopHere(const QString &warning)
{
    out << "message: " << OneLine(warning) << Qt::endl;
    if (Yes || !Interactive())
        return false;
    err << "Type stop to stop this calibration (nothing of it is stored), Enter to go on: " << Qt::flush;
    const std::optional<QString> answer = ReadLine();
    return answer && *answer == QStringLiteral("stop");
}

bool TTerminal::InputQuery(const QString &caption, const QString &, QString &value)
{
    // NextEntry has already moved past the entry being checked. After the first entry it is 1 and
    // (1 + 1) % 2 picks Checked[0]; after the second it is 2 and (2 + 1) % 2 picks Checked[1].
    if (caption == TProcedures::CheckCaption) {
        // Of the set just entered; an empty line is no check reading.
        std::optional<QString> entry = Checked[(NextEntry + 1) % 2];
        if (!entry) {
            err << caption << ": " << Qt::flush;
            entry = ReadLine();
        }
        if (!entry || entry->isEmpty())
            return false;
        value = *entry;
        out << "entry: " << caption << " = " << value << Qt::endl;
        return true;
    }
    const int which = NextEntry++ % 2;
    // A reading from the command line comes before the counter's, and the counter's stands only if
    // CounterFailed() was not called for this entry.
    std::optional<QString> entry = Measured[which];
    if (!entry && CounterEntries && !counterFailed)
        entry = value;
    counterFailed = false;
    const bool reask = setEntry;
    setEntry = false;
    // Readings already in hand skip this loop, so the decimal test here covers typed text only,
    // and only after SetStep().
    while (!entry) {
        err << caption << "[" << value << "]: " << Qt::flush;
        entry = ReadLine();
        if (!entry) {
            Error(QStringLiteral("No entry for ") + caption.trimmed());
            return false;
        }
        if (entry->isEmpty())
            entry = value;
        // A typo is typed again, not the end of the calibration.
        if (reask && !ReadsAsDecimal(*entry)) {
            Error(QStringLiteral("not a decimal number: ") + *entry + QStringLiteral("; type it again"));
            value = *entry;
            entry.reset();
        }
    }
    value = *entry;
    out << "entry: " << caption << " = " << value << Qt::endl;
    return true;
}

TOperator::TRecordChoice TTerminal::RecordCannotBeKept(const QString &why, QString &)
{
    Error(QStringLiteral("si571setup-cli: the record cannot be kept")
          + (NoRecord ? QStringLiteral(", writing without it (--no-record): ") : QStringLiteral(", nothing sent: "))
          + why);
    return NoRecord ? TRecordChoice::WithoutRecord : TRecordChoice::Cancel;
}

void TTerminal::RecordNotKept(const record::Record &record, const QStringList &faults)
{
    for (const QString &fault : faults)
        Error(QStringLiteral("si571setup-cli: ") + OneLine(fault));
    Error(record.recordsWritten > 0
              ? QStringLiteral("si571setup-cli: the radio was written, its record not kept; the record as JSON:")
              : QStringLiteral("si571setup-cli: the record not kept; the record as JSON:"));
    const QByteArray text = QByteArray::fromStdString(record::Json(record));
    // One line, so a script finds it; as it is should Qt not read it.
    const QJsonDocument json = QJsonDocument::fromJson(text);
    Error(QString::fromUtf8(json.isObject() ? json.toJson(QJsonDocument::Compact) : text));
}

QString TTerminal::OpenFileName(const QString &, const QString &, const QString &)
{
    return RestoreFile;
}

bool TTerminal::Terminated() const
{
    return Application->Terminated();
}

void TTerminal::Error(const QString &text)
{
    // The two streams buffer separately; flushing keeps earlier output ahead of the error where
    // both end up in one place.
    out.flush();
    err << text << Qt::endl;
}

void TTerminal::Print(const QString &line)
{
    out << line << Qt::endl;
}
