#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Nanoseconds on CLOCK_MONOTONIC, the clock line-pacer stamps its events with.
std::int64_t NowNs();

// Drops two harmless notices of the offscreen platform that would break up the tables.
void QuietPlatformNotices();

// The first three fields of /proc/loadavg.
QString LoadAverage();

// Peak resident set (VmHWM) in KiB of a process, -1 when unknown.
long PeakResidentKb(qint64 pid = 0);

// A helper process whose first line of output names its device; every
// later line goes to OnLine with the time it was read.
class LineChild : public QObject
{
    Q_OBJECT
public:
    LineChild() = default;
    ~LineChild() override;

    // Real-time scheduling for the line and the radio: they stand in for
    // hardware, and a busy machine must not make them late. Bounded by
    // RLIMIT_RTTIME, so a runaway cannot keep a core.
    bool Realtime = false;
    bool IsRealtime() const;

    // Starts the program and waits for its first line; empty on failure.
    QString Start(const QString &program, const QStringList &arguments, int timeoutMs = 5000);
    void Write(const QByteArray &bytes);
    QProcess &Process() { return process; }

    std::function<void(const QByteArray &line, std::int64_t readNs)> OnLine;

private:
    void ReadLines();

    QProcess process;
    QByteArray partial;
    bool haveFirst = false;
    QString first;
};
