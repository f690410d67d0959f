#include "counter/WorkerLink.h"

#include "counter/reading.h"

#include "counter/CounterLink.h"
#include "platform/Application.h"

#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// What the worker and the link share; receiver is cleared, under the lock,
// when the link goes, so a late result reaches nobody.
struct TWorkerShared
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> sends;
    bool stop = false;
    QPointer<QObject> receiver;
    std::function<void(QString failure, QByteArray bytes, bool opened)> deliver;

    void Post(QString failure, QByteArray bytes, bool opened)
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        auto to = deliver;
        QMetaObject::invokeMethod(
            receiver.data(), [to, failure, bytes, opened] { to(failure, bytes, opened); }, Qt::QueuedConnection);
    }
};

void Work(TWorkerShared &shared, const std::function<std::unique_ptr<TBlockingSession>()> &makeSession,
          TWorkerLinkTimes times)
{
    const std::unique_ptr<TBlockingSession> session = makeSession();
    QString why;
    if (!session->Open(&why)) {
        shared.Post(why, {}, false);
        return;
    }
    shared.Post({}, {}, true);
    int owed = 0;
    counter::LineEnds lineEnds;
    for (;;) {
        QByteArray send;
        {
            std::unique_lock guard(shared.lock);
            shared.wake.wait(guard, [&] { return shared.stop || !shared.sends.empty() || owed > 0 || times.Stream; });
            if (shared.stop)
                return;
            if (!shared.sends.empty()) {
                send = shared.sends.front();
                shared.sends.pop_front();
            }
        }
        if (!send.isEmpty()) {
            if (!session->Write(send, &why)) {
                shared.Post(why, {}, false);
                return;
            }
            owed += counter::RepliesAskedBy(std::string_view(send.constData(), std::size_t(send.size())));
        }
        QByteArray bytes;
        if (!session->Read(&bytes, times.ReadMs, &why)) {
            shared.Post(why, {}, false);
            return;
        }
        if (!bytes.isEmpty()) {
            owed = qMax(0, owed - lineEnds.Count(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
            shared.Post({}, bytes, false);
        }
    }
}

class TWorkerLink : public TCounterLink
{
public:
    TWorkerLink(const QString &address, std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                const TWorkerLinkTimes &times, QString noAnswerText, QString goneText, QObject *owner)
        : TCounterLink(address, owner)
        , makeSession(std::move(makeSession))
        , times(times)
        , noAnswerText(std::move(noAnswerText))
        , goneText(goneText.isEmpty() ? QStringLiteral("Counter: ") + address + QStringLiteral(" closed the connection")
                                      : std::move(goneText))
    { }

    ~TWorkerLink() override { Close(); }

    bool Open(QString *reason) override
    {
        Close();
        shared = std::make_shared<TWorkerShared>();
        shared->receiver = this;
        // A result of a session closed since is dropped. Told apart by number:
        // a new session's memory may be where a closed one's was.
        ++session;
        shared->deliver = [this, from = session](const QString &failure, const QByteArray &bytes, bool opened) {
            if (shared && session == from)
                Delivered(failure, bytes, opened);
        };
        state = TState::Opening;
        Failure.clear();
        std::thread([shared = shared, make = makeSession, times = times] { Work(*shared, make, times); }).detach();
        const std::uint64_t deadline = TApplication::TickCount() + std::uint64_t(times.OpenMs);
        while (state == TState::Opening && !Application->Terminated() && TApplication::TickCount() < deadline)
            Application->WaitMessages(deadline);
        if (state == TState::Open)
            return true;
        const QString why = Failure;
        Close();
        if (reason) {
            if (Application->Terminated())
                reason->clear();
            else
                *reason = why.isEmpty() ? noAnswerText : why;
        }
        return false;
    }

    void Close() override
    {
        if (shared) {
            std::lock_guard guard(shared->lock);
            shared->stop = true;
            shared->receiver = nullptr;
            shared->wake.notify_all();
        }
        shared.reset();
        ++session;
        state = TState::Closed;
    }

    bool IsOpen() const override { return state == TState::Open; }

    bool Send(const QByteArray &bytes, QString *reason) override
    {
        if (state != TState::Open) {
            if (reason)
                *reason = GoneText();
            return false;
        }
        std::lock_guard guard(shared->lock);
        shared->sends.push_back(bytes);
        shared->wake.notify_all();
        return true;
    }

    QString GoneText() const override { return Failure.isEmpty() ? goneText : Failure; }

private:
    enum class TState { Closed, Opening, Open };

    void Delivered(const QString &failure, const QByteArray &bytes, bool opened)
    {
        if (opened && state == TState::Opening)
            state = TState::Open;
        if (!bytes.isEmpty() && Received)
            Received(bytes.constData(), bytes.size());
        if (!failure.isEmpty()) {
            Failure = failure;
            Close();
        }
    }

    const std::function<std::unique_ptr<TBlockingSession>()> makeSession;
    const TWorkerLinkTimes times;
    const QString noAnswerText;
    const QString goneText;
    std::shared_ptr<TWorkerShared> shared;
    std::uint64_t session = 0;
    TState state = TState::Closed;
};

} // namespace

std::unique_ptr<TCounterLink> MakeWorkerLink(const QString &address,
                                             std::function<std::unique_ptr<TBlockingSession>()> makeSession,
                                             const TWorkerLinkTimes &times, QString noAnswerText, QObject *owner,
                                             QString goneText)
{
    return std::make_unique<TWorkerLink>(address, std::move(makeSession), times, std::move(noAnswerText),
                                         std::move(goneText), owner);
}
