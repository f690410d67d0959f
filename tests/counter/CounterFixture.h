#pragma once
// The one counter set-up of the suites that talk to a counter without the
// window: the emulator's counter on a pseudo-terminal, a TCP port or VXI-11
// as its options say, started at once, its log kept; the settings that
// reach an address; and the listeners that stand for a LAN's faults.

#include "counter/CounterSettings.h"
#include "counter/Failure.h"
#include "sim/Controller.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the counter's logging category says while this lives, every level,
// from whichever thread; the rest goes on as before.
class TCounterLog
{
public:
    TCounterLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("si571.counter.debug=true"));
        std::lock_guard guard(Lock());
        Current() = this;
        previous = qInstallMessageHandler(Handle);
    }
    ~TCounterLog()
    {
        std::lock_guard guard(Lock());
        qInstallMessageHandler(previous);
        Current() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    TCounterLog(const TCounterLog &) = delete;
    TCounterLog &operator=(const TCounterLog &) = delete;

    QStringList Lines()
    {
        std::lock_guard guard(Lock());
        return lines;
    }
    // The bytes the counter logged as received, in order (printable ASCII,
    // CR and LF: what QDebug leaves as it is or escapes so).
    QByteArray Received()
    {
        QByteArray bytes;
        for (const QString &line : Lines()) {
            static const QString prefix = QStringLiteral("received \"");
            if (!line.startsWith(prefix) || !line.endsWith(QLatin1Char('"')))
                continue;
            QString text = line.mid(prefix.size(), line.size() - prefix.size() - 1);
            text.replace(QLatin1String("\\r"), QLatin1String("\r")).replace(QLatin1String("\\n"), QLatin1String("\n"));
            bytes += text.toLatin1();
        }
        return bytes;
    }
    // The lines that hold text.
    int Count(const QString &text)
    {
        std::lock_guard guard(Lock());
        return int(lines.filter(text).size());
    }

private:
    static std::mutex &Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static TCounterLog *&Current()
    {
        static TCounterLog *current = nullptr;
        return current;
    }
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            std::lock_guard guard(Lock());
            TCounterLog *log = Current();
            if (log && context.category && QLatin1String(context.category) == QLatin1String("si571.counter")) {
                log->lines << text;
                return;
            }
            next = log ? log->previous : nullptr;
        }
        if (next)
            next(type, context, text);
    }

    QtMessageHandler previous = nullptr;
    QStringList lines;
};

// The suites name only the counter options they set (designated
// initializers); GCC 12 warns of the rest although each has its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// An address at a gate, a query counter unless told.
inline CounterSettings SettingsAt(const QString &address, double gate = 0.3, bool stream = false)
{
    CounterSettings s;
    s.Address = address;
    s.GateSeconds = gate;
    s.Kind = stream ? CounterSettings::TKind::Stream : CounterSettings::TKind::Query;
    return s;
}

struct TCounterFixture
{
    // counter.Enabled is implied; pacing: the replies at the line's speed,
    // as the emulator's default.
    explicit TCounterFixture(sim::CounterOptions counter, bool pacing = true, double ppm = 0)
    {
        sim::Options options;
        options.Pacing = pacing;
        options.Ppm = ppm;
        options.Counter = counter;
        options.Counter.Enabled = true;
        this->counter = options.Counter;
        emulator = std::make_unique<sim::Controller>(options);
        // The emulator's thread writes the log until it stops.
        emulator->OnLine = [this](const std::string &line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        };
        started = emulator->Start(&error);
    }
    ~TCounterFixture() { emulator.reset(); }

    // Its address in the program's form; its settings at its own gate.
    QString Address() const { return QString::fromStdString(emulator->CounterPath()); }
    CounterSettings Settings() const
    {
        return SettingsAt(Address(), counter.GateS, counter.Stream);
    }
    long Count(const std::string &line)
    {
        std::lock_guard guard(lock);
        return long(std::count(lines.begin(), lines.end(), line));
    }
    bool Saw(const std::string &line) { return Count(line) > 0; }
    sim::CounterDevice &Device() const { return *emulator->Counter(); }

    sim::CounterOptions counter;
    std::unique_ptr<sim::Controller> emulator;
    std::mutex lock;
    std::vector<std::string> lines;
    std::string error;
    bool started = false;
};

// A loopback port with nothing listening: connecting to it is refused.
inline quint16 ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
    ::close(fd);
    return ntohs(at.sin_port);
}

// A listener whose queue of connections is full: the system drops further
// connection requests, as a host behind a filter does.
struct TFullListener
{
    TFullListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0 || ::listen(fd, 0) < 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) < 0)
            return;
        // Fill the queue: these are never accepted. The first is in it once
        // it is connected; the second's request is what the queue drops.
        for (int &c : fillers) {
            c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&at), sizeof at);
        }
        pollfd p{fillers[0], POLLOUT, 0};
        if (::poll(&p, 1, 2000) == 1 && !(p.revents & (POLLERR | POLLHUP)))
            port = ntohs(at.sin_port);
    }
    ~TFullListener()
    {
        for (int c : fillers)
            if (c >= 0)
                ::close(c);
        if (fd >= 0)
            ::close(fd);
    }
    TFullListener(const TFullListener &) = delete;
    TFullListener &operator=(const TFullListener &) = delete;

    int fd = -1;
    int fillers[2] = {-1, -1};
    quint16 port = 0; // 0: it could not be made
};
