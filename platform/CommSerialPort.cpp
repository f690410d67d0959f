// TComm's backend on Qt Serial Port (Linux and other Unix systems).

#include "platform/CommBackend.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt folds the system's error into an enum; this maps it back to the errno
// the system would have given for that case.
int SystemErrorCode(QSerialPort::SerialPortError error)
{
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
    return -1;
}

// What a failure is, from Qt's error; an open that was refused is told
// apart by OpenFailure.
ECommError::TKind KindOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return ECommError::TKind::Absent;
    case QSerialPort::PermissionError: return ECommError::TKind::NoAccess;
    case QSerialPort::OpenError: return ECommError::TKind::Busy;
    case QSerialPort::NotOpenError: return ECommError::TKind::NotOpen;
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::TimeoutError: return ECommError::TKind::Lost;
    case QSerialPort::UnsupportedOperationError: return ECommError::TKind::Settings;
    case QSerialPort::NoError:
    case QSerialPort::UnknownError: break;
    }
    return ECommError::TKind::Other;
}

struct TOpenFailure
{
    ECommError::TKind kind;
    QString hint;
};

// For a device that could not be opened: how to get access, or that another
// program holds it. No hint where we cannot tell.
TOpenFailure OpenFailure(const QString &devicePath, QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::PermissionError && error != QSerialPort::OpenError)
        return {KindOf(error), {}};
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
        return {ECommError::TKind::NoAccess,
                QStringLiteral("No permission to use %1: add your user to the group \"%2\" "
                               "(sudo usermod -aG %2 $USER), then log out and in again.")
                    .arg(devicePath, groupName)};
    }
    return {ECommError::TKind::Busy,
            QStringLiteral("%1 is in use by another program; close that program and try again.").arg(devicePath)};
}

} // namespace

struct TCommBackend::TState
{
    QSerialPort port;
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;

    [[noreturn]] void Raise(const QString &text, QSerialPort::SerialPortError error)
    {
        Raise(text, error, {KindOf(error), {}});
    }
    [[noreturn]] void Raise(const QString &text, QSerialPort::SerialPortError error, const TOpenFailure &why)
    {
        ECommError failure(text, SystemErrorCode(error), why.kind);
        failure.Hint = why.hint;
        port.clearError();
        throw failure;
    }

    void ApplySettings(int baud)
    {
        const bool ok = port.setBaudRate(baud) && port.setDataBits(QSerialPort::Data8)
            && port.setStopBits(QSerialPort::OneStop) && port.setParity(QSerialPort::NoParity);
        if (!ok)
            Raise(QStringLiteral("Error updating DataControlBlock"), port.error(), {ECommError::TKind::Settings, {}});
    }
};

TCommBackend::TCommBackend(TComm &owner_)
    : owner(owner_)
    , state(new TState)
{
    QSerialPort &port = state->port;
    QObject::connect(&port, &QSerialPort::readyRead, &owner, [this] {
        if (state->port.isOpen())
            emit owner.RxChar(int(state->port.bytesAvailable()));
    });
    QObject::connect(&port, &QSerialPort::errorOccurred, &owner, [this](QSerialPort::SerialPortError error) {
        // After a hang-up Qt reports these over and over while the port stays
        // "open", spinning a core; closing on the first one stops that, and the
        // next write then reports the failure.
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
            state->lastError = error;
            if (state->port.isOpen())
                state->port.close();
        }
    });
}

TCommBackend::~TCommBackend()
{
    delete state;
}

void TCommBackend::Open(const QString &path, int baud)
{
    QSerialPort &port = state->port;
    state->lastError = QSerialPort::NoError;
    // Qt creates and syncs a lock file before it even tries the device; an
    // absent one is told apart first, which keeps the probe of all sixteen quick.
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0 && errno == ENOENT)
        state->Raise(QStringLiteral("Error accessing specified device"), QSerialPort::DeviceNotFoundError);
    port.setPortName(path);
    // Flow control stays off: the controller has no handshake lines.
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setReadBufferSize(TComm::ReadBufSize);
    if (!port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port.error();
        state->Raise(QStringLiteral("Error accessing specified device"), error, OpenFailure(path, error));
    }
    try {
        state->ApplySettings(baud);
    } catch (...) {
        port.close();
        throw;
    }
}

void TCommBackend::SetBaudRate(int baud)
{
    state->ApplySettings(baud);
}

void TCommBackend::Close()
{
    if (state->port.isOpen())
        state->port.close();
}

bool TCommBackend::IsOpen() const
{
    return state->port.isOpen();
}

void TCommBackend::PurgeIn()
{
    state->port.clear(QSerialPort::Input);
}

void TCommBackend::PurgeOut()
{
    state->port.clear(QSerialPort::Output);
}

qint64 TCommBackend::Write(const char *data, qint64 size, int timeoutMs)
{
    QSerialPort &port = state->port;
    if (!port.isOpen())
        state->Raise(QStringLiteral("Write error"),
                     state->lastError != QSerialPort::NoError ? state->lastError : QSerialPort::NotOpenError);
    const qint64 written = port.write(data, size);
    if (written < 0)
        state->Raise(QStringLiteral("Write error"), port.error());
    port.waitForBytesWritten(timeoutMs);
    return written;
}

qint64 TCommBackend::Read(char *data, qint64 size)
{
    const qint64 got = state->port.read(data, size);
    if (got < 0)
        state->Raise(QStringLiteral("Read error"), state->port.error());
    return got;
}

QHash<QString, QString> TComm::PortDescriptions()
{
    QHash<QString, QString> descriptions;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.description().isEmpty())
            continue;
        descriptions.insert(info.systemLocation(), info.description());
        descriptions.insert(info.portName(), info.description());
    }
    return descriptions;
}
