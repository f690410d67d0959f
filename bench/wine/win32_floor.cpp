// The floor under Wine: a bare Win32 client, no Qt, that does what the
// program does on the line (the calibration write with its pauses and its
// read-back, or the dump) through the same COM mapping, and says how long
// each step took and how much CPU it used. Whatever it needs beyond the
// line's own time is Wine's and the pty's, not the program's.
//   win32_floor COMn write|dump|reset [records]
//   win32_floor timers [count]   how late 0.5 s waits end on each kind of timer
//   win32_floor window           shows a window, paints it once and ends: the
//                                start-up floor of a program with a window
// Prints one line per step ("record 13 ack_ms 4.12") and a summary line:
//   floor: sequence write wall_ms 16380.2 cpu_ms 12.5
// cpu_ms is what GetProcessTimes says, which under Wine is not what the
// kernel counts. So around the sequence it also prints "idle" (flushed) and
// then sleeps IdleMs: bench/wine/run reads the process's and the Wine
// server's CPU from /proc while the client is idle, as tests/windows/e2e
// does for the program.

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return 1000.0 * double(c.QuadPart) / double(frequency.QuadPart);
}

double CpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) { return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
}

HANDLE port = INVALID_HANDLE_VALUE;
OVERLAPPED readOv {};
char readByte = 0;
bool pending = false;

void Fail(const char *what)
{
    std::fprintf(stderr, "win32_floor: %s failed (%lu)\n", what, GetLastError());
    std::exit(1);
}

// A write of its own for every byte, as the program's link sends.
void Write(const std::string &text)
{
    OVERLAPPED ov {};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (const char b : text) {
        DWORD written = 0;
        if (!WriteFile(port, &b, 1, &written, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING)
                Fail("WriteFile");
            GetOverlappedResult(port, &ov, &written, TRUE);
        }
    }
    CloseHandle(ov.hEvent);
}

// Waits up to ms for the next byte, as the program's backend reads: one
// byte pending on an event, the rest of the driver's queue taken at once.
std::string buffered;
bool NextByte(char &b, double ms)
{
    if (!buffered.empty()) {
        b = buffered.front();
        buffered.erase(0, 1);
        return true;
    }
    if (!pending) {
        DWORD got = 0;
        ResetEvent(readOv.hEvent);
        if (!ReadFile(port, &readByte, 1, &got, &readOv) && GetLastError() != ERROR_IO_PENDING)
            Fail("ReadFile");
        pending = true;
    }
    if (WaitForSingleObject(readOv.hEvent, DWORD(ms > 0 ? ms : 0)) != WAIT_OBJECT_0)
        return false;
    DWORD got = 0;
    if (!GetOverlappedResult(port, &readOv, &got, FALSE) || got != 1)
        Fail("GetOverlappedResult");
    pending = false;
    b = readByte;
    DWORD errors = 0;
    COMSTAT status {};
    if (ClearCommError(port, &errors, &status) && status.cbInQue > 0) {
        std::string more(status.cbInQue, '\0');
        OVERLAPPED ov {};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        if (!ReadFile(port, more.data(), DWORD(more.size()), &n, &ov) && GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(port, &ov, &n, TRUE);
        CloseHandle(ov.hEvent);
        buffered.append(more.data(), n);
    }
    return true;
}

// Collects bytes until stop or the time is over; the bytes, and when the stop came.
std::string ReadUntil(char stop, double ms, double &at)
{
    std::string reply;
    const double deadline = Now() + ms;
    char b = 0;
    while (NextByte(b, deadline - Now())) {
        reply += b;
        if (b == stop) {
            at = Now();
            return reply;
        }
    }
    at = -1;
    return reply;
}

// A pause on a waitable timer, the most precise wait Win32 has.
void Pause(double ms)
{
    static HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(ms * 1e4);
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(timer, INFINITE);
}

const char *const Values[] = {"002F4F21", "0017A790", "0004BB1D", "0276C9B7", "003F142C", "001F8A16", "00064ED1"};

void RecordWrites(int first, int count, bool erase)
{
    for (int i = 0; i < count; ++i) {
        const int address = (first + i) % 160;
        char text[32];
        std::snprintf(text, sizeof text, "C_W%02X%s\r\n", address & 0xFF, erase ? "FFFFFFFF" : Values[i % 7]);
        PurgeComm(port, PURGE_RXCLEAR);
        buffered.clear();
        const double sent = Now();
        Write(text);
        double at = 0;
        ReadUntil('=', 1000, at);
        std::printf("record %02X ack_ms %.2f\n", address & 0xFF, at < 0 ? -1.0 : at - sent);
        Pause(500);
    }
}

void Dump(const char *what)
{
    PurgeComm(port, PURGE_RXCLEAR);
    buffered.clear();
    const double sent = Now();
    Write("C_R\r\n");
    double at = 0;
    const std::string reply = ReadUntil('\n', 3000, at);
    std::printf("%s bytes %zu ms %.2f\n", what, reply.size(), at < 0 ? -1.0 : at - sent);
}

HANDLE fired = nullptr;
void CALLBACK MmTimer(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    SetEvent(fired);
}

// How late a 500 ms wait ends: on a waitable timer; on a multimedia timer
// (timeSetEvent, what Qt's precise timers use on Windows) whose callback
// wakes a thread waiting for messages; on a window timer (SetTimer, Qt's
// coarse ones).
int Timers(int count)
{
    fired = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const char *kinds[] = {"waitable", "multimedia", "window"};
    for (const char *kind : kinds) {
        double sum = 0, worst = 0;
        for (int i = 0; i < count; ++i) {
            const double start = Now();
            if (kind == kinds[0]) {
                Pause(500);
            } else if (kind == kinds[1]) {
                const MMRESULT id = timeSetEvent(500, 1, MmTimer, 0, TIME_CALLBACK_FUNCTION | TIME_ONESHOT);
                MsgWaitForMultipleObjectsEx(1, &fired, INFINITE, QS_ALLINPUT, 0);
                timeKillEvent(id);
            } else {
                const UINT_PTR id = SetTimer(nullptr, 0, 500, nullptr);
                MSG msg;
                while (GetMessageW(&msg, nullptr, 0, 0) && msg.message != WM_TIMER) {
                }
                KillTimer(nullptr, id);
            }
            const double late = Now() - start - 500;
            sum += late;
            worst = late > worst ? late : worst;
        }
        std::printf("timer %s late_ms mean %.2f max %.2f\n", kind, sum / count, worst);
    }
    return 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window shown and painted once, then the end.
int Window()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"win32_floor";
    windowClass.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    if (!RegisterClassW(&windowClass))
        Fail("RegisterClassW");
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"win32_floor", WS_OVERLAPPEDWINDOW,
                                        CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
    if (!window)
        Fail("CreateWindowExW");
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::string(argv[1]) == "timers")
        return Timers(argc > 2 ? std::atoi(argv[2]) : 10);
    if (argc >= 2 && std::string(argv[1]) == "window")
        return Window();
    if (argc < 3) {
        std::fprintf(stderr, "usage: win32_floor COMn write|dump|reset [records]\n");
        return 2;
    }
    const double opened = Now();
    const std::string name = std::string("\\\\.\\") + argv[1];
    port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
    if (port == INVALID_HANDLE_VALUE)
        Fail("CreateFile");
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port, &dcb))
        Fail("SetCommState");
    COMMTIMEOUTS timeouts {};
    SetCommTimeouts(port, &timeouts);
    PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    readOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::printf("open_ms %.2f\n", Now() - opened);

    const std::string sequence = argv[2];
    constexpr DWORD IdleMs = 400;
    auto idle = [] {
        std::printf("idle\n");
        std::fflush(stdout);
        Sleep(IdleMs);
    };
    idle();
    const double cpu0 = CpuMs();
    const double t0 = Now();
    if (sequence == "write") {
        RecordWrites(0x13, argc > 3 ? std::atoi(argv[3]) : 29, false);
        Dump("readback");
    } else if (sequence == "dump") {
        Dump("dump");
    } else if (sequence == "reset") {
        Dump("backup");
        RecordWrites(0, argc > 3 ? std::atoi(argv[3]) : 198, true);
        Dump("readback");
    } else {
        return 2;
    }
    std::printf("floor: sequence %s wall_ms %.1f cpu_ms %.1f\n", sequence.c_str(), Now() - t0, CpuMs() - cpu0);
    idle();
    return 0;
}
