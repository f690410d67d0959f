#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QTcpSocket;

// A TCP connection for an instrument's raw socket, on QTcpSocket: connecting
// blocks in the event loop until connected, refused or the time is up;
// received bytes are reported through RxChar on the UI thread, as the
// serial component does.
class TSocket : public QObject
{
    Q_OBJECT
public:
    explicit TSocket(QObject *owner = nullptr);
    ~TSocket() override;

    // Why no connection came: None while the program is ending; Other with
    // the system's text.
    enum class TConnectError { None, Refused, UnknownHost, Unreachable, TimedOut, Other };
    // False with *error (and for Other *systemText) when no connection came.
    bool Connect(const QString &host, quint16 port, int timeoutMs, TConnectError *error, QString *systemText);
    void Close();
    bool Connected() const;

    // Queues the bytes and hands them to the system at once; false when the
    // connection is gone.
    bool Write(const char *data, qint64 size);
    // Returns what has arrived, at most size bytes; never waits.
    qint64 Read(char *data, qint64 size);

signals:
    void RxChar(int count);
    // The peer closed the connection, or it broke.
    void Closed();

private:
    QTcpSocket *socket;
};
