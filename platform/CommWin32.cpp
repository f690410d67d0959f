// TComm's backend on Win32: CreateFile on \\.\COMn, DCB and COMMTIMEOUTS,
// one overlapped ReadFile always pending, its event watched by
// QWinEventNotifier so received bytes reach RxChar from the event loop.
//
// The pending read asks for one byte with no time-outs: it completes when a
// byte arrives, never before, on Windows and under Wine alike (time-out
// combinations that return at once on Windows wait under Wine, and the
// MAXDWORD/MAXDWORD one never completes there). The rest of what waits in
// the driver is then read at once, so no byte waits for an interval timer.

#include "platform/CommBackend.h"

#include <QByteArray>
#include <QWinEventNotifier>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

namespace {

int LastError()
{
    return int(::GetLastError());
}

} // namespace

struct TCommBackend::TState
{
    explicit TState(TComm &owner_) : owner(owner_) {}

    void StartRead();
    void ReadCompleted();
    void DrainDriver();
    void HangUp(int error);
    void Close();

    TComm &owner;
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED readOv {};
    OVERLAPPED writeOv {};
    char readByte = 0;
    bool readPending = false;
    // Bytes taken from the driver, not yet handed to the link.
    QByteArray received;
    QWinEventNotifier *notifier = nullptr;
    // The error that closed the port (a hang-up); the next write reports it.
    int lastError = 0;

    [[noreturn]] static void Raise(const QString &text, int code, const QString &hint = {})
    {
        ECommError failure(text, code);
        failure.Hint = hint;
        throw failure;
    }
};

TCommBackend::TCommBackend(TComm &owner_)
    : owner(owner_)
    , state(new TState(owner_))
{
    state->readOv.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->writeOv.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TCommBackend::~TCommBackend()
{
    Close();
    ::CloseHandle(state->readOv.hEvent);
    ::CloseHandle(state->writeOv.hEvent);
    delete state;
}

namespace {

bool ConfigureLine(HANDLE handle, int baud)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb))
        return false;
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No handshake: the controller has no handshake lines.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    // NUL bytes arrive as they are; errors do not stop the line.
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    return ::SetCommState(handle, &dcb) != 0;
}

} // namespace

void TCommBackend::Open(const QString &path, int baud)
{
    // A device path as it is; a bare "COMn" through the device namespace,
    // which COM10 and above need.
    const QString name = path.startsWith(QLatin1String("\\\\")) ? path : QStringLiteral("\\\\.\\") + path;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int code = LastError();
        QString hint;
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
            hint = QStringLiteral("%1 is in use by another program; close that program and try again.").arg(path);
        TState::Raise(QStringLiteral("Error accessing specified device"), code, hint);
    }
    auto fail = [&](const char *text) {
        const int code = LastError();
        ::CloseHandle(handle);
        TState::Raise(QString::fromLatin1(text), code);
    };
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        TState::Raise(QStringLiteral("Error accessing specified device"), ERROR_INVALID_HANDLE);
    }
    if (!::SetupComm(handle, TComm::ReadBufSize, TComm::WriteBufSize))
        fail("Error initializing Read/Write Buffers");
    if (!ConfigureLine(handle, baud))
        fail("Error updating DataControlBlock");
    COMMTIMEOUTS timeouts {}; // all zero: a read waits for what it asked for
    if (!::SetCommTimeouts(handle, &timeouts))
        fail("Error updating CommTimeouts");
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

    state->handle = handle;
    state->lastError = 0;
    state->received.clear();
    state->notifier = new QWinEventNotifier(state->readOv.hEvent);
    QObject::connect(state->notifier, &QWinEventNotifier::activated, &owner, [this] { state->ReadCompleted(); });
    state->StartRead();
}

void TCommBackend::TState::StartRead()
{
    TState &s = *this;
    while (s.handle != INVALID_HANDLE_VALUE && !s.readPending) {
        // Do not read on while the link has not taken what it was told of.
        if (s.received.size() >= TComm::ReadBufSize) {
            ::ResetEvent(s.readOv.hEvent);
            return;
        }
        DWORD got = 0;
        if (::ReadFile(s.handle, &s.readByte, 1, &got, &s.readOv)) {
            // Completed at once: the event is set too; the notifier takes it.
            s.readPending = true;
            return;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            s.readPending = true;
            return;
        }
        HangUp(int(error));
    }
}

void TCommBackend::TState::ReadCompleted()
{
    TState &s = *this;
    if (s.handle == INVALID_HANDLE_VALUE || !s.readPending)
        return;
    DWORD got = 0;
    if (!::GetOverlappedResult(s.handle, &s.readOv, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        s.readPending = false;
        // A purge aborts the pending read; anything else is the device going away.
        if (error == ERROR_OPERATION_ABORTED) {
            StartRead();
            return;
        }
        HangUp(int(error));
        return;
    }
    s.readPending = false;
    if (got == 0) {
        // With no time-outs set a read only ends empty when the device is gone.
        HangUp(ERROR_BAD_COMMAND);
        return;
    }
    s.received += s.readByte;
    DrainDriver();
    StartRead();
    if (!s.received.isEmpty())
        emit s.owner.RxChar(int(s.received.size()));
}

// Takes what waits in the driver's input queue, up to the buffer's size.
void TCommBackend::TState::DrainDriver()
{
    TState &s = *this;
    DWORD errors = 0;
    COMSTAT status {};
    if (!::ClearCommError(s.handle, &errors, &status))
        return;
    const qint64 room = TComm::ReadBufSize - s.received.size();
    const DWORD want = DWORD(qMin<qint64>(status.cbInQue, room));
    if (want == 0)
        return;
    const qsizetype at = s.received.size();
    s.received.resize(at + want);
    OVERLAPPED ov {};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    if (!::ReadFile(s.handle, s.received.data() + at, want, &got, &ov)) {
        if (::GetLastError() == ERROR_IO_PENDING)
            ::GetOverlappedResult(s.handle, &ov, &got, TRUE); // the bytes are there: no real wait
        else
            got = 0;
    }
    ::CloseHandle(ov.hEvent);
    s.received.resize(at + qsizetype(got));
}

void TCommBackend::TState::HangUp(int error)
{
    // Like a hang-up on Unix: the port closes, the next write reports it.
    lastError = error;
    Close();
}

void TCommBackend::SetBaudRate(int baud)
{
    if (!ConfigureLine(state->handle, baud))
        TState::Raise(QStringLiteral("Error updating DataControlBlock"), LastError());
}

void TCommBackend::Close()
{
    state->Close();
}

void TCommBackend::TState::Close()
{
    TState &s = *this;
    if (s.handle == INVALID_HANDLE_VALUE)
        return;
    delete s.notifier;
    s.notifier = nullptr;
    if (s.readPending) {
        ::CancelIoEx(s.handle, &s.readOv);
        DWORD got = 0;
        ::GetOverlappedResult(s.handle, &s.readOv, &got, TRUE);
        s.readPending = false;
    }
    ::CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    ::ResetEvent(s.readOv.hEvent);
    s.received.clear();
}

bool TCommBackend::IsOpen() const
{
    return state->handle != INVALID_HANDLE_VALUE;
}

void TCommBackend::PurgeIn()
{
    TState &s = *state;
    // The pending read is left standing; a byte it already took is dropped.
    ::PurgeComm(s.handle, PURGE_RXCLEAR);
    s.received.clear();
    if (s.readPending && HasOverlappedIoCompleted(&s.readOv)) {
        DWORD got = 0;
        ::GetOverlappedResult(s.handle, &s.readOv, &got, FALSE);
        s.readPending = false;
        s.StartRead();
    }
}

void TCommBackend::PurgeOut()
{
    ::PurgeComm(state->handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

qint64 TCommBackend::Write(const char *data, qint64 size, int timeoutMs)
{
    TState &s = *state;
    if (s.handle == INVALID_HANDLE_VALUE)
        TState::Raise(QStringLiteral("Write error"), s.lastError != 0 ? s.lastError : ERROR_INVALID_HANDLE);
    DWORD written = 0;
    if (!::WriteFile(s.handle, data, DWORD(size), &written, &s.writeOv)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            TState::Raise(QStringLiteral("Write error"), int(error));
        // Waits for completion up to the write time-out; a write still
        // pending then is cancelled, its result not examined.
        if (::WaitForSingleObject(s.writeOv.hEvent, DWORD(timeoutMs)) != WAIT_OBJECT_0)
            ::CancelIoEx(s.handle, &s.writeOv);
        ::GetOverlappedResult(s.handle, &s.writeOv, &written, TRUE);
    }
    return size;
}

qint64 TCommBackend::Read(char *data, qint64 size)
{
    TState &s = *state;
    // Only what the completed reads took: reading the driver here, past a
    // read still pending, could hand on later bytes before earlier ones.
    const qint64 n = qMin<qint64>(size, s.received.size());
    memcpy(data, s.received.constData(), size_t(n));
    s.received.remove(0, n);
    if (!s.readPending)
        s.StartRead();
    return n;
}

// Windows' friendly names of its COM ports ("USB Serial Port (COM6)"), keyed by port name.
QHash<QString, QString> TComm::PortDescriptions()
{
    QHash<QString, QString> descriptions;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return descriptions;
    SP_DEVINFO_DATA info {};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &info); ++i) {
        wchar_t friendly[256] = {};
        if (!::SetupDiGetDeviceRegistryPropertyW(devices, &info, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<BYTE *>(friendly), sizeof friendly - sizeof(wchar_t),
                                                 nullptr))
            continue;
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t portName[64] = {};
        DWORD bytes = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(portName), &bytes);
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        descriptions.insert(QString::fromWCharArray(portName).toUpper(), QString::fromWCharArray(friendly));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return descriptions;
}
