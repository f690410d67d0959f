#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class TCounterLink;

// A counter session whose calls block (liblxi, a device file): every call
// runs on a thread of its own, in order, never on the window's. The thread
// may outlive the link (a blocking call cannot be cut short); what it finds
// then is dropped, and EXIT does not wait for it.
class TBlockingSession
{
public:
    virtual ~TBlockingSession() = default;
    // false with *reason, the operator's text.
    virtual bool Open(QString *reason) = 0;
    virtual bool Write(const QByteArray &bytes, QString *reason) = 0;
    // What comes within timeoutMs, up to a line's end; empty when nothing
    // came. false with *reason when the link is lost.
    virtual bool Read(QByteArray *bytes, int timeoutMs, QString *reason) = 0;
};

struct TWorkerLinkTimes
{
    int OpenMs = 3000;  // the UI's wait for Open, a little more than the session's own
    int ReadMs = 3000;  // one Read while a reply is owed
    bool Stream = false; // read on and on, not only while a reply is owed
};

// The link over a session that makeSession creates on the worker thread.
// A reply to every line sent is owed, and read for until it comes, so the
// replies arrive in order as they would on a line that pushes them.
// noAnswerText when Open gets no word within OpenMs; goneText when the
// session ended without a reason ("Counter: ADDRESS closed the connection").
std::unique_ptr<TCounterLink> MakeWorkerLink(const QString &address,
                                             std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                                             const TWorkerLinkTimes &times, QString noAnswerText, QObject *owner,
                                             QString goneText = {});
