#include "platform/Settings.h"

QSettings ProgramSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("si571setup"),
                     QStringLiteral("si571setup"));
}
