#include "platform/Settings.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

QSettings ProgramSettings()
{
    const QString organization = QStringLiteral("si571setup"), application = QStringLiteral("si571setup");
#ifndef Q_OS_WIN
    // The store is a file here, read as soon as it is opened: a named pipe
    // or a device in its place would hold every run. The program then runs
    // with what it would remember kept nowhere.
    const QString file = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(organization + QLatin1Char('/') + application + QStringLiteral(".conf"));
    if (QString why; !OpenableAsFile(file, why)) {
        static bool told = false;
        if (!told)
            qWarning("Settings %s: %s; nothing is remembered in this run", qPrintable(QDir::toNativeSeparators(file)),
                     qPrintable(why));
        told = true;
        return QSettings(QString(), QSettings::IniFormat);
    }
#endif
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, organization, application);
}
