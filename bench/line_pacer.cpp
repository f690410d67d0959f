// line-pacer: a 9600 8N1 line between the program and the emulator.
//
// A pseudo-terminal takes whatever the program writes at once; a UART does
// not. This program sits between the two: the program opens the slave it
// prints first, the emulator's slave (the argument) is the far end. Bytes
// the program sends reach the emulator one per 1.0417 ms, as they would
// leave a UART; the emulator already paces its own replies, so they are
// passed back as they come.
//
// Standard output, one line per event, times on CLOCK_MONOTONIC in ns:
//   ^ <ns> <bytes sent so far> 1         the program's first byte after a
//                                        quiet line reached this program
//   > <ns> <bytes sent so far> <CR|LF>   a CR or LF reached the emulator
//   < <ns> <bytes received so far> <=|LF> a "=" or LF reached the program
//   = <bytes sent> <bytes received>      answer to a "?" line on stdin
// Ends at end of input or on SIGTERM.

#include "sim/Pty.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace {

// Ten bit times at 9600 baud: 960 bytes a second.
constexpr std::int64_t ByteNs = 1'041'667;

std::int64_t Now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "line-pacer: %s\n", why.c_str());
    std::exit(1);
}

[[noreturn]] void Fail(const char *what)
{
    Fail(std::string(what) + ": " + std::strerror(errno));
}

struct Pending
{
    char byte;
    std::int64_t due;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: line-pacer EMULATOR-DEVICE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The default 50 us of timer slack would be a twentieth of a byte time.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::string error;
    const int far = sim::OpenRaw(argv[1], O_NONBLOCK, &error);
    if (far < 0)
        Fail(error);

    // Its own slave descriptor keeps the program's probe (open, close) from hanging the line up.
    sim::PtyPair pty;
    if (!pty.Open(&error))
        Fail(error);
    const int master = pty.MasterFd();
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);

    std::deque<Pending> toFar;
    std::int64_t lineFree = 0; // when the last queued byte has left the UART
    std::uint64_t sent = 0, received = 0;
    std::string input;
    std::string toProgram; // waiting for room in the program's input queue
    char buffer[4096];

    for (;;) {
        const std::int64_t now = Now();
        while (!toFar.empty() && toFar.front().due <= now) {
            const char b = toFar.front().byte;
            // Stamped before the write: the write itself may hand the core to the reader.
            const std::int64_t at = Now();
            if (::write(far, &b, 1) != 1) {
                if (errno == EAGAIN || errno == EINTR)
                    break;
                Fail("write to emulator");
            }
            toFar.pop_front();
            ++sent;
            if (b == '\r' || b == '\n')
                std::printf("> %lld %llu %s\n", (long long)at, (unsigned long long)sent, b == '\r' ? "CR" : "LF");
        }
        std::fflush(stdout);

        timespec timeout {};
        timespec *timeoutPtr = nullptr;
        if (!toFar.empty()) {
            const std::int64_t wait = std::max<std::int64_t>(toFar.front().due - Now(), 0);
            timeout.tv_sec = time_t(wait / 1'000'000'000);
            timeout.tv_nsec = long(wait % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        const short masterEvents = short(POLLIN | (toProgram.empty() ? 0 : POLLOUT));
        pollfd fds[3] = {{master, masterEvents, 0}, {far, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::ppoll(fds, 3, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            Fail("ppoll");
        }

        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            const std::int64_t at = Now();
            for (ssize_t i = 0; i < n; ++i) {
                if (lineFree <= at && i == 0)
                    std::printf("^ %lld %llu 1\n", (long long)at, (unsigned long long)(sent + toFar.size()));
                // A byte starts when the line is free and is there one byte time later.
                lineFree = std::max(lineFree, at) + ByteNs;
                toFar.push_back({buffer[i], lineFree});
            }
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(far, buffer, sizeof buffer);
            if (n > 0)
                toProgram.append(buffer, size_t(n));
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break; // the emulator is gone; never spin on it
        }
        while (!toProgram.empty()) {
            // One byte a write, so each event line carries its own time.
            const char b = toProgram.front();
            const std::int64_t at = Now();
            if (::write(master, &b, 1) != 1) {
                if (errno == EAGAIN || errno == EINTR)
                    break;
                Fail("write to program");
            }
            toProgram.erase(0, 1);
            ++received;
            if (b == '=' || b == '\n')
                std::printf("< %lld %llu %s\n", (long long)at, (unsigned long long)received, b == '=' ? "=" : "LF");
        }
        std::fflush(stdout);
        if (fds[2].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
            input.append(buffer, size_t(n));
            for (std::size_t eol; (eol = input.find('\n')) != std::string::npos; input.erase(0, eol + 1)) {
                if (input.compare(0, 1, "?") == 0)
                    std::printf("= %llu %llu\n", (unsigned long long)sent, (unsigned long long)received);
            }
            std::fflush(stdout);
        }
    }
    pty.Close();
    ::close(far);
    return 0;
}
