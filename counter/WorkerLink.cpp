/*
 * Runs a blocking session on a detached worker thread and presents it as a link that the window's
 * thread can use without blocking in its calls. Send queues bytes under a lock; the worker writes
 * them, reads what comes back, and posts results as Qt events to an inbox object, which leads to
 * Delivered. Both threads hold the shared state by shared pointer, so it lasts until the later one
 * lets go. Close cuts the tie without joining the thread, and a session number tells stale results
 * from current ones. Send is refused until Open has succeeded.
 */
#include "counter/WorkerLink.h"

#include "counter/reading.h"

#include "counter/CounterLink.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace {

using TDeliver = std::function<void(const counter::TFailure &failure, const QByteArray &bytes, bool opened)>;

// One result of the worker on its way to the window's thread. Qt's event
// queue locks where the thread sanitizer cannot see it (Qt is not built
// with it), so the hand-over is told to it here: released when posted,
// taken up before the event is used or destroyed, delivered or not.
class TDelivery : public QEvent
{
public:
    TDelivery(TDeliver to, counter::TFailure failure, QByteArray bytes, bool opened)
        : QEvent(Kind())
        , To(std::move(to))
        , Failure(std::move(failure))
        , Bytes(std::move(bytes))
        , Opened(opened)
    { }
    ~TDelivery() override { Received(this); }

    // The static is initialised once even when threads race for it: a worker may build the first
    // delivery while the window's thread compares types in TInbox::event.
    static QEvent::Type Kind()
    {
        static const auto kind = QEvent::Type(QEvent::registerEventType());
        return kind;
    }
    void Posted()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    static void Received([[maybe_unused]] QEvent *event)
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(event);
#endif
    }

    // The event carries its own copy of the callback. A failure makes Delivered call Close, which
    // may free the shared state and its deliver while this copy is still running.
    const TDeliver To;
    const counter::TFailure Failure;
    const QByteArray Bytes;
    const bool Opened;
};

// Where the worker's results arrive, on the window's thread.
class TInbox : public QObject
{
public:
    using QObject::QObject;
    bool event(QEvent *event) override
    {
        // Taken up before its type is read; for any other event a no-op.
        TDelivery::Received(event);
        if (event->type() != TDelivery::Kind())
            return QObject::event(event);
        auto *delivery = static_cast<TDelivery *>(event);
        delivery->To(delivery->Failure, delivery->Bytes, delivery->Opened);
        return true;
    }
};

// What the worker and the link share; receiver is cleared, under the lock,
// when the link goes, so a late result reaches nobody.
struct TWorkerShared
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> sends;
    bool stop = false;
    QPointer<QObject> receiver;
    TDeliver deliver;

    // The lock is held from the receiver check through postEvent, so Close cannot clear the
    // receiver, nor the inbox be destroyed after it, between the two.
    void Post(counter::TFailure failure, QByteArray bytes, bool opened)
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        auto *delivery = new TDelivery(deliver, std::move(failure), std::move(bytes), opened);
        // Must come before postEvent: from then on Qt owns the event, and the window's thread may
        // already have used and deleted it.
        delivery->Posted();
        QCoreApplication::postEvent(receiver.data(), delivery);
    }
};

void Work(TWorkerShared &shared, const std::function<std::unique_ptr<TBlockingSession>()> &makeSession,
          TWorkerLinkTimes times)
{
    // Created here and destroyed when Work returns or throws, so the session's whole life is on
    // the worker thread.
    const std::unique_ptr<TBlockingSession> session = makeSession();
    counter::TFailure why;
    if (!session->Open(&why)) {
        shared.Post(why, {}, false);
        return;
    }
    shared.Post({}, {}, true);
    // Replies still to come. A send for which RepliesAskedBy gives 1 raises it to 1; a read that
    // times out empty leaves it there, so the wait below falls through and the read is repeated;
    // one line end counted brings it back to 0 and the worker can sleep.
    int owed = 0;
    counter::LineEnds lineEnds;
    for (;;) {
        QByteArray send;
        {
            std::unique_lock guard(shared.lock);
            shared.wake.wait(guard, [&] { return shared.stop || !shared.sends.empty() || owed > 0 || times.Stream; });
            // Tested before the queue, so whatever was still unsent when the link closed is
            // dropped.
            if (shared.stop)
                return;
            if (!shared.sends.empty()) {
                send = shared.sends.front();
                shared.sends.pop_front();
            }
        }
        // The lock is released by now: a slow Write or Read holds up neither Send nor Close on the
        // window's thread.
        if (!send.isEmpty()) {
            if (!session->Write(send, &why)) {
                shared.Post(why, {}, false);
                return;
            }
            owed += counter::RepliesAskedBy(std::string_view(send.constData(), std::size_t(send.size())));
        }
        QByteArray bytes;
        if (!session->Read(&bytes, times.ReadMs, &why)) {
            // What came before the loss first: the last line may come with it.
            shared.Post(why, bytes, false);
            return;
        }
        if (!bytes.isEmpty()) {
            // Held at zero so that unasked-for lines cannot build up a credit: with 1 owed and 3
            // line ends read it becomes 0, not -2, and the next query's reply is still waited for.
            owed = qMax(0, owed - lineEnds.Count(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
            shared.Post({}, bytes, false);
        }
    }
}

// The thread's body: whatever a session throws ends its link as a failure.
void Guarded(TWorkerShared &shared, const std::function<std::unique_ptr<TBlockingSession>()> &makeSession,
             TWorkerLinkTimes times, const QString &address)
{
    QString what;
    // An exception that left a std::thread's function would terminate the whole program, so
    // nothing may pass this point.
    try {
        Work(shared, makeSession, times);
        return;
    } catch (const std::exception &e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
        what = QStringLiteral("unknown exception");
    }
    const counter::TFailure failure = counter::Fail(counter::FailureKind::Failed, address, what);
    qCWarning(lcCounter) << failure.Text();
    shared.Post(failure, {}, false);
}

// Lives on the window's thread; state, session and Failure are touched there alone, without a
// lock. Only what is inside TWorkerShared is reached from both threads.
class TWorkerLink : public TCounterLink
{
public:
    TWorkerLink(const QString &address, std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                const TWorkerLinkTimes &times, counter::TFailure noAnswer, counter::TFailure gone, QObject *owner)
        : TCounterLink(address, owner)
        , makeSession(std::move(makeSession))
        , times(times)
        , noAnswer(std::move(noAnswer))
        , gone(gone ? std::move(gone) : counter::Fail(counter::FailureKind::Closed, address))
        , inbox(new TInbox(this))
    { }

    ~TWorkerLink() override { Close(); }

    // Starts a fresh session and pumps the window's messages until Delivered moves the state on,
    // the deadline passes or the application ends. Handlers can therefore run, and may call Close,
    // before this returns.
    bool Open(counter::TFailure *failure) override
    {
        Close();
        shared = std::make_shared<TWorkerShared>();
        shared->receiver = inbox;
        // A result of a session closed since is dropped. Told apart by number:
        // a new session's memory may be where a closed one's was.
        ++session;
        shared->deliver
            = [this, from = session](const counter::TFailure &failure, const QByteArray &bytes, bool opened) {
                  if (shared && session == from)
                      Delivered(failure, bytes, opened);
              };
        state = TState::Opening;
        Failure = {};
        // The thread gets copies and no pointer to the link, because it is detached and may
        // outlive it in a blocking call.
        std::thread([shared = shared, make = makeSession, times = times, address = address] {
            Guarded(*shared, make, times, address);
        }).detach();
        const std::uint64_t deadline = TApplication::TickCount() + std::uint64_t(times.OpenMs);
        while (state == TState::Opening && !Application->Terminated() && TApplication::TickCount() < deadline)
            Application->WaitMessages(deadline);
        if (state == TState::Open)
            return true;
        const counter::TFailure why = Failure;
        Close();
        // The session's own failure wins; noAnswer stands in when there was none, as when the
        // deadline passed in silence. An application that is ending gets an empty failure.
        if (failure) {
            if (Application->Terminated())
                *failure = {};
            else
                *failure = why ? why : noAnswer;
        }
        return false;
    }

    void Close() override
    {
        // Safe to repeat, as Open, a failure and the destructor may all come here. The guard's
        // block ends before the reset below, so the mutex is never freed while locked.
        if (shared) {
            std::lock_guard guard(shared->lock);
            shared->stop = true;
            shared->receiver = nullptr;
            shared->wake.notify_all();
        }
        shared.reset();
        // Clearing the receiver stops later posts only; the new number also disowns results
        // already waiting in Qt's queue.
        ++session;
        state = TState::Closed;
    }

    bool IsOpen() const override { return state == TState::Open; }

    // True means queued, not written. A write that fails later arrives through Delivered as a
    // failure and closes the link.
    bool Send(const QByteArray &bytes, counter::TFailure *failure) override
    {
        if (state != TState::Open) {
            if (failure)
                *failure = Gone();
            return false;
        }
        std::lock_guard guard(shared->lock);
        shared->sends.push_back(bytes);
        shared->wake.notify_all();
        return true;
    }

    counter::TFailure Gone() const override { return Failure ? Failure : gone; }

private:
    enum class TState { Closed, Opening, Open };

    void Delivered(const counter::TFailure &failure, const QByteArray &bytes, bool opened)
    {
        if (opened && state == TState::Opening)
            state = TState::Open;
        // Bytes go out before the failure is acted on, so a last line that came with the loss is
        // still handed over.
        if (!bytes.isEmpty() && Received)
            Received(bytes.constData(), bytes.size());
        if (failure) {
            // Kept through Close so that Gone can go on telling why the session ended; the next
            // Open clears it.
            Failure = failure;
            Close();
        }
    }

    const std::function<std::unique_ptr<TBlockingSession>()> makeSession;
    const TWorkerLinkTimes times;
    const counter::TFailure noAnswer;
    const counter::TFailure gone;
    TInbox *const inbox;
    // Null exactly when state is Closed, which is why Send may use it after checking the state
    // alone.
    std::shared_ptr<TWorkerShared> shared;
    std::uint64_t session = 0;
    TState state = TState::Closed;
};

} // namespace

TWorkerLinkTimes WorkerLinkTimes(const CounterSettings &settings, int connectMs, int openMarginMs)
{
    TWorkerLinkTimes times;
    times.OpenMs = connectMs + openMarginMs;
    times.Stream = settings.Kind == CounterSettings::TKind::Stream;
    // A gate of 10 s and a margin of 2 s give 12000 ms. A stream reads for one second at a time,
    // so that a stop or a new send is noticed between reads.
    times.ReadMs = times.Stream ? 1000 : int(settings.GateSeconds * 1000) + int(settings.ReplyMarginSeconds * 1000);
    return times;
}

// No thread starts and makeSession is not called until the link's Open.
std::unique_ptr<TCounterLink> MakeWorkerLink(const QString &address,
                                             std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                                             const TWorkerLinkTimes &times, counter::TFailure noAnswer, QObject *owner,
                                             counter::TFailure gone)
{
    return std::make_unique<TWorkerLink>(address, std::move(makeSession), times, std::move(noAnswer), std::move(gone),
                                         owner);
}
