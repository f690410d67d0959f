#pragma once

#include "counter/Failure.h"
#include "counter/Search.h"
#include "counter/address.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <span>

struct CounterSettings;

// How the counter's bytes come and go: the serial line, a TCP socket,
// VXI-11, USBTMC or a VISA session. A link only moves bytes; each reports
// its failures as counter::TFailure values, worded elsewhere, and none
// ever throws.
class TCounterLink : public QObject
{
    Q_OBJECT
public:
    explicit TCounterLink(QString address, QObject *owner = nullptr);

    // Blocks in the event loop; false with *failure (None while terminating).
    virtual bool Open(counter::TFailure *failure) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The query, with its LF.
    virtual bool Send(const QByteArray &bytes, counter::TFailure *failure) = 0;
    // What has arrived and not yet been reported, through Received, now.
    virtual void Drain() { }
    // What the reading says when the counter went away during it.
    virtual counter::TFailure Gone() const = 0;

    // Received bytes, in order, on the UI thread.
    std::function<void(const char *data, qint64 size)> Received;
    // A failure met in the background; the link has closed.
    counter::TFailure Failure;

protected:
    const QString address;
};

using TMakeCounterLink
    = std::unique_ptr<TCounterLink> (*)(const counter::Address &where, const CounterSettings &settings,
                                        counter::TFailure *failure, QObject *owner);

// Every transport the program has, once: its maker, whether a search can
// list its instruments without being told their addresses, and the
// sources a search asks (nullptr: none). Each file of counter/links/ ends
// in its entry; CounterTransports() lists them, and both MakeCounterLink
// and the search read that list.
using TSearchSources = std::vector<TSearchSource> (*)(const TSearchOptions &options, int askMs);
struct TCounterTransport
{
    counter::Transport Transport;
    const char *Name;
    bool Searches;
    TMakeCounterLink Make;
    TSearchSources Sources;
};
std::span<const TCounterTransport *const> CounterTransports();
const TCounterTransport *CounterTransport(counter::Transport transport);

// The link for an address, or nullptr with *failure when there can be none.
std::unique_ptr<TCounterLink> MakeCounterLink(const counter::Address &where, const CounterSettings &settings,
                                              counter::TFailure *failure, QObject *owner);
