#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "sim/Pty.h"

#include <functional>

class QSocketNotifier;

// The far end of a pseudo-terminal, driven by a test: what the program sends
// is collected, bytes are written now or at chosen times.
class PtyPeer : public QObject
{
    Q_OBJECT
public:
    PtyPeer();
    ~PtyPeer() override;

    bool IsOpen() const { return pty.IsOpen(); }
    QString SlavePath() const { return slavePath; }
    // SI571SETUP_COMn now points at this pty.
    void MapTo(int comNumber) const;

    void Write(const QByteArray &bytes);
    void WriteAt(int msFromNow, const QByteArray &bytes);

    // Everything the program has sent so far (pending bytes read first).
    QByteArray Sent();
    void ClearSent();

    // Closes our side: the program sees a hang-up.
    void HangUp();

    // Called with each chunk the program sends, e.g. to answer it.
    std::function<void(const QByteArray &)> OnReceive;

private:
    void ReadPending();
    void FlushPending();

    sim::PtyPair pty;
    QString slavePath;
    QByteArray sent;
    QByteArray pending;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
};

// Maps COM1..COM16 to paths that do not exist, so no real device interferes.
void MapAllPortsAbsent();
