// The end requests on Unix: the handler only writes the signal's number
// into a pipe (all it may do); the event loop reads it and ends.
#include "platform/Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Ended[] = {SIGINT, SIGTERM, SIGHUP};

int wake[2] = {-1, -1};
volatile std::sig_atomic_t received = 0;
struct sigaction previous[sizeof Ended / sizeof Ended[0]];
QSocketNotifier *notifier = nullptr;

void OnSignal(int number)
{
    if (received != 0)
        _exit(128 + number);
    received = number;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
}

} // namespace

TEndSignals::TEndSignals(std::function<void()> end)
{
    if (::pipe(wake) != 0)
        return;
    for (const int fd : wake) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [end = std::move(end)] {
        char byte = 0;
        while (::read(wake[0], &byte, 1) > 0) { }
        notifier->setEnabled(false);
        end();
    });
    // No SA_RESTART: a read of the terminal ends, so the loop gets to run.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof Ended / sizeof Ended[0]; ++i)
        ::sigaction(Ended[i], &action, &previous[i]);
}

TEndSignals::~TEndSignals()
{
    if (wake[0] < 0)
        return;
    for (std::size_t i = 0; i < sizeof Ended / sizeof Ended[0]; ++i)
        ::sigaction(Ended[i], &previous[i], nullptr);
    delete notifier;
    notifier = nullptr;
    ::close(wake[0]);
    ::close(wake[1]);
    wake[0] = wake[1] = -1;
}

int TEndSignals::Received()
{
    return received;
}

int TEndSignals::ExitStatus(int status)
{
    return received != 0 ? 128 + received : status;
}
