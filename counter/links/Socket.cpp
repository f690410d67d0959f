// A raw SCPI socket (TCPIP0::host::port::SOCKET).
#include "counter/links/Links.h"

#include "counter/CounterSettings.h"
#include "platform/Socket.h"

namespace {

using counter::Fail;
using counter::FailureKind;

// A raw SCPI socket. It stays open between readings; one the counter closed
// is made again by the next.
class TTcpLink : public TCounterLink
{
public:
    // Serves both as the limit for Connect and as the figure in the time-out message, so the two
    // cannot drift apart.
    static constexpr int ConnectMs = 3000;

    TTcpLink(const QString &address, QString host, quint16 port, QObject *owner)
        : TCounterLink(address, owner)
        , socket(new TSocket(this))
        , host(std::move(host))
        , port(port)
    {
        socket->setObjectName(QStringLiteral("CounterSocket"));
        // The byte count is ignored, since Drain reads until the socket is empty; a signal that
        // comes after the data was taken finds nothing and does no harm.
        connect(socket, &TSocket::RxChar, this, [this](int) { Drain(); });
        // The last line may come with the close.
        connect(socket, &TSocket::Closed, this, [this] { Drain(); });
    }

    bool Open(counter::TFailure *failure) override
    {
        // Connect fills these two, and they are used only when it returns false, to choose the
        // failure and its text.
        TSocket::TConnectError error = TSocket::TConnectError::None;
        QString systemText;
        if (!socket->Connect(host, port, ConnectMs, &error, &systemText)) {
            if (failure)
                *failure = ConnectFailure(error, systemText);
            return false;
        }
        // A new connection starts without the failure of the one before.
        Failure = {};
        return true;
    }

    void Close() override { socket->Close(); }
    bool IsOpen() const override { return socket->Connected(); }

    bool Send(const QByteArray &bytes, counter::TFailure *failure) override
    {
        // A write that fails is reported as a closed connection, whatever the cause; the socket is
        // not closed here.
        if (socket->Write(bytes.constData(), bytes.size()))
            return true;
        if (failure)
            *failure = Gone();
        return false;
    }

    // Hands over what has arrived in pieces of up to 4096 bytes, so a reply of 5000 bytes may
    // reach Received in two or more calls. The first read without data ends it.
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
    counter::TFailure ConnectFailure(TSocket::TConnectError error, const QString &systemText) const
    {
        // There is no default case, so a compiler can warn when TConnectError gains a value. None
        // leaves the switch and gives an empty failure.
        switch (error) {
        case TSocket::TConnectError::None: break;
        case TSocket::TConnectError::Refused: return Fail(FailureKind::Refused, address);
        case TSocket::TConnectError::UnknownHost: return Fail(FailureKind::UnknownHost, address);
        case TSocket::TConnectError::Unreachable: return Fail(FailureKind::Unreachable, address);
        case TSocket::TConnectError::TimedOut:
            // The message takes seconds: 3000 / 1000.0 is written as "3".
            return Fail(FailureKind::NoAnswer, address, QString::number(ConnectMs / 1000.0));
        case TSocket::TConnectError::Other: return Fail(FailureKind::CannotConnect, address, systemText);
        }
        return {};
    }

    TSocket *socket;
    const QString host;
    const quint16 port;
};


// The host comes without IPv6 brackets, and the port is already 5025 where the address left it
// out. Connecting is left to Open, so the failure argument is unused.
std::unique_ptr<TCounterLink> MakeTcpLink(const counter::Address &where, const CounterSettings &settings,
                                          counter::TFailure *, QObject *owner)
{
    return std::make_unique<TTcpLink>(settings.Address, QString::fromStdString(where.host), where.tcpPort, owner);
}

} // namespace

// The last entry is null: unlike the serial line, raw sockets offer no search sources.
const TCounterTransport counter::links::Socket = {counter::Transport::Tcp, "socket", false, MakeTcpLink, nullptr};
