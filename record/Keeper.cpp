#include "record/Keeper.h"

#include "platform/Application.h"
#include "platform/SafeFile.h"
#include "platform/Settings.h"
#include "platform/WorkFolder.h"
#include "record/Due.h"
#include "record/Report.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace {

// The name goes in as UTF-8 marked char8_t, so std::filesystem does not read it in the system's
// code page and a folder with an umlaut keeps its name on Windows.
std::filesystem::path Path(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return std::filesystem::path(reinterpret_cast<const char8_t *>(utf8.constData()));
}

// The worker's results are this thread's from here on.
void Received([[maybe_unused]] const std::function<void()> &work)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<std::function<void()> *>(&work));
#endif
}

// Runs work on a thread of its own while this thread's events go on, so
// the window stays live through a lock another bench holds or a slow
// share: EXIT is handled meanwhile, and sets ended, on which the lock wait
// gives up. Without the application object (a plain tool) it just waits.
void OffThread(const std::function<void()> &work, std::atomic<bool> &ended)
{
    std::unique_ptr<QThread> worker(QThread::create([&work] {
        // Nothing may leave a thread's body.
        try {
            work();
        } catch (const std::exception &failure) {
            qWarning("record: %s", failure.what());
        } catch (...) {
            qWarning("record: unknown failure");
        }
        // What the work wrote is read once wait() has returned. QThread's
        // end is told through a lock the thread sanitizer cannot see (Qt is
        // not built with it), so the hand-over is told to it here.
#if defined(__SANITIZE_THREAD__)
        __tsan_release(const_cast<std::function<void()> *>(&work));
#endif
    }));
    if (!Application) {
        worker->start();
        worker->wait();
        Received(work);
        return;
    }
    // The end is posted to this thread, so it wakes the blocked wait.
    QObject waker;
    bool finished = false;
    QObject::connect(
        worker.get(), &QThread::finished, &waker, [&finished] { finished = true; }, Qt::QueuedConnection);
    worker->start();
    while (!finished && !Application->Terminated())
        Application->WaitMessages(TApplication::TickCount() + 1000);
    if (!finished)
        ended = true;
    worker->wait();
    Received(work);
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
    s.ReferenceAsset = store.value(QStringLiteral("referenceAsset"), s.ReferenceAsset).toString();
    bool ok = false;
    if (const double u = store.value(QStringLiteral("referenceUncertaintyPpm")).toDouble(&ok); ok && u >= 0) {
        s.ReferenceUncertaintyPpm = u;
        s.ReferenceUncertaintySet = true;
    }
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
    store.setValue(QStringLiteral("referenceAsset"), s.ReferenceAsset);
    if (s.ReferenceUncertaintySet)
        store.setValue(QStringLiteral("referenceUncertaintyPpm"), s.ReferenceUncertaintyPpm);
    else
        store.remove(QStringLiteral("referenceUncertaintyPpm"));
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

// *why is written only on the fallback, so a caller can pass an empty text and take any content as
// the sign that the work folder was used. The probe is a QTemporaryFile, which removes itself when
// it goes out of scope.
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

namespace {

// calibrations.csv, calibrations-2.csv, ...
QString LogName(int n)
{
    return n == 1 ? TRecordKeeper::LogName : QStringLiteral("calibrations-%1.csv").arg(n);
}
constexpr int MaxLogs = 99;

// The log a row goes to: the first of calibrations.csv, calibrations-2.csv,
// ... that is the program's own or not there yet, with its header. False
// with why when the first that is not another program's cannot be used;
// name is then the one that failed, empty when all are another's.
bool LogInUse(const QDir &dir, QString &name, record::LogHeader &header, QString &why)
{
    for (int n = 1; n <= MaxLogs; ++n) {
        name = ::LogName(n);
        const QString path = dir.filePath(name);
        // A named pipe in the log's place would hold the program on open.
        if (!OpenableAsFile(path, why))
            return false;
        std::string reason;
        header = record::ReadLogHeader(Path(path), reason);
        switch (header) {
        case record::LogHeader::Foreign: continue;
        case record::LogHeader::Unreadable: why = QString::fromLocal8Bit(reason.c_str()); return false;
        case record::LogHeader::Missing:
        case record::LogHeader::Own: return true;
        }
    }
    name.clear();
    why = QStringLiteral("no log of this program's among %1 files").arg(MaxLogs);
    return false;
}

// The log's lock, waited for in steps so that an end (EXIT) need not wait
// out the whole wait: another bench's append holds it a moment.
enum class LockTaken { Taken, CannotMake, Held, Ended };
LockTaken TakeLogLock(QLockFile &lock, const std::atomic<bool> *ended)
{
    QElapsedTimer waited;
    waited.start();
    while (!lock.tryLock(TRecordKeeper::LockStepMs)) {
        if (lock.error() != QLockFile::LockFailedError)
            return LockTaken::CannotMake;
        if (ended && *ended)
            return LockTaken::Ended;
        if (waited.elapsed() >= TRecordKeeper::LockWaitMs)
            return LockTaken::Held;
    }
    return LockTaken::Taken;
}

// The report's name taken in folder with an empty file made exclusively:
// two reports in one second get a number, never the first's place.
bool TakeReportName(const QString &folder, record::Record &record, QString &path)
{
    const std::string number = record.reportNumber;
    QString name = ReportName(record);
    for (int n = 2; n <= MaxLogs; ++n) {
        QFile place(QDir(folder).filePath(name));
        if (place.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            path = place.fileName();
            return true;
        }
        if (!place.exists())
            return false;
        name = ReportName(record).chopped(4) + QStringLiteral("-%1.pdf").arg(n);
        if (!number.empty())
            record.reportNumber = number + "-" + std::to_string(n);
    }
    return false;
}

} // namespace

bool TRecordKeeper::CanKeep(QString &why, record::Record *reserveFor)
{
    Release();
    if (!JsonFile.isEmpty()) {
        QString reason;
        const QString folder = QFileInfo(JsonFile).absolutePath();
        if (!OpenableAsFile(JsonFile, reason) || !QFileInfo(folder).isDir()) {
            why = QDir::toNativeSeparators(JsonFile) + QStringLiteral(": ")
                + (reason.isEmpty() ? QStringLiteral("its folder is not there") : reason);
            return false;
        }
    }
    if (!Enabled)
        return true;
    const QString folder = FolderInUse();
    if (!MakeWorkFolder(folder, why))
        return false;
    {
        QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".si571setup-XXXXXX")));
        if (!(probe.open() && probe.write("probe\n", 6) == 6 && probe.flush())) {
            why = QDir::toNativeSeparators(folder) + QStringLiteral(": ") + probe.errorString();
            return false;
        }
    }
    const QDir dir(folder);
    bool ok = false;
    std::atomic<bool> stop{false};
    // One that never lets go of the lock is no place for the record.
    OffThread(
        [&] {
            const QString where = QDir::toNativeSeparators(folder);
            QLockFile lock(dir.filePath(LogName + QStringLiteral(".lock")));
            switch (TakeLogLock(lock, &stop)) {
            case LockTaken::Taken: break;
            case LockTaken::CannotMake: why = QStringLiteral("cannot make %1.lock in %2").arg(LogName, where); return;
            case LockTaken::Held:
                why = QStringLiteral("another program holds %1.lock in %2").arg(LogName, where);
                return;
            case LockTaken::Ended: return;
            }
            QString name, reason;
            record::LogHeader header;
            if (!LogInUse(dir, name, header, reason)) {
                why = where + QStringLiteral(": ") + (name.isEmpty() ? reason : name + QStringLiteral(": ") + reason);
                return;
            }
            ok = true;
        },
        stop);
    if (!ok) {
        if (why.isEmpty())
            why = QStringLiteral("ended by EXIT");
        return false;
    }
    if (reserveFor && reserveFor->kind == record::Kind::Write) {
        if (!TakeReportName(folder, *reserveFor, reserved)) {
            why = QDir::toNativeSeparators(folder) + QStringLiteral(": no free name for the report");
            return false;
        }
        reservedNumber = reserveFor->reportNumber;
    }
    return true;
}

void TRecordKeeper::Release()
{
    if (!reserved.isEmpty() && QFileInfo(reserved).size() == 0)
        QFile::remove(reserved);
    reserved.clear();
    reservedNumber.clear();
}

bool TRecordKeeper::SaveAs(const QString &path, const record::Record &record, QString &why)
{
    const bool write = record.kind == record::Kind::Write;
    const QString log = write
        ? QFileInfo(path).path() + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QStringLiteral(".csv")
        : path;
    const std::string row = record::CsvLine(record::CsvColumns()) + record::CsvLine(record::CsvValues(record));
    if (!WriteVerified(log, QByteArray::fromStdString(row), why))
        return false;
    Written << log;
    if (!write)
        return true;
    if (!WriteReport(path, record, why))
        return false;
    lastReport = path;
    Written << path;
    return true;
}

QStringList TRecordKeeper::LogFiles() const
{
    const QDir folder(FolderInUse());
    QStringList logs;
    // The leading :: picks the function above; inside the class plain LogName is the static
    // string. Counting stops at the first gap: with calibrations.csv, -2 and -4 present, -4 is not
    // listed.
    for (int n = 1; n <= MaxLogs && QFileInfo::exists(folder.filePath(::LogName(n))); ++n)
        logs << folder.filePath(::LogName(n));
    return logs;
}

std::vector<std::filesystem::path> TRecordKeeper::LogPaths() const
{
    std::vector<std::filesystem::path> logs;
    for (const QString &log : LogFiles())
        logs.push_back(Path(log));
    return logs;
}

std::vector<record::LogRow> TRecordKeeper::RowsOf(const QString &radioId, record::LogSkips *skips) const
{
    std::vector<record::LogRow> rows;
    std::atomic<bool> ended{false};
    OffThread([&] { rows = record::RowsOf(LogPaths(), radioId.toStdString(), skips); }, ended);
    return rows;
}

std::vector<record::LogRow> TRecordKeeper::AllRows(record::LogSkips *skips) const
{
    std::vector<record::LogRow> rows;
    std::atomic<bool> ended{false};
    OffThread([&] { rows = record::AllRows(LogPaths(), skips); }, ended);
    return rows;
}

namespace {

// A row cut short (a full disk, a lost share) ends without its CR LF; the
// next row would be glued onto it and both lost to the reader. It is ended
// first, so it costs itself only. torn: whether it had to be.
bool EndTornRow(const QString &path, bool &torn, QString &why)
{
    QFile log(path);
    torn = false;
    // A log of 0 or 1 bytes is read from its start, since a seek to size - 2 would be negative.
    if (!log.open(QIODevice::ReadWrite) || (log.size() >= 2 && !log.seek(log.size() - 2))) {
        why = log.errorString();
        return false;
    }
    const QByteArray end = log.read(2);
    if (end.isEmpty() || end == "\r\n")
        return true;
    torn = true;
    // Cut between its CR and LF, the row is whole.
    const QByteArray ending = end.endsWith('\r') ? QByteArray("\n") : QByteArray("\r\n");
    // Flushed here so that a failure is reported before AppendLog opens the file by itself. A row
    // ending in "12" gets CR LF, one ending in "12" and CR gets the LF alone; torn is true for
    // both.
    if (!log.seek(log.size()) || log.write(ending) != ending.size() || !log.flush()) {
        why = log.errorString();
        return false;
    }
    return true;
}

} // namespace

bool TRecordKeeper::AppendRow(const QString &folder, const record::Record &record, QString &logName, QString &why,
                              bool &torn)
{
    const QDir dir(folder);
    // Another bench on a shared folder may be appending: one row at a time,
    // and one of them writes the header.
    QLockFile lock(dir.filePath(LogName + QStringLiteral(".lock")));
    switch (TakeLogLock(lock, ended)) {
    case LockTaken::Taken: break;
    case LockTaken::CannotMake: why = QStringLiteral("cannot make %1.lock").arg(LogName); return false;
    case LockTaken::Held: why = QStringLiteral("another program holds %1.lock").arg(LogName); return false;
    case LockTaken::Ended:
        why = QStringLiteral("ended by EXIT while another program held %1.lock").arg(LogName);
        return false;
    }
    record::LogHeader header;
    if (!LogInUse(dir, logName, header, why)) {
        if (logName.isEmpty())
            logName = ::LogName(MaxLogs);
        return false;
    }
    const QString path = dir.filePath(logName);
    if (header == record::LogHeader::Own && !EndTornRow(path, torn, why))
        return false;
    if (std::string reason; !record::AppendLog(Path(path), record, reason)) {
        why = QString::fromLocal8Bit(reason.c_str());
        return false;
    }
    return true;
}

QStringList TRecordKeeper::Keep(const record::Record &given)
{
    QStringList faults;
    // The flag lives on this stack and ended points to it only during the call. It is set before
    // the worker starts and cleared after it is joined, so the pointer itself needs no lock. There
    // is one pointer per keeper, so one Keep must end before the next begins.
    std::atomic<bool> stop{false};
    ended = &stop;
    OffThread([&] { faults = KeepHere(given); }, stop);
    ended = nullptr;
    return faults;
}

QStringList TRecordKeeper::KeepHere(const record::Record &given)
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
        // The report's name is taken first, with its number: the log's row
        // names it. CanKeep may have taken it already.
        QString name, path;
        bool reserved = false;
        if (record.kind == record::Kind::Write && folderMade) {
            if (!this->reserved.isEmpty() && QFileInfo(this->reserved).absolutePath() == QDir(folder).absolutePath()
                && reservedNumber == record.reportNumber) {
                path = this->reserved;
                reserved = true;
                this->reserved.clear();
            } else {
                reserved = TakeReportName(folder, record, path);
            }
            if (reserved)
                name = QFileInfo(path).fileName();
        }
        QString logName = LogName;
        bool torn = false;
        if (!folderMade) {
            faults << QStringLiteral("Cannot write ") + LogName + QStringLiteral(": ") + why;
            lost = true;
        } else if (QString logWhy; !AppendRow(folder, record, logName, logWhy, torn)) {
            faults << QStringLiteral("Cannot write ") + logName + QStringLiteral(": ") + logWhy;
            lost = true;
        } else {
            Written << QDir(folder).filePath(logName);
            if (torn)
                faults << logName
                        + QStringLiteral(" ended in a torn row (a write cut short): it was ended, and this "
                                         "row added after it.");
            if (logName != LogName)
                faults << LogName + QStringLiteral(" in ") + QDir::toNativeSeparators(folder)
                        + QStringLiteral(" is not this program's log; the row went to ") + logName
                        + QStringLiteral(" beside it.");
        }
        if (record.kind == record::Kind::Write) {
            if (name.isEmpty())
                name = ReportName(record);
            if (path.isEmpty())
                path = QDir(folder).filePath(name);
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
        if (!WriteVerified(JsonFile, QByteArray::fromStdString(record::Json(kept)), why)) {
            faults << QStringLiteral("Cannot write ") + QDir::toNativeSeparators(JsonFile) + QStringLiteral(": ") + why;
            lost = true;
        } else {
            Written << JsonFile;
        }
    }
    if (lost)
        ++NotKept;
    lastKept = record;
    // A place reserved where the record did not go after all.
    Release();
    return faults;
}
