/*
 * Looks for counters over several routes at once and reports each one found. Start gives every
 * source a detached thread; these share a TSearchShared, through which results, failures and the
 * end of each source are queued to the search object's own thread. There Take, Fail and SourceDone
 * drop whatever belongs to an ended search. The last source to finish or a timer, whichever comes
 * first, ends the search with Finished; Cancel alone ends it without.
 */
#include "counter/Find.h"

#include "counter/Counter.h"
#include "counter/Visa.h"
#include "counter/address.h"
#include "platform/Comm.h"

#ifdef SI571_NATIVE_INSTR
#include "counter/Usbtmc.h"
#include "counter/Vxi11.h"
#endif

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#endif

// What the sources' threads and the search share; receiver is cleared when
// the search is cancelled or ends, so a late result reaches nobody, and
// every result carries its search's number, so none is taken by a later one.
struct TSearchShared
{
    std::mutex lock;
    QPointer<TCounterSearch> receiver;
    quint64 number = 0;

    // The lock is held over the posting as well: the search's destructor goes through Cancel,
    // which needs the same lock, so the receiver cannot vanish between the test and invokeMethod.
    // The call runs later on the receiver's thread, and the receiver may be gone by then, hence
    // the second test.
    template <typename Deliver> void Send(Deliver deliver)
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        QMetaObject::invokeMethod(
            receiver.data(), [to = receiver, n = number, deliver] { if (to) deliver(*to, n); }, Qt::QueuedConnection);
    }
    void Post(const TFoundCounter &counter)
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
    void Guarded(const QString &source, const std::function<void()> &work)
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

namespace {

#ifdef Q_OS_UNIX
speed_t Speed(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B9600;
    }
}
#endif

} // namespace

// Sends "*IDN?" and returns the first line of the answer, cleaned. The result is empty when the
// port does not open or no LF comes in time; a reply cut off before its LF counts as none.
QString AskSerialIdentity(const QString &devicePath, int baud, int timeoutMs)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps open from waiting for a carrier; O_NOCTTY keeps the line from becoming the
    // program's controlling terminal.
    const int fd = ::open(QFileInfo(devicePath).absoluteFilePath().toLocal8Bit().constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, Speed(baud));
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    ::tcflush(fd, TCIOFLUSH);
    QByteArray reply;
    if (::write(fd, "*IDN?\n", 6) == 6) {
        using Clock = std::chrono::steady_clock;
        // One deadline for the whole reply: bytes trickling in do not extend it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!reply.contains('\n') && reply.size() < 256) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
    }
    ::close(fd);
    return reply.contains('\n') ? CleanLine(reply.left(reply.indexOf('\n'))) : QString();
#else
    Q_UNUSED(devicePath);
    Q_UNUSED(baud);
    Q_UNUSED(timeoutMs);
    return {};
#endif
}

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

    // Each source with its name, for a failure's words.
    std::vector<std::pair<QString, std::function<void(TSearchShared &)>>> sources;
    // With 1500 ms the answers get 500; with 300, a third would be 100 and is raised to 200; from
    // 3000 on it stays at 1000.
    const int timeoutMs = qMax(options.TimeoutMs, 100);
    // Answers to "*IDN?" get a part of the time, at least a little.
    const int askMs = qBound(200, timeoutMs / 3, 1000);
#ifdef SI571_NATIVE_INSTR
    sources.emplace_back(QStringLiteral("VXI-11 broadcast"), [timeoutMs, askMs](TSearchShared &to) {
        // Every host that answers is asked at once, each within its own time.
        std::vector<std::thread> asks;
        // Destroying a thread that is still joinable ends the program, so the asks are joined
        // after a throw too, before it goes on to Guarded. The joins also keep "to", which the
        // asks hold by reference, valid until they are done.
        try {
            vxi11::Broadcast(timeoutMs, [&](const vxi11::THost &host) {
                asks.emplace_back([&to, host, askMs] {
                    to.Guarded(QStringLiteral("VXI-11 ") + QString::fromStdString(host.Address), [&] {
                        const std::optional<std::string> identity
                            = vxi11::Identify(host, counter::DefaultVxi11Device, askMs);
                        to.Post({QStringLiteral("TCPIP0::") + QString::fromStdString(host.Address)
                                     + QStringLiteral("::inst0::INSTR"),
                                 identity ? CleanLine(QByteArray::fromStdString(*identity)) : QString()});
                    });
                });
            });
        } catch (...) {
            for (std::thread &ask : asks)
                ask.join();
            throw;
        }
        for (std::thread &ask : asks)
            ask.join();
    });
    sources.emplace_back(QStringLiteral("mDNS"), [timeoutMs](TSearchShared &to) {
        vxi11::DiscoverMdns(timeoutMs, [&to](const vxi11::TFound &f) {
            to.Post({QString::fromStdString(f.Address), QString::fromStdString(f.Identity)});
        });
    });
    sources.emplace_back(QStringLiteral("USBTMC"), [askMs](TSearchShared &to) {
        for (const usbtmc::TDevice &d : usbtmc::Devices()) {
            const std::string identity = usbtmc::AskIdentity(d, askMs);
            to.Post({QString::fromStdString(usbtmc::ResourceOf(d)), QString::fromStdString(identity)});
        }
    });
#endif
    sources.emplace_back(QStringLiteral("VISA"), [library = options.VisaLibrary, askMs](TSearchShared &to) {
        for (const auto &[address, identity] : FindVisaCounters(library, askMs))
            to.Post({address, identity});
    });
    if (options.Serial) {
        const QString radio = QFileInfo(TComm::DevicePath(options.RadioPort)).canonicalFilePath();
        for (int n = 1; n <= 16; ++n) {
            const QString name = QStringLiteral("COM%1").arg(n);
            const QString path = TComm::DevicePath(name);
            // Empty when no such port exists. Links are resolved, so two names for the radio's
            // device compare equal.
            const QString real = QFileInfo(path).canonicalFilePath();
            // Never the radio's port, under whichever name.
            if (real.isEmpty() || name.compare(options.RadioPort, Qt::CaseInsensitive) == 0 || real == radio)
                continue;
            sources.emplace_back(name, [name, path, baud = options.Baud, askMs](TSearchShared &to) {
                // A silent port is not reported, unlike a silent VXI-11 host: that a port exists
                // says nothing about a counter on it.
                const QString identity = AskSerialIdentity(path, baud, askMs);
                if (!identity.isEmpty())
                    to.Post({name, identity});
            });
        }
    }
    sourcesLeft = int(sources.size());
    for (auto &[name, source] : sources)
        std::thread([shared = shared, name = name, source = source] {
            // Done follows even after a failure, as Guarded catches it; otherwise sourcesLeft
            // would not reach zero.
            shared->Guarded(name, [&] { source(*shared); });
            shared->Done();
        }).detach();
    // The bound: the broadcast's listening, then the last answer's own time.
    QTimer::singleShot(timeoutMs + askMs + 1000, this, [this, n = number] {
        // Timers of earlier searches are not stopped, so one may fire during a later search, where
        // its number no longer matches. For 1500 ms, with askMs 500, the bound is 3000 ms.
        if (n == number && running)
            End();
    });
}
