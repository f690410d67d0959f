#pragma once

#include "counter/Search.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The search for counters: each source on a thread of its own, so the
// window never waits; results arrive as they come, on the UI thread. The
// sources are the transports' own (CounterTransports()): VXI-11
// instruments on the LAN (our own portmapper broadcast on every interface
// at once, each host that answers asked "*IDN?" on a thread of its own; and
// mDNS through the Avahi daemon when one runs; Linux), USBTMC devices
// (sysfs; Linux), VISA's resource search when a VISA library is there, and
// serial ports only when asked, never the radio's. Each is asked "*IDN?".
// Only addresses the program takes are listed.

// The line a found counter is listed with: its identity, or "no answer to *IDN?".
QString FoundText(const TFoundCounter &counter);

struct TSearchShared;

class TCounterSearch : public QObject
{
    Q_OBJECT
public:
    explicit TCounterSearch(QObject *owner = nullptr);
    ~TCounterSearch() override; // Cancel()

    void Start(const TSearchOptions &options);
    // Drops what is still coming; no Finished follows.
    void Cancel();
    bool Running() const { return running; }
    const QList<TFoundCounter> &Found() const { return found; }

signals:
    void CounterFound(const TFoundCounter &counter);
    // A source that failed (its thread's exception); the others go on.
    void SourceFailed(const QString &text);
    void Finished(int count);

private:
    friend struct TSearchShared;
    // Each from the search numbered search; a finished or replaced one's are dropped.
    void Take(quint64 search, const TFoundCounter &counter);
    void Fail(quint64 search, const QString &text);
    void SourceDone(quint64 search);
    void End();

    std::shared_ptr<TSearchShared> shared;
    quint64 number = 0; // the running search's; every Start takes the next
    QList<TFoundCounter> found;
    int sourcesLeft = 0;
    bool running = false;
};

