#include "platform/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool SameFolder(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (ca.isEmpty() || cb.isEmpty())
        return false;
#ifdef Q_OS_WIN
    return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    return ca == cb;
#endif
}

// Writable as the file write will find it: permission bits say nothing
// for root on Unix nor for Windows' access lists, so a file is made.
bool Writable(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".si571setup-XXXXXX")));
    return probe.open();
}

} // namespace

QString DocumentsWorkFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    return QDir(documents).filePath(QStringLiteral("si571setup"));
}

QString WorkFolder()
{
    const QString current = QDir::currentPath();
    const bool own = SameFolder(current, QCoreApplication::applicationDirPath());
    if (!own && Writable(current))
        return current;
    const QString documents = DocumentsWorkFolder();
    // With no Documents folder at all the current one is all there is; its
    // write then fails with the usual message.
    return documents.isEmpty() ? current : documents;
}

bool MakeWorkFolder(const QString &folder, QString &why)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isDir())
        return true;
    why = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
    return false;
}

QString OpenedWorkFolder()
{
    const QString folder = WorkFolder();
    QString ignored;
    MakeWorkFolder(folder, ignored);
    return folder;
}
