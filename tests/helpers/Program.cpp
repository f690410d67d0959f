/*
 * Builds the program's objects inside the test process and supplies the waiting and measuring
 * tools the suites share. Nothing here runs a permanent event loop: events are handled while
 * PumpUntil() turns, and WaitActivated() and PumpFor() are built on it. WakeCounter listens to the
 * same thread's dispatcher to tell a blocking wait from a spinning one.
 */
#include "Program.h"

#include "app/Startup.h"
#include "console/SI57xCom.h"
#include "platform/Application.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

Program::Program(const QStringList &arguments, bool show)
{
    application = std::make_unique<TApplication>();
    // The first entry stands for the program's name, as in argv, so the caller's arguments start
    // at index 1.
    application->Params = QStringList{QStringLiteral("si571setup")} + arguments;
    startup = std::make_unique<TStartup>(*application);
    window = startup->ComU;
    chooser = startup->PortValg;
    link = startup->ComUnit;
    if (show)
        window->show();
}

Program::~Program()
{
    // The start-up object was built on a reference to the application, so it has to go first. The
    // window, chooser and link pointers must not be used after this.
    startup.reset();
    application.reset();
}

QString ProcessEnd(const QProcess &process)
{
    if (process.exitStatus() == QProcess::NormalExit)
        return QStringLiteral("exit status %1").arg(process.exitCode());
    // After a crash Qt keeps the signal's number as the exit code.
    const int number = process.exitCode();
    // Gives the name without "SIG", or null for a number it does not know, which is then shown as
    // "SIG?".
    const char *name = sigabbrev_np(number);
    return QStringLiteral("ended by signal %1 (SIG%2)").arg(number).arg(QLatin1String(name ? name : "?"));
}

bool Program::WaitActivated(int timeoutMs)
{
    return PumpUntil([this] { return window->windowTitle() != TComU::Caption && !window->ProcedureRunning(); },
                     timeoutMs);
}

bool PumpUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(2);
    tick.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling any event. The 2 ms tick can add about 500 wake-ups a second to a WakeCounter
    // running meanwhile.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // The ticking timer bounds the block.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

WakeCounter::WakeCounter()
{
    clock.start();
    // The lambda holds this object's address and no context object ends the connection, so the
    // destructor must cut it. The dispatcher must already exist on the calling thread.
    connection
        = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [this] { ++count; });
}

WakeCounter::~WakeCounter()
{
    QObject::disconnect(connection);
}

bool WakeCounter::Spun() const
{
    // The floor of one second keeps a short burst from counting as spinning: 300 wake-ups in 50 ms
    // are held against 1000, not 50. After 2500 ms the bound is 2500.
    const qint64 ms = qMax<qint64>(clock.elapsed(), 1000);
    return count > MaxPerSecond * ms / 1000;
}

QString WakeCounter::Text() const
{
    return QStringLiteral("%1 wake-ups in %2 ms").arg(count).arg(clock.elapsed());
}
