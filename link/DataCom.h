#pragma once

#include "platform/Comm.h"
#include "procedures/Exchange.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <cstdint>
#include <limits>
#include <exception>

// Every byte on the line, off by default: QT_LOGGING_RULES="si571.link.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcLink)

// The serial link: owns the one port, the receive store and the timed waits,
// and turns port failures into the operator's text, which it hands on
// through PortFailure; the window shows it. The procedures' line.
class TComUnit : public QObject, public TExchange
{
    Q_OBJECT
public:
    static constexpr int RxBufSize = 32768;
    static constexpr int ScratchSize = 16384;

    explicit TComUnit(QObject *owner = nullptr); // ComUnitCreate
    ~TComUnit() override;                        // ComUnitDestroy

    void OpenPort(const QString &name, int baud, int stopBits, int dataBits, char parity);
    bool PortOpen() const;
    void ClosePort();
    void ResetLink() override;
    // Empties the receive store and the driver's input queue; unlike
    // ResetLink it leaves bytes on their way out alone.
    void ResetReceive() override;

    void SendChar(char b) override;
    void SendText(const QByteArray &text) override;
    char GetChar();

    // Collects received bytes into reply until the stop byte, the end of the
    // time or the end of the program, and says which.
    TWaitResult WaitFor(QByteArray &reply, char stop, double seconds) override;
    void ReadUntil(QByteArray &reply, char stop, double seconds);
    void Pause(double seconds) override;
    std::uint32_t Taken() const override { return RxTaken; }
    // The radio's port, for everyone who names it (the window's title, the
    // failure's words, the record): COM1 until one is opened, then the last
    // one asked for, whether it opened or not.
    QString PortName() const override;
    QString Device() const override;

    void Comm1RxChar(QObject *sender, int count);
    // The failure handler: a port failure becomes PortFailure's text; any
    // other failure ends its handler without a word.
    void CommException(QObject *sender, const std::exception &failure);

    TComm *Comm1 = nullptr;
    std::uint8_t RxBuf[RxBufSize] = {};
    std::uint16_t RxHead = 0;
    std::uint16_t RxTail = 0;
    std::uint16_t RxCount = 0;
    static_assert(RxBufSize - 1 <= std::numeric_limits<decltype(RxHead)>::max()
                      && RxBufSize <= std::numeric_limits<decltype(RxCount)>::max(),
                  "the store's indices must reach every place of it, and its count all of it");
    // Bytes that came while the store was full, since the program started.
    std::uint64_t RxDropped = 0;
    // Bytes taken from the store since the last ResetLink; progress of long replies.
    std::uint32_t RxTaken = 0;
    // Bytes handed to the port since the program started: what the other
    // end has to have taken once the line is quiet.
    std::uint64_t TxSent = 0;

signals:
    // "COM port fejl : " + port name + "  " + message, and a hint on a second
    // line when there is one; what the failure was, for the plain words.
    void PortFailure(const QString &text, ECommError::TKind kind);

private:
    enum class TDirection { None, Out, In };
    // Collects the traced bytes of one direction; a change of direction, or
    // the end of a wait, writes them as one line.
    void Trace(TDirection direction, const char *data, qint64 size);
    void FlushTrace();

    // One pass's event pumping: blocks only when nothing waits in the store.
    void PumpPass(std::uint64_t deadline, bool lastPass);
    static std::uint64_t WaitTime(double seconds);

    char scratch[ScratchSize] = {};
    QString portName = QStringLiteral("COM1");
    TDirection traceDirection = TDirection::None;
    QByteArray traceLine;
};

// A port failure in plain words: what happened to the radio's port (its COM
// name and device) and what the operator can do.
QString PortFailureWords(ECommError::TKind kind, const QString &port);

extern TComUnit *ComUnit;
