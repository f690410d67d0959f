#pragma once

// The system's side of TComm; one implementation per operating system.
// Failures are thrown as ECommError with the component's texts.

#include "platform/Comm.h"

#include <QtGlobal>

class TCommBackend
{
public:
    explicit TCommBackend(TComm &owner);
    ~TCommBackend();
    TCommBackend(const TCommBackend &) = delete;
    TCommBackend &operator=(const TCommBackend &) = delete;

    // path is what TComm::DevicePath gave for the owner's DeviceName().
    void Open(const QString &path, int baud);
    void SetBaudRate(int baud);
    void Close();
    bool IsOpen() const;
    void PurgeIn();
    void PurgeOut();
    qint64 Write(const char *data, qint64 size, int timeoutMs);
    qint64 Read(char *data, qint64 size);

private:
    struct TState;
    TComm &owner;
    TState *state;
};
