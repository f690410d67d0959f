/*
 * Keeps the radios' own intervals in a CSV file beside the log and lists when each radio in the
 * logs is due. SetRadioInterval only appends: it checks its input, takes the log's lock, makes
 * sure the file is not foreign, then writes one row. RadiosDue reads that file and the logs
 * without taking the lock, and lets a radio's own interval replace the policy's before calling
 * DueOf.
 */
#include "record/DueList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <algorithm>
#include <filesystem>

const QString RadioIntervalsName = QStringLiteral("radio-intervals.csv");

namespace {

record::Intervals ReadIntervals(const QString &folder)
{
    QFile file(QDir(folder).filePath(RadioIntervalsName));
    // A file that cannot be opened reads as no intervals and not foreign, so the first interval
    // set can create it.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return record::ParseIntervals(file.readAll().toStdString(), RadioIntervalsName.toStdString());
}

} // namespace

bool SetRadioInterval(const QString &folder, const QString &radioId, int months, const QString &enteredBy, QString &why)
{
    if (radioId.trimmed().isEmpty() || months < 1 || months > record::LongestIntervalMonths) {
        why = QStringLiteral("an interval needs a radio ID and 1 to %1 months").arg(record::LongestIntervalMonths);
        return false;
    }
    // The log's lock: one writer in the folder at a time, whatever it writes.
    QLockFile lock(QDir(folder).filePath(TRecordKeeper::LogName + QStringLiteral(".lock")));
    // Held until the function returns. The file object below is declared later, so it closes
    // before the lock is released.
    if (!lock.tryLock(TRecordKeeper::LockWaitMs)) {
        why = QStringLiteral("another program holds %1.lock").arg(TRecordKeeper::LogName);
        return false;
    }
    if (ReadIntervals(folder).foreign) {
        why = RadioIntervalsName + QStringLiteral(" is not this program's");
        return false;
    }
    QFile file(QDir(folder).filePath(RadioIntervalsName));
    if (!file.open(QIODevice::ReadWrite)) {
        why = file.errorString();
        return false;
    }
    std::string text;
    // A new file needs the header first, as ParseIntervals calls a file with any other first line
    // foreign.
    if (file.size() == 0)
        text = record::CsvLine(record::IntervalColumns());
    else if (file.seek(file.size() - 1); file.read(1) != "\n")
        text = "\r\n"; // a row cut short stays a line of its own
    // Converted to a fixed offset because Qt's ISO text of a plain local time carries no offset.
    const QDateTime now = QDateTime::currentDateTime();
    text += record::IntervalLine(radioId.trimmed().toStdString(), months, enteredBy.toStdString(),
                                 now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString());
    // Reading the last byte moved the position, so the end is set again before writing.
    file.seek(file.size());
    // Flushed here so that a write error, such as a full disk, reaches the caller instead of being
    // lost when the file closes.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        why = file.errorString();
        return false;
    }
    return true;
}

std::vector<record::Due> RadiosDue(const TRecordKeeper &keeper, const TPolicy &policy,
                                   std::vector<std::string> *problems)
{
    const record::Intervals own = ReadIntervals(keeper.FolderInUse());
    if (problems)
        *problems = own.problems;
    std::vector<std::filesystem::path> logs;
    for (const QString &log : keeper.LogFiles()) {
        const QByteArray utf8 = log.toUtf8();
        // A char8_t path is taken as UTF-8 on every platform; plain char would be read in the
        // local code page on Windows.
        logs.emplace_back(reinterpret_cast<const char8_t *>(utf8.constData()));
    }
    const int interval = policy.IntervalMonths.value_or(record::DefaultIntervalMonths);
    const double tolerance = policy.TolerancePpm.value_or(1.0);
    std::vector<record::Due> dues;
    // The logs are read once and then filtered in memory for each radio, which keeps the time
    // order DueOf relies on.
    const std::vector<record::LogRow> rows = record::AllRows(logs);
    for (const std::string &id : record::RadioIds(rows)) {
        const auto mine = std::find_if(own.months.begin(), own.months.end(),
                                       [&id](const auto &entry) { return entry.first == id; });
        dues.push_back(
            record::DueOf(id, record::RowsOf(rows, id), mine == own.months.end() ? interval : mine->second, tolerance));
    }
    return dues;
}
