/*
 * Gives the benches a clock, figures from /proc and a helper process read line by line. Start
 * blocks until the first line or the time-out; after that ReadLines runs on the process's
 * readyRead signal, so later lines reach OnLine only while events are pumped or a waitFor call
 * runs. An unfinished line waits in partial for the next read.
 */
#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

std::int64_t NowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void QuietPlatformNotices()
{
    // Static, so a second call keeps the handler found first; otherwise previous would be the
    // filter itself, calling itself without end.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (text.contains(QLatin1String("propagateSizeHints")) || text.startsWith(QLatin1String("QStandardPaths:")))
            return;
        if (previous)
            previous(type, context, text);
    });
}

QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2])
                              : QStringLiteral("?");
}

long PeakResidentKb(qint64 pid)
{
    QFile file(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // "VmHWM:    5120 kB" loses its six-character label, is trimmed to "5120 kB" and gives 5120.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

LineChild::~LineChild()
{
    if (process.state() != QProcess::NotRunning) {
        process.closeWriteChannel();
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }
}

QString LineChild::Start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec, and both settings survive the exec. Realtime must
    // therefore be set before Start.
    if (Realtime)
        process.setChildProcessModifier([] {
            const rlimit budget {200'000, 400'000}; // microseconds without blocking
            setrlimit(RLIMIT_RTTIME, &budget);
            const sched_param param {10};
            sched_setscheduler(0, SCHED_FIFO, &param); // stays as it was when not allowed
        });
    connect(&process, &QProcess::readyReadStandardOutput, this, &LineChild::ReadLines);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {};
    QElapsedTimer clock;
    clock.start();
    // haveFirst is set by ReadLines, called from inside waitForReadyRead; each pass waits only for
    // the time left.
    while (!haveFirst && clock.elapsed() < timeoutMs && process.state() == QProcess::Running)
        process.waitForReadyRead(int(timeoutMs - clock.elapsed()));
    return first;
}

bool LineChild::IsRealtime() const
{
    // Pid 0 would ask about the calling process, hence the check first.
    return process.processId() > 0 && sched_getscheduler(pid_t(process.processId())) == SCHED_FIFO;
}

void LineChild::Write(const QByteArray &bytes)
{
    process.write(bytes);
    process.waitForBytesWritten(1000);
}

void LineChild::ReadLines()
{
    // Taken before the read and shared by every line it completes, so OnLine's own time does not
    // count.
    const std::int64_t at = NowNs();
    partial += process.readAllStandardOutput();
    for (qsizetype eol; (eol = partial.indexOf('\n')) >= 0;) {
        const QByteArray line = partial.left(eol);
        // Removed before OnLine is called, so a nested read cannot deliver the line twice. Chunks
        // "12" and "3\n4" give the line "123" and leave "4".
        partial.remove(0, eol + 1);
        if (!haveFirst) {
            haveFirst = true;
            first = QString::fromLocal8Bit(line);
        } else if (OnLine) {
            OnLine(line, at);
        }
    }
}
