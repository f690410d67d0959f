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

QString PortFailure(const ECommError &failure)
{
    return failure.Message().trimmed();
}

// The serial line: the same component as the radio's, and its texts.
class TSerialLink : public TCounterLink
{
public:
    TSerialLink(const QString &address, const QString &port, int baud, QObject *owner)
        : TCounterLink(address, owner)
        , comm(new TComm(this))
    {
        comm->setObjectName(QStringLiteral("CounterComm"));
        comm->SetDeviceName(port);
        comm->SetBaudRate(baud);
        connect(comm, &TComm::RxChar, this, [this](int count) { RxChar(count); });
    }

    bool Open(QString *reason) override
    {
        try {
            comm->Open();
            // Whatever waited in the driver was measured before we came.
            comm->PurgeIn();
        } catch (const ECommError &error) {
            comm->Close();
            if (reason) {
                *reason = QStringLiteral("Counter: cannot open ") + address + QStringLiteral(": ") + PortFailure(error);
                if (!error.Hint.isEmpty())
                    *reason += QLatin1Char(' ') + error.Hint;
            }
            return false;
        }
        Failure.clear();
        return true;
    }

    void Close() override { comm->Close(); }
    bool IsOpen() const override { return comm->Enabled(); }

    bool Send(const QByteArray &bytes, QString *reason) override
    {
        try {
            comm->Write(bytes.constData(), bytes.size());
            return true;
        } catch (const ECommError &error) {
            Close();
            if (reason)
                *reason
                    = QStringLiteral("Counter: cannot send to ") + address + QStringLiteral(": ") + PortFailure(error);
            return false;
        }
    }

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

    QString GoneText() const override { return QStringLiteral("Counter: ") + address + QStringLiteral(" hung up"); }

private:
    void RxChar(int count)
    {
        // Our own catch: the guard would hand a counter failure to the radio's box.
        char buffer[TComm::ReadBufSize];
        try {
            const qint64 left = qMin<qint64>(count, sizeof buffer);
            if (left > 0)
                Received(buffer, comm->Read(buffer, left));
        } catch (const ECommError &error) {
            ReadFailed(error);
        } catch (...) {
            comm->Close();
        }
    }

    void ReadFailed(const ECommError &error)
    {
        Failure = QStringLiteral("Counter: cannot read ") + address + QStringLiteral(": ") + PortFailure(error);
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
        connect(socket, &TSocket::RxChar, this, [this](int) { Drain(); });
        // The last line may come with the close.
        connect(socket, &TSocket::Closed, this, [this] { Drain(); });
    }

    bool Open(QString *reason) override
    {
        QString why;
        if (!socket->Connect(host, port, ConnectMs, &why)) {
            if (reason)
                *reason = why.isEmpty()
                    ? QString()
                    : QStringLiteral("Counter: cannot connect to ") + address + QStringLiteral(": ") + why;
            return false;
        }
        Failure.clear();
        return true;
    }

    void Close() override { socket->Close(); }
    bool IsOpen() const override { return socket->Connected(); }

    bool Send(const QByteArray &bytes, QString *reason) override
    {
        if (socket->Write(bytes.constData(), bytes.size()))
            return true;
        if (reason)
            *reason = GoneText();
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

    QString GoneText() const override
    {
        return QStringLiteral("Counter: ") + address + QStringLiteral(" closed the connection");
    }

private:
    TSocket *socket;
    const QString host;
    const quint16 port;
};

} // namespace

TCounterLink::TCounterLink(QString address, QObject *owner)
    : QObject(owner)
    , address(std::move(address))
{ }

std::unique_ptr<TCounterLink> MakeCounterLink(const counter::Address &where, const CounterSettings &settings,
                                              QString *reason, QObject *owner)
{
    // A VISA library named in the setup serves every resource string.
    if (!settings.VisaLibrary.isEmpty() && !where.resource.empty())
        return MakeVisaLink(settings.Address, QString::fromStdString(where.resource), settings, reason, owner);
    switch (where.transport) {
    case counter::Transport::Serial:
        return std::make_unique<TSerialLink>(settings.Address, QString::fromStdString(where.port), settings.Baud,
                                             owner);
    case counter::Transport::Tcp:
        return std::make_unique<TTcpLink>(settings.Address, QString::fromStdString(where.host), where.tcpPort, owner);
#ifdef SI571_NATIVE_INSTR
    case counter::Transport::Vxi11: return MakeVxi11Link(settings.Address, where.host, where.device, settings, owner);
    case counter::Transport::Usbtmc: return MakeUsbtmcLink(settings.Address, where, settings, owner);
#else
    case counter::Transport::Vxi11:
    case counter::Transport::Usbtmc:
#endif
    case counter::Transport::Visa:
        return MakeVisaLink(settings.Address, QString::fromStdString(where.resource), settings, reason, owner);
    }
    return nullptr;
}
