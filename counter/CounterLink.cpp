/*
 * Carries bytes to and from a counter over a serial port or a TCP socket, and picks the kind of
 * link for an address from a table. Both links push what they read into the Received callback,
 * either on an event or when Drain is called, so the owner must set Received before opening. Port
 * exceptions and socket errors become counter::TFailure values: Open and Send return theirs, while
 * a serial read error is kept in Failure for the waiting caller to find. Making a serial or socket
 * link opens nothing; Open does.
 */
#include "counter/CounterLink.h"

#include "counter/CounterSettings.h"
#include "counter/Visa.h"
#ifdef SI571_NATIVE_INSTR
#include "counter/Usbtmc.h"
#include "counter/Vxi11.h"
#endif
#include "platform/Comm.h"
#include "platform/Socket.h"

namespace {

using counter::Fail;
using counter::FailureKind;

QString PortFailure(const ECommError &failure)
{
    return failure.Message().trimmed();
}

// The serial line: the same component as the radio's, and its texts.
class TSerialLink : public TCounterLink
{
public:
    // The port object is a child of the link and goes with it. The address is kept as entered for
    // the failure texts, while port is the device actually opened.
    TSerialLink(const QString &address, const QString &port, int baud, QObject *owner)
        : TCounterLink(address, owner)
        , comm(new TComm(this))
    {
        comm->setObjectName(QStringLiteral("CounterComm"));
        comm->SetDeviceName(port);
        comm->SetBaudRate(baud);
        connect(comm, &TComm::RxChar, this, [this](int count) { RxChar(count); });
    }

    bool Open(counter::TFailure *failure) override
    {
        try {
            comm->Open();
            // Whatever waited in the driver was measured before we came.
            comm->PurgeIn();
        } catch (const ECommError &error) {
            // PurgeIn can throw too, with the port already open, so it is closed before the
            // failure is reported.
            comm->Close();
            if (failure)
                *failure
                    = Fail(FailureKind::CannotOpen, address,
                           PortFailure(error) + (error.Hint.isEmpty() ? QString() : QLatin1Char(' ') + error.Hint));
            return false;
        }
        // Cleared only once the port is open. The counter's waits stop as soon as Failure is set,
        // so an old one would end the first wait of the new session.
        Failure = {};
        return true;
    }

    void Close() override { comm->Close(); }
    bool IsOpen() const override { return comm->Enabled(); }

    bool Send(const QByteArray &bytes, counter::TFailure *failure) override
    {
        try {
            comm->Write(bytes.constData(), bytes.size());
            return true;
        } catch (const ECommError &error) {
            // Closing makes IsOpen false, so the next Connect opens the port again instead of
            // reusing a broken one.
            Close();
            if (failure)
                *failure = Fail(FailureKind::CannotSend, address, PortFailure(error));
            return false;
        }
    }

    // Reads until the port has nothing more to give. With no result to return, an error goes into
    // Failure, which the caller's waits test.
    void Drain() override
    {
        char buffer[TComm::ReadBufSize];
        try {
            for (;;) {
                const qint64 got = comm->Read(buffer, sizeof buffer);
                if (got <= 0)
                    break;
                Received(buffer, got);
            }
        } catch (const ECommError &error) {
            ReadFailed(error);
        }
    }

    // Used when the port is found closed and no read error was recorded.
    counter::TFailure Gone() const override { return Fail(FailureKind::HungUp, address); }

private:
    void RxChar(int count)
    {
        // Our own catch: the guard would hand a counter failure to the radio's box.
        char buffer[TComm::ReadBufSize];
        try {
            // At most one buffer is read per event; what is left over waits for a later event or
            // Drain.
            const qint64 left = qMin<qint64>(count, sizeof buffer);
            if (left > 0)
                Received(buffer, comm->Read(buffer, left));
        } catch (const ECommError &error) {
            ReadFailed(error);
        } catch (...) {
            // No exception may pass from a slot into Qt's event loop. No Failure is set here, so
            // the wait sees a closed port and reports Gone.
            comm->Close();
        }
    }

    // Keeps the reason along with the closing: a closed port without Failure would be reported as
    // a hang-up.
    void ReadFailed(const ECommError &error)
    {
        Failure = Fail(FailureKind::CannotRead, address, PortFailure(error));
        comm->Close();
    }

    TComm *comm;
};

// A raw SCPI socket. It stays open between readings; one the counter closed
// is made again by the next.
class TTcpLink : public TCounterLink
{
public:
    static constexpr int ConnectMs = 3000;

    TTcpLink(const QString &address, QString host, quint16 port, QObject *owner)
        : TCounterLink(address, owner)
        , socket(new TSocket(this))
        , host(std::move(host))
        , port(port)
    {
        socket->setObjectName(QStringLiteral("CounterSocket"));
        // The count is ignored because Drain empties the socket anyway, and finds nothing if an
        // earlier call took the bytes.
        connect(socket, &TSocket::RxChar, this, [this](int) { Drain(); });
        // The last line may come with the close.
        connect(socket, &TSocket::Closed, this, [this] { Drain(); });
    }

    // Blocks for up to ConnectMs. Failure is cleared only on success, as for the serial link.
    bool Open(counter::TFailure *failure) override
    {
        TSocket::TConnectError error = TSocket::TConnectError::None;
        QString systemText;
        if (!socket->Connect(host, port, ConnectMs, &error, &systemText)) {
            if (failure)
                *failure = ConnectFailure(error, systemText);
            return false;
        }
        Failure = {};
        return true;
    }

    void Close() override { socket->Close(); }
    bool IsOpen() const override { return socket->Connected(); }

    // A failed write is reported as a closed connection. Unlike the serial link this does not
    // close the socket itself; TCounter::Ask disconnects when Send gives false.
    bool Send(const QByteArray &bytes, counter::TFailure *failure) override
    {
        if (socket->Write(bytes.constData(), bytes.size()))
            return true;
        if (failure)
            *failure = Gone();
        return false;
    }

    void Drain() override
    {
        char buffer[4096];
        for (;;) {
            const qint64 got = socket->Read(buffer, sizeof buffer);
            if (got <= 0)
                break;
            Received(buffer, got);
        }
    }

    counter::TFailure Gone() const override { return Fail(FailureKind::Closed, address); }

private:
    // Only Other carries the system's own text. A timeout gives the limit in seconds: 3000 /
    // 1000.0 is shown as "3".
    counter::TFailure ConnectFailure(TSocket::TConnectError error, const QString &systemText) const
    {
        switch (error) {
        case TSocket::TConnectError::None: break;
        case TSocket::TConnectError::Refused: return Fail(FailureKind::Refused, address);
        case TSocket::TConnectError::UnknownHost: return Fail(FailureKind::UnknownHost, address);
        case TSocket::TConnectError::Unreachable: return Fail(FailureKind::Unreachable, address);
        case TSocket::TConnectError::TimedOut:
            return Fail(FailureKind::NoAnswer, address, QString::number(ConnectMs / 1000.0));
        case TSocket::TConnectError::Other: return Fail(FailureKind::CannotConnect, address, systemText);
        }
        return {};
    }

    TSocket *socket;
    const QString host;
    const quint16 port;
};

} // namespace

// The address serves the failure texts; the derived links get their port or host separately.
TCounterLink::TCounterLink(QString address, QObject *owner)
    : QObject(owner)
    , address(std::move(address))
{ }

namespace {

// The failure parameter is unnamed because nothing can fail before Open; it is there to fit the
// table's Make signature. The returned pointer owns the link, and a QObject deleted that way
// removes itself from its parent, so owner does not delete it again.
std::unique_ptr<TCounterLink> MakeSerialLink(const counter::Address &where, const CounterSettings &settings,
                                             counter::TFailure *, QObject *owner)
{
    return std::make_unique<TSerialLink>(settings.Address, QString::fromStdString(where.port), settings.Baud, owner);
}

std::unique_ptr<TCounterLink> MakeTcpLink(const counter::Address &where, const CounterSettings &settings,
                                          counter::TFailure *, QObject *owner)
{
    return std::make_unique<TTcpLink>(settings.Address, QString::fromStdString(where.host), where.tcpPort, owner);
}

// Without the native links, VXI-11 and USBTMC go through VISA.
constexpr TCounterTransport Transports[] = {
    {counter::Transport::Serial, "serial", false, MakeSerialLink},
    {counter::Transport::Tcp, "socket", false, MakeTcpLink},
#ifdef SI571_NATIVE_INSTR
    {counter::Transport::Vxi11, "VXI-11", true, MakeVxi11Link},
    {counter::Transport::Usbtmc, "USBTMC", true, MakeUsbtmcLink},
#else
    {counter::Transport::Vxi11, "VXI-11", false, MakeVisaLink},
    {counter::Transport::Usbtmc, "USBTMC", false, MakeVisaLink},
#endif
    {counter::Transport::Visa, "VISA", true, MakeVisaLink},
};

} // namespace

// Gives nullptr for a transport without a row. The table is static, so the pointer stays valid for
// the whole run.
const TCounterTransport *CounterTransport(counter::Transport transport)
{
    for (const TCounterTransport &t : Transports)
        if (t.Transport == transport)
            return &t;
    return nullptr;
}

// The span refers to the static table, so it may be kept.
std::span<const TCounterTransport> CounterTransports()
{
    return Transports;
}

// A named VISA library takes precedence over the table, but only for an address that has a
// resource string; others still go by their transport. With no matching row the result is null and
// *failure is left as it was, so the caller must test the pointer, as TCounter::Connect does.
std::unique_ptr<TCounterLink> MakeCounterLink(const counter::Address &where, const CounterSettings &settings,
                                              counter::TFailure *failure, QObject *owner)
{
    // A VISA library named in the setup serves every resource string.
    if (!settings.VisaLibrary.isEmpty() && !where.resource.empty())
        return MakeVisaLink(where, settings, failure, owner);
    if (const TCounterTransport *t = CounterTransport(where.transport))
        return t->Make(where, settings, failure, owner);
    return nullptr;
}
