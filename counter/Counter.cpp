#include "counter/Counter.h"

#include "platform/Application.h"
#include "platform/Comm.h"

#include <QScopeGuard>

#include <cmath>

namespace {

QString PortFailure(const ECommError &failure)
{
    return failure.Message().trimmed();
}

} // namespace

QString ShownLine(const QByteArray &line)
{
    constexpr int MaxShown = 40;
    QString shown;
    for (char c : line.left(MaxShown)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    if (line.size() > MaxShown)
        shown += QStringLiteral("...");
    return shown;
}

TCounter::TCounter(QObject *owner)
    : QObject(owner)
    , Comm(new TComm(this))
{
    Comm->setObjectName(QStringLiteral("CounterComm"));
    connect(Comm, &TComm::RxChar, this, [this](int count) { CommRxChar(count); });
}

TCounter::~TCounter()
{
    Disconnect();
}

void TCounter::Configure(const CounterSettings &value)
{
    if (value == settings)
        return;
    Disconnect();
    settings = value;
}

bool TCounter::Connected() const
{
    return Comm->Enabled();
}

bool TCounter::Connect(QString *reason)
{
    if (!Configured())
        return false;
    if (Comm->Enabled())
        return true;
    try {
        Comm->SetDeviceName(settings.Port);
        Comm->SetBaudRate(settings.Baud);
        Comm->Open();
        // Whatever waited in the driver was measured before we came.
        Comm->PurgeIn();
    } catch (const ECommError &error) {
        Comm->Close();
        if (reason) {
            *reason = QStringLiteral("Counter: cannot open ") + Port() + QStringLiteral(": ") + PortFailure(error);
            if (!error.Hint.isEmpty())
                *reason += QLatin1Char(' ') + error.Hint;
        }
        return false;
    }
    partial.clear();
    fresh.reset();
    expecting = false;
    failure.clear();
    return true;
}

void TCounter::Disconnect()
{
    Comm->Close();
    partial.clear();
    fresh.reset();
    expecting = false;
}

std::uint64_t TCounter::WaitMs() const
{
    // A line at the counter's rate, and a little for the adapter.
    const std::uint64_t lineMs = 100 + std::uint64_t(LineChars) * 10 * 1000 / std::uint64_t(qMax(settings.Baud, 1));
    const auto gateMs = std::uint64_t(std::llround(settings.GateSeconds * 1000));
    if (settings.Kind == CounterSettings::TKind::Stream)
        return 2 * gateMs + SettleMs + lineMs;
    return gateMs + lineMs;
}

void TCounter::OscillatorSet()
{
    // Opened now if it was not, so a stream's lines are seen from here on;
    // a port that cannot be opened is reported by the reading.
    if (!Connect(nullptr))
        return;
    ReadAvailable();
    setTick = TApplication::TickCount();
    setSinceRead = true;
    if (settings.Kind == CounterSettings::TKind::Stream)
        Expect(setTick + SettleMs, 1);
}

void TCounter::Expect(std::uint64_t tick, int skipCount)
{
    expectAfter = tick;
    toSkip = skipCount;
    fresh.reset();
    expecting = true;
}

std::optional<counter::Reading> TCounter::Read(QString *reason, QByteArray *line)
{
    interrupted = false;
    reading = true;
    const auto done = qScopeGuard([this] { reading = false; });
    QString why;
    if (!Connect(&why)) {
        if (reason)
            *reason = why;
        return std::nullopt;
    }
    std::uint64_t deadline = 0;
    if (settings.Kind == CounterSettings::TKind::Query) {
        const std::uint64_t settled = setTick + SettleMs;
        while (setSinceRead && !Application->Terminated() && !interrupted && TApplication::TickCount() < settled)
            Application->WaitMessages(settled);
        if (Application->Terminated() || interrupted) {
            if (reason)
                reason->clear();
            return std::nullopt;
        }
        DropStaleReply();
        if (Application->Terminated() || interrupted) {
            if (reason)
                reason->clear();
            return std::nullopt;
        }
        ReadAvailable();
        partial.clear();
        const std::uint64_t now = TApplication::TickCount();
        Expect(now, 0);
        try {
            Comm->Write((settings.Query + '\n').constData(), settings.Query.size() + 1);
        } catch (const ECommError &error) {
            Disconnect();
            if (reason)
                *reason
                    = QStringLiteral("Counter: cannot send to ") + Port() + QStringLiteral(": ") + PortFailure(error);
            return std::nullopt;
        }
        deadline = now + WaitMs();
    } else {
        const std::uint64_t now = TApplication::TickCount();
        if (!expecting) {
            // Opened just now: what the line in progress measured is not known.
            ReadAvailable();
            setTick = now;
            Expect(now + SettleMs, 1);
        }
        deadline = qMax(now, setTick) + WaitMs();
    }
    setSinceRead = false;

    while (!fresh && failure.isEmpty() && Comm->Enabled() && !Application->Terminated() && !interrupted
           && TApplication::TickCount() < deadline)
        Application->WaitMessages(deadline);
    expecting = false;

    if (interrupted && !fresh && settings.Kind == CounterSettings::TKind::Query) {
        staleQuery = deadline - WaitMs();
        staleUntil = deadline;
    }
    if (Application->Terminated() || (interrupted && !fresh)) {
        if (reason)
            reason->clear();
        return std::nullopt;
    }
    if (!fresh) {
        if (reason) {
            if (!failure.isEmpty())
                *reason = failure;
            else if (!Comm->Enabled())
                *reason = QStringLiteral("Counter: ") + Port() + QStringLiteral(" hung up");
            else
                *reason = QStringLiteral("Counter: no reading from ") + Port();
        }
        if (!Comm->Enabled())
            Disconnect();
        return std::nullopt;
    }
    const QByteArray text = *fresh;
    fresh.reset();
    lastTakenBegan = freshBegan;
    if (line)
        *line = text;
    const counter::ParsedLine parsed
        = counter::ParseReading(std::string_view(text.constData(), std::size_t(text.size())), settings.BareUnit);
    if (parsed.reading)
        return parsed.reading;
    if (reason) {
        switch (parsed.fault) {
        case counter::LineFault::NotHertz:
            *reason
                = QStringLiteral("Counter: not a frequency from ") + Port() + QStringLiteral(": ") + ShownLine(text);
            break;
        case counter::LineFault::None:
        case counter::LineFault::NoNumber:
        case counter::LineFault::OutOfRange:
            *reason = QStringLiteral("Counter: no number from ") + Port() + QStringLiteral(": ") + ShownLine(text);
            break;
        }
    }
    return std::nullopt;
}

void TCounter::CommRxChar(int count)
{
    // Our own catch: the guard would hand a counter failure to the radio's box.
    char buffer[TComm::ReadBufSize];
    try {
        qint64 left = qMin<qint64>(count, sizeof buffer);
        if (left <= 0)
            return;
        Take(buffer, Comm->Read(buffer, left));
    } catch (const ECommError &error) {
        failure = QStringLiteral("Counter: cannot read ") + Port() + QStringLiteral(": ") + PortFailure(error);
        Comm->Close();
    } catch (...) {
        Comm->Close();
    }
}

void TCounter::ReadAvailable()
{
    char buffer[TComm::ReadBufSize];
    try {
        for (;;) {
            const qint64 got = Comm->Read(buffer, sizeof buffer);
            if (got <= 0)
                break;
            Take(buffer, got);
        }
    } catch (const ECommError &error) {
        failure = QStringLiteral("Counter: cannot read ") + Port() + QStringLiteral(": ") + PortFailure(error);
        Comm->Close();
    }
}

void TCounter::Take(const char *data, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            LineEnded();
            continue;
        }
        if (c == '\0')
            continue;
        if (partial.isEmpty())
            partialBegan = TApplication::TickCount();
        // An endless line is noise; its start is enough to show.
        if (partial.size() < MaxLine)
            partial.append(c);
    }
}

void TCounter::LineEnded()
{
    if (partial.isEmpty())
        return; // the LF of CR LF, or a blank line
    const QByteArray line = partial;
    const std::uint64_t began = partialBegan;
    partial.clear();
    if (!expecting || fresh || began < expectAfter)
        return;
    if (toSkip > 0) {
        --toSkip;
        return;
    }
    fresh = line;
    freshBegan = began;
}

std::optional<counter::Reading> TCounter::ReadNext(QString *reason, QByteArray *line)
{
    // A stream's next line is the one after the last taken; nothing was
    // pumped since, so none can have been missed.
    if (settings.Kind == CounterSettings::TKind::Stream && !expecting && lastTakenBegan != 0 && Comm->Enabled()) {
        ReadAvailable();
        Expect(lastTakenBegan + 1, 0);
    }
    return Read(reason, line);
}

void TCounter::Interrupt()
{
    if (reading)
        interrupted = true;
}

void TCounter::DropStaleReply()
{
    if (staleUntil == 0)
        return;
    if (TApplication::TickCount() < staleUntil) {
        Expect(staleQuery, 0);
        while (!fresh && failure.isEmpty() && Comm->Enabled() && !Application->Terminated() && !interrupted
               && TApplication::TickCount() < staleUntil)
            Application->WaitMessages(staleUntil);
        const bool came = fresh.has_value();
        fresh.reset();
        expecting = false;
        if (!came && TApplication::TickCount() < staleUntil)
            return; // interrupted again: still due
    }
    staleUntil = 0;
}
