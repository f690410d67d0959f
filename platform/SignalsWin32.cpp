// The end requests on Windows: the console's events, which the system
// delivers on a thread of its own. The event is handed to the
// application's thread; for a close, log-off or shut-down, whose process
// the system ends once the handler returns, the handler waits (a few
// seconds at most) until the program has ended its procedure.
#include "platform/Signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> received{0};
std::atomic<bool> done{false};
std::function<void()> *ending = nullptr;
QObject *receiver = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (received.exchange(int(event) + 1) != 0)
        ExitProcess(128 + 2);
    QMetaObject::invokeMethod(
        receiver,
        [] {
            if (ending)
                (*ending)();
        },
        Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system allows about five seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return TRUE;
}

} // namespace

TEndSignals::TEndSignals(std::function<void()> end)
{
    ending = new std::function<void()>(std::move(end));
    receiver = new QObject(QCoreApplication::instance());
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TEndSignals::~TEndSignals()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    done = true;
    delete receiver;
    receiver = nullptr;
    delete ending;
    ending = nullptr;
}

int TEndSignals::Received()
{
    return received;
}

int TEndSignals::ExitStatus(int status)
{
    // STATUS_CONTROL_C_EXIT, as a console program Ctrl-C ended reports.
    return received != 0 ? int(0xC000013AU) : status;
}
