#pragma once

#include <functional>

// The system's requests to end the program (SIGINT, SIGTERM and SIGHUP; on
// Windows the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down
// events) end it the way EXIT does: end runs once, on the thread that
// made this object, from its event loop, so the running procedure ends at
// its next wait and its record says what was written. A second request
// ends the process at once. One at a time; undone when it is destroyed.
class TEndSignals
{
public:
    explicit TEndSignals(std::function<void()> end);
    ~TEndSignals();
    TEndSignals(const TEndSignals &) = delete;
    TEndSignals &operator=(const TEndSignals &) = delete;

    // The request that came (the signal's number; on Windows the console
    // event's plus one), 0 while none has.
    static int Received();
    // The program's exit status: status itself, or after a request the
    // status a shell expects of a program a signal ended (128 + the
    // signal's number; on Windows that of a Ctrl-C).
    static int ExitStatus(int status);
};
