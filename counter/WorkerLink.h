#pragma once

#include "counter/Failure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class TCounterLink;
struct CounterSettings;

// A counter session whose calls block (the VXI-11 client, a device file, a
// VISA library): every call runs on a thread of its own, in order, never on
// the window's. The thread may outlive the link (a blocking call cannot be
// cut short); what it finds then is dropped, and EXIT does not wait for it.
// One thread per session, which alone touches its socket, file or handle
// from Open to the session's end: none of them may be used by two threads
// at once (a VISA session no more than a socket).
class TBlockingSession
{
public:
    virtual ~TBlockingSession() = default;
    virtual bool Open(counter::TFailure *failure) = 0;
    virtual bool Write(const QByteArray &bytes, counter::TFailure *failure) = 0;
    // What comes within timeoutMs, up to a line's end; empty when nothing
    // came. false with *failure when the link is lost.
    virtual bool Read(QByteArray *bytes, int timeoutMs, counter::TFailure *failure) = 0;
};

struct TWorkerLinkTimes
{
    int OpenMs = 3000;   // the UI's wait for Open, a little more than the session's own
    int ReadMs = 3000;   // one Read while a reply is owed
    bool Stream = false; // read on and on, not only while a reply is owed
};

// The worker links' timings, in one place: a session that gives up its
// own connect at connectMs is waited for a little longer; a read waits the
// gate and the reply margin for a query's reply (VXI-11's io_timeout), a
// second at a time for a stream.
TWorkerLinkTimes WorkerLinkTimes(const CounterSettings &settings, int connectMs, int openMarginMs = 500);

// The link over a session that makeSession creates on the worker thread.
// A reply to every line sent is owed, and read for until it comes, so the
// replies arrive in order as they would on a line that pushes them.
// noAnswer when Open gets no word within OpenMs; gone when the session
// ended without a failure of its own (Closed when left out). An exception
// thrown by a session ends its link with a Failed failure, never the program.
std::unique_ptr<TCounterLink> MakeWorkerLink(const QString &address,
                                             std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                                             const TWorkerLinkTimes &times, counter::TFailure noAnswer, QObject *owner,
                                             counter::TFailure gone = {});
