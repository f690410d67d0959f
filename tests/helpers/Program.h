#pragma once

#include <QStringList>

#include <functional>
#include <memory>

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

// The service word this build takes.
inline const QString ServiceWord = QStringLiteral(SI571_SERVICE_WORD);

// Pumps events until the condition holds or the time is over.
bool PumpUntil(const std::function<bool()> &condition, int timeoutMs);
// Pumps events for that long: for what has no condition to wait on, such as
// the emulator's thread catching up or a reply that must not come.
void PumpFor(int ms);
// CPU time of this process in milliseconds.
double ProcessCpuMs();
