#include "app/Startup.h"
#include "console/SI57xCom.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"
#include "platform/GpuProbe.h"
#include "platform/Signals.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {
QString Usage()
{
    return QStringLiteral("Usage: si571setup [SERVICE-WORD] [counter switches]\n"
                          "\n"
                          "  SERVICE-WORD        shows the EEPROM service buttons (Read, Reset, Restore)\n"
                          "  --help              this text\n"
                          "\n"
                          "The counter's switches, over the remembered setup:\n")
        + SwitchHelpText(CounterSwitches())
        + QStringLiteral("\n"
                         "The radio's port is chosen in the window; SI571SETUP_COMn (n = 1 to 16) maps COMn to any "
                         "device.\n"
                         "For scripts: si571setup-cli --help.\n");
}
} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage().toLocal8Bit().constData(), stdout);
            return 0;
        }
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("si571setup"));
    // Termination is ours: the last window closing must not end the loop early.
    QApplication::setQuitOnLastWindowClosed(false);
    SkipGpuProbe();

    TApplication application;
    // Ctrl-C in the terminal it was started from, a kill, a closed session: EXIT.
    const TEndSignals endSignals([&application] { application.Terminate(); });
    TStartup program(application);
    // Only the program itself reads the remembered setup: tests start clean.
    program.ComU->RestoreCounterSettings();
    program.ComU->RestoreRecordSettings();
    program.ComU->show();
    if (!application.Terminated())
        qtApplication.exec();
    return TEndSignals::ExitStatus(0);
}
