#pragma once

#include "counter/address.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

struct CounterSettings;

// How the counter's bytes come and go: the serial line, a TCP socket or a
// VISA session. Each reports its own failures as the texts the operator
// sees; none ever throws.
class TCounterLink : public QObject
{
    Q_OBJECT
public:
    explicit TCounterLink(QString address, QObject *owner = nullptr);

    // Blocks in the event loop; false with *reason (empty while terminating).
    virtual bool Open(QString *reason) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The query, with its LF.
    virtual bool Send(const QByteArray &bytes, QString *reason) = 0;
    // What has arrived and not yet been reported, through Received, now.
    virtual void Drain() { }
    // What the reading says when the counter went away during it.
    virtual QString GoneText() const = 0;

    // Received bytes, in order, on the UI thread.
    std::function<void(const char *data, qint64 size)> Received;
    // A failure met in the background; the link has closed.
    QString Failure;

protected:
    const QString address;
};

// The link for an address, or nullptr with *reason when there can be none.
std::unique_ptr<TCounterLink> MakeCounterLink(const counter::Address &where, const CounterSettings &settings,
                                              QString *reason, QObject *owner);
