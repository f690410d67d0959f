// A stand-in VISA library for the tests: the seven functions the program
// uses, with VISA's standard signatures, reaching the emulator's counter on
// its TCP port (SI571_VISA_STANDIN_PORT on the loopback) whatever the
// resource. GPIB0::99::INSTR is a resource that is not there, to see a VISA
// error come through.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViAttrState = std::uintptr_t;

constexpr ViStatus Success = 0;
constexpr ViStatus SuccessTermChar = 0x3FFF0005;
constexpr ViStatus SuccessMaxCount = 0x3FFF0006;
constexpr ViStatus ErrorInvalidObject = ViStatus(0xBFFF000EU);
constexpr ViStatus ErrorResourceNotFound = ViStatus(0xBFFF0011U);
constexpr ViStatus ErrorTimeout = ViStatus(0xBFFF0015U);
constexpr ViStatus ErrorIo = ViStatus(0xBFFF003EU);
constexpr ViStatus ErrorAttribute = ViStatus(0xBFFF001DU);

struct Session
{
    int fd = -1; // -1: the resource manager
    std::uint32_t timeoutMs = 2000;
    char termChar = '\n';
    bool termEnabled = false;
    std::string pending; // read past the last line
};

std::mutex lock;
// Reads still blocked in here: the suite asks, to see who returned first.
std::atomic<int> readsBlocked{0};
// Never destroyed: a session a program left to the library at its end may
// still close while the process's statics go.
std::map<ViSession, Session> &sessions = *new std::map<ViSession, Session>;
ViSession nextSession = 1;

Session *Find(ViSession vi)
{
    const auto it = sessions.find(vi);
    return it == sessions.end() ? nullptr : &it->second;
}

} // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession *rm)
{
    std::lock_guard guard(lock);
    *rm = nextSession++;
    sessions[*rm] = Session{};
    return Success;
}

ViStatus viOpen(ViSession rm, const char *resource, std::uint32_t, std::uint32_t, ViSession *vi)
{
    std::lock_guard guard(lock);
    if (!Find(rm))
        return ErrorInvalidObject;
    const char *port = std::getenv("SI571_VISA_STANDIN_PORT");
    if (std::strcmp(resource, "GPIB0::99::INSTR") == 0 || !port)
        return ErrorResourceNotFound;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        if (fd >= 0)
            ::close(fd);
        return ErrorResourceNotFound;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *vi = nextSession++;
    Session s;
    s.fd = fd;
    sessions[*vi] = s;
    return Success;
}

ViStatus viSetAttribute(ViSession vi, std::uint32_t attribute, ViAttrState value)
{
    std::lock_guard guard(lock);
    Session *s = Find(vi);
    if (!s)
        return ErrorInvalidObject;
    switch (attribute) {
    case 0x3FFF001AU: s->timeoutMs = std::uint32_t(value); return Success;
    case 0x3FFF0018U: s->termChar = char(value); return Success;
    case 0x3FFF0038U: s->termEnabled = value != 0; return Success;
    default: return ErrorAttribute;
    }
}

ViStatus viWrite(ViSession vi, const unsigned char *data, std::uint32_t count, std::uint32_t *written)
{
    int fd = -1;
    {
        std::lock_guard guard(lock);
        Session *s = Find(vi);
        if (!s || s->fd < 0)
            return ErrorInvalidObject;
        fd = s->fd;
    }
    const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0)
        return ErrorIo;
    if (written)
        *written = std::uint32_t(n);
    return Success;
}

// The lock is not held while waiting: the program reads on a thread of its
// own while another may close.
// Not VISA's: how many viRead calls are blocked in the library now.
int StandinReadsBlocked()
{
    return readsBlocked.load();
}

ViStatus viRead(ViSession vi, unsigned char *buffer, std::uint32_t count, std::uint32_t *got)
{
    ++readsBlocked;
    struct TLeave
    {
        ~TLeave() { --readsBlocked; }
    } leave;
    Session copy;
    {
        std::lock_guard guard(lock);
        Session *s = Find(vi);
        if (!s || s->fd < 0)
            return ErrorInvalidObject;
        copy = *s;
        s->pending.clear();
    }
    std::string have = copy.pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(copy.timeoutMs);
    ViStatus status = ErrorTimeout;
    for (;;) {
        if (copy.termEnabled) {
            const std::size_t end = have.find(copy.termChar);
            if (end != std::string::npos && end < count) {
                status = SuccessTermChar;
                break;
            }
        }
        if (have.size() >= count) {
            status = SuccessMaxCount;
            break;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{copy.fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = ::recv(copy.fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            status = ErrorIo;
            break;
        }
        have.append(chunk, std::size_t(n));
    }
    std::size_t take = 0;
    if (status == SuccessTermChar)
        take = have.find(copy.termChar) + 1;
    else if (status == SuccessMaxCount)
        take = count;
    std::memcpy(buffer, have.data(), take);
    if (got)
        *got = std::uint32_t(take);
    {
        std::lock_guard guard(lock);
        if (Session *s = Find(vi))
            s->pending = have.substr(take);
    }
    return status;
}

ViStatus viClose(ViSession object)
{
    std::lock_guard guard(lock);
    Session *s = Find(object);
    if (!s)
        return ErrorInvalidObject;
    if (s->fd >= 0)
        ::close(s->fd);
    sessions.erase(object);
    return Success;
}

ViStatus viStatusDesc(ViSession, ViStatus status, char description[256])
{
    const char *text = "Unknown status";
    switch (status) {
    case Success: text = "Operation completed successfully."; break;
    case ErrorResourceNotFound:
        text = "Insufficient location information or the requested device or resource is not present in the system.";
        break;
    case ErrorTimeout: text = "Timeout expired before operation completed."; break;
    case ErrorIo: text = "Could not perform operation because of I/O error."; break;
    case ErrorInvalidObject: text = "The given session or object reference is invalid."; break;
    }
    std::snprintf(description, 256, "%s", text);
    return Success;
}

} // extern "C"
