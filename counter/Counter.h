#pragma once

#include "counter/CounterSettings.h"
#include "counter/Failure.h"
#include "counter/Text.h"
#include "counter/reading.h"
#include "counter/settle.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TCounterLink;

// The frequency counter: its link (the serial line, a raw SCPI socket,
// VXI-11, USBTMC or a VISA session, after its address) and the same
// blocking waits as the radio's link. Nothing here ever throws: a failing
// counter becomes a counter::TFailure and leaves the radio's link and its
// failure box alone.
//
// Query counters get the query, once the oscillator has settled, and answer
// with the reply line; a measurement started by the query is fresh.
// Streaming counters print a line per gate: the line in progress when the
// oscillator was set, and any before, measured the old output; so did most
// of the gate behind the first line that begins after it. The reading is
// the line after that one.
class TCounter : public QObject
{
    Q_OBJECT
public:
    explicit TCounter(QObject *owner = nullptr);
    ~TCounter() override;

    // A change of settings closes the link; the next reading opens it.
    void Configure(const CounterSettings &settings);
    const CounterSettings &Settings() const { return settings; }
    bool Configured() const { return settings.Configured(); }

    // Opens the link unless it is open; false with *failure when it cannot
    // (NotAnAddress for a text that is none).
    bool Connect(counter::TFailure *failure);
    void Disconnect();
    bool Connected() const;

    // The radio's oscillator was set just now: a reading is fresh from here on.
    void MarkOscillatorSet();

    // Waits for a fresh reading, blocking in the event loop: at most WaitMs
    // (the gate, the reply margin and a line). Without one,
    // *failure says why (None when the application is terminating); *line
    // gets the line the reading came from, or the unreadable one.
    std::optional<counter::Reading> Read(counter::TFailure *failure, QByteArray *line = nullptr);
    // Reading on, gate after gate: as Read, but a streaming counter gives
    // the line after the one last taken instead of starting over.
    std::optional<counter::Reading> ReadNext(counter::TFailure *failure, QByteArray *line = nullptr);
    // Ends the Read or AskIdentity in progress at its next pass, without a
    // reading and with no failure; nothing outside one. A query already
    // sent is still owed its reply: the next request waits for it (up to
    // its deadline) and drops it before it sends.
    void Interrupt();

    // Asks a query counter "*IDN?" and waits up to IdentityMs for the line;
    // empty when none came (*failure says why). The whole answer, without
    // control characters, is kept as the identity of this link until the
    // settings change; shorten it where it is shown (ShownLine).
    QString AskIdentity(counter::TFailure *failure);
    QString Identity() const { return identity; }
    static constexpr std::uint64_t IdentityMs = 1000;

    // What the last settle watch saw (the live entry's or a settled
    // reading's): its readings, the rule's verdict and the reading it
    // offered; for the calibration record. Cleared when the oscillator is set.
    struct TWatched
    {
        std::vector<counter::Sample> Samples;
        counter::SettleState State;
        counter::Extended NominalHz = 0;
        std::optional<counter::Reading> Offered;
    };
    void KeepWatched(TWatched seen) { watched = std::move(seen); }
    const TWatched &Watched() const { return watched; }

    // The longest a Read waits, in milliseconds, from the query (the gate,
    // the reply margin and a line) or, for a streaming counter, from the
    // setting of the oscillator; a query waits for the oscillator to settle
    // first. A reply that misses it is owed for as long again: the next
    // request waits for it and drops it before its own query goes out.
    std::uint64_t WaitMs() const;

    // From the command that sets the oscillator to its output settled: the
    // command's last bytes on the line, the controller, the part itself. A
    // measurement begins no earlier; it also covers a line's bytes on their
    // way through an adapter when the oscillator is set.
    static constexpr std::uint64_t SettleMs = 100;
    static constexpr int MaxLine = 256;
    // A counter's line is rarely longer; the wait allows for one this long.
    static constexpr int LineChars = 64;

private:
    // NotSent: the query could not go; the link gave the failure.
    enum class TWait { Line, Failed, Gone, NoLine, NotSent, Interrupted, Terminated };

    // The one request a query counter has in hand. It answers in order, so
    // nothing else is sent while a reply is owed: the reply to a request
    // that was interrupted, or that missed its deadline, is dropped when it
    // comes, or given up at DueBy.
    struct TRequest
    {
        enum class TState { None, Awaited, Owed, Answered };
        TState State = TState::None;
        std::uint64_t SentAt = 0; // its reply is the first line that begins then or later
        std::uint64_t DueBy = 0;  // given up then
        QByteArray Reply;         // Answered
    };

    // What the link holds now, taken at once (events may not have come yet).
    void ReadAvailable();
    // Every request of a query counter: once nothing is owed, sends query
    // and waits up to waitMs for its reply, into *reply.
    TWait Ask(const QByteArray &query, std::uint64_t waitMs, QByteArray *reply, counter::TFailure *failure);
    // Waits out a reply still owed; false, with the outcome, when that wait
    // ended otherwise.
    bool SettleOwed(TWait *outcome);
    // A stream's next line, until the deadline.
    TWait AwaitLine(std::uint64_t deadline);
    // How a wait that ended without its line ended.
    TWait Ended() const;
    // The failure of a wait that brought no line.
    counter::TFailure WaitFailure(TWait outcome) const;
    // The reading in the line, or why there is none.
    std::optional<counter::Reading> ReadingFrom(const QByteArray &text, counter::TFailure *failure) const;
    // The error queue's oldest entry after a reply of this kind, "SYST:ERR?"
    // asked once; empty when not asked, not answered or empty.
    QString ErrorQueue(counter::FailureKind kind);
    void Take(const char *data, qint64 size);
    void LineEnded();
    // From now on, stream lines that began at or after tick count; the
    // first skipCount of them are dropped.
    void Expect(std::uint64_t tick, int skipCount);
    QString Where() const { return settings.Address; }

    CounterSettings settings;
    std::unique_ptr<TCounterLink> link;
    QString identity;
    TWatched watched;
    QByteArray partial;
    std::uint64_t partialBegan = 0;
    TRequest request;
    // Within a Read or AskIdentity: Interrupt ends its waits.
    bool busy = false;
    bool interrupted = false;
    // A streaming counter's lines.
    std::uint64_t expectAfter = 0;
    int toSkip = 0;
    bool expecting = false;
    std::optional<QByteArray> fresh;
    std::uint64_t freshBegan = 0;     // when the line in fresh began
    std::uint64_t lastTakenBegan = 0; // the line of the last reading
    std::uint64_t setTick = 0;
    bool setSinceRead = false;
};
