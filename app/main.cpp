#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("si571setup"));
    // Termination is ours: the last window closing must not end the loop early.
    QApplication::setQuitOnLastWindowClosed(false);

    TApplication application;
    auto *comU = new TComU;
    application.MainForm = comU;
    auto *portValg = new TPortValg(comU);
    PortValg = portValg;
    auto *comUnit = new TComUnit;

    comU->show();
    if (!application.Terminated())
        qtApplication.exec();

    // Reverse order of creation; the link closes the port.
    delete comUnit;
    delete portValg;
    delete comU;
    return 0;
}
