#include "counter/Find.h"

#include "counter/Counter.h"
#include "counter/Visa.h"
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
// the search is cancelled or ends, so a late result reaches nobody.
struct TSearchShared
{
    std::mutex lock;
    QPointer<TCounterSearch> receiver;
    std::function<void(const TFoundCounter &)> take;
    std::function<void()> done;

    void Post(const TFoundCounter &counter)
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        QMetaObject::invokeMethod(receiver.data(), [to = take, counter] { to(counter); }, Qt::QueuedConnection);
    }
    void Done()
    {
        std::lock_guard guard(lock);
        if (!receiver)
            return;
        QMetaObject::invokeMethod(receiver.data(), [to = done] { to(); }, Qt::QueuedConnection);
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

QString AskSerialIdentity(const QString &devicePath, int baud, int timeoutMs)
{
#ifdef Q_OS_UNIX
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

TCounterSearch::TCounterSearch(QObject *owner)
    : QObject(owner)
{ }

TCounterSearch::~TCounterSearch()
{
    Cancel();
}

void TCounterSearch::Cancel()
{
    if (shared) {
        std::lock_guard guard(shared->lock);
        shared->receiver = nullptr;
    }
    shared.reset();
    running = false;
}

void TCounterSearch::Take(const TFoundCounter &counter)
{
    for (const TFoundCounter &f : found)
        if (f.Address.compare(counter.Address, Qt::CaseInsensitive) == 0)
            return;
    found << counter;
    emit CounterFound(counter);
}

void TCounterSearch::SourceDone()
{
    if (--sourcesLeft > 0 || !running)
        return;
    Cancel();
    emit Finished(int(found.size()));
}

void TCounterSearch::Start(const TSearchOptions &options)
{
    Cancel();
    found.clear();
    shared = std::make_shared<TSearchShared>();
    shared->receiver = this;
    shared->take = [this, s = shared.get()](const TFoundCounter &c) {
        if (shared.get() == s)
            Take(c);
    };
    shared->done = [this, s = shared.get()] {
        if (shared.get() == s)
            SourceDone();
    };
    running = true;

    std::vector<std::function<void(TSearchShared &)>> sources;
    const int timeoutMs = qMax(options.TimeoutMs, 100);
    // Answers to "*IDN?" get a part of the time, at least a little.
    const int askMs = qBound(200, timeoutMs / 3, 1000);
#ifdef SI571_NATIVE_INSTR
    for (const vxi11::TDiscovery kind : {vxi11::TDiscovery::Broadcast, vxi11::TDiscovery::Mdns})
        sources.push_back([timeoutMs, kind](TSearchShared &to) {
            for (const vxi11::TFound &f : vxi11::Discover(timeoutMs, kind))
                to.Post({QString::fromStdString(f.Address), QString::fromStdString(f.Identity)});
        });
    sources.push_back([askMs](TSearchShared &to) {
        for (const usbtmc::TDevice &d : usbtmc::Devices()) {
            const std::string identity = usbtmc::AskIdentity(d, askMs);
            to.Post({QString::fromStdString(usbtmc::ResourceOf(d)), QString::fromStdString(identity)});
        }
    });
#endif
    sources.push_back([library = options.VisaLibrary, askMs](TSearchShared &to) {
        for (const auto &[address, identity] : FindVisaCounters(library, askMs))
            to.Post({address, identity});
    });
    if (options.Serial) {
        const QString radio = QFileInfo(TComm::DevicePath(options.RadioPort)).canonicalFilePath();
        for (int n = 1; n <= 16; ++n) {
            const QString name = QStringLiteral("COM%1").arg(n);
            const QString path = TComm::DevicePath(name);
            const QString real = QFileInfo(path).canonicalFilePath();
            // Never the radio's port, under whichever name.
            if (real.isEmpty() || name.compare(options.RadioPort, Qt::CaseInsensitive) == 0 || real == radio)
                continue;
            sources.push_back([name, path, baud = options.Baud, askMs](TSearchShared &to) {
                const QString identity = AskSerialIdentity(path, baud, askMs);
                if (!identity.isEmpty())
                    to.Post({name, identity});
            });
        }
    }
    sourcesLeft = int(sources.size());
    for (auto &source : sources)
        std::thread([shared = shared, source] {
            source(*shared);
            shared->Done();
        }).detach();
    // The search ends at its time-out and the answers' time, whatever is still on its way.
    QTimer::singleShot(qMax(timeoutMs, 1000) + askMs + 500, this, [this, s = shared.get()] {
        if (shared.get() != s || !running)
            return;
        Cancel();
        emit Finished(int(found.size()));
    });
}
