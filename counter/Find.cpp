#include "counter/Find.h"

#include "counter/CounterLink.h"
#include "counter/address.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// What the sources' threads and the search share; receiver is cleared when
// the search is cancelled or ends, so a late result reaches nobody, and
// every result carries its search's number, so none is taken by a later one.
struct TSearchShared : TSearchSink, std::enable_shared_from_this<TSearchShared>
{
    std::mutex lock;
    QPointer<TCounterSearch> receiver;
    quint64 number = 0;

    template <typename Deliver> void Send(Deliver deliver)
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        QMetaObject::invokeMethod(
            receiver.data(),
            [self = shared_from_this(), to = receiver, n = number, deliver] {
                // Posted under the lock, taken after it: Qt's queue orders
                // the two as well, but where the thread sanitizer cannot see.
                { const std::lock_guard posted(self->lock); }
                if (to)
                    deliver(*to, n);
            },
            Qt::QueuedConnection);
    }
    void Post(const TFoundCounter &counter) override
    {
        Send([counter](TCounterSearch &to, quint64 n) { to.Take(n, counter); });
    }
    void Fail(const QString &text)
    {
        Send([text](TCounterSearch &to, quint64 n) { to.Fail(n, text); });
    }
    void Done()
    {
        Send([](TCounterSearch &to, quint64 n) { to.SourceDone(n); });
    }
    // Runs a source's work on its thread: what it throws becomes a failure, never the program's end.
    void Guarded(const QString &source, const std::function<void()> &work) override
    {
        try {
            work();
        } catch (const std::exception &e) {
            Fail(source + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            Fail(source + QStringLiteral(": failed"));
        }
    }
};

QString FoundText(const TFoundCounter &counter)
{
    return counter.Identity.isEmpty() ? QStringLiteral("no answer to *IDN?") : counter.Identity;
}

TCounterSearch::TCounterSearch(QObject *owner)
    : QObject(owner)
{ }

TCounterSearch::~TCounterSearch()
{
    Cancel();
}

void TCounterSearch::Cancel()
{
    // Under the lock, a source has either queued its call already or will find no receiver. Calls
    // already queued are turned away by the running and number tests. The threads hold
    // TSearchShared by their own shared_ptr, so the reset here does not pull it from under them.
    if (shared) {
        std::lock_guard guard(shared->lock);
        shared->receiver = nullptr;
    }
    shared.reset();
    running = false;
}

void TCounterSearch::Take(quint64 search, const TFoundCounter &counter)
{
    if (search != number || !running)
        return;
    // Only what the program can open is offered.
    if (!counter::ParseAddress(counter.Address.toStdString()))
        return;
    // The same instrument can come from two sources, such as USBTMC and VISA; the first to arrive
    // stays.
    for (const TFoundCounter &f : found)
        if (f.Address.compare(counter.Address, Qt::CaseInsensitive) == 0)
            return;
    found << counter;
    emit CounterFound(counter);
}

void TCounterSearch::Fail(quint64 search, const QString &text)
{
    if (search == number && running)
        emit SourceFailed(text);
}

void TCounterSearch::SourceDone(quint64 search)
{
    // The order of the tests matters: a late call from an earlier search must not count down this
    // one's sources. With three sources, the third call brings the count to 0 and ends the search.
    if (search != number || !running || --sourcesLeft > 0)
        return;
    End();
}

void TCounterSearch::End()
{
    // Cancel comes first: running is then false, so a later SourceDone or the timer cannot emit
    // Finished again.
    Cancel();
    emit Finished(int(found.size()));
}

void TCounterSearch::Start(const TSearchOptions &options)
{
    Cancel();
    found.clear();
    shared = std::make_shared<TSearchShared>();
    shared->receiver = this;
    shared->number = ++number;
    running = true;

    const int timeoutMs = qMax(options.TimeoutMs, 100);
    // Answers to "*IDN?" get a part of the time, at least a little.
    const int askMs = qBound(200, timeoutMs / 3, 1000);
    TSearchOptions bounded = options;
    bounded.TimeoutMs = timeoutMs;
    std::vector<TSearchSource> sources;
    for (const TCounterTransport *transport : CounterTransports())
        if (transport->Sources)
            for (TSearchSource &source : transport->Sources(bounded, askMs))
                sources.push_back(std::move(source));
    sourcesLeft = int(sources.size());
    for (TSearchSource &source : sources)
        std::thread([shared = shared, source = std::move(source)] {
            shared->Guarded(source.Name, [&] { source.Run(*shared); });
            shared->Done();
        }).detach();
    // The bound: the broadcast's listening, then the last answer's own time.
    QTimer::singleShot(timeoutMs + askMs + 1000, this, [this, n = number] {
        if (n == number && running)
            End();
    });
}
