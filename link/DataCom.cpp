/*
 * Moves bytes between the program and one serial port and words the failures of that port.
 * Incoming bytes are read by Comm1RxChar into a ring store, and WaitFor takes them out one per
 * pass while it keeps messages running, so the store fills during the wait itself. Outgoing bytes
 * go straight to the port, one at a time. Both directions share one trace line, written out when
 * the direction turns, when it grows long or when a wait finishes. ResetReceive empties the store
 * and the port's input, so that old bytes do not open the next reply.
 */
#include "link/DataCom.h"

#include "core/rounding.h"
#include "platform/Application.h"
#include "platform/Comm.h"

// Info and debug output stay off until a logging rule enables them, so neither the trace nor the
// notice of dropped bytes shows by default.
Q_LOGGING_CATEGORY(lcLink, "si571.link", QtWarningMsg)

TComUnit *ComUnit = nullptr;

namespace {
// Printable ASCII as it is, the rest as C escapes, so a trace line is one line.
void AppendEscaped(QByteArray &line, char c)
{
    switch (c) {
    case '\r': line += "\\r"; return;
    case '\n': line += "\\n"; return;
    case '\t': line += "\\t"; return;
    case '\0': line += "\\0"; return;
    // Doubled, so a backslash and an r on the line cannot be mistaken for an escaped CR.
    case '\\': line += "\\\\"; return;
    default: break;
    }
    // Where char is signed, a byte such as 0xE9 would be negative and index outside the digits;
    // unsigned, it gives \xE9.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
        line += c;
    } else {
        static const char digits[] = "0123456789ABCDEF";
        line += "\\x";
        line += digits[u >> 4];
        line += digits[u & 0xF];
    }
}
} // namespace

TComUnit::TComUnit(QObject *owner)
    : QObject(owner)
    , Comm1(new TComm(this))
{
    Comm1->setObjectName(QStringLiteral("Comm1"));
    Comm1->SetDeviceName(QStringLiteral("Com1"));
    Comm1->WriteTimeout = 100;
    connect(Comm1, &TComm::RxChar, this, [this](int count) {
        // Qt must never see an exception from inside readyRead.
        Application->Guard(Comm1, [&] { Comm1RxChar(Comm1, count); });
    });
}

TComUnit::~TComUnit()
{
    FlushTrace();
    // The QObject base would delete this child only after the members its handler writes to are
    // gone. Deleting it here also takes it off the parent's list, so it is not deleted twice.
    delete Comm1;
    Comm1 = nullptr;
}

QString TComUnit::PortName() const
{
    return portName;
}

QString TComUnit::Device() const
{
    return TComm::DevicePath(PortName());
}

void TComUnit::OpenPort(const QString &name, int baud, int stopBits, int dataBits, char parity)
{
    // Named before it is tried: a failure to open it names it.
    portName = name;
    Comm1->SetDeviceName(name);
    switch (baud) {
    case 110: case 300: case 600: case 1200: case 2400: case 4800: case 9600:
    case 14400: case 19200: case 38400: case 56000: case 57600: case 115200:
        Comm1->SetBaudRate(baud);
        break;
    default:
        break;
    }
    // The controller speaks 8N1 only, and so does the component: asked for
    // other framing, the port is not opened on a line that would garble.
    if (stopBits != 1 || dataBits != 8 || (parity != 'N' && parity != 'n'))
        throw ECommError(QStringLiteral("Framing %1%2%3 not supported, only 8N1")
                             .arg(dataBits)
                             .arg(QLatin1Char(parity))
                             .arg(stopBits),
                         -1, ECommError::TKind::Settings);
    Comm1->Open();
}

bool TComUnit::PortOpen() const
{
    return Comm1->Enabled();
}

void TComUnit::ClosePort()
{
    if (!Comm1->Enabled())
        return;
    Comm1->PurgeIn();
    Comm1->PurgeOut();
    Pause(0.2);
    Comm1->Close();
    Pause(0.5);
}

void TComUnit::ResetLink()
{
    ResetReceive();
    Comm1->PurgeOut();
}

// Resetting the indexes and the count is enough; old bytes stay in RxBuf but are no longer
// reachable. RxDropped runs on.
void TComUnit::ResetReceive()
{
    FlushTrace();
    RxHead = 0;
    RxTail = 0;
    RxCount = 0;
    RxTaken = 0;
    Comm1->PurgeIn();
}

void TComUnit::SendChar(char b)
{
    Application->ProcessMessages();
    if (Application->Terminated())
        return;
    if (Comm1->Write(&b, 1) > 0)
        ++TxSent;
    Trace(TDirection::Out, &b, 1);
}

// Messages run before each byte, so replies can arrive in the middle of a text, and a terminating
// program leaves the rest unsent.
void TComUnit::SendText(const QByteArray &text)
{
    for (char b : text) {
        Application->ProcessMessages();
        if (Application->Terminated())
            return;
        if (Comm1->Write(&b, 1) > 0)
            ++TxSent;
        Trace(TDirection::Out, &b, 1);
    }
}

// The caller must first see that RxCount is not 0; an empty store would yield a stale byte and
// spoil the count.
char TComUnit::GetChar()
{
    const char b = char(RxBuf[RxTail]);
    RxTail = std::uint16_t((RxTail + 1) % RxBufSize);
    --RxCount;
    ++RxTaken;
    return b;
}

// 0.2 gives 200; 2.5 ms becomes 2 and 3.5 ms becomes 4. Negative times give 0.
std::uint64_t TComUnit::WaitTime(double seconds)
{
    // Seconds to whole milliseconds, half to even.
    const double ms = NearestEven(seconds * 1000.0);
    return ms > 0 ? std::uint64_t(ms) : 0;
}

void TComUnit::PumpPass(std::uint64_t deadline, bool lastPass)
{
    // The pass that took the stop byte ends the wait: nothing left to block for.
    if (lastPass || RxCount != 0 || Application->Terminated())
        Application->ProcessMessages();
    else
        Application->WaitMessages(deadline);
}

// The reply includes the stop byte, and after a timeout holds what came so far. The deadline is
// fixed at the start; arriving bytes do not extend it.
TWaitResult TComUnit::WaitFor(QByteArray &reply, char stop, double seconds)
{
    reply.clear();
    const std::uint64_t start = TApplication::TickCount();
    const std::uint64_t deadline = start + WaitTime(seconds);
    bool timedOut = false;
    for (;;) {
        // Zero stands for an empty store, so received NULs are dropped from the reply and NUL
        // cannot serve as the stop byte.
        char ch = 0;
        if (RxCount != 0)
            ch = GetChar();
        if (ch != 0)
            reply.append(ch);
        // A pass that takes the stop byte has its reply, however late.
        timedOut = ch != stop && TApplication::TickCount() >= deadline;
        PumpPass(deadline, ch == stop);
        // Tested before the stop byte, so termination gives Ended even when the reply is complete.
        if (Application->Terminated())
            return TWaitResult::Ended;
        if (ch == stop || timedOut)
            break;
    }
    FlushTrace();
    return timedOut ? TWaitResult::TimedOut : TWaitResult::Got;
}

// The result is discarded; a caller can tell a full reply only by its last byte being the stop
// byte.
void TComUnit::ReadUntil(QByteArray &reply, char stop, double seconds)
{
    WaitFor(reply, stop, seconds);
}

void TComUnit::Pause(double seconds)
{
    const std::uint64_t deadline = TApplication::TickCount() + WaitTime(seconds);
    for (;;) {
        // The wait may return early when a message comes, hence the loop. Bytes received meanwhile
        // are kept in the store.
        Application->WaitMessages(deadline);
        if (TApplication::TickCount() >= deadline || Application->Terminated())
            break;
    }
    FlushTrace();
}

void TComUnit::Comm1RxChar(QObject *, int count)
{
    qint64 wanted = qMin<qint64>(count, ScratchSize);
    if (wanted <= 0)
        return;
    const qint64 got = Comm1->Read(scratch, wanted);
    // Traced before storing, so bytes dropped below still show. A count of zero or less passes
    // harmlessly through both the trace and the loop.
    Trace(TDirection::In, scratch, got);
    qint64 dropped = 0;
    for (qint64 i = 0; i < got; ++i) {
        // Head and tail are equal both when empty and when full; only RxCount tells which. When
        // full, the newest bytes are lost and the older ones kept.
        if (RxCount < RxBufSize) {
            RxBuf[RxHead] = std::uint8_t(scratch[i]);
            RxHead = std::uint16_t((RxHead + 1) % RxBufSize);
            ++RxCount;
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) {
        RxDropped += std::uint64_t(dropped);
        qCInfo(lcLink).noquote() << QStringLiteral("receive store full: %1 bytes dropped, %2 since the start")
                                        .arg(dropped)
                                        .arg(RxDropped);
    }
}

void TComUnit::Trace(TDirection direction, const char *data, qint64 size)
{
    if (!lcLink().isDebugEnabled() || size <= 0)
        return;
    // Must come before the new direction is set, because FlushTrace picks its arrow from the old
    // one.
    if (direction != traceDirection)
        FlushTrace();
    traceDirection = direction;
    for (qint64 i = 0; i < size; ++i)
        AppendEscaped(traceLine, data[i]);
    // A flood must not build one endless line.
    if (traceLine.size() >= 4096)
        FlushTrace();
}

void TComUnit::FlushTrace()
{
    if (traceLine.isEmpty())
        return;
    qCDebug(lcLink).noquote() << (traceDirection == TDirection::Out ? "->" : "<-") << PortName()
                              << QString::fromLatin1(traceLine);
    traceLine.clear();
}

QString PortFailureWords(ECommError::TKind kind, const QString &port)
{
    const QString device = TComm::DevicePath(port);
    // A name that already is the device path is shown once; any other gets the path in brackets.
    const QString named = device == port ? port : port + QStringLiteral(" (") + device + QLatin1Char(')');
    const QString choose = QStringLiteral("choose it again in Setup > Port...");
    switch (kind) {
    case ECommError::TKind::Lost:
        return QStringLiteral("the radio's port %1 stopped answering: the cable or adapter may be unplugged; "
                              "plug it in and %2").arg(named, choose);
    case ECommError::TKind::NotOpen:
        return QStringLiteral("the radio's port %1 is not open: choose a port in Setup > Port...").arg(named);
    case ECommError::TKind::Absent:
        return QStringLiteral("the radio's port %1 is not there: plug in the adapter and %2").arg(named, choose);
    case ECommError::TKind::NoAccess:
        return QStringLiteral("the radio's port %1 may not be opened by this user").arg(named);
    case ECommError::TKind::Busy:
        return QStringLiteral("the radio's port %1 is held by another program: close it and %2").arg(named, choose);
    case ECommError::TKind::Settings:
        return QStringLiteral("the radio's port %1 does not take 9600 baud 8N1").arg(named);
    case ECommError::TKind::Other:
        break;
    }
    return QStringLiteral("the radio's port %1 failed").arg(named);
}

void TComUnit::CommException(QObject *, const std::exception &failure)
{
    // Other exception types are ignored here and emit nothing.
    if (const auto *portFailure = dynamic_cast<const ECommError *>(&failure)) {
        QString text = QStringLiteral("COM port fejl : ") + PortName() + QStringLiteral("  ") + portFailure->Message();
        if (!portFailure->Hint.isEmpty())
            text += QLatin1Char('\n') + portFailure->Hint;
        emit PortFailure(text, portFailure->Kind);
    }
}
