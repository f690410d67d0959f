/*
 * Keeps a port's name and baud rate and passes the actual work to a backend object for the
 * operating system. Both settings can be made while the port is closed; Open turns the name into a
 * device path and hands the two over together. An ECommError thrown by the backend passes through
 * to the caller.
 */
#include "platform/Comm.h"

#include "platform/CommBackend.h"

#include <QByteArray>
#include <QRegularExpression>

ECommError::ECommError(const QString &text, int code, TKind kind)
    : std::runtime_error((text + QStringLiteral(" (Error: %1) ").arg(code)).toStdString())
    , Kind(kind)
    , message(text + QStringLiteral(" (Error: %1) ").arg(code))
{
}

QString ECommError::Message() const
{
    return message;
}

TComm::TComm(QObject *owner)
    : QObject(owner)
    , backend(std::make_unique<TCommBackend>(*this))
{
}

TComm::~TComm()
{
    Close();
}

QString TComm::DevicePath(const QString &comName)
{
    // Matches COM1 to COM99 without leading zeros; the range check below turns away 17 and up, so
    // n - 1 stays within the map. COM5 gives map[4], /dev/ttyUSB0, while COM17 comes back
    // unchanged.
    static const QRegularExpression comPattern(QStringLiteral("^COM([1-9][0-9]?)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comPattern.match(comName);
    if (!match.hasMatch())
        return comName;
    const int n = match.captured(1).toInt();
    if (n < 1 || n > 16)
        return comName;
    const QByteArray override = qgetenv(QStringLiteral("SI571SETUP_COM%1").arg(n).toLatin1().constData());
    if (!override.isEmpty())
        return QString::fromLocal8Bit(override);
#ifdef Q_OS_WIN
    return comName.toUpper();
#else
    static const char *const map[16] = {
        "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS3",
        "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
        "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3",
        "/dev/ttyUSB4", "/dev/ttyUSB5", "/dev/ttyUSB6", "/dev/ttyUSB7",
    };
    return QString::fromLatin1(map[n - 1]);
#endif
}

void TComm::SetDeviceName(const QString &name)
{
    // The comparison minds case: with "Com1" open, setting "COM1" throws, while setting "Com1"
    // again does nothing.
    if (name == deviceName)
        return;
    if (backend->IsOpen())
        throw ECommError(QStringLiteral("Port already assigned (open)"), -1, ECommError::TKind::Other);
    deviceName = name;
}

void TComm::SetBaudRate(int baud)
{
    baudRate = baud;
    if (backend->IsOpen())
        backend->SetBaudRate(baud);
}

void TComm::Open()
{
    if (!backend->IsOpen())
        backend->Open(DevicePath(deviceName), baudRate);
}

void TComm::Close()
{
    backend->Close();
}

bool TComm::Enabled() const
{
    return backend->IsOpen();
}

void TComm::PurgeIn()
{
    if (backend->IsOpen())
        backend->PurgeIn();
}

void TComm::PurgeOut()
{
    if (backend->IsOpen())
        backend->PurgeOut();
}

qint64 TComm::Write(const char *data, qint64 size)
{
    return backend->Write(data, size, WriteTimeout);
}

qint64 TComm::Read(char *data, qint64 size)
{
    // A closed port reads as 0 bytes, just like an open one with nothing received; Write makes no
    // such check and goes straight to the backend.
    return backend->IsOpen() ? backend->Read(data, size) : 0;
}
