#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

// A port failure. Its message keeps the form text + " (Error: " + code + ") ",
// the code being the operating system's error number (errno, or GetLastError()
// on Windows), -1 where none applies. Its kind is what the callers decide on;
// the backend that knows the system's error sets it.
class ECommError : public std::runtime_error
{
public:
    enum class TKind {
        Other,
        Absent,   // no such device
        NoAccess, // the user may not open it
        Busy,     // another program holds it
        Lost,     // it was open and stopped: unplugged, hung up
        NotOpen,  // it was never opened
        Settings, // it would not take 9600 8N1
    };

    ECommError(const QString &text, int code, TKind kind = TKind::Other);

    QString Message() const;
    TKind Kind = TKind::Other;
    // What the operator can do about it, when we know (port access, a port held elsewhere).
    QString Hint;

private:
    QString message;
};

class TCommBackend;

// The serial-port component: one device, named "COM1".."COM16" (or a device
// path), opened exclusively at 8 data bits, no parity, one stop bit, no
// handshake, reporting received bytes through RxChar on the UI thread.
// The operating system's side lives in one backend file per system
// (Qt Serial Port on Unix, Win32 on Windows).
class TComm : public QObject
{
    Q_OBJECT
public:
    explicit TComm(QObject *owner = nullptr);
    ~TComm() override;

    // The device behind a COM name: SI571SETUP_COMn when set, else the fixed map.
    static QString DevicePath(const QString &comName);
    // Descriptions the system has for its serial devices (a USB adapter's
    // product, Windows' friendly name), keyed by device path and by name.
    static QHash<QString, QString> PortDescriptions();

    QString DeviceName() const { return deviceName; }
    void SetDeviceName(const QString &name);

    int BaudRate() const { return baudRate; }
    void SetBaudRate(int baud);

    int WriteTimeout = 100;
    static constexpr int ReadBufSize = 4096;
    static constexpr int WriteBufSize = 2048;

    void Open();
    void Close();
    bool Enabled() const;

    void PurgeIn();
    void PurgeOut();

    // Writes and waits up to WriteTimeout ms for the bytes to leave.
    qint64 Write(const char *data, qint64 size);
    // Returns what has arrived, at most size bytes; never waits.
    qint64 Read(char *data, qint64 size);

signals:
    void RxChar(int count);

private:
    std::unique_ptr<TCommBackend> backend;
    QString deviceName = QStringLiteral("Com1");
    int baudRate = 9600;
};
