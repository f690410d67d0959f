#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

// What the operator sees (status line, boxes, entries), off by default:
// QT_LOGGING_RULES="si571.ui.debug=true". A session can be followed, or driven, from it.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

// The toolkit layer the program stands on: event pumping, termination, the
// millisecond tick and the one guard every event handler runs through (the
// modal boxes are TDialogs, in the widget part). Everything above this reaches Qt's event loop only from here.
class TApplication : public QObject
{
    Q_OBJECT
public:
    using TExceptionEvent = std::function<void(QObject *sender, const std::exception &failure)>;

    TApplication();
    ~TApplication() override;

    // Handles whatever events are pending; never blocks.
    void ProcessMessages();
    // Blocks in the event loop until some event was handled or the tick
    // reaches the deadline; a deadline already past degrades to ProcessMessages.
    void WaitMessages(std::uint64_t deadlineTick);

    // Sets the terminating flag and ends every running event loop, nested
    // modal ones included. Sends, waits and dialogs look at the flag.
    void Terminate();
    bool Terminated() const { return terminated; }

    // Milliseconds on a monotonic clock.
    static std::uint64_t TickCount();

    // Windows: an event handle a wait also wakes for, besides the thread's
    // queue, and what to run when it was set. While a wait blocks on it,
    // blocked is true, so the source may set the event instead of posting
    // to the thread. The source stays until RemoveWakeSource.
    void AddWakeSource(void *handle, std::atomic<bool> *blocked, std::function<void()> poll);
    void RemoveWakeSource(void *handle);

    // The failure handler every guarded handler reports to.
    void SetOnException(TExceptionEvent handler);
    // Runs an event handler so that no exception ever reaches Qt.
    void Guard(QObject *sender, const std::function<void()> &handler);

    // Command line, first entry the program itself.
    int ParamCount() const { return int(Params.size()) - 1; }
    QString ParamStr(int index) const { return index < Params.size() ? Params.at(index) : QString(); }

    QStringList Params;
    QString Title;

private:
    // Delivers the events already posted, so what woke the loop is handled in the same pass.
    void DeliverPosted();
    // Windows: blocks on the thread's queue and the wake sources until the
    // deadline; false when the system's wait failed and nothing was done.
    bool WaitOnSources(std::uint64_t deadlineTick);

    struct TWakeSource
    {
        void *handle;
        std::atomic<bool> *blocked;
        std::function<void()> poll;
    };
    std::vector<TWakeSource> wakeSources;

    bool terminated = false;
    QTimer wakeUp;
    std::uint64_t wakeUpAt = 0; // the deadline wakeUp is armed for
    std::uint64_t lastPumpTick = ~std::uint64_t(0); // the millisecond of the last full pump (Windows)
    TExceptionEvent onException;
};

extern TApplication *Application;
