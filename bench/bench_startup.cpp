// Start-up to the port chooser, the probe of the sixteen ports included.
//
// From outside: si571setup itself (offscreen) is started with COM16 mapped
// to a named pipe. The probe opens the ports in order, COM16 last, and the
// open of a pipe wakes a reader blocked in open(2) here: exec to the end
// of the probe, with no switch in the program. The chooser is shown right
// after the probe; that last step is only visible in-process, so the same
// start-up runs again inside this program (Program, the same objects in the
// same order) and times the chooser's Show event against the same pipe.
#include "BenchSupport.h"

#include "Program.h"
#include "ScriptedOperator.h"

#include "link/GetCPort.h"

#include <QApplication>
#include <QEvent>
#include <QSerialPortInfo>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Waits in open(2) until someone opens the pipe; the time of that wake.
class PipeWatch
{
public:
    explicit PipeWatch(const QString &path)
        : path(path.toLocal8Bit())
    {
        ::unlink(this->path.constData());
        ::mkfifo(this->path.constData(), 0600);
        worker = std::thread([this, done = std::move(promise)]() mutable {
            // A busy machine must not make the stamp late; it only sleeps in open().
            const sched_param param {10};
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            const int fd = ::open(this->path.constData(), O_RDONLY);
            const std::int64_t at = NowNs();
            if (fd >= 0)
                ::close(fd);
            done.set_value(at);
        });
    }
    ~PipeWatch()
    {
        if (!taken)
            Wait(0);
        worker.join();
        ::unlink(path.constData());
    }
    // 0 when nobody opened it in time.
    std::int64_t Wait(int timeoutMs)
    {
        taken = true;
        if (result.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready)
            return result.get();
        // Our own open ends the blocked one.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
        result.get();
        if (fd >= 0)
            ::close(fd);
        return 0;
    }

private:
    QByteArray path;
    std::promise<std::int64_t> promise;
    std::future<std::int64_t> result = promise.get_future();
    std::thread worker;
    bool taken = false;
};

class ShowClock : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !shown && qobject_cast<TPortValg *>(watched))
            shown = NowNs();
        return false;
    }
    std::int64_t shown = 0;
};

double Ms(std::int64_t ns) { return double(ns) / 1e6; }

struct Stats
{
    double min = 0, median = 0, max = 0;
};

Stats Of(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Run as a child: one in-process start-up, printed as five numbers.
int InProcess(int argc, char *argv[])
{
    const QString pipe = qEnvironmentVariable("SI571SETUP_COM16");
    PipeWatch watch(pipe);
    QuietPlatformNotices();
    const std::int64_t beforeQt = NowNs();
    QApplication qt(argc, argv);
    const std::int64_t qtMade = NowNs();
    ShowClock clock;
    qt.installEventFilter(&clock);
    ScriptedOperator op;
    op.Choose(0);
    const std::int64_t start = NowNs();
    Program program;
    const bool activated = program.WaitActivated(10000);
    const std::int64_t probed = watch.Wait(1000);
    if (!activated || !clock.shown || !probed)
        return 1;
    // Two parts of the start-up timed on their own, now that everything is loaded.
    double ports = 1e9, probe = 1e9;
    for (int i = 0; i < 3; ++i) {
        std::int64_t t = NowNs();
        const auto infos = QSerialPortInfo::availablePorts();
        ports = std::min(ports, Ms(NowNs() - t));
        t = NowNs();
        for (int n = 1; n <= 16; ++n)
            TPortValg::PortPresent(QStringLiteral("COM%1").arg(n));
        probe = std::min(probe, Ms(NowNs() - t));
    }
    std::printf("%.3f %.3f %.3f %.3f %.3f\n", Ms(clock.shown - start), Ms(clock.shown - probed), Ms(qtMade - beforeQt),
                ports, probe);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == "--in-process")
        return InProcess(argc, argv);

    QCoreApplication core(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int runs = 7;
    if (const int i = args.indexOf(QStringLiteral("--runs")); i > 0 && i + 1 < args.size())
        runs = std::max(1, args.at(i + 1).toInt());
    const QString bin = QCoreApplication::applicationDirPath();
    QString program = bin + QStringLiteral("/si571setup");
    if (const int i = args.indexOf(QStringLiteral("--program")); i > 0 && i + 1 < args.size())
        program = QFileInfo(args.at(i + 1)).absoluteFilePath(); // the child starts in a scratch folder

    QTemporaryDir work;
    LineChild emulator;
    const QString device = emulator.Start(bin + QStringLiteral("/radio-sim"), {});
    if (device.isEmpty()) {
        std::fprintf(stderr, "bench_startup: radio-sim did not start\n");
        return 1;
    }
    const QString pipe = work.filePath(QStringLiteral("com16"));
    // The default map for COM2..COM15, an emulator on COM1, the marker pipe on COM16.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 16; ++n)
        env.remove(QStringLiteral("SI571SETUP_COM%1").arg(n));
    env.insert(QStringLiteral("SI571SETUP_COM1"), device);
    env.insert(QStringLiteral("SI571SETUP_COM16"), pipe);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    std::printf("load average before: %s\n", qPrintable(LoadAverage()));
    std::vector<double> toProbe, peakKb, cpuMs;
    for (int r = 0; r < runs; ++r) {
        PipeWatch watch(pipe);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(work.path());
        child.setStandardOutputFile(QProcess::nullDevice());
        const std::int64_t start = NowNs();
        child.start(program, {});
        const std::int64_t probed = watch.Wait(10000);
        if (!child.waitForStarted(1000) || !probed) {
            std::fprintf(stderr, "bench_startup: %s did not probe COM16\n", qPrintable(program));
            return 1;
        }
        toProbe.push_back(Ms(probed - start));
        // Once the chooser is up the program is idle: its peak memory and CPU so far.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peakKb.push_back(double(PeakResidentKb(child.processId())));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child.processId()));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            cpuMs.push_back((f.value(11).toDouble() + f.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK)));
        }
        child.terminate();
        if (!child.waitForFinished(3000)) {
            child.kill();
            child.waitForFinished(1000);
        }
    }

    std::vector<double> toShown, probeToShown, qtMade, enumerate, probe16;
    for (int r = 0; r < runs; ++r) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(work.path());
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--in-process")});
        if (!child.waitForFinished(20000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_startup: in-process start-up failed\n");
            return 1;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        toShown.push_back(f.value(0).toDouble());
        probeToShown.push_back(f.value(1).toDouble());
        qtMade.push_back(f.value(2).toDouble());
        enumerate.push_back(f.value(3).toDouble());
        probe16.push_back(f.value(4).toDouble());
    }
    std::printf("load average after: %s\n", qPrintable(LoadAverage()));

    const Stats a = Of(toProbe), b = Of(probeToShown), c = Of(toShown), d = Of(qtMade), m = Of(peakKb),
                u = Of(cpuMs), e = Of(enumerate), p = Of(probe16);
    std::printf("\n%d runs each, min / median / max:\n", runs);
    std::printf("  si571setup, exec to the end of the probe (COM16 opened):  %7.1f / %7.1f / %7.1f ms\n", a.min,
                a.median, a.max);
    std::printf("  in-process, end of the probe to the chooser shown:        %7.2f / %7.2f / %7.2f ms\n", b.min,
                b.median, b.max);
    std::printf("  in-process, objects created to the chooser shown:         %7.1f / %7.1f / %7.1f ms\n", c.min,
                c.median, c.max);
    std::printf("  in-process, QApplication created:                         %7.1f / %7.1f / %7.1f ms\n", d.min,
                d.median, d.max);
    std::printf("  on their own, best of 3 in each run:\n");
    std::printf("    one QSerialPortInfo::availablePorts()                   %7.1f / %7.1f / %7.1f ms\n", e.min,
                e.median, e.max);
    std::printf("    TPortValg::PortPresent for COM1..COM16                  %7.1f / %7.1f / %7.1f ms\n", p.min,
                p.median, p.max);
    std::printf("  start-up to the chooser shown (exec to probe end + probe end to shown, medians): %.1f ms\n",
                a.median + b.median);
    std::printf("  si571setup with the chooser up: peak resident %.0f / %.0f / %.0f KiB, CPU %.0f / %.0f / %.0f ms\n",
                m.min, m.median, m.max, u.min, u.median, u.max);
    return 0;
}
