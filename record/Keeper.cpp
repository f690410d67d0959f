#include "record/Keeper.h"

#include "platform/Settings.h"
#include "platform/WorkFolder.h"
#include "record/Report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryFile>

#include <filesystem>

namespace {

std::filesystem::path Path(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return std::filesystem::path(reinterpret_cast<const char8_t *>(utf8.constData()));
}

} // namespace

const QString TRecordKeeper::LogName = QStringLiteral("calibrations.csv");

TRecordSettings LoadRecordSettings()
{
    QSettings store = ProgramSettings();
    store.beginGroup(QStringLiteral("record"));
    TRecordSettings s;
    s.AskRadioId = store.value(QStringLiteral("askRadioId"), s.AskRadioId).toBool();
    s.Keep = store.value(QStringLiteral("keep"), s.Keep).toBool();
    s.Folder = store.value(QStringLiteral("folder"), s.Folder).toString();
    s.Shop = store.value(QStringLiteral("shop"), s.Shop).toString();
    s.Operator = store.value(QStringLiteral("operator"), s.Operator).toString();
    s.ReferenceDue = store.value(QStringLiteral("referenceDue"), s.ReferenceDue).toString();
    bool ok = false;
    if (const double u = store.value(QStringLiteral("referenceUncertaintyPpm")).toDouble(&ok); ok && u >= 0)
        s.ReferenceUncertaintyPpm = u;
    if (const double limit = store.value(QStringLiteral("moveLimitPpmPerYear")).toDouble(&ok); ok && limit > 0)
        s.MoveLimitPpmPerYear = limit;
    s.AskCheckReading = store.value(QStringLiteral("askCheckReading"), s.AskCheckReading).toBool();
    s.DecisionRule = record::DecisionRuleNamed(store.value(QStringLiteral("decisionRule")).toString().toStdString())
                         .value_or(s.DecisionRule);
    return s;
}

void SaveRecordSettings(const TRecordSettings &s)
{
    QSettings store = ProgramSettings();
    store.beginGroup(QStringLiteral("record"));
    store.setValue(QStringLiteral("askRadioId"), s.AskRadioId);
    store.setValue(QStringLiteral("keep"), s.Keep);
    store.setValue(QStringLiteral("folder"), s.Folder);
    store.setValue(QStringLiteral("shop"), s.Shop);
    store.setValue(QStringLiteral("operator"), s.Operator);
    store.setValue(QStringLiteral("referenceDue"), s.ReferenceDue);
    store.setValue(QStringLiteral("referenceUncertaintyPpm"), s.ReferenceUncertaintyPpm);
    store.setValue(QStringLiteral("moveLimitPpmPerYear"), s.MoveLimitPpmPerYear);
    store.setValue(QStringLiteral("askCheckReading"), s.AskCheckReading);
    store.setValue(QStringLiteral("decisionRule"), QString::fromStdString(record::DecisionRuleName(s.DecisionRule)));
}

QString TRecordKeeper::FolderNow() const
{
    return Folder.isEmpty() ? WorkFolder() : Folder;
}

QString TRecordKeeper::LogFile() const
{
    return QDir(FolderInUse()).filePath(LogName);
}

QString TRecordKeeper::FolderInUse(QString *why) const
{
    if (RecordFolder.isEmpty())
        return FolderNow();
    // Written to, not only looked at: a share's permissions show only then.
    QString reason;
    if (MakeWorkFolder(RecordFolder, reason)) {
        QTemporaryFile probe(QDir(RecordFolder).filePath(QStringLiteral(".si571setup-XXXXXX")));
        if (probe.open())
            return RecordFolder;
        reason = probe.errorString();
    }
    const QString work = FolderNow();
    if (why)
        *why = QStringLiteral("Cannot write to the record folder ") + QDir::toNativeSeparators(RecordFolder)
            + QStringLiteral(": ") + reason + QStringLiteral("\nThe records go to the work folder ")
            + QDir::toNativeSeparators(work) + QStringLiteral(" instead.");
    return work;
}

bool TRecordKeeper::CanKeep(QString &why) const
{
    if (!Enabled)
        return true;
    const QString folder = FolderInUse();
    if (!MakeWorkFolder(folder, why))
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".si571setup-XXXXXX")));
    if (probe.open() && probe.write("probe\n", 6) == 6 && probe.flush())
        return true;
    why = QDir::toNativeSeparators(folder) + QStringLiteral(": ") + probe.errorString();
    return false;
}

namespace {
// calibrations.csv, calibrations-2.csv, ...
QString LogName(int n)
{
    return n == 1 ? TRecordKeeper::LogName : QStringLiteral("calibrations-%1.csv").arg(n);
}
constexpr int MaxLogs = 99;
} // namespace

QStringList TRecordKeeper::LogFiles() const
{
    const QDir folder(FolderInUse());
    QStringList logs;
    for (int n = 1; n <= MaxLogs && QFileInfo::exists(folder.filePath(::LogName(n))); ++n)
        logs << folder.filePath(::LogName(n));
    return logs;
}

std::vector<record::LogRow> TRecordKeeper::RowsOf(const QString &radioId) const
{
    std::vector<std::filesystem::path> logs;
    for (const QString &log : LogFiles())
        logs.push_back(Path(log));
    return record::RowsOf(logs, radioId.toStdString());
}

bool TRecordKeeper::AppendRow(const QString &folder, const record::Record &record, QString &logName, QString &why)
{
    const QDir dir(folder);
    // Another bench on a shared folder may be appending: one row at a time,
    // and one of them writes the header.
    QLockFile lock(dir.filePath(LogName + QStringLiteral(".lock")));
    if (!lock.tryLock(LockWaitMs)) {
        why = lock.error() == QLockFile::LockFailedError
            ? QStringLiteral("another program holds %1.lock").arg(LogName)
            : QStringLiteral("cannot make %1.lock").arg(LogName);
        return false;
    }
    for (int n = 1; n <= MaxLogs; ++n) {
        logName = ::LogName(n);
        std::string reason;
        const record::LogHeader header = record::ReadLogHeader(Path(dir.filePath(logName)), reason);
        if (header == record::LogHeader::Foreign)
            continue;
        if (header != record::LogHeader::Unreadable && record::AppendLog(Path(dir.filePath(logName)), record, reason))
            return true;
        why = QString::fromLocal8Bit(reason.c_str());
        return false;
    }
    why = QStringLiteral("no log of this program's among %1 files").arg(MaxLogs);
    return false;
}

QStringList TRecordKeeper::Keep(const record::Record &given)
{
    QStringList faults;
    bool lost = false;
    record::Record record = given;
    if (Enabled) {
        QString fallback;
        const QString folder = FolderInUse(&fallback);
        if (!fallback.isEmpty())
            faults << fallback;
        QString why;
        const bool folderMade = MakeWorkFolder(folder, why);
        // The report's name is taken first, with its number: the log's row names it.
        QString name, path;
        bool reserved = false;
        if (record.kind == record::Kind::Write && folderMade) {
            // Two reports in one second get a number, never the first's place;
            // the empty file made here holds the name against another bench.
            const std::string number = record.reportNumber;
            name = ReportName(record);
            for (int n = 2; n <= MaxLogs; ++n) {
                QFile place(QDir(folder).filePath(name));
                if ((reserved = place.open(QIODevice::WriteOnly | QIODevice::NewOnly)) || !place.exists())
                    break;
                name = ReportName(record).chopped(4) + QStringLiteral("-%1.pdf").arg(n);
                if (!number.empty())
                    record.reportNumber = number + "-" + std::to_string(n);
            }
            path = QDir(folder).filePath(name);
        }
        QString logName = LogName;
        if (!folderMade) {
            faults << QStringLiteral("Cannot write ") + LogName + QStringLiteral(": ") + why;
            lost = true;
        } else if (QString logWhy; !AppendRow(folder, record, logName, logWhy)) {
            faults << QStringLiteral("Cannot write ") + logName + QStringLiteral(": ") + logWhy;
            lost = true;
        } else {
            Written << QDir(folder).filePath(logName);
            if (logName != LogName)
                faults << LogName + QStringLiteral(" in ") + QDir::toNativeSeparators(folder)
                        + QStringLiteral(" is not this program's log; the row went to ") + logName
                        + QStringLiteral(" beside it.");
        }
        if (record.kind == record::Kind::Write) {
            if (name.isEmpty())
                name = ReportName(record);
            if (!folderMade || !reserved || !WriteReport(path, record, why)) {
                if (folderMade && !reserved)
                    why = QStringLiteral("no free name for the report");
                faults << QStringLiteral("Cannot write ") + name + QStringLiteral(": ") + why;
                if (reserved)
                    QFile::remove(path);
                lost = true;
            } else {
                lastReport = path;
                Written << path;
            }
        }
    }
    if (!JsonFile.isEmpty()) {
        kept.push_back(record);
        QString why;
        if (!SaveFileAtomically(JsonFile, QByteArray::fromStdString(record::Json(kept)), why)) {
            faults << QStringLiteral("Cannot write ") + QDir::toNativeSeparators(JsonFile) + QStringLiteral(": ") + why;
            lost = true;
        } else {
            Written << JsonFile;
        }
    }
    if (lost)
        ++NotKept;
    return faults;
}
