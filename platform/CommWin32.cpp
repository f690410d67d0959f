// TComm's backend on Win32: CreateFile on \\.\COMn, DCB and COMMTIMEOUTS,
// and a reader thread of its own that hands received bytes to RxChar on the
// UI thread.
//
// The reader's pending read asks for one byte with no time-outs: it
// completes when a byte arrives, never before, on Windows and under Wine
// alike (time-out combinations that return at once on Windows wait under
// Wine, and the MAXDWORD/MAXDWORD one never completes there). The rest of
// what waits in the driver is then read at once.
//
// Every hand-over wakes the UI thread's event loop, which under Wine costs
// about half a millisecond of CPU; a reply streaming in at 960 bytes/s
// would cost one wake-up a byte. So a byte that comes after a quiet spell is
// handed on at once, and the bytes that follow it within HoldMs are handed
// on together when HoldMs have passed since the last hand-over: a lone reply
// ("=") is never held, a stream's last byte at most HoldMs.
//
// Each read costs the Wine server about a dozen calls too, so after a
// hand-over the reader does not read byte by byte: it lets the driver
// gather what comes until the next hand-over is due and takes it in one
// read, and only a window with nothing in it puts the one-byte read back.
// The bytes reach the link at the same times as if each had been read.

#include "platform/CommBackend.h"

#include "platform/Application.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

int LastError()
{
    return int(::GetLastError());
}

constexpr std::chrono::milliseconds HoldMs {5};

} // namespace

struct TCommBackend::TState
{
    explicit TState(TComm &owner_) : owner(owner_) {}

    void Reader();
    // On the reader thread, with lock held: what was held goes to received.
    void HandOverLocked(std::chrono::steady_clock::time_point now);
    // With lock held: the UI thread is told, by its wait's event or by a posted notice.
    void NotifyLocked();
    // Adds what waits in the driver's input queue to bytes, up to room.
    void DrainDriver(QByteArray &bytes, qint64 room);
    // On the UI thread: the reader's notice.
    void Notice();
    void HangUp(int error);
    void Close();
    bool MakeEvents();

    TComm &owner;
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED writeOv {};
    // The reader's read; its completion is looked at under lock.
    OVERLAPPED readOv {};
    char readByte = 0;
    HANDLE stopEvent = nullptr;
    HANDLE drainEvent = nullptr; // DrainDriver's read
    HANDLE roomEvent = nullptr; // the link took bytes: the reader may read on
    // Set for a hand-over while the UI thread's wait blocks on it (uiBlocked):
    // that wakes the wait directly, without a message to the thread.
    HANDLE noticeEvent = nullptr;
    std::atomic<bool> uiBlocked {false};
    std::thread reader;
    // Lives on the UI thread; notices posted to it die with it.
    QObject *noticeTarget = nullptr;

    std::mutex lock;
    // Guarded by lock:
    QByteArray received;          // handed on, not yet read by the link
    QByteArray held;              // read, waiting for the next hand-over
    bool readPending = false;     // readOv's read not yet taken
    bool dropCompleted = false;   // a purge came after that read had completed
    bool noticePending = false;
    bool waitingForRoom = false;  // the reader waits for roomEvent
    int readerError = 0;          // what ended the reader (the device went away)
    std::chrono::steady_clock::time_point lastHandOver {};

    // UI thread only: the error that closed the port; the next write reports it.
    int lastError = 0;

    [[noreturn]] static void Raise(const QString &text, int code, ECommError::TKind kind, const QString &hint = {})
    {
        ECommError failure(text, code, kind);
        failure.Hint = hint;
        throw failure;
    }
};

TCommBackend::TCommBackend(TComm &owner_)
    : owner(owner_)
    , state(new TState(owner_))
{
    state->noticeTarget = new QObject;
}

TCommBackend::~TCommBackend()
{
    Close();
    delete state->noticeTarget;
    for (const HANDLE event : {state->readOv.hEvent, state->writeOv.hEvent, state->stopEvent,
                               state->drainEvent, state->roomEvent, state->noticeEvent})
        if (event)
            ::CloseHandle(event);
    delete state;
}

// Made at the first open that finds a device, and kept: the chooser probes
// sixteen ports, most of them absent, and under Wine making and closing six
// events took about 0.5 ms a port.
bool TCommBackend::TState::MakeEvents()
{
    if (stopEvent)
        return true;
    // Manual-reset: the read's, the write's, stop and drain; auto-reset: room and notice.
    HANDLE made[6] {};
    for (int i = 0; i < 6; ++i)
        made[i] = ::CreateEventW(nullptr, i < 4 ? TRUE : FALSE, FALSE, nullptr);
    if (std::find(std::begin(made), std::end(made), nullptr) != std::end(made)) {
        for (const HANDLE event : made)
            if (event)
                ::CloseHandle(event);
        return false;
    }
    readOv.hEvent = made[0];
    writeOv.hEvent = made[1];
    stopEvent = made[2];
    drainEvent = made[3];
    roomEvent = made[4];
    noticeEvent = made[5];
    return true;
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
        // Windows answers "access denied" for a port another program holds.
        ECommError::TKind kind = ECommError::TKind::Other;
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            hint = QStringLiteral("%1 is in use by another program; close that program and try again.").arg(path);
            kind = ECommError::TKind::Busy;
        } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            kind = ECommError::TKind::Absent;
        }
        TState::Raise(QStringLiteral("Error accessing specified device"), code, kind, hint);
    }
    auto fail = [&](const char *text) {
        const int code = LastError();
        ::CloseHandle(handle);
        TState::Raise(QString::fromLatin1(text), code, ECommError::TKind::Settings);
    };
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        TState::Raise(QStringLiteral("Error accessing specified device"), ERROR_INVALID_HANDLE, ECommError::TKind::Absent);
    }
    if (!state->MakeEvents())
        fail("Error accessing specified device");
    if (!::SetupComm(handle, TComm::ReadBufSize, TComm::WriteBufSize))
        fail("Error initializing Read/Write Buffers");
    if (!ConfigureLine(handle, baud))
        fail("Error updating DataControlBlock");
    COMMTIMEOUTS timeouts {}; // all zero: a read waits for what it asked for
    if (!::SetCommTimeouts(handle, &timeouts))
        fail("Error updating CommTimeouts");
    ::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

    TState &s = *state;
    s.handle = handle;
    s.lastError = 0;
    {
        std::lock_guard guard(s.lock);
        s.received.clear();
        s.held.clear();
        s.readPending = false;
        s.dropCompleted = false;
        s.readerError = 0;
        s.lastHandOver = {};
    }
    ::ResetEvent(s.stopEvent);
    ::ResetEvent(s.roomEvent);
    ::ResetEvent(s.noticeEvent);
    if (Application)
        Application->AddWakeSource(s.noticeEvent, &s.uiBlocked, [&s] { s.Notice(); });
    s.reader = std::thread([&s] { s.Reader(); });
}

void TCommBackend::TState::Reader()
{
    using Clock = std::chrono::steady_clock;
    bool issued = false;    // readOv's read is out
    bool streaming = false; // bytes came in the last window: gather the next one
    int error = 0;
    for (;;) {
        if (!issued) {
            bool full = false;
            {
                std::lock_guard guard(lock);
                // Do not read on while the link has not taken what it was told of.
                full = received.size() + held.size() >= TComm::ReadBufSize;
                waitingForRoom = full;
            }
            if (full) {
                const HANDLE waits[] = {stopEvent, roomEvent};
                if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                    break;
                continue;
            }
            if (streaming) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastHandOver + HoldMs - Clock::now());
                if (left.count() > 0 && ::WaitForSingleObject(stopEvent, DWORD(left.count())) != WAIT_TIMEOUT)
                    break; // stopped
                std::lock_guard guard(lock);
                DrainDriver(held, TComm::ReadBufSize - received.size() - held.size());
                streaming = !held.isEmpty();
                HandOverLocked(Clock::now());
                if (streaming)
                    continue;
            }
            {
                std::lock_guard guard(lock);
                readPending = true;
            }
            DWORD got = 0;
            if (!::ReadFile(handle, &readByte, 1, &got, &readOv) && ::GetLastError() != ERROR_IO_PENDING) {
                error = LastError();
                std::lock_guard guard(lock);
                readPending = false;
                break;
            }
            issued = true; // completed at once or pending: its event says which
        }
        DWORD timeout = INFINITE;
        {
            std::lock_guard guard(lock);
            if (!held.isEmpty()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastHandOver + HoldMs - Clock::now());
                timeout = DWORD(qMax<qint64>(0, left.count()));
            }
        }
        const HANDLE waits[] = {stopEvent, readOv.hEvent};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke == WAIT_TIMEOUT) {
            std::lock_guard guard(lock);
            HandOverLocked(Clock::now());
            continue;
        }
        if (woke != WAIT_OBJECT_0 + 1)
            break; // stopped
        issued = false;
        DWORD got = 0;
        const bool ok = ::GetOverlappedResult(handle, &readOv, &got, FALSE);
        const DWORD readError = ok ? 0 : ::GetLastError();
        std::lock_guard guard(lock);
        readPending = false;
        const bool drop = dropCompleted;
        dropCompleted = false;
        if (!ok) {
            // A purge aborts the pending read; anything else is the device going away.
            if (readError == ERROR_OPERATION_ABORTED)
                continue;
            error = int(readError);
            break;
        }
        if (got == 0) {
            // With no time-outs set a read only ends empty when the device is gone.
            error = ERROR_BAD_COMMAND;
            break;
        }
        if (!drop)
            held += readByte;
        DrainDriver(held, TComm::ReadBufSize - received.size() - held.size());
        const auto now = Clock::now();
        if (!held.isEmpty() && now - lastHandOver >= HoldMs)
            HandOverLocked(now);
        streaming = held.isEmpty();
    }
    if (issued) {
        ::CancelIoEx(handle, &readOv);
        DWORD got = 0;
        ::GetOverlappedResult(handle, &readOv, &got, TRUE);
    }
    std::lock_guard guard(lock);
    readPending = false;
    if (error != 0) {
        // What came before the failure still reaches the link, then the hang-up.
        readerError = error;
        HandOverLocked(std::chrono::steady_clock::now());
        NotifyLocked();
    }
}

void TCommBackend::TState::NotifyLocked()
{
    if (uiBlocked.load()) {
        ::SetEvent(noticeEvent);
        return;
    }
    if (!noticePending) {
        noticePending = true;
        QMetaObject::invokeMethod(noticeTarget, [this] { Notice(); }, Qt::QueuedConnection);
    }
}

void TCommBackend::TState::HandOverLocked(std::chrono::steady_clock::time_point now)
{
    if (held.isEmpty())
        return;
    received += held;
    held.clear();
    lastHandOver = now;
    NotifyLocked();
}

void TCommBackend::TState::DrainDriver(QByteArray &bytes, qint64 room)
{
    DWORD errors = 0;
    COMSTAT status {};
    if (room <= 0 || !::ClearCommError(handle, &errors, &status))
        return;
    const DWORD want = DWORD(qMin<qint64>(status.cbInQue, room));
    if (want == 0)
        return;
    const qsizetype at = bytes.size();
    bytes.resize(at + want);
    OVERLAPPED ov {};
    ov.hEvent = drainEvent;
    DWORD got = 0;
    if (!::ReadFile(handle, bytes.data() + at, want, &got, &ov)) {
        if (::GetLastError() == ERROR_IO_PENDING)
            ::GetOverlappedResult(handle, &ov, &got, TRUE); // the bytes are there: no real wait
        else
            got = 0;
    }
    bytes.resize(at + qsizetype(got));
}

void TCommBackend::TState::Notice()
{
    qsizetype count = 0;
    int error = 0;
    {
        std::lock_guard guard(lock);
        noticePending = false;
        count = received.size();
        error = readerError;
    }
    if (handle == INVALID_HANDLE_VALUE)
        return;
    if (count > 0)
        emit owner.RxChar(int(count));
    if (error != 0 && handle != INVALID_HANDLE_VALUE)
        HangUp(error);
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
        TState::Raise(QStringLiteral("Error updating DataControlBlock"), LastError(), ECommError::TKind::Settings);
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
    if (Application)
        Application->RemoveWakeSource(s.noticeEvent);
    ::SetEvent(s.stopEvent);
    if (s.reader.joinable())
        s.reader.join();
    ::CloseHandle(s.handle);
    s.handle = INVALID_HANDLE_VALUE;
    ::ResetEvent(s.readOv.hEvent);
    std::lock_guard guard(s.lock);
    s.received.clear();
    s.held.clear();
}

bool TCommBackend::IsOpen() const
{
    return state->handle != INVALID_HANDLE_VALUE;
}

void TCommBackend::PurgeIn()
{
    TState &s = *state;
    // The reader's pending read is left standing; a byte it already took is dropped.
    std::lock_guard guard(s.lock);
    ::PurgeComm(s.handle, PURGE_RXCLEAR);
    s.received.clear();
    s.held.clear();
    if (s.readPending && HasOverlappedIoCompleted(&s.readOv))
        s.dropCompleted = true;
    if (s.waitingForRoom) {
        s.waitingForRoom = false;
        ::SetEvent(s.roomEvent);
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
        TState::Raise(QStringLiteral("Write error"), s.lastError != 0 ? s.lastError : ERROR_INVALID_HANDLE,
                      s.lastError != 0 ? ECommError::TKind::Lost : ECommError::TKind::NotOpen);
    DWORD written = 0;
    if (!::WriteFile(s.handle, data, DWORD(size), &written, &s.writeOv)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            TState::Raise(QStringLiteral("Write error"), int(error), ECommError::TKind::Lost);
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
    std::lock_guard guard(s.lock);
    const qint64 n = qMin<qint64>(size, s.received.size());
    memcpy(data, s.received.constData(), size_t(n));
    s.received.remove(0, n);
    // Only a reader held up by a full store is told: setting an event is a
    // Wine server call, and this comes with every hand-over.
    if (n > 0 && s.waitingForRoom) {
        s.waitingForRoom = false;
        ::SetEvent(s.roomEvent);
    }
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
