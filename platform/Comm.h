#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>

// A port failure. Its message keeps the form text + " (Error: " + code + ") ".
class ECommError : public std::runtime_error
{
public:
    ECommError(const QString &text, int code);

    QString Text() const { return text; }
    int ErrorCode() const { return code; }
    QString Message() const;
    // What the operator can do about it, when we know (e.g. port access on Linux).
    QString Hint;

private:
    QString text;
    int code;
};

// The serial-port component: one device, named "COM1".."COM16" (or a device
// path), opened exclusively, reporting received bytes through RxChar.
class TComm : public QObject
{
    Q_OBJECT
public:
    enum TParity { paNone, paOdd, paEven, paMark, paSpace };

    explicit TComm(QObject *owner = nullptr);
    ~TComm() override;

    // The device behind a COM name: SI571SETUP_COMn when set, else the fixed map.
    static QString DevicePath(const QString &comName);

    QString DeviceName() const { return deviceName; }
    void SetDeviceName(const QString &name);

    int BaudRate() const { return baudRate; }
    void SetBaudRate(int baud);
    int StopBits() const { return stopBits; }
    void SetStopBits(int bits);
    int DataBits() const { return dataBits; }
    void SetDataBits(int bits);
    TParity Parity() const { return parity; }
    void SetParity(TParity value);

    int WriteTimeout = 100;
    static constexpr int ReadBufSize = 4096;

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
    void ApplySettings();
    void OnError(QSerialPort::SerialPortError error);
    [[noreturn]] void Raise(const QString &text, QSerialPort::SerialPortError error, const QString &hint = {});

    QSerialPort port;
    QString deviceName = QStringLiteral("Com1");
    int baudRate = 9600;
    int stopBits = 1;
    int dataBits = 8;
    TParity parity = paNone;
    QSerialPort::SerialPortError lastError = QSerialPort::NoError;
};

// The operating system's error number for a Qt serial-port error.
int SystemErrorCode(QSerialPort::SerialPortError error);

// For a device that could not be opened for lack of permission: how to get
// access, or that another program holds it. Empty where we cannot tell.
QString AccessHint(const QString &devicePath, QSerialPort::SerialPortError error);
