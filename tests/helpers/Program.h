#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;
class TApplication;
class TComU;
class TComUnit;
class TPortValg;
class TStartup;

// The program's own start-up sequence, with the main window shown so that
// its activation runs; the objects destroyed in reverse.
class Program
{
public:
    explicit Program(const QStringList &arguments = {}, bool show = true);
    ~Program();

    // Pumps events until the activation has run (port chosen and opened or failed).
    bool WaitActivated(int timeoutMs = 5000);

    std::unique_ptr<TApplication> application;
    std::unique_ptr<TStartup> startup;
    TComU *window = nullptr;
    TPortValg *chooser = nullptr;
    TComUnit *link = nullptr;
};

// How a program run as a process ended, in words: "exit status 1", or
// "ended by signal 11 (SIGSEGV)" when a signal ended it; a failed test
// says which.
QString ProcessEnd(const QProcess &process);

// The service word this build takes.
inline const QString ServiceWord = QStringLiteral(SI571_SERVICE_WORD);

// Pumps events until the condition holds or the time is over.
bool PumpUntil(const std::function<bool()> &condition, int timeoutMs);
// Pumps events for that long: for what has no condition to wait on, such as
// the emulator's thread catching up or a reply that must not come.
void PumpFor(int ms);
// CPU time of this process in milliseconds, for figures that are printed.
double ProcessCpuMs();

// Counts how often this thread's event dispatcher wakes (once for every
// processEvents call) from construction on. A wait that blocks wakes for its
// events only: a byte, a timer, the scripted operator's 5 ms poll. One that
// spins wakes a hundred thousand times a second on a core of its own, and
// still tens of thousands when the sanitizers and a loaded machine leave it a
// fifth of one: a count, unlike a share of the CPU, that load cannot push
// over the bound.
class WakeCounter
{
public:
    // Ten times below what a spinning wait makes even when starved of CPU,
    // and well above a blocking wait's events.
    static constexpr int MaxPerSecond = 1000;

    WakeCounter();
    ~WakeCounter();
    WakeCounter(const WakeCounter &) = delete;
    WakeCounter &operator=(const WakeCounter &) = delete;

    qint64 Wakeups() const { return count; }
    // More wake-ups than MaxPerSecond for every second since construction
    // (one second at least).
    bool Spun() const;
    // "N wake-ups in T ms", for the failure message.
    QString Text() const;

private:
    qint64 count = 0;
    QElapsedTimer clock;
    QMetaObject::Connection connection;
};
