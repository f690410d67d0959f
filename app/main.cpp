#include "app/Startup.h"
#include "console/SI57xCom.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("si571setup"));
    // Termination is ours: the last window closing must not end the loop early.
    QApplication::setQuitOnLastWindowClosed(false);

    TApplication application;
    TStartup program(application);
    // Only the program itself reads the remembered setup: tests start clean.
    program.ComU->RestoreCounterSettings();
    program.ComU->show();
    if (!application.Terminated())
        qtApplication.exec();
    return 0;
}
