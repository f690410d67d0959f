/*
 * Wraps a QTcpSocket so that connecting looks like a blocking call while events still run, and
 * turns its signals into RxChar and Closed. Connect drops an earlier connection, then waits for a
 * final state, the deadline or the program's end. Connect and Close block this object's own
 * signals while they work, so Closed tells only of a loss the caller did not bring about.
 */
#include "platform/Socket.h"

#include "platform/Application.h"

#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

TSocket::TConnectError ConnectFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return TSocket::TConnectError::Refused;
    case QAbstractSocket::HostNotFoundError: return TSocket::TConnectError::UnknownHost;
    case QAbstractSocket::NetworkError: return TSocket::TConnectError::Unreachable;
    default: return TSocket::TConnectError::Other;
    }
}

} // namespace

TSocket::TSocket(QObject *owner)
    : QObject(owner)
    , socket(new QTcpSocket(this))
{
#if QT_CONFIG(networkproxy)
    // An instrument on the bench's LAN, never through the system's proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
#endif
    // The count is everything unread, not just the new bytes: with 10 left over and 5 arriving it
    // is 15.
    connect(socket, &QTcpSocket::readyRead, this, [this] { emit RxChar(int(socket->bytesAvailable())); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { emit Closed(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A connection that breaks; failures to connect are Connect's to report.
        if (error != QAbstractSocket::SocketTimeoutError && socket->state() == QAbstractSocket::UnconnectedState)
            emit Closed();
    });
}

TSocket::~TSocket()
{
    // Disconnected first, since abort can emit disconnected and the lambdas would then emit from
    // an object being destroyed.
    socket->disconnect(this);
    socket->abort();
}

bool TSocket::Connect(const QString &host, quint16 port, int timeoutMs, TConnectError *error, QString *systemText)
{
    socket->abort();
    const QSignalBlocker quiet(this); // no Closed for a connection that never was
    socket->connectToHost(host, port);
    const std::uint64_t deadline = TApplication::TickCount() + std::uint64_t(timeoutMs);
    // Leaving the loop while the socket is still looking up or connecting means that the time ran
    // out or the program is ending; Unconnected means that the attempt failed by itself.
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState
           && !Application->Terminated() && TApplication::TickCount() < deadline)
        Application->WaitMessages(deadline);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // A query is a few bytes: out at once, not after the peer's acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    const bool timedOut = socket->state() != QAbstractSocket::UnconnectedState;
    // Terminated is asked first, because an ending program can also leave the socket half
    // connected, which would otherwise pass for a timeout.
    const TConnectError kind = Application->Terminated() ? TConnectError::None
        : timedOut                                       ? TConnectError::TimedOut
                                                         : ConnectFailure(socket->error());
    if (systemText)
        *systemText = socket->errorString();
    // Comes after the state and the error text were taken, as abort makes the socket Unconnected.
    // Both output pointers may be null, and success leaves them untouched.
    socket->abort();
    if (error)
        *error = kind;
    return false;
}

void TSocket::Close()
{
    const QSignalBlocker quiet(this);
    socket->abort();
}

bool TSocket::Connected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

// True means that the socket accepted the bytes, not that the peer has them.
bool TSocket::Write(const char *data, qint64 size)
{
    if (!Connected() || socket->write(data, size) != size)
        return false;
    socket->flush();
    return true;
}

qint64 TSocket::Read(char *data, qint64 size)
{
    const qint64 got = socket->read(data, size);
    // A read error gives 0 just as an empty buffer does; Connected or Closed tells a lost
    // connection apart.
    return got < 0 ? 0 : got;
}
