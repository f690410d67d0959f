#include "platform/Comm.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

ECommError::ECommError(const QString &text_, int code_)
    : std::runtime_error((text_ + QStringLiteral(" (Error: %1) ").arg(code_)).toStdString())
    , text(text_)
    , code(code_)
{
}

QString ECommError::Message() const
{
    return text + QStringLiteral(" (Error: %1) ").arg(code);
}

// Qt folds the system's error into an enum; this maps it back to the number
// the operating system would have given for that case.
int SystemErrorCode(QSerialPort::SerialPortError error)
{
#ifdef Q_OS_WIN
    switch (error) {
    case QSerialPort::NoError: return 0;
    case QSerialPort::DeviceNotFoundError: return 2;        // ERROR_FILE_NOT_FOUND
    case QSerialPort::PermissionError: return 5;            // ERROR_ACCESS_DENIED
    case QSerialPort::OpenError: return 5;
    case QSerialPort::NotOpenError: return 6;               // ERROR_INVALID_HANDLE
    case QSerialPort::WriteError: return 29;                // ERROR_WRITE_FAULT
    case QSerialPort::ReadError: return 30;                 // ERROR_READ_FAULT
    case QSerialPort::ResourceError: return 22;             // ERROR_BAD_COMMAND (device removed)
    case QSerialPort::UnsupportedOperationError: return 87; // ERROR_INVALID_PARAMETER
    case QSerialPort::TimeoutError: return 1460;            // ERROR_TIMEOUT
    case QSerialPort::UnknownError: return -1;
    }
#else
    switch (error) {
    case QSerialPort::NoError: return 0;
    case QSerialPort::DeviceNotFoundError: return ENOENT;
    case QSerialPort::PermissionError: return EACCES;
    case QSerialPort::OpenError: return EBUSY;
    case QSerialPort::NotOpenError: return EBADF;
    case QSerialPort::WriteError: return EIO;
    case QSerialPort::ReadError: return EIO;
    case QSerialPort::ResourceError: return EIO;
    case QSerialPort::UnsupportedOperationError: return EINVAL;
    case QSerialPort::TimeoutError: return ETIMEDOUT;
    case QSerialPort::UnknownError: return -1;
    }
#endif
    return -1;
}

QString AccessHint(const QString &devicePath, QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::PermissionError && error != QSerialPort::OpenError)
        return {};
#ifdef Q_OS_UNIX
    const QByteArray path = devicePath.toLocal8Bit();
    // Qt reports a held lock and a denied open alike; the file's own
    // permissions tell them apart.
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        QString groupName = QStringLiteral("dialout");
        struct stat info {};
        if (::stat(path.constData(), &info) == 0) {
            if (const struct group *owner = ::getgrgid(info.st_gid); owner && info.st_gid != 0)
                groupName = QString::fromLocal8Bit(owner->gr_name);
        }
        return QStringLiteral("No permission to use %1: add your user to the group \"%2\" "
                              "(sudo usermod -aG %2 $USER), then log out and in again.")
            .arg(devicePath, groupName);
    }
    return QStringLiteral("%1 is in use by another program; close that program and try again.").arg(devicePath);
#else
    return QStringLiteral("%1 is in use by another program; close that program and try again.").arg(devicePath);
#endif
}

TComm::TComm(QObject *owner)
    : QObject(owner)
{
    connect(&port, &QSerialPort::readyRead, this, [this] {
        if (port.isOpen())
            emit RxChar(int(port.bytesAvailable()));
    });
    connect(&port, &QSerialPort::errorOccurred, this, &TComm::OnError);
}

TComm::~TComm()
{
    Close();
}

QString TComm::DevicePath(const QString &comName)
{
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
    if (name == deviceName)
        return;
    if (port.isOpen())
        throw ECommError(QStringLiteral("Port already assigned (open)"), -1);
    deviceName = name;
}

void TComm::SetBaudRate(int baud)
{
    baudRate = baud;
    ApplySettings();
}

void TComm::SetStopBits(int bits)
{
    stopBits = bits;
    ApplySettings();
}

void TComm::SetDataBits(int bits)
{
    dataBits = bits;
    ApplySettings();
}

void TComm::SetParity(TParity value)
{
    parity = value;
    ApplySettings();
}

void TComm::ApplySettings()
{
    if (!port.isOpen())
        return;
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    const bool ok = port.setBaudRate(baudRate)
        && port.setDataBits(dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8)
        && port.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        && port.setParity(parities[parity]);
    if (!ok)
        Raise(QStringLiteral("Error updating DataControlBlock"), port.error());
}

void TComm::Open()
{
    if (port.isOpen())
        return;
    lastError = QSerialPort::NoError;
    const QString path = DevicePath(deviceName);
#ifdef Q_OS_UNIX
    // Qt creates and syncs a lock file before it even tries the device; an
    // absent one is told apart first, which keeps the probe of all sixteen quick.
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0 && errno == ENOENT)
        Raise(QStringLiteral("Error accessing specified device"), QSerialPort::DeviceNotFoundError);
#endif
    port.setPortName(path);
    // Flow control stays off: the controller has no handshake lines.
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setReadBufferSize(ReadBufSize);
    if (!port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port.error();
        Raise(QStringLiteral("Error accessing specified device"), error, AccessHint(DevicePath(deviceName), error));
    }
    try {
        ApplySettings();
    } catch (...) {
        port.close();
        throw;
    }
}

void TComm::Close()
{
    if (port.isOpen())
        port.close();
}

bool TComm::Enabled() const
{
    return port.isOpen();
}

void TComm::PurgeIn()
{
    if (port.isOpen())
        port.clear(QSerialPort::Input);
}

void TComm::PurgeOut()
{
    if (port.isOpen())
        port.clear(QSerialPort::Output);
}

qint64 TComm::Write(const char *data, qint64 size)
{
    if (!port.isOpen())
        Raise(QStringLiteral("Write error"), lastError != QSerialPort::NoError ? lastError : QSerialPort::NotOpenError);
    const qint64 written = port.write(data, size);
    if (written < 0)
        Raise(QStringLiteral("Write error"), port.error());
    port.waitForBytesWritten(WriteTimeout);
    return written;
}

qint64 TComm::Read(char *data, qint64 size)
{
    if (!port.isOpen())
        return 0;
    const qint64 got = port.read(data, size);
    if (got < 0)
        Raise(QStringLiteral("Read error"), port.error());
    return got;
}

void TComm::OnError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // After a hang-up Qt reports these over and over while the port stays
    // "open", spinning a core; closing on the first one stops that, and the
    // next write then reports the failure.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        lastError = error;
        if (port.isOpen())
            port.close();
    }
}

void TComm::Raise(const QString &text, QSerialPort::SerialPortError error, const QString &hint)
{
    ECommError failure(text, SystemErrorCode(error));
    failure.Hint = hint;
    port.clearError();
    throw failure;
}
