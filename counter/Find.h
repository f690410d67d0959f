#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The search for counters: each source on a thread of its own, so the
// window never waits; results arrive as they come, on the UI thread.
// Sources: LXI instruments on the LAN (liblxi's discovery: VXI-11
// broadcast, and mDNS when an Avahi daemon runs; Linux), USBTMC devices
// (sysfs; Linux), VISA's resource search when a VISA library is there, and
// serial ports only when asked, never the radio's. Each is asked "*IDN?".
struct TFoundCounter
{
    QString Address;
    QString Identity;
};

struct TSearchOptions
{
    int TimeoutMs = 3000;
    bool Serial = false;
    int Baud = 9600;
    QString RadioPort;   // never probed (COMn or a device path)
    QString VisaLibrary; // empty: the usual names
};

struct TSearchShared;

class TCounterSearch : public QObject
{
    Q_OBJECT
public:
    explicit TCounterSearch(QObject *owner = nullptr);
    ~TCounterSearch() override; // Cancel()

    void Start(const TSearchOptions &options);
    // Drops what is still coming; no Finished follows.
    void Cancel();
    bool Running() const { return running; }
    const QList<TFoundCounter> &Found() const { return found; }

signals:
    void CounterFound(const TFoundCounter &counter);
    void Finished(int count);

private:
    void Take(const TFoundCounter &counter);
    void SourceDone();

    std::shared_ptr<TSearchShared> shared;
    QList<TFoundCounter> found;
    int sourcesLeft = 0;
    bool running = false;
};

// "*IDN?" to a serial port at baud, within timeoutMs: the answer, empty when none.
QString AskSerialIdentity(const QString &devicePath, int baud, int timeoutMs);
