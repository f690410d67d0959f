// The serial line: the counter on a port of its own, never the radio's.
#include "counter/links/Links.h"

#include "counter/CounterSettings.h"
#include "counter/Text.h"
#include "platform/Comm.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#endif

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
    // The TComm is a child of this link, so Qt deletes it with the link. The constructor only
    // prepares the port: name and baud rate are set here, and nothing is opened until Open.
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
        // The purge is inside the same try: a port that opened but could not be purged is closed
        // again and reported as one that cannot be opened.
        try {
            comm->Open();
            // Whatever waited in the driver was measured before we came.
            comm->PurgeIn();
        } catch (const ECommError &error) {
            comm->Close();
            if (failure)
                *failure
                    = Fail(FailureKind::CannotOpen, address,
                           PortFailure(error) + (error.Hint.isEmpty() ? QString() : QLatin1Char(' ') + error.Hint));
            return false;
        }
        // Drops the failure ReadFailed stored in an earlier session, so a reopened port does not
        // carry an old cause.
        Failure = {};
        return true;
    }

    void Close() override { comm->Close(); }
    bool IsOpen() const override { return comm->Enabled(); }

    // A failed write closes the port, so the link needs Open again before the next Send. The cause
    // goes to the caller only; Failure is not touched.
    bool Send(const QByteArray &bytes, counter::TFailure *failure) override
    {
        try {
            comm->Write(bytes.constData(), bytes.size());
            return true;
        } catch (const ECommError &error) {
            Close();
            if (failure)
                *failure = Fail(FailureKind::CannotSend, address, PortFailure(error));
            return false;
        }
    }

    // Reads buffer by buffer until a read brings nothing. A port error does not reach the caller:
    // ReadFailed stores it and closes the port.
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

    counter::TFailure Gone() const override { return Fail(FailureKind::HungUp, address); }

private:
    // Makes one read for each signal, of at most count bytes and never more than the buffer holds;
    // a count of zero or less reads nothing.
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
            // Anything that is not a port error stops here too: the port is closed and Failure
            // keeps what it had.
            comm->Close();
        }
    }

    void ReadFailed(const ECommError &error)
    {
        // The cause is stored before the port closes, so whatever looks at the closed link finds
        // it there.
        Failure = Fail(FailureKind::CannotRead, address, PortFailure(error));
        comm->Close();
    }

    TComm *comm;
};

// Nothing can fail before Open, so the failure argument stays unused. The link gets the address as
// the user wrote it for its messages, and the parsed port for the device.
std::unique_ptr<TCounterLink> MakeSerialLink(const counter::Address &where, const CounterSettings &settings,
                                             counter::TFailure *, QObject *owner)
{
    return std::make_unique<TSerialLink>(settings.Address, QString::fromStdString(where.port), settings.Baud, owner);
}

#ifdef Q_OS_UNIX
// A rate outside the list falls back to 9600, which is also how 9600 itself is served.
speed_t Speed(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B9600;
    }
}
#endif

// "*IDN?" to a serial port at baud, within timeoutMs: the answer, empty when none.
QString AskSerialIdentity(const QString &devicePath, int baud, int timeoutMs)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the program's controlling terminal.
    const int fd = ::open(QFileInfo(devicePath).absoluteFilePath().toLocal8Bit().constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, Speed(baud));
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on; without them a
        // three-wire cable might give no answer.
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    ::tcflush(fd, TCIOFLUSH);
    QByteArray reply;
    if (::write(fd, "*IDN?\n", 6) == 6) {
        using Clock = std::chrono::steady_clock;
        // One deadline covers the whole reply. With a timeoutMs of 500 and the first bytes after
        // 300 ms, the next poll waits 200 ms at most.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The size limit ends the wait on a device that keeps sending without a line feed.
        while (!reply.contains('\n') && reply.size() < 256) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            // The time left is tested before poll is called, because poll takes a negative
            // time-out as no limit at all.
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0 || !(p.revents & POLLIN))
                break;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, n);
        }
    }
    ::close(fd);
    // Only a finished line counts: bytes without a line feed give an empty answer, and what
    // follows the first line feed is dropped.
    return reply.contains('\n') ? CleanLine(reply.left(reply.indexOf('\n'))) : QString();
#else
    Q_UNUSED(devicePath);
    Q_UNUSED(baud);
    Q_UNUSED(timeoutMs);
    return {};
#endif
}

// Serial ports only when asked, COM1 to COM16, never the radio's under whichever name.
std::vector<TSearchSource> SerialSources(const TSearchOptions &options, int askMs)
{
    std::vector<TSearchSource> sources;
    if (!options.Serial)
        return sources;
    // The canonical path follows symbolic links, so the radio's port is recognised under an alias.
    // It is empty when that port does not exist, and then matches none below.
    const QString radio = QFileInfo(TComm::DevicePath(options.RadioPort)).canonicalFilePath();
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString path = TComm::DevicePath(name);
        const QString real = QFileInfo(path).canonicalFilePath();
        if (real.isEmpty() || name.compare(options.RadioPort, Qt::CaseInsensitive) == 0 || real == radio)
            continue;
        // The values are captured by copy, because the source may run after this function has
        // returned.
        sources.push_back({name, [name, path, baud = options.Baud, askMs](TSearchSink &to) {
                               const QString identity = AskSerialIdentity(path, baud, askMs);
                               if (!identity.isEmpty())
                                   to.Post({name, identity});
                           }});
    }
    return sources;
}

} // namespace

// The extern declaration in Links.h gives this constant external linkage, which a namespace
// constant lacks by default.
const TCounterTransport counter::links::Serial
    = {counter::Transport::Serial, "serial", false, MakeSerialLink, SerialSources};
