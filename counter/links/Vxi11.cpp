// A counter at TCPIP::HOST[::DEVICE]::INSTR over VXI-11 (Linux), on our own
// client of the core channel, which tells the instrument's errors apart;
// its calls block, so they run off the window's thread; mDNS through Avahi
// (Mdns.h). No link for an IPv6 host.
#include "counter/links/Vxi11.h"

#include "counter/links/Links.h"
#include "counter/links/Mdns.h"
#include "counter/CounterSettings.h"
#include "counter/Text.h"
#include "counter/WorkerLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace vxi11 {

namespace {

constexpr std::uint16_t PortmapperPort = 111;
constexpr std::uint32_t PortmapperProgram = 100000, PortmapperVersion = 2, GetPort = 3;
constexpr std::uint32_t DeviceCore = 0x0607AF, DeviceCoreVersion = 1;
constexpr std::uint32_t ProtocolTcp = 6;

using Clock = std::chrono::steady_clock;

// A reply record we take: a read's data and its words, with room.
constexpr std::uint32_t MaxRecord = 1u << 17;

// Rounded up: a wait for what is left never ends before the deadline.
int Left(Clock::time_point deadline)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? int(ms) : 0;
}

struct TFd
{
    int fd = -1;
    ~TFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class TConnect { Connected, Refused, NoAnswer, Failed };

TConnect ConnectWithin(TFd &socket, const sockaddr_storage &to, socklen_t length, Clock::time_point deadline,
                       std::string *why)
{
    socket.fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket.fd < 0) {
        *why = std::strerror(errno);
        return TConnect::Failed;
    }
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&to), length) < 0 && errno != EINPROGRESS) {
        if (errno == ECONNREFUSED)
            return TConnect::Refused;
        *why = std::strerror(errno);
        return TConnect::Failed;
    }
    pollfd p{socket.fd, POLLOUT, 0};
    if (::poll(&p, 1, Left(deadline)) <= 0)
        return TConnect::NoAnswer;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == ECONNREFUSED)
        return TConnect::Refused;
    if (error != 0) {
        *why = std::strerror(error);
        return error == ETIMEDOUT ? TConnect::NoAnswer : TConnect::Failed;
    }
    return TConnect::Connected;
}

bool SendAll(int fd, const unsigned char *data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, Left(deadline)) <= 0)
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, unsigned char *data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, Left(deadline)) <= 0)
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void Put(unsigned char *at, std::uint32_t v)
{
    v = htonl(v);
    std::memcpy(at, &v, 4);
}

std::uint32_t Get(const unsigned char *at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}

// One record (RFC 5531's record marking): its fragments up to the one whose
// mark has the top bit, MaxRecord in all. poll with no time left still
// reports bytes waiting, so the deadline is checked before each further
// fragment: a stream of empty ones ends at it.
bool ReceiveRecord(int fd, std::vector<unsigned char> &record, Clock::time_point deadline)
{
    record.clear();
    for (bool first = true, last = false; !last; first = false) {
        if (!first && Clock::now() >= deadline)
            return false;
        unsigned char mark[4];
        if (!ReceiveAll(fd, mark, 4, deadline))
            return false;
        last = Get(mark) & 0x80000000u;
        const std::size_t length = Get(mark) & 0x7FFFFFFFu, at = record.size();
        if (length > MaxRecord - at)
            return false;
        record.resize(at + length);
        if (!ReceiveAll(fd, record.data() + at, length, deadline))
            return false;
    }
    return true;
}

// Transaction ids for every call, from whichever thread.
std::uint32_t NextXid()
{
    static std::atomic<std::uint32_t> xid{0x53493537u};
    return ++xid;
}

// One ONC RPC call over TCP (RFC 5531), arguments and results as XDR
// words: the results after SUCCESS, nullopt when no such reply came.
std::optional<std::vector<std::uint32_t>> Call(int fd, std::uint32_t program, std::uint32_t version,
                                               std::uint32_t procedure, const std::vector<std::uint32_t> &arguments,
                                               Clock::time_point deadline)
{
    const std::uint32_t id = NextXid();
    std::vector<std::uint32_t> words{0, id, 0, 2, program, version, procedure, 0, 0, 0, 0};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<unsigned char> call(4 * words.size());
    words[0] = 0x80000000u | std::uint32_t(call.size() - 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        Put(call.data() + 4 * i, words[i]);
    if (!SendAll(fd, call.data(), call.size(), deadline))
        return std::nullopt;
    std::vector<unsigned char> reply;
    for (;;) {
        if (!ReceiveRecord(fd, reply, deadline))
            return std::nullopt;
        // A late reply to an earlier call, given up at its deadline: the next
        // record is this one's, within this call's time.
        const bool earlier = reply.size() >= 8 && Get(reply.data()) != id && Get(reply.data() + 4) == 1;
        if (!earlier)
            break;
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
    const std::size_t length = reply.size();
    if (length < 24 || length % 4 != 0)
        return std::nullopt;
    // xid, REPLY, MSG_ACCEPTED, verifier (flavour, length, body), SUCCESS, results.
    const std::uint32_t verifierLength = Get(reply.data() + 16);
    if (Get(reply.data()) != id || Get(reply.data() + 4) != 1 || Get(reply.data() + 8) != 0 || verifierLength > 400)
        return std::nullopt;
    const std::size_t at = 20 + ((verifierLength + 3) & ~3u);
    if (at + 4 > length || Get(reply.data() + at) != 0)
        return std::nullopt;
    std::vector<std::uint32_t> results;
    for (std::size_t i = at + 4; i + 4 <= length; i += 4)
        results.push_back(Get(reply.data() + i));
    return results;
}

// The portmapper's GETPORT for the core channel: 0 when none is registered.
std::optional<std::uint16_t> CorePort(int fd, Clock::time_point deadline)
{
    const auto results = Call(fd, PortmapperProgram, PortmapperVersion, GetPort,
                              {DeviceCore, DeviceCoreVersion, ProtocolTcp, 0}, deadline);
    if (!results || results->empty())
        return std::nullopt;
    return std::uint16_t(results->front());
}

// XDR's opaque<> and string<>: the length, then the bytes in words.
void PutOpaque(std::vector<std::uint32_t> &words, std::string_view bytes)
{
    words.push_back(std::uint32_t(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        words.push_back(word);
    }
}

// The bytes of an opaque<> that starts at words[at]; nullopt when it runs past them.
std::optional<std::string> GetOpaque(const std::vector<std::uint32_t> &words, std::size_t at)
{
    if (at >= words.size())
        return std::nullopt;
    const std::size_t length = words[at];
    if (length > 4 * (words.size() - at - 1))
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += char(words[at + 1 + i / 4] >> (24 - 8 * (i % 4)) & 0xFF);
    return bytes;
}

// One interface's share of the broadcast: its socket and where the call goes.
struct TProbe
{
    TFd socket;
    sockaddr_in to{};
    bool loopback = false;
};

} // namespace

void Broadcast(int listenMs, const std::function<void(const THost &)> &onHost)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(listenMs);
    const std::uint32_t xid = NextXid();
    // GETPORT(core channel, version 1, TCP) as one UDP datagram, no record mark.
    const std::vector<std::uint32_t> words{xid,       0, 2, PortmapperProgram, PortmapperVersion, GetPort, 0, 0, 0, 0,
                                           DeviceCore, DeviceCoreVersion, ProtocolTcp, 0};
    std::vector<unsigned char> call(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        Put(call.data() + 4 * i, words[i]);

    std::vector<std::unique_ptr<TProbe>> probes;
    std::set<std::uint32_t> own; // our own addresses, in network order
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return;
    for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        const sockaddr_in from = *reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        own.insert(from.sin_addr.s_addr);
        auto probe = std::make_unique<TProbe>();
        probe->to.sin_family = AF_INET;
        probe->to.sin_port = htons(PortmapperPort);
        probe->loopback = i->ifa_flags & IFF_LOOPBACK;
        if (probe->loopback)
            probe->to.sin_addr = from.sin_addr;
        else if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            probe->to.sin_addr = reinterpret_cast<const sockaddr_in *>(i->ifa_broadaddr)->sin_addr;
        else if ((i->ifa_flags & IFF_POINTOPOINT) && i->ifa_dstaddr)
            probe->to.sin_addr = reinterpret_cast<const sockaddr_in *>(i->ifa_dstaddr)->sin_addr;
        else
            continue;
        probe->socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe->socket.fd < 0)
            continue;
        const int on = 1;
        ::setsockopt(probe->socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in bound = from;
        bound.sin_port = 0;
        // Bound to the interface's address, so the call leaves by it and the answers come back to it.
        if (::bind(probe->socket.fd, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) < 0
            || ::sendto(probe->socket.fd, call.data(), call.size(), 0, reinterpret_cast<const sockaddr *>(&probe->to),
                        sizeof probe->to)
                < 0)
            continue;
        probes.push_back(std::move(probe));
    }
    ::freeifaddrs(interfaces);

    std::set<std::uint32_t> answered;
    std::vector<pollfd> polled;
    for (const auto &probe : probes)
        polled.push_back({probe->socket.fd, POLLIN, 0});
    while (!polled.empty()) {
        const int left = Left(deadline);
        if (left <= 0)
            break;
        const int ready = ::poll(polled.data(), nfds_t(polled.size()), left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        for (std::size_t p = 0; p < polled.size(); ++p) {
            if (!(polled[p].revents & POLLIN))
                continue;
            unsigned char reply[512];
            sockaddr_in sender{};
            socklen_t size = sizeof sender;
            const ssize_t n = ::recvfrom(polled[p].fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&sender),
                                         &size);
            // xid, REPLY, MSG_ACCEPTED, verifier (flavour, length, body), SUCCESS, port.
            if (n < 28 || n % 4 != 0 || sender.sin_family != AF_INET || Get(reply) != xid || Get(reply + 4) != 1
                || Get(reply + 8) != 0)
                continue;
            const std::uint32_t verifierLength = Get(reply + 16);
            const std::size_t at = 20 + ((std::size_t(verifierLength) + 3) & ~std::size_t(3));
            if (verifierLength > 400 || at + 8 > std::size_t(n) || Get(reply + at) != 0)
                continue;
            const std::uint32_t port = Get(reply + at + 4);
            // Our own portmapper answers a broadcast too: on the LAN it is no instrument of the LAN.
            const bool ourOwn = !probes[p]->loopback && own.count(sender.sin_addr.s_addr);
            if (port == 0 || port > 0xFFFF || ourOwn || !answered.insert(sender.sin_addr.s_addr).second)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            onHost({text, std::uint16_t(port)});
        }
    }
}

std::optional<std::string> Identify(const THost &host, const std::string &device, int timeoutMs)
{
    constexpr std::uint32_t CreateLink = 10, DeviceWrite = 11, DeviceRead = 12, DestroyLink = 23;
    constexpr std::uint32_t EndFlag = 8, EndReason = 4;
    constexpr std::size_t Longest = 4096;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_storage to{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(host.CorePort);
    if (::inet_pton(AF_INET, host.Address.c_str(), &v4->sin_addr) != 1)
        return std::nullopt;
    TFd core;
    std::string why;
    if (ConnectWithin(core, to, sizeof(sockaddr_in), deadline, &why) != TConnect::Connected)
        return std::nullopt;
    std::vector<std::uint32_t> create{0x5349u, 0, 0};
    PutOpaque(create, device);
    const auto created = Call(core.fd, DeviceCore, DeviceCoreVersion, CreateLink, create, deadline);
    if (!created || created->size() < 2 || (*created)[0] != 0)
        return std::nullopt;
    const std::uint32_t link = (*created)[1];
    std::optional<std::string> answer;
    std::vector<std::uint32_t> write{link, std::uint32_t(Left(deadline)), 0, EndFlag};
    PutOpaque(write, "*IDN?\n");
    const auto written = Call(core.fd, DeviceCore, DeviceCoreVersion, DeviceWrite, write, deadline);
    if (written && !written->empty() && (*written)[0] == 0) {
        std::string bytes;
        for (;;) {
            const auto read = Call(core.fd, DeviceCore, DeviceCoreVersion, DeviceRead,
                                   {link, 1024, std::uint32_t(Left(deadline)), 0, 0, 0}, deadline);
            if (!read || read->size() < 3 || (*read)[0] != 0)
                break;
            const std::optional<std::string> piece = GetOpaque(*read, 2);
            if (!piece)
                break;
            bytes += *piece;
            if ((*read)[1] & EndReason) {
                answer = bytes;
                break;
            }
            if (bytes.size() > Longest || Left(deadline) <= 0)
                break;
        }
    }
    if (Left(deadline) > 0)
        Call(core.fd, DeviceCore, DeviceCoreVersion, DestroyLink, {link}, deadline);
    return answer;
}

namespace {

// The core channel of host, connected within deadline: its name, its
// portmapper's GETPORT, the channel's port.
TReach ConnectCore(const std::string &host, Clock::time_point deadline, TFd &core, std::string *why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), "111", &hints, &found) != 0 || !found)
        return TReach::UnknownHost;
    sockaddr_storage to{};
    const socklen_t length = found->ai_addrlen;
    std::memcpy(&to, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);

    std::uint16_t port = 0;
    {
        TFd mapper;
        switch (ConnectWithin(mapper, to, length, deadline, why)) {
        case TConnect::Connected: break;
        case TConnect::Refused: return TReach::NoPortmapper;
        case TConnect::NoAnswer: return TReach::NoAnswer;
        case TConnect::Failed: return TReach::Failed;
        }
        const auto corePort = CorePort(mapper.fd, deadline);
        if (!corePort)
            return TReach::NoAnswer;
        if (*corePort == 0)
            return TReach::Refused; // a portmapper, but no instrument behind it
        port = *corePort;
    }
    if (to.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(&to)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in *>(&to)->sin_port = htons(port);
    switch (ConnectWithin(core, to, length, deadline, why)) {
    case TConnect::Connected: break;
    case TConnect::Refused: return TReach::Refused;
    case TConnect::NoAnswer: return TReach::NoAnswer;
    case TConnect::Failed: return TReach::Failed;
    }
    return TReach::Reached;
}

constexpr std::uint32_t CreateLinkProc = 10, DeviceWriteProc = 11, DeviceReadProc = 12, DeviceClearProc = 15,
                        DestroyLinkProc = 23;
// Device_Flags: wait for a lock another link holds; the message's END.
constexpr std::uint32_t FlagWaitLock = 0x01, FlagEnd = 0x08;
// The reasons a read ended: END, or the termination character.
constexpr std::uint32_t ReasonChar = 0x02, ReasonEnd = 0x04;

} // namespace

TCoreLink::~TCoreLink()
{
    if (core >= 0 && linked)
        Call(core, DeviceCore, DeviceCoreVersion, DestroyLinkProc, {link},
             Clock::now() + std::chrono::milliseconds(500));
    if (core >= 0)
        ::close(core);
}

TReach TCoreLink::Open(const std::string &host, const std::string &device, int timeoutMs, std::string *why)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TFd channel;
    const TReach reach = ConnectCore(host, deadline, channel, why);
    if (reach != TReach::Reached)
        return reach;
    std::vector<std::uint32_t> create{0x5349u, 0, 0};
    PutOpaque(create, device);
    const auto created = Call(channel.fd, DeviceCore, DeviceCoreVersion, CreateLinkProc, create, deadline);
    if (!created || created->size() < 4)
        return TReach::NoAnswer;
    if ((*created)[0] != 0)
        return TReach::NoDevice;
    link = (*created)[1];
    maxSend = std::clamp<std::uint32_t>((*created)[3], 16, 1u << 16);
    linked = true;
    std::swap(core, channel.fd);
    // A new link starts clean: what the instrument still held was asked on another.
    const auto cleared = Call(core, DeviceCore, DeviceCoreVersion, DeviceClearProc,
                              {link, 0, std::uint32_t(Left(deadline)), 0}, deadline);
    if (!cleared || cleared->empty())
        return TReach::NoAnswer;
    return TReach::Reached;
}

int TCoreLink::Write(std::string_view bytes, int ioTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ioTimeoutMs + ReplyGraceMs);
    do {
        const std::string_view piece = bytes.substr(0, maxSend);
        const bool last = piece.size() == bytes.size();
        std::vector<std::uint32_t> arguments{link, std::uint32_t(ioTimeoutMs), std::uint32_t(ioTimeoutMs),
                                             FlagWaitLock | (last ? FlagEnd : 0u)};
        PutOpaque(arguments, piece);
        const auto written = Call(core, DeviceCore, DeviceCoreVersion, DeviceWriteProc, arguments, deadline);
        if (!written || written->size() < 2)
            return ChannelLost;
        if ((*written)[0] != 0)
            return int((*written)[0]);
        const std::size_t taken = std::min<std::size_t>((*written)[1], piece.size());
        if (taken == 0)
            return ChannelLost;
        bytes.remove_prefix(taken);
    } while (!bytes.empty());
    return 0;
}

int TCoreLink::Read(std::string *bytes, bool *ended, int ioTimeoutMs)
{
    *ended = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ioTimeoutMs + ReplyGraceMs);
    const auto read = Call(core, DeviceCore, DeviceCoreVersion, DeviceReadProc,
                           {link, 4096, std::uint32_t(ioTimeoutMs), std::uint32_t(ioTimeoutMs), FlagWaitLock, 0},
                           deadline);
    if (!read || read->size() < 3)
        return ChannelLost;
    const std::optional<std::string> data = GetOpaque(*read, 2);
    if (!data)
        return ChannelLost;
    *bytes += *data;
    *ended = ((*read)[1] & (ReasonEnd | ReasonChar)) != 0;
    return int((*read)[0]);
}

counter::TFailure ReachFailure(TReach reach, const QString &address, const std::string &device, const std::string &why)
{
    using counter::Fail;
    using counter::FailureKind;
    switch (reach) {
    case TReach::UnknownHost: return Fail(FailureKind::UnknownHost, address);
    case TReach::NoPortmapper: return Fail(FailureKind::NoPortmapper, address);
    case TReach::Refused: return Fail(FailureKind::Refused, address);
    case TReach::NoAnswer: return Fail(FailureKind::NoAnswer, address, QStringLiteral("3"));
    case TReach::NoDevice: return Fail(FailureKind::NoDevice, address, QString::fromStdString(device));
    case TReach::Failed: return Fail(FailureKind::CannotConnect, address, QString::fromLocal8Bit(why.c_str()));
    case TReach::Reached: break;
    }
    return {};
}

} // namespace vxi11

namespace {

using vxi11::Clock;
using vxi11::ConnectWithin;
using vxi11::Left;
using vxi11::SendAll;
using vxi11::TConnect;

constexpr int ConnectMs = 3000;
constexpr int WriteMs = 3000;

// Threads that ask hosts found by a search, all joined before the search
// returns, also when it ends by a throw.
struct TJoined
{
    std::vector<std::thread> threads;
    ~TJoined()
    {
        for (std::thread &thread : threads)
            thread.join();
    }
};

// "*IDN?" on a raw SCPI socket within timeoutMs: the first line, empty when none.
std::string AskRawIdentity(const char *address, int port, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_storage to{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(std::uint16_t(port));
    if (port <= 0 || port > 0xFFFF || ::inet_pton(AF_INET, address, &v4->sin_addr) != 1)
        return {};
    vxi11::TFd socket;
    std::string why;
    if (ConnectWithin(socket, to, sizeof(sockaddr_in), deadline, &why) != TConnect::Connected
        || !SendAll(socket.fd, reinterpret_cast<const unsigned char *>("*IDN?\n"), 6, deadline))
        return {};
    std::string reply;
    while (reply.find('\n') == std::string::npos && reply.size() < 512) {
        pollfd p{socket.fd, POLLIN, 0};
        if (::poll(&p, 1, Left(deadline)) <= 0)
            return {};
        char buffer[512];
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        reply.append(buffer, std::size_t(n));
    }
    return CleanLine(QByteArray::fromStdString(reply.substr(0, reply.find('\n')))).toStdString();
}

// "*IDN?" to a VXI-11 host's inst0 within timeoutMs, through our own client.
std::string AskVxi11Identity(const char *address, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    vxi11::TCoreLink link;
    std::string why;
    if (link.Open(address, counter::DefaultVxi11Device, timeoutMs, &why) != vxi11::TReach::Reached
        || link.Write("*IDN?\n", Left(deadline)) != 0)
        return {};
    std::string reply;
    bool ended = false;
    while (!ended && Left(deadline) > 0 && reply.size() < 4096)
        if (link.Read(&reply, &ended, Left(deadline)) != 0)
            return {};
    return ended ? CleanLine(QByteArray::fromStdString(reply)).toStdString() : std::string();
}

// One counter's link on our own VXI-11 client: the instrument's errors are
// told apart. 15 (its I/O time-out) leaves the reply owed and is read for
// again; 11 is another client's lock, waited for as long as the read's own
// time and then said; 17 ends this link, so the next reading opens a new one.
class TVxi11Session : public TBlockingSession
{
public:
    TVxi11Session(QString address, std::string host, std::string device)
        : address(std::move(address))
        , host(std::move(host))
        , device(std::move(device))
    { }

    bool Open(counter::TFailure *failure) override
    {
        std::string why;
        const vxi11::TReach reach = link.Open(host, device, ConnectMs, &why);
        if (reach != vxi11::TReach::Reached) {
            *failure = vxi11::ReachFailure(reach, address, device, why);
            return false;
        }
        return true;
    }

    bool Write(const QByteArray &bytes, counter::TFailure *failure) override
    {
        const int code = link.Write(std::string_view(bytes.constData(), std::size_t(bytes.size())), WriteMs);
        if (code == 0)
            return true;
        *failure = code == vxi11::TCoreLink::IoTimeout
            ? counter::Fail(counter::FailureKind::CannotSend, address, QStringLiteral("VXI-11 I/O time-out"))
            : Failure(code);
        return false;
    }

    bool Read(QByteArray *bytes, int timeoutMs, counter::TFailure *failure) override
    {
        std::string got;
        bool ended = false;
        const int code = link.Read(&got, &ended, timeoutMs);
        bytes->append(got.data(), qsizetype(got.size()));
        // END ends a reply as a line feed does.
        if (ended && !bytes->isEmpty() && !bytes->endsWith('\n'))
            bytes->append('\n');
        if (code == 0 || code == vxi11::TCoreLink::IoTimeout)
            return true; // a time-out: the reply is still owed
        *failure = Failure(code);
        return false;
    }

private:
    counter::TFailure Failure(int code) const
    {
        using counter::FailureKind;
        switch (code) {
        case vxi11::TCoreLink::Locked: return counter::Fail(FailureKind::Locked, address);
        case vxi11::TCoreLink::IoError: return counter::Fail(FailureKind::IoError, address);
        case vxi11::TCoreLink::ChannelLost: return counter::Fail(FailureKind::Closed, address);
        default:
            return counter::Fail(FailureKind::CannotRead, address,
                                 QStringLiteral("VXI-11 error %1").arg(code));
        }
    }

    const QString address;
    const std::string host;
    const std::string device;
    vxi11::TCoreLink link;
};

} // namespace

void vxi11::DiscoverMdns(int timeoutMs, const std::function<void(const TFound &)> &onFound)
{
    constexpr int AskMs = 1000;
    static const std::string Vxi11Type = "_vxi-11._tcp", RawType = "_scpi-raw._tcp";
    // Each service asked on a thread of its own, so the browse goes on; one
    // find at a time to onFound, and the first thing thrown thrown on here.
    std::mutex foundLock;
    std::exception_ptr thrown;
    {
        TJoined asks;
        mdns::Browse({Vxi11Type, RawType}, timeoutMs, [&](const mdns::TService &service) {
            asks.threads.emplace_back([&onFound, &foundLock, &thrown, service] {
                try {
                    const TFound found = service.Type == Vxi11Type
                        ? TFound{"TCPIP0::" + service.Address + "::inst0::INSTR",
                                 AskVxi11Identity(service.Address.c_str(), AskMs)}
                        : TFound{"TCPIP0::" + service.Address + "::" + std::to_string(service.Port) + "::SOCKET",
                                 AskRawIdentity(service.Address.c_str(), service.Port, AskMs)};
                    const std::lock_guard guard(foundLock);
                    onFound(found);
                } catch (...) {
                    const std::lock_guard guard(foundLock);
                    if (!thrown)
                        thrown = std::current_exception();
                }
            });
        });
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

namespace {

std::unique_ptr<TCounterLink> MakeVxi11Link(const counter::Address &where, const CounterSettings &settings,
                                            counter::TFailure *failure, QObject *owner)
{
    const QString address = settings.Address;
    // Instruments register with their portmapper over IPv4, and that is all
    // this client asks: refused here rather than failing as no answer.
    if (where.host.find(':') != std::string::npos) {
        if (failure)
            *failure = counter::Fail(counter::FailureKind::NoIpv6, address);
        return nullptr;
    }
    const TWorkerLinkTimes times = WorkerLinkTimes(settings, ConnectMs);
    return MakeWorkerLink(
        address, [address, host = where.host, device = where.device] {
            return std::make_unique<TVxi11Session>(address, host, device);
        },
        times, counter::Fail(counter::FailureKind::NoAnswer, address, QStringLiteral("3")), owner);
}

// VXI-11 instruments on the LAN: the portmapper broadcast, each host that
// answers asked "*IDN?" at once on a thread of its own; and mDNS.
std::vector<TSearchSource> Vxi11Sources(const TSearchOptions &options, int askMs)
{
    const int timeoutMs = options.TimeoutMs;
    std::vector<TSearchSource> sources;
    sources.push_back({QStringLiteral("VXI-11 broadcast"), [timeoutMs, askMs](TSearchSink &to) {
        TJoined asks;
        vxi11::Broadcast(timeoutMs, [&](const vxi11::THost &host) {
            asks.threads.emplace_back([&to, host, askMs] {
                to.Guarded(QStringLiteral("VXI-11 ") + QString::fromStdString(host.Address), [&] {
                    const std::optional<std::string> identity
                        = vxi11::Identify(host, counter::DefaultVxi11Device, askMs);
                    to.Post({QStringLiteral("TCPIP0::") + QString::fromStdString(host.Address)
                                 + QStringLiteral("::inst0::INSTR"),
                             identity ? CleanLine(QByteArray::fromStdString(*identity)) : QString()});
                });
            });
        });
    }});
    sources.push_back({QStringLiteral("mDNS"), [timeoutMs](TSearchSink &to) {
        vxi11::DiscoverMdns(timeoutMs, [&to](const vxi11::TFound &f) {
            to.Post({QString::fromStdString(f.Address), QString::fromStdString(f.Identity)});
        });
    }});
    return sources;
}

} // namespace

const TCounterTransport counter::links::Vxi11
    = {counter::Transport::Vxi11, "VXI-11", true, MakeVxi11Link, Vxi11Sources};
