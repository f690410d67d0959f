#include "platform/Application.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcUi, "si571.ui", QtWarningMsg)

TApplication *Application = nullptr;

namespace {
QElapsedTimer &Clock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}
} // namespace

TApplication::TApplication()
{
    Clock();
    Params = QCoreApplication::arguments();
    Title = QCoreApplication::applicationName();
    // A coarse timer may fire up to 5 % late; the waits are measured in milliseconds.
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.setSingleShot(true);
    Application = this;
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

void TApplication::ProcessMessages()
{
#ifdef Q_OS_WIN
    // Every message Qt waits for (posted events, timers, input, sockets)
    // comes through the thread's queue; with none there, a pass would only
    // cost its system calls, once for every byte the link sends. Asking the
    // queue is itself a call to the Wine server, and the link pumps for
    // every byte it sends or takes: the queue is asked at most once a
    // millisecond, and in between a pass delivers what was posted (which
    // is how received bytes come on Windows).
    const std::uint64_t tick = TickCount();
    if (tick == lastPumpTick) {
        DeliverPosted();
        return;
    }
    lastPumpTick = tick;
    if (HIWORD(::GetQueueStatus(QS_ALLINPUT)) == 0) {
        DeliverPosted();
        return;
    }
#endif
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    DeliverPosted();
}

void TApplication::DeliverPosted()
{
    // Qt's Windows dispatcher takes the message that announces posted events
    // (a received byte, a precise timer) and returns, leaving the events
    // themselves for its next call, which delivers them first and then
    // blocks: the byte would sit in the store until some other message came.
    QCoreApplication::sendPostedEvents();
}

void TApplication::WaitMessages(std::uint64_t deadlineTick)
{
    const std::uint64_t now = TickCount();
    if (terminated || now >= deadlineTick) {
        ProcessMessages();
        return;
    }
#ifdef Q_OS_WIN
    if (!wakeSources.empty() && WaitOnSources(deadlineTick))
        return;
#endif
    // Without an armed timer WaitForMoreEvents may block forever. A wait
    // that goes on to the same deadline keeps the timer it armed: arming
    // one is a system timer's creation and removal (a multimedia timer on
    // Windows), which would come with every byte of a reply. A timer left
    // armed past its wait only wakes the loop once, for nothing.
    if (!wakeUp.isActive() || wakeUpAt != deadlineTick) {
        wakeUp.start(int(qMin<std::uint64_t>(deadlineTick - now, 24u * 3600u * 1000u)));
        wakeUpAt = deadlineTick;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    DeliverPosted();
}

void TApplication::AddWakeSource(void *handle, std::atomic<bool> *blocked, std::function<void()> poll)
{
    RemoveWakeSource(handle);
    wakeSources.push_back({handle, blocked, std::move(poll)});
}

void TApplication::RemoveWakeSource(void *handle)
{
    std::erase_if(wakeSources, [handle](const TWakeSource &source) { return source.handle == handle; });
}

bool TApplication::WaitOnSources(std::uint64_t deadlineTick)
{
#ifdef Q_OS_WIN
    // Waiting here rather than in Qt's loop: a received byte sets its
    // source's event, which wakes this wait directly, and the deadline is
    // the wait's own time-out. In Qt's loop each would be a message posted
    // to the thread and a timer of Qt's, several Wine server calls apiece.
    // Everything else Qt waits for comes as a message, which ends the wait too.
    std::vector<HANDLE> handles;
    handles.reserve(wakeSources.size());
    for (const TWakeSource &source : wakeSources) {
        handles.push_back(HANDLE(source.handle));
        source.blocked->store(true);
    }
    const std::uint64_t now = TickCount();
    const DWORD timeout = DWORD(qMin<std::uint64_t>(deadlineTick - now, 24u * 3600u * 1000u));
    const DWORD woke = ::MsgWaitForMultipleObjectsEx(DWORD(handles.size()), handles.data(), timeout, QS_ALLINPUT,
                                                     MWMO_INPUTAVAILABLE | MWMO_ALERTABLE);
    for (const TWakeSource &source : wakeSources)
        source.blocked->store(false);
    if (woke == WAIT_FAILED)
        return false; // Qt's loop then, which cannot fail this way
    // Every source is asked, whichever woke the wait: one may have handed
    // bytes on while the flag went up. A poll may close its source.
    const std::vector<TWakeSource> sources = wakeSources;
    for (const TWakeSource &source : sources) {
        const bool still = std::any_of(wakeSources.begin(), wakeSources.end(),
                                       [&](const TWakeSource &s) { return s.handle == source.handle; });
        if (still)
            source.poll();
    }
    if (woke == WAIT_OBJECT_0 + DWORD(handles.size())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        lastPumpTick = TickCount();
    }
    DeliverPosted();
    return true;
#else
    Q_UNUSED(deadlineTick)
    return false;
#endif
}

void TApplication::Terminate()
{
    terminated = true;
    QCoreApplication::exit(0);
}

std::uint64_t TApplication::TickCount()
{
    return std::uint64_t(Clock().elapsed());
}

void TApplication::SetOnException(TExceptionEvent handler)
{
    onException = std::move(handler);
}

void TApplication::Guard(QObject *sender, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &failure) {
        if (onException) {
            try {
                onException(sender, failure);
            } catch (...) {
                // A failing failure handler must not take Qt down with it.
            }
        }
    } catch (...) {
        // Not ours to interpret; the handler has simply ended here.
    }
}
