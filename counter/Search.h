#pragma once

#include <QString>

#include <functional>
#include <vector>

// What a search for counters finds and how it is asked; each transport's
// sources (counter/links/) hand their finds to a TSearchSink.
struct TFoundCounter
{
    QString Address;
    QString Identity; // empty: it did not answer "*IDN?"
};

struct TSearchOptions
{
    int TimeoutMs = 3000;
    bool Serial = false;
    int Baud = 9600;
    QString RadioPort;   // never probed (COMn or a device path)
    QString VisaLibrary; // empty: the usual names
};

// Where a source's finds go, from whichever thread it runs on.
class TSearchSink
{
public:
    virtual ~TSearchSink() = default;
    virtual void Post(const TFoundCounter &counter) = 0;
    // Runs work (on the caller's thread): what it throws becomes the
    // source's failure, never the program's end.
    virtual void Guarded(const QString &source, const std::function<void()> &work) = 0;
};

// One source of a search: its name, for a failure's words, and its work,
// on a thread of its own.
struct TSearchSource
{
    QString Name;
    std::function<void(TSearchSink &)> Run;
};
