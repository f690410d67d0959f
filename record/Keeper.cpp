#include "record/Keeper.h"

#include "platform/Settings.h"
#include "platform/WorkFolder.h"
#include "record/Report.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <filesystem>

namespace {

// The counter's setup is remembered in the same place.
QSettings Store()
{
    return ProgramSettings();
}

std::filesystem::path Path(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return std::filesystem::path(reinterpret_cast<const char8_t *>(utf8.constData()));
}

} // namespace

const QString TRecordKeeper::LogName = QStringLiteral("calibrations.csv");

TRecordSettings LoadRecordSettings()
{
    QSettings store = Store();
    store.beginGroup(QStringLiteral("record"));
    TRecordSettings s;
    s.AskRadioId = store.value(QStringLiteral("askRadioId"), s.AskRadioId).toBool();
    s.Keep = store.value(QStringLiteral("keep"), s.Keep).toBool();
    return s;
}

void SaveRecordSettings(const TRecordSettings &s)
{
    QSettings store = Store();
    store.beginGroup(QStringLiteral("record"));
    store.setValue(QStringLiteral("askRadioId"), s.AskRadioId);
    store.setValue(QStringLiteral("keep"), s.Keep);
}

QString TRecordKeeper::FolderNow() const
{
    return Folder.isEmpty() ? WorkFolder() : Folder;
}

QString TRecordKeeper::LogFile() const
{
    return QDir(FolderNow()).filePath(LogName);
}

QStringList TRecordKeeper::Keep(const record::Record &record)
{
    QStringList faults;
    if (Enabled) {
        const QString folder = FolderNow();
        QString why;
        const bool folderMade = MakeWorkFolder(folder, why);
        std::string reason;
        if (!folderMade)
            faults << QStringLiteral("Cannot write ") + LogName + QStringLiteral(": ") + why;
        else if (!record::AppendLog(Path(QDir(folder).filePath(LogName)), record, reason))
            faults << QStringLiteral("Cannot write ") + LogName + QStringLiteral(": ")
                    + QString::fromLocal8Bit(reason.c_str());
        if (record.kind == record::Kind::Write) {
            // Two reports in one second get a number, never the first's place.
            QString name = ReportName(record);
            for (int n = 2; QFileInfo::exists(QDir(folder).filePath(name)); ++n)
                name = ReportName(record).chopped(4) + QStringLiteral("-%1.pdf").arg(n);
            const QString path = QDir(folder).filePath(name);
            if (!folderMade || !WriteReport(path, record, why))
                faults << QStringLiteral("Cannot write ") + name + QStringLiteral(": ") + why;
            else
                lastReport = path;
        }
    }
    if (!JsonFile.isEmpty()) {
        kept.push_back(record);
        QString why;
        if (!SaveFileAtomically(JsonFile, QByteArray::fromStdString(record::Json(kept)), why))
            faults << QStringLiteral("Cannot write ") + QDir::toNativeSeparators(JsonFile) + QStringLiteral(": ") + why;
    }
    return faults;
}
