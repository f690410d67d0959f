// The receive path on its own, for callgrind: bytes written on a pty master
// reach the link's store through Comm1RxChar and a WaitFor takes them into
// the reply. Only the function bench_measured is meant to be counted
// (valgrind --tool=callgrind --toggle-collect=bench_measured); the
// difference between runs with N and 2N bytes is the cost of N bytes.
//
//   --paced N    N bytes, one at a time (each written by another process
//                once the last was read), during one WaitFor: the store
//                holds at most a byte, as on the line
//   --arrive F N the store holds F bytes; N more arrive at once and are
//                stored (no wait takes them)
//   --take F N   the store holds F bytes, the N-th of them the stop byte;
//                one WaitFor takes N
//   --line K N   N bytes at the line's pace (one per 1.0417 ms) during one
//                WaitFor, with the tty's VMIN kept at min(K, bytes still to
//                come): poll(2) then reports the port readable only once that
//                many wait, the kernel's own way of taking fewer wake-ups
//                (K = 1 is the program as it is). For CPU time, not callgrind.
#include "link/DataCom.h"
#include "platform/Application.h"
#include "platform/Comm.h"
#include "sim/Pty.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

int master = -1;
TComUnit *rxLink = nullptr; // main's link; only the start-up sequence sets the global ComUnit

// Writes everything, pumping events whenever the pty is full.
void Feed(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(qMin<qsizetype>(bytes.size() - done, 1024)));
        if (n > 0)
            done += n;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Pumps until the store holds count bytes; blocks between events.
void FillTo(int count)
{
    QTimer guard; // WaitForMoreEvents must never block without a timer armed
    guard.start(1000);
    while (rxLink->RxCount < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

QByteArray reply;
bool timedOut = false;

// Whether a process is asleep (state S in /proc/PID/stat).
bool Sleeping(pid_t pid)
{
    char path[64], text[256];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return true;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return true;
    text[got] = 0;
    const char *close = std::strrchr(text, ')');
    return close && close[1] == ' ' && close[2] == 'S';
}

// Forks the writer: once the go byte comes it writes n bytes ('A's, the last
// a LF) to the master one at a time, each after waitBefore(i). -1 when it
// cannot start.
template <typename WaitBefore>
pid_t StartWriter(int go[2], int n, WaitBefore waitBefore)
{
    if (::pipe(go) != 0)
        return -1;
    const pid_t writer = ::fork();
    if (writer != 0)
        return writer;
    char c;
    if (::read(go[0], &c, 1) != 1)
        _exit(1);
    for (int i = 0; i < n; ++i) {
        waitBefore(i);
        const char b = i + 1 == n ? '\n' : 'A';
        while (::write(master, &b, 1) != 1)
            ::usleep(100);
    }
    _exit(0);
}

struct Cpu
{
    double userUs = 0, systemUs = 0;
};

Cpu CpuNow()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_utime.tv_sec * 1e6 + double(usage.ru_utime.tv_usec),
            usage.ru_stime.tv_sec * 1e6 + double(usage.ru_stime.tv_usec)};
}

} // namespace

// The counted region; the mode decides what it does.
extern "C" __attribute__((noinline)) void bench_measured(int mode, int fill, int n)
{
    if (mode == 'a') {
        Feed(QByteArray(n, 'y'));
        FillTo(fill + n);
    } else {
        timedOut = rxLink->WaitFor(reply, '\n', 600.0) != TWaitResult::Got;
    }
}

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_rx --paced N | --arrive F N | --take F N | --line K N\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    if (mode != "--paced" && mode != "--arrive" && mode != "--take" && mode != "--line")
        return 2;
    const int fill = argc == 4 ? std::atoi(argv[2]) : 0;
    const int n = std::atoi(argv[argc - 1]);
    if (n < 1 || fill < 0 || fill + (mode == "--arrive" ? n : 0) > TComUnit::RxBufSize || (mode == "--take" && n > fill)
        || (mode == "--line" && (fill < 1 || fill > 255)))
        return 2;

    sim::PtyPair pty;
    if (!pty.Open())
        return 1;
    master = pty.MasterFd();
    const QByteArray slave = QByteArray::fromStdString(pty.SlavePath());
    const int ownSlave = pty.OwnSlaveFd();

    // The paced writer is another process, so its work is not counted here.
    int go[2] = {-1, -1};
    pid_t writer = -1;
    if (mode == "--line") {
        timespec due {};
        writer = StartWriter(go, n, [&due](int i) {
            if (i == 0)
                clock_gettime(CLOCK_MONOTONIC, &due);
            due.tv_nsec += 1'041'667;
            if (due.tv_nsec >= 1'000'000'000) {
                due.tv_nsec -= 1'000'000'000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        });
        if (writer < 0)
            return 1;
    }
    if (mode == "--paced") {
        const pid_t reader = ::getpid();
        writer = StartWriter(go, n, [ownSlave, reader](int) {
            // The next byte only once the program has read this one and is
            // asleep again: one byte to each receive event, however slow.
            for (int queued = 1, asleep = 0; queued > 0 || asleep < 3;) {
                ::usleep(300);
                if (::ioctl(ownSlave, FIONREAD, &queued) != 0)
                    break;
                asleep = queued == 0 && Sleeping(reader) ? asleep + 1 : 0;
            }
        });
        if (writer < 0)
            return 1;
    }

    qputenv("SI571SETUP_COM1", slave);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    TApplication app;
    TComUnit link;
    rxLink = &link;
    link.OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
    link.ResetLink();

    if (mode == "--arrive") {
        Feed(QByteArray(fill, 'x'));
        FillTo(fill);
        bench_measured('a', fill, n);
        std::printf("stored %d bytes, %d already there\n", int(link.RxCount) - fill, fill);
        return link.RxCount == fill + n ? 0 : 1;
    }
    if (mode == "--take") {
        QByteArray bytes(fill, 'x');
        bytes[n - 1] = '\n';
        Feed(bytes);
        FillTo(fill);
        bench_measured('t', fill, n);
        std::printf("took %lld bytes from a store of %d, %d left\n", (long long)reply.size(), fill, int(link.RxCount));
        return reply.size() == n && !timedOut ? 0 : 1;
    }
    int received = 0;
    auto setMinimum = [ownSlave](int bytes) {
        // termios belongs to the tty, so our descriptor sets it for the program's too.
        termios line {};
        tcgetattr(ownSlave, &line);
        line.c_cc[VMIN] = cc_t(bytes);
        line.c_cc[VTIME] = 0;
        tcsetattr(ownSlave, TCSANOW, &line);
    };
    if (mode == "--line" && fill > 1) {
        // A sketch of the change proposed for the link: while a reply of known
        // length streams in, ask for no more than what is still to come, so the
        // last chunk wakes the program as soon as the stop byte is there.
        setMinimum(qMin(fill, n));
        QObject::connect(link.Comm1, &TComm::RxChar, &link, [&, fill](int count) {
            received += count;
            setMinimum(qBound(1, n - received, fill));
        });
    }
    if (::write(go[1], "g", 1) != 1)
        return 1;
    const Cpu before = CpuNow();
    bench_measured('p', 0, n);
    const Cpu after = CpuNow();
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Without valgrind these say what a byte costs in time, the kernel's part included.
    std::printf("took %lld bytes%s; CPU a byte: %.1f us user, %.1f us system\n", (long long)reply.size(),
                mode == "--line" ? qPrintable(QStringLiteral(" at the line's pace, VMIN %1").arg(fill)) : ", one at a time",
                (after.userUs - before.userUs) / n, (after.systemUs - before.systemUs) / n);
    return reply.size() == n && !timedOut ? 0 : 1;
}
