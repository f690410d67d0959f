/*
 * Talks to counters through a VISA library that is loaded at run time. MakeVisaLink gets the
 * library's functions and builds a link, whose Open starts a detached thread that makes every VISA
 * call of that session, from opening the resource to closing it. Lines to send reach the thread
 * through a locked queue; bytes, failures and the word that the session is open come back as
 * queued calls on the link's own thread. Close cuts the two apart without waiting for the thread.
 * FindVisaCounters uses the same loaded libraries but works on its caller's thread, so it blocks.
 */
#include "counter/Visa.h"

#include "counter/CounterLink.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"

#include <QLibrary>
#include <QMap>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

namespace {

// The standard C interface of VISA, as the VISA standard declares it; only
// what the counter needs. ViUInt32 is 32 bits everywhere, ViAttrState as
// wide as a pointer.
using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViAttrState = std::uintptr_t;

#if defined(_WIN32) && !defined(_WIN64)
// A 32-bit Windows VISA library expects stdcall; calling it through a pointer declared otherwise
// would leave the stack wrong.
#define VI_FUNC __stdcall
#else
#define VI_FUNC
#endif

using ViOpenDefaultRM = ViStatus(VI_FUNC *)(ViSession *rm);
using ViOpen = ViStatus(VI_FUNC *)(ViSession rm, const char *resource, std::uint32_t mode, std::uint32_t timeoutMs,
                                   ViSession *vi);
using ViSetAttribute = ViStatus(VI_FUNC *)(ViSession vi, std::uint32_t attribute, ViAttrState value);
using ViWrite
    = ViStatus(VI_FUNC *)(ViSession vi, const unsigned char *data, std::uint32_t count, std::uint32_t *written);
using ViRead = ViStatus(VI_FUNC *)(ViSession vi, unsigned char *buffer, std::uint32_t count, std::uint32_t *got);
using ViClose = ViStatus(VI_FUNC *)(ViSession object);
using ViStatusDesc = ViStatus(VI_FUNC *)(ViSession object, ViStatus status, char description[256]);

constexpr std::uint32_t AttrTimeout = 0x3FFF001AU;
constexpr std::uint32_t AttrTermChar = 0x3FFF0018U;
constexpr std::uint32_t AttrTermCharEnabled = 0x3FFF0038U;
// VISA reports failures as negative statuses, hence the tests for less than zero. This one alone
// does not end a session: Work takes it as nothing more having come in time.
constexpr ViStatus ErrorTimeout = ViStatus(0xBFFF0015U);
constexpr std::uint32_t OpenTimeoutMs = 3000;

// LoadVisa hands one out only when all seven functions were found, so callers use the pointers
// without testing them.
struct TVisaApi
{
    ViOpenDefaultRM openDefaultRM = nullptr;
    ViOpen open = nullptr;
    ViSetAttribute setAttribute = nullptr;
    ViWrite write = nullptr;
    ViRead read = nullptr;
    ViClose close = nullptr;
    ViStatusDesc statusDesc = nullptr;
    QLibrary *library = nullptr; // kept loaded for good

    // The status is shown as unsigned, padded to eight digits: -1073807339 gives "(0xBFFF0015)".
    // When the library has no words for it, "status" stands in, so the number is still reported.
    QString Text(ViSession object, ViStatus status) const
    {
        char description[256] = {};
        if (statusDesc(object, status, description) < 0 || !description[0])
            qsnprintf(description, sizeof description, "status");
        // Ends the text even if the library filled the whole array, since fromLatin1 reads up to
        // the terminator.
        description[255] = '\0';
        return QStringLiteral("Counter: VISA: ") + QString::fromLatin1(description).trimmed() + QStringLiteral(" (0x")
            + QString::number(std::uint32_t(status), 16).toUpper().rightJustified(8, QLatin1Char('0'))
            + QStringLiteral(")");
    }
};

// Loaded once per file and kept: a detached worker may still be inside it.
const TVisaApi *LoadVisa(const QString &file, QString *reason)
{
    // Never destroyed, so the libraries outlive every worker, to the process's end.
    static auto *loaded = new QMap<QString, TVisaApi *>;
    QStringList names;
    if (!file.isEmpty()) {
        names << file;
    } else {
#ifdef Q_OS_WIN
#if Q_PROCESSOR_WORDSIZE == 8
        names << QStringLiteral("visa64");
#else
        names << QStringLiteral("visa32");
#endif
#else
        // Tried in this order; the first that loads is the one used.
        names << QStringLiteral("libvisa.so.0") << QStringLiteral("librsvisa.so") << QStringLiteral("libiovisa.so")
              << QStringLiteral("libvisa.so");
#endif
    }
    for (const QString &name : names) {
        // Found by the name asked for. Failures are not remembered, so a library installed
        // meanwhile is found by the next call.
        if (TVisaApi *api = loaded->value(name))
            return api;
        auto *library = new QLibrary(name);
        if (!library->load()) {
            // Only a file the settings name gives a reason here. With the usual names the reason
            // stays empty, and MakeVisaLink then says that none was found.
            if (!file.isEmpty() && reason)
                *reason = QStringLiteral("cannot load ") + file + QStringLiteral(": ") + library->errorString();
            delete library;
            continue;
        }
        auto api = std::make_unique<TVisaApi>();
        api->library = library;
        // Casts each symbol to the type of the member it fills. The chain of && below stops at the
        // first one missing, so that is the one the reason names.
        const auto take = [&](auto &fn, const char *symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library->resolve(symbol));
            if (!fn && reason && reason->isEmpty())
                *reason = QStringLiteral("cannot load ") + name + QStringLiteral(": no ") + QLatin1String(symbol);
            return fn != nullptr;
        };
        if (take(api->openDefaultRM, "viOpenDefaultRM") && take(api->open, "viOpen")
            && take(api->setAttribute, "viSetAttribute") && take(api->write, "viWrite") && take(api->read, "viRead")
            && take(api->close, "viClose") && take(api->statusDesc, "viStatusDesc")) {
            loaded->insert(name, api.get());
            return api.release();
        }
        // Nothing has been called or handed out from this library yet, so it can be unloaded,
        // unlike those in the map.
        library->unload();
        delete library;
        return nullptr;
    }
    return nullptr;
}

// What the worker and the link share. The worker may outlive the link (a
// VISA call cannot be cut short), so it holds this and no pointer of the
// link's; receiver is cleared, under the lock, when the link goes.
struct TVisaShared
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> sends;
    bool stop = false;
    QPointer<QObject> receiver;
    std::function<void(QString failure, QByteArray bytes, bool opened)> deliver;

    // Called on the worker thread. The lock is held until the call is queued: Close needs the same
    // lock to clear the receiver, so the link cannot go between the test and invokeMethod. The
    // call carries its own copy of deliver and needs nothing of this object when it runs.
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

class TVisaLink : public TCounterLink
{
public:
    TVisaLink(const QString &address, QString resource, const TVisaApi *api, bool stream, std::uint32_t readMs,
              QObject *owner)
        : TCounterLink(address, owner)
        , resource(std::move(resource))
        , api(api)
        , stream(stream)
        , readMs(readMs)
    { }

    // Clears the receiver while the link is still whole; Qt drops calls already queued for an
    // object that is destroyed.
    ~TVisaLink() override { Close(); }

    bool Open(QString *reason) override
    {
        Close();
        shared = std::make_shared<TVisaShared>();
        shared->receiver = this;
        // A result of a session closed since is dropped. Told apart by number:
        // a new session's memory may be where a closed one's was.
        ++session;
        // For example, the first Open raises session to 1 in Close and then to 2, so its results
        // carry 2. The next Close makes it 3, and whatever is still queued from 2 is ignored.
        shared->deliver = [this, from = session](const QString &failure, const QByteArray &bytes, bool opened) {
            if (shared && session == from)
                Delivered(failure, bytes, opened);
        };
        state = TState::Opening;
        Failure.clear();
        // The thread gets copies and a share of the common state, never this. The api pointer
        // stays good because LoadVisa keeps its entries for good.
        std::thread([shared = shared, api = api, resource = resource.toLatin1(), stream = stream, readMs = readMs] {
            Work(*shared, *api, resource, stream, readMs);
        }).detach();
        // 5000 ms in all, 2000 more than VISA's own limit for opening, so that the library's own
        // failure has time to arrive and be shown instead of the general one.
        const std::uint64_t deadline = TApplication::TickCount() + OpenTimeoutMs + 2000;
        // The state changes in Delivered, which runs as a queued call, so messages must be handled
        // while waiting. A failure sets Closed and ends the loop as well.
        while (state == TState::Opening && !Application->Terminated() && TApplication::TickCount() < deadline)
            Application->WaitMessages(deadline);
        if (state == TState::Open)
            return true;
        const QString why = Failure;
        Close();
        if (reason) {
            if (Application->Terminated())
                reason->clear();
            else if (!why.isEmpty())
                *reason = why;
            else
                *reason = QStringLiteral("Counter: cannot connect to ") + address
                    + QStringLiteral(": no answer within ") + QString::number((OpenTimeoutMs + 2000) / 1000)
                    + QStringLiteral(" s");
        }
        return false;
    }

    // May be called when already closed. A worker inside a VISA call sees stop only once that call
    // returns; until then its results find no receiver.
    void Close() override
    {
        if (shared) {
            std::lock_guard guard(shared->lock);
            shared->stop = true;
            shared->receiver = nullptr;
            shared->wake.notify_all();
        }
        // Comes after the guard's block: if the worker has already ended, this is the last share,
        // and the mutex must not be destroyed while locked.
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
        // An open state implies that shared is set, as Close resets both. True means queued, not
        // written: a failed write arrives later through Delivered.
        std::lock_guard guard(shared->lock);
        shared->sends.push_back(bytes);
        shared->wake.notify_all();
        return true;
    }

    QString GoneText() const override
    {
        return Failure.isEmpty() ? QStringLiteral("Counter: VISA session to ") + address + QStringLiteral(" ended")
                                 : Failure;
    }

private:
    enum class TState { Closed, Opening, Open };

    // Runs on the link's thread. Each post carries just one of the three: the opened flag, bytes
    // or a failure.
    void Delivered(const QString &failure, const QByteArray &bytes, bool opened)
    {
        if (opened && state == TState::Opening)
            state = TState::Open;
        if (!bytes.isEmpty() && Received)
            Received(bytes.constData(), bytes.size());
        if (!failure.isEmpty()) {
            // Kept before closing, and Close leaves it alone, so GoneText and Open can still tell
            // why the session ended.
            Failure = failure;
            Close();
        }
    }

    // On the worker thread: every VISA call of the session, in order.
    static void Work(TVisaShared &shared, const TVisaApi &api, const QByteArray &resource, bool stream,
                     std::uint32_t readMs)
    {
        ViSession rm = 0, vi = 0;
        ViStatus status = api.openDefaultRM(&rm);
        if (status < 0) {
            shared.Post(api.Text(0, status), {}, false);
            return;
        }
        status = api.open(rm, resource.constData(), 0, OpenTimeoutMs, &vi);
        // A stream reads for a second at a time, so that stop and new lines are noticed between
        // reads; a query waits out its gate.
        if (status >= 0)
            status = api.setAttribute(vi, AttrTimeout, stream ? 1000 : readMs);
        if (status >= 0)
            status = api.setAttribute(vi, AttrTermChar, '\n');
        if (status >= 0)
            status = api.setAttribute(vi, AttrTermCharEnabled, 1);
        if (status < 0) {
            // Asked of the resource manager, since vi may never have been opened; it is still 0
            // then and is not closed.
            shared.Post(api.Text(rm, status), {}, false);
            if (vi)
                api.close(vi);
            api.close(rm);
            return;
        }
        shared.Post({}, {}, true);
        for (;;) {
            QByteArray send;
            {
                std::unique_lock guard(shared.lock);
                // For a query the thread sleeps until there is a line to send; for a stream the
                // condition always holds, so it goes straight on to read.
                shared.wake.wait(guard, [&] { return shared.stop || !shared.sends.empty() || stream; });
                if (shared.stop)
                    break;
                if (!shared.sends.empty()) {
                    // One line per round, each followed by one read, so that a query's reply is
                    // read before the next line is written. The lock is released before the write,
                    // so Send never waits for the instrument.
                    send = shared.sends.front();
                    shared.sends.pop_front();
                }
            }
            if (!send.isEmpty()) {
                std::uint32_t written = 0;
                status = api.write(vi, reinterpret_cast<const unsigned char *>(send.constData()),
                                   std::uint32_t(send.size()), &written);
                if (status < 0) {
                    shared.Post(api.Text(vi, status), {}, false);
                    break;
                }
            }
            // The reply line (a query), or the next line of a stream.
            unsigned char buffer[512];
            std::uint32_t got = 0;
            status = api.read(vi, buffer, sizeof buffer, &got);
            if (status < 0 && status != ErrorTimeout) {
                shared.Post(api.Text(vi, status), {}, false);
                break;
            }
            // Bytes that came before a time-out are passed on too.
            if (got > 0)
                shared.Post({}, QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(got)), false);
        }
        api.close(vi);
        api.close(rm);
    }

    const QString resource;
    const TVisaApi *api;
    const bool stream;
    const std::uint32_t readMs;
    std::shared_ptr<TVisaShared> shared;
    std::uint64_t session = 0;
    TState state = TState::Closed;
};

} // namespace

std::unique_ptr<TCounterLink> MakeVisaLink(const QString &address, const QString &resource,
                                           const CounterSettings &settings, QString *reason, QObject *owner)
{
    QString why;
    const TVisaApi *api = LoadVisa(settings.VisaLibrary, &why);
    if (!api) {
        if (reason)
            *reason = !why.isEmpty()
                ? QStringLiteral("Counter: ") + why
                : QStringLiteral("Counter: ") + address + QStringLiteral(" needs a VISA library, and none was found");
        return nullptr;
    }
    const bool stream = settings.Kind == CounterSettings::TKind::Stream;
    // The reply comes only after the gate, so the read allows it and a second more: a gate of 10 s
    // gives 11000 ms.
    const auto gateMs = std::uint32_t(settings.GateSeconds * 1000);
    return std::make_unique<TVisaLink>(address, resource, api, stream, gateMs + 1000, owner);
}

QList<QPair<QString, QString>> FindVisaCounters(const QString &library, int timeoutMs)
{
    QList<QPair<QString, QString>> found;
    QString why;
    const TVisaApi *api = LoadVisa(library, &why);
    if (!api)
        return found;
    // Not every VISA the links can use searches: looked up only here.
    using ViFindRsrc = ViStatus(VI_FUNC *)(ViSession rm, const char *expression, std::uint32_t *list,
                                           std::uint32_t *count, char description[256]);
    using ViFindNext = ViStatus(VI_FUNC *)(std::uint32_t list, char description[256]);
    const auto findRsrc = reinterpret_cast<ViFindRsrc>(api->library->resolve("viFindRsrc"));
    const auto findNext = reinterpret_cast<ViFindNext>(api->library->resolve("viFindNext"));
    ViSession rm = 0;
    // The manager is opened last, so nothing has to be closed on this return.
    if (!findRsrc || !findNext || api->openDefaultRM(&rm) < 0)
        return found;
    std::uint32_t list = 0, count = 0;
    char description[256] = {};
    QStringList resources;
    if (findRsrc(rm, "?*INSTR", &list, &count, description) >= 0) {
        // The search itself already gave the first resource, so findNext is asked from the second
        // on. At most 256 are taken.
        for (std::uint32_t i = 0; i < count && i < 256; ++i) {
            if (i > 0 && findNext(list, description) < 0)
                break;
            description[255] = '\0';
            resources << QString::fromLatin1(description);
        }
        api->close(list);
    }
    // One after another, so silent instruments add up their time-outs. A resource that cannot be
    // opened is left out; one that opens but does not answer is listed with an empty identity.
    for (const QString &resource : resources) {
        ViSession vi = 0;
        const QByteArray name = resource.toLatin1();
        if (api->open(rm, name.constData(), 0, std::uint32_t(timeoutMs), &vi) < 0)
            continue;
        api->setAttribute(vi, AttrTimeout, ViAttrState(timeoutMs));
        api->setAttribute(vi, AttrTermChar, '\n');
        api->setAttribute(vi, AttrTermCharEnabled, 1);
        std::uint32_t written = 0, got = 0;
        unsigned char buffer[256] = {};
        QString identity;
        if (api->write(vi, reinterpret_cast<const unsigned char *>("*IDN?\n"), 6, &written) >= 0
            && api->read(vi, buffer, sizeof buffer - 1, &got) >= 0)
            identity = QString::fromLatin1(reinterpret_cast<const char *>(buffer), qsizetype(got)).trimmed();
        api->close(vi);
        found << qMakePair(resource, identity);
    }
    api->close(rm);
    return found;
}
