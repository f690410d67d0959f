#pragma once

class TApplication;
class TComU;
class TComUnit;
class TPortValg;

// The start-up sequence, for the program and its tests alike: the main
// window (its FormCreate runs), the port chooser, then the link, and the
// application's failure handler, which hands every guarded failure to the
// link; the window shows what the link reports before any handler can run. Destroyed in reverse order; the link
// closes the port.
class TStartup
{
public:
    explicit TStartup(TApplication &application);
    ~TStartup();
    TStartup(const TStartup &) = delete;
    TStartup &operator=(const TStartup &) = delete;

    TComU *ComU = nullptr;
    TPortValg *PortValg = nullptr;
    TComUnit *ComUnit = nullptr;

private:
    TApplication *application = nullptr;
};
