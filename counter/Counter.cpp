/*
 * Takes frequency readings from a counter, either by sending a query and waiting for the reply or
 * by picking one line out of a continuous stream. Bytes come through the link's Received callback
 * into Take; LineEnded files a finished line in request (query) or fresh (stream), and the loops
 * in Ask and AwaitLine watch those fields while messages are handled. What counts is the tick of a
 * line's first character, compared with the query's sending or the end of the settling time. So
 * MarkOscillatorSet belongs right after the output is changed and before Read. Read and
 * AskIdentity connect by themselves.
 */
#include "counter/Counter.h"

#include "counter/CounterLink.h"
#include "counter/address.h"
#include "platform/Application.h"

#include <QScopeGuard>

#include <cmath>

TCounter::TCounter(QObject *owner)
    : QObject(owner)
{ }

TCounter::~TCounter()
{
    Disconnect();
}

void TCounter::Configure(const CounterSettings &value)
{
    // Equal settings keep the open session and the identity. Changed ones drop the link object
    // too, since Connect parses the address only when there is no link.
    if (value == settings)
        return;
    Disconnect();
    link.reset();
    identity.clear();
    settings = value;
}

bool TCounter::Connected() const
{
    return link && link->IsOpen();
}

bool TCounter::Connect(counter::TFailure *failure)
{
    // With no counter configured this returns false and leaves failure untouched, so a caller
    // can't tell the reason from failure alone.
    if (!Configured())
        return false;
    if (Connected())
        return true;
    counter::TFailure why;
    if (!link) {
        const QByteArray text = settings.Address.toUtf8();
        const std::optional<counter::Address> where
            = counter::ParseAddress(std::string_view(text.constData(), std::size_t(text.size())));
        // A bad address leaves link null with why filled, and the test below turns that into the
        // failure. A link that was made stays after a failed Open, so the next Connect only tries
        // to open it again.
        if (!where)
            why = counter::Fail(counter::FailureKind::NotAnAddress, settings.Address);
        else
            link = MakeCounterLink(*where, settings, &why, this);
        if (link)
            link->Received = [this](const char *data, qint64 size) { Take(data, size); };
    }
    if (!link || !link->Open(&why)) {
        if (why)
            qCInfo(lcCounter) << why.Text();
        if (failure)
            *failure = why;
        return false;
    }
    // Reached only when the session is newly opened; an already open one returned above and keeps
    // its half-read line, its armed wait and any reply still owed.
    partial.clear();
    fresh.reset();
    expecting = false;
    request = {};
    return true;
}

void TCounter::Disconnect()
{
    if (link)
        link->Close();
    partial.clear();
    fresh.reset();
    expecting = false;
    // A reply owed on a session that ended never comes.
    request = {};
}

// The longest wait for one line, in ms. Ten bits a character are reckoned, so at 9600 baud 96
// characters add 100 ms to the fixed 100. qMax keeps a baud rate of 0 from dividing by zero.
std::uint64_t TCounter::WaitMs() const
{
    // A line at the counter's rate, and a little for the adapter.
    const std::uint64_t lineMs = 100 + std::uint64_t(LineChars) * 10 * 1000 / std::uint64_t(qMax(settings.Baud, 1));
    const auto gateMs = std::uint64_t(std::llround(settings.GateSeconds * 1000));
    // A stream needs two gates because the first line after settling is skipped and the second is
    // taken: with a 1 s gate that is 2000 ms plus the settling and line times.
    if (settings.Kind == CounterSettings::TKind::Stream)
        return 2 * gateMs + SettleMs + lineMs;
    return gateMs + std::uint64_t(std::llround(settings.ReplyMarginSeconds * 1000)) + lineMs;
}

void TCounter::MarkOscillatorSet()
{
    // Opened now if it was not, so a stream's lines are seen from here on;
    // a link that cannot be opened is reported by the reading.
    watched = {};
    if (!Connect(nullptr))
        return;
    // Characters already waiting are taken in before the tick is noted, so their line is stamped
    // as begun before the settling ended and LineEnded drops it.
    ReadAvailable();
    setTick = TApplication::TickCount();
    setSinceRead = true;
    if (settings.Kind == CounterSettings::TKind::Stream)
        Expect(setTick + SettleMs, 1);
}

// Arms LineEnded for a stream: lines begun before tick are dropped, then skipCount more, and the
// next is kept in fresh. With tick 5000, one to skip and lines begun at 4600, 5600 and 6600, the
// last is kept.
void TCounter::Expect(std::uint64_t tick, int skipCount)
{
    expectAfter = tick;
    toSkip = skipCount;
    fresh.reset();
    expecting = true;
}

// Waits out a reply still owed to an earlier query, so that it can't pass for the next one's. True
// means a new query may go out; false leaves the reason in outcome. The link must exist. After an
// interruption the request stays owed, and the next Ask waits for it again.
bool TCounter::SettleOwed(TWait *outcome)
{
    ReadAvailable();
    while (request.State == TRequest::TState::Owed && !link->Failure && link->IsOpen() && !Application->Terminated()
           && !interrupted && TApplication::TickCount() < request.DueBy)
        Application->WaitMessages(request.DueBy);
    if (request.State != TRequest::TState::Owed)
        return true; // it came, and was dropped
    if (TApplication::TickCount() >= request.DueBy) {
        request = {}; // it will not come now
        return true;
    }
    *outcome = Ended();
    if (*outcome == TWait::Failed || *outcome == TWait::Gone)
        request = {};
    return false;
}

// Sends one query and waits for its line; needs a link that Connect has opened. LineEnded moves
// request from Awaited to Answered during the wait. failure is filled here only by a failed Send;
// the other outcomes are left for the caller to put into words.
TCounter::TWait TCounter::Ask(const QByteArray &query, std::uint64_t waitMs, QByteArray *reply,
                              counter::TFailure *failure)
{
    TWait outcome = TWait::Line;
    if (!SettleOwed(&outcome))
        return outcome;
    // Whatever came before the query is no reply to it.
    ReadAvailable();
    partial.clear();
    const std::uint64_t sentAt = TApplication::TickCount();
    request = {TRequest::TState::Awaited, sentAt, sentAt + waitMs, {}};
    qCDebug(lcCounter) << "sent" << query;
    if (!link->Send(query + '\n', failure)) {
        Disconnect();
        return TWait::NotSent;
    }
    while (request.State == TRequest::TState::Awaited && !link->Failure && link->IsOpen() && !Application->Terminated()
           && !interrupted && TApplication::TickCount() < request.DueBy)
        Application->WaitMessages(request.DueBy);
    if (request.State == TRequest::TState::Answered) {
        *reply = request.Reply;
        request = {};
        return TWait::Line;
    }
    outcome = Ended();
    if (outcome == TWait::Interrupted || outcome == TWait::Terminated) {
        request.State = TRequest::TState::Owed;
    } else if (outcome == TWait::NoLine) {
        // Later than its margin, but an instrument answers in order: the
        // reply may still come, and must not be the next query's.
        request.State = TRequest::TState::Owed;
        // For example, sent at 10000 with a wait of 1500, the reply was due by 11500; it is now
        // owed until 13000, and SettleOwed holds the next query until it comes or that time
        // passes.
        request.DueBy += waitMs;
    } else {
        request = {};
    }
    return outcome;
}

TCounter::TWait TCounter::AwaitLine(std::uint64_t deadline)
{
    while (!fresh && !link->Failure && link->IsOpen() && !Application->Terminated() && !interrupted
           && TApplication::TickCount() < deadline)
        Application->WaitMessages(deadline);
    // The wait is over whatever its outcome, so later lines are ignored until Expect arms again. A
    // line that did arrive wins over an interruption, but not over the program's end.
    expecting = false;
    if (!Application->Terminated() && fresh)
        return TWait::Line;
    return Ended();
}

// Why a wait ended without its line, with the program's end and an interruption put before link
// trouble. NoLine is what remains when nothing else holds, so call this only after a wait has
// stopped.
TCounter::TWait TCounter::Ended() const
{
    if (Application->Terminated())
        return TWait::Terminated;
    if (interrupted)
        return TWait::Interrupted;
    if (link->Failure)
        return TWait::Failed;
    if (!link->IsOpen())
        return TWait::Gone;
    return TWait::NoLine;
}

counter::TFailure TCounter::WaitFailure(TWait outcome) const
{
    switch (outcome) {
    case TWait::Failed: return link->Failure;
    case TWait::Gone: return link->Gone();
    case TWait::NoLine: return counter::Fail(counter::FailureKind::NoReading, Where());
    case TWait::Line:
    // NotSent already has its failure from Send, and an interruption or the program's end is no
    // fault of the counter, so these give an empty failure.
    case TWait::NotSent:
    case TWait::Interrupted:
    case TWait::Terminated: break;
    }
    return {};
}

std::optional<counter::Reading> TCounter::Read(counter::TFailure *failure, QByteArray *line)
{
    busy = true;
    interrupted = false;
    // Runs on each return below. Interrupt acts only while busy is set, so a request to stop can't
    // linger and end the next reading.
    const auto done = qScopeGuard([this] {
        busy = false;
        interrupted = false;
    });
    if (failure)
        *failure = {};
    if (!Connect(failure))
        return std::nullopt;
    QByteArray text;
    TWait outcome = TWait::Line;
    if (settings.Kind == CounterSettings::TKind::Query) {
        // A query measures from when it arrives: not before the output settled.
        const std::uint64_t settled = setTick + SettleMs;
        while (setSinceRead && !Application->Terminated() && !interrupted && TApplication::TickCount() < settled)
            Application->WaitMessages(settled);
        // Leaves failure empty and setSinceRead still true, so the next Read again waits for the
        // output to settle before it queries.
        if (Application->Terminated() || interrupted)
            return std::nullopt;
        setSinceRead = false;
        outcome = Ask(settings.Query, WaitMs(), &text, failure);
    } else {
        const std::uint64_t now = TApplication::TickCount();
        if (!expecting) {
            // Opened just now: what the line in progress measured is not known.
            ReadAvailable();
            setTick = now;
            Expect(now + SettleMs, 1);
        }
        // Counted from this call, not from the oscillator's setting. A line kept since
        // MarkOscillatorSet is already in fresh, and AwaitLine then returns it at once.
        const std::uint64_t deadline = qMax(now, setTick) + WaitMs();
        setSinceRead = false;
        outcome = AwaitLine(deadline);
        if (outcome == TWait::Line) {
            text = *fresh;
            fresh.reset();
            // ReadNext goes on from this line's beginning; 0 there means that no line has been
            // taken yet.
            lastTakenBegan = freshBegan;
        }
    }
    if (outcome != TWait::Line) {
        if (failure && outcome != TWait::NotSent)
            *failure = WaitFailure(outcome);
        if (failure && *failure)
            qCInfo(lcCounter) << failure->Text();
        // A dead session is closed here so that the next Read opens the link anew. After a mere
        // time-out it stays open, with a query's late reply still owed.
        if (outcome == TWait::Gone || outcome == TWait::Failed)
            Disconnect();
        return std::nullopt;
    }
    if (line)
        *line = text;
    counter::TFailure why;
    std::optional<counter::Reading> reading = ReadingFrom(text, &why);
    // The error queue is asked only when the caller wants the failure, because it costs another
    // query and up to IdentityMs of waiting.
    if (!reading && failure) {
        why.Queue = ErrorQueue(why.Kind);
        *failure = why;
    }
    return reading;
}

QString TCounter::ErrorQueue(counter::FailureKind kind)
{
    // A query counter speaks SCPI: a reply that is no reading may have left
    // its reason in the error queue. Asked once, within the identity's time.
    using counter::FailureKind;
    if (settings.Kind != CounterSettings::TKind::Query
        || (kind != FailureKind::NoNumber && kind != FailureKind::NotAFrequency && kind != FailureKind::ErrorReply)
        || !link || !link->IsOpen())
        return {};
    QByteArray reply;
    counter::TFailure ignored;
    if (Ask(QByteArrayLiteral("SYST:ERR?"), IdentityMs, &reply, &ignored) != TWait::Line)
        return {};
    const counter::ParsedLine parsed
        = counter::ParseReading(std::string_view(reply.constData(), std::size_t(reply.size())), settings.BareUnit);
    // Only an entry of the queue is shown: "+0,"No error"" is an empty one,
    // and a counter that answers anything else knows no "SYST:ERR?".
    if (parsed.fault != counter::LineFault::ErrorReply)
        return {};
    // Code and text are joined by a blank: -113 and Undefined header give "-113 Undefined header".
    return QString::number(parsed.errorCode) + QLatin1Char(' ') + CleanLine(QByteArray::fromStdString(parsed.errorText));
}

std::optional<counter::Reading> TCounter::ReadingFrom(const QByteArray &text, counter::TFailure *failure) const
{
    const counter::ParsedLine parsed
        = counter::ParseReading(std::string_view(text.constData(), std::size_t(text.size())), settings.BareUnit);
    if (parsed.reading)
        return parsed.reading;
    counter::FailureKind kind = counter::FailureKind::NoNumber;
    QString detail = ShownLine(text);
    switch (parsed.fault) {
    case counter::LineFault::NotHertz: kind = counter::FailureKind::NotAFrequency; break;
    case counter::LineFault::NoSignal: kind = counter::FailureKind::NoSignal; break;
    case counter::LineFault::ErrorReply:
        kind = counter::FailureKind::ErrorReply;
        detail = QString::number(parsed.errorCode) + QLatin1Char(' ')
            + CleanLine(QByteArray::fromStdString(parsed.errorText));
        break;
    // These keep the NoNumber set above, so a number out of range is also reported as no number,
    // with the line itself as the detail.
    case counter::LineFault::None:
    case counter::LineFault::NoNumber:
    case counter::LineFault::OutOfRange: break;
    }
    const counter::TFailure why = counter::Fail(kind, Where(), detail);
    qCInfo(lcCounter) << why.Text();
    if (failure)
        *failure = why;
    return std::nullopt;
}

QString TCounter::AskIdentity(counter::TFailure *failure)
{
    // Cleared first, so a failed query leaves no identity from before. A stream counter is never
    // asked and gives an empty text without a failure.
    identity.clear();
    if (settings.Kind != CounterSettings::TKind::Query)
        return QString();
    busy = true;
    interrupted = false;
    const auto done = qScopeGuard([this] {
        busy = false;
        interrupted = false;
    });
    if (failure)
        *failure = {};
    if (!Connect(failure))
        return QString();
    QByteArray reply;
    const TWait outcome = Ask(QByteArrayLiteral("*IDN?"), IdentityMs, &reply, failure);
    if (outcome != TWait::Line) {
        if (failure && outcome != TWait::NotSent)
            *failure = outcome == TWait::NoLine ? counter::Fail(counter::FailureKind::NoIdentity, Where())
                                                : WaitFailure(outcome);
        if (outcome == TWait::Gone || outcome == TWait::Failed)
            Disconnect();
        return QString();
    }
    identity = CleanLine(reply);
    return identity;
}

void TCounter::ReadAvailable()
{
    if (link)
        link->Drain();
}

void TCounter::Take(const char *data, qint64 size)
{
    qCDebug(lcCounter) << "received" << QByteArray::fromRawData(data, qsizetype(size));
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            LineEnded();
            continue;
        }
        if (c == '\0')
            continue;
        // The stamp is the tick at which the first character is handled here, not when it reached
        // the port. That is why waiting input is drained before a tick is noted for comparison.
        if (partial.isEmpty())
            partialBegan = TApplication::TickCount();
        // An endless line is noise; its start is enough to show.
        if (partial.size() < MaxLine)
            partial.append(c);
    }
}

void TCounter::LineEnded()
{
    if (partial.isEmpty())
        return; // the LF of CR LF, or a blank line
    const QByteArray line = partial;
    const std::uint64_t began = partialBegan;
    partial.clear();
    if (settings.Kind == CounterSettings::TKind::Query) {
        // Only a line that began after the query can be its reply.
        if (request.State == TRequest::TState::None || began < request.SentAt)
            return;
        if (request.State == TRequest::TState::Awaited) {
            request.Reply = line;
            request.State = TRequest::TState::Answered;
        } else if (request.State == TRequest::TState::Owed) {
            request = {}; // the reply to an interrupted request: dropped
        }
        return;
    }
    // While fresh holds a line not yet taken, later ones are dropped, so the reader gets the
    // earliest that qualifies.
    if (!expecting || fresh || began < expectAfter)
        return;
    if (toSkip > 0) {
        --toSkip;
        return;
    }
    fresh = line;
    freshBegan = began;
}

std::optional<counter::Reading> TCounter::ReadNext(counter::TFailure *failure, QByteArray *line)
{
    // A stream's next line is the one after the last taken; nothing was
    // pumped since, so none can have been missed.
    if (settings.Kind == CounterSettings::TKind::Stream && !expecting && lastTakenBegan != 0 && link
        && link->IsOpen()) {
        ReadAvailable();
        // Arming here keeps Read from arming for itself, which would wait out the settling time
        // and skip a line. After a line begun at 6600, one begun at 6601 or later is taken, with
        // none skipped.
        Expect(lastTakenBegan + 1, 0);
    }
    return Read(failure, line);
}

void TCounter::Interrupt()
{
    if (busy)
        interrupted = true;
}
