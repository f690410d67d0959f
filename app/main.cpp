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
                          "  --version           the program's version\n"
                          "\n"
                          "The counter's switches, over the remembered setup:\n")
        + SwitchHelpText(CounterSwitches())
        + QStringLiteral("\n"
                         "The radio's port is chosen in the window; SI571SETUP_COMn (n = 1 to 16) maps COMn to any "
                         "device.\n"
                         "For scripts: si571setup-cli --help.\n");
}

// The first word that is neither the counter's switch nor ours: a mistyped
// switch must not start a calibration with the setup it did not change.
QString UnknownSwitch()
{
    // Qt's own switches (-platform, -style) are gone from these.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    CounterSettings ignored;
    const QStringList plain = TakeCounterArguments(arguments, ignored, nullptr);
    const QString word = QString::fromLocal8Bit(SI571_SERVICE_WORD);
    for (int i = 0; i < plain.size(); ++i)
        if (plain.at(i).startsWith(QLatin1Char('-')) && !(i == 0 && plain.at(i) == word))
            return plain.at(i);
    return {};
}
} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("si571setup " SI571_VERSION "\n", stdout);
            return 0;
        }
    }
    QApplication qtApplication(argc, argv);
    if (const QString unknown = UnknownSwitch(); !unknown.isEmpty()) {
        std::fputs(("si571setup: unknown switch: " + unknown + "\nTry si571setup --help\n").toLocal8Bit().constData(),
                   stderr);
        return 2;
    }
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
