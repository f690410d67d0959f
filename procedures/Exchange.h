#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// How a wait for a reply ended: the stop byte came, the time ran out, or
// the program is ending (EXIT) and nothing more will come.
enum class TWaitResult { Got, TimedOut, Ended };

// What the procedures need of the line to the controller: the serial link
// in the programs, a table of replies in the tests.
class TExchange
{
public:
    virtual ~TExchange() = default;

    virtual void SendChar(char b) = 0;
    virtual void SendText(const QByteArray &text) = 0;
    // Empties both queues; ResetReceive only the receiving one.
    virtual void ResetLink() = 0;
    virtual void ResetReceive() = 0;
    // Collects received bytes into reply until the stop byte, the end of the
    // time or the end of the program, and says which.
    virtual TWaitResult WaitFor(QByteArray &reply, char stop, double seconds) = 0;
    virtual void Pause(double seconds) = 0;
    // Bytes taken since the last ResetLink: how far a long reply has come.
    virtual std::uint32_t Taken() const = 0;
    // The port the line runs on as the operator names it ("COM1"), and the
    // device behind it; the line is the one that knows, the rest ask it.
    virtual QString PortName() const = 0;
    virtual QString Device() const = 0;
};
