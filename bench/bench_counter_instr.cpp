// The counter at INSTR addresses on this machine: from the query to the
// reading less the counter's gate, over VXI-11 (radio-sim --counter-vxi11,
// through the program's own client) and over USBTMC (a stand-in: radio-sim's counter on its
// pseudo-terminal behind a sysfs tree made here); the program's CPU while it
// waits; and how long Find takes, to its first counter and to its end.
// Needs a portmapper: bench/run runs it in a namespace of its own with one.
//
//   bench_counter_instr [--runs N] [--gate S]

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "counter/Find.h"
#include "counter/links/Vxi11.h"
#include "platform/Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// User and system time of this process alone, in milliseconds: RUSAGE_SELF leaves out the
// radio-sim children, so their work never enters a figure. For example 1 s and 250000 us of user
// time count as 1250 ms. Callers take the difference of two calls.
double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// radio-sim with its counter; the counter's line is the second printed.
std::unique_ptr<QProcess> StartSim(const QStringList &switches, QString *counter)
{
    auto sim = std::make_unique<QProcess>();
    sim->start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("radio-sim")), switches);
    QList<QByteArray> lines;
    // Each wait has its own 5 s limit, and a simulator that fails to start or exits ends the loop
    // early. The inner loop takes whole lines only; a half-received one stays buffered for the
    // next pass.
    while (lines.size() < 2 && sim->waitForReadyRead(5000))
        while (sim->canReadLine())
            lines << sim->readLine().trimmed();
    // Leaving here destroys the QProcess, which kills a simulator still running; the caller's
    // string stays as it was.
    if (lines.size() < 2)
        return nullptr;
    *counter = QString::fromLatin1(lines[1]);
    // Nothing reads the simulator after this, so its later output is dropped instead of piling up
    // in the QProcess buffer.
    sim->closeReadChannel(QProcess::StandardOutput);
    return sim;
}

bool Write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// usbtmc0 of 0957:1807 MY5001 whose device file leads to target.
bool MakeUsbTree(const QTemporaryDir &dir, const QString &target)
{
    const QString iface = QStringLiteral("sys/devices/usb1/1-1/1-1:1.0");
    QDir root(dir.path());
    if (!root.mkpath(iface + QStringLiteral("/usbmisc/usbtmc0")) || !root.mkpath(QStringLiteral("sys/class/usbmisc"))
        || !root.mkpath(QStringLiteral("dev")))
        return false;
    // Set in this process only after main has started both simulators, so they do not inherit the
    // variables, and before the USBTMC connection and the searches.
    qputenv("SI571SETUP_SYSFS", QFile::encodeName(dir.filePath(QStringLiteral("sys"))));
    qputenv("SI571SETUP_DEVFS", QFile::encodeName(dir.filePath(QStringLiteral("dev"))));
    // The links are relative to the directory that holds them: from usbmisc/usbtmc0, "../.." is
    // the interface 1-1:1.0, whose parent 1-1 holds the three identity files. The chain stops at
    // the first step that fails.
    return Write(dir.filePath(QStringLiteral("sys/devices/usb1/1-1/idVendor")), "0957\n")
        && Write(dir.filePath(QStringLiteral("sys/devices/usb1/1-1/idProduct")), "1807\n")
        && Write(dir.filePath(QStringLiteral("sys/devices/usb1/1-1/serial")), "MY5001\n")
        && QFile::link(QStringLiteral("../.."), dir.filePath(iface + QStringLiteral("/usbmisc/usbtmc0/device")))
        && QFile::link(QStringLiteral("../../devices/usb1/1-1/1-1:1.0/usbmisc/usbtmc0"),
                       dir.filePath(QStringLiteral("sys/class/usbmisc/usbtmc0")))
        && QFile::link(target, dir.filePath(QStringLiteral("dev/usbtmc0")));
}

// Connects once, outside the timing, then takes the readings one after another. Any failure goes
// to stderr and gives false, with no row printed for that address.
bool Measure(const QString &address, const QString &label, double gate, int runs)
{
    CounterSettings settings;
    settings.Address = address;
    settings.GateSeconds = gate;
    TCounter counter;
    counter.Configure(settings);
    counter::TFailure why;
    if (!counter.Connect(&why)) {
        std::fprintf(stderr, "bench_counter_instr: %s\n", qPrintable(why.Text()));
        return false;
    }
    std::vector<double> beyondGateMs;
    double cpuMs = 0, wallMs = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        const double cpu0 = CpuMs();
        clock.start();
        const auto reading = counter.Read(&why);
        const double took = double(clock.nsecsElapsed()) / 1e6;
        // CPU and wall time are summed over all the readings, so the printed share is that of the
        // whole wait: 20 ms of CPU in 20000 ms gives 0.10 %.
        cpuMs += CpuMs() - cpu0;
        wallMs += took;
        if (!reading) {
            std::fprintf(stderr, "bench_counter_instr: %s\n", qPrintable(why.Text()));
            return false;
        }
        // With a gate of 1.0 s, a reading that took 1003.2 ms counts as 3.2 ms.
        beyondGateMs.push_back(took - gate * 1000);
    }
    std::sort(beyondGateMs.begin(), beyondGateMs.end());
    // The median is the element at size / 2 of the sorted list: of 20 readings, index 10, the
    // upper of the two middle ones.
    std::printf("| %s, %s, gate %.1f s, %d readings | median %.2f ms | max %.2f ms | CPU %.2f %% of the wait |\n",
                qPrintable(label), qPrintable(address), gate, runs, beyondGateMs[beyondGateMs.size() / 2],
                beyondGateMs.back(), 100.0 * cpuMs / wallMs);
    return true;
}

void MeasureFind(int timeoutMs)
{
    TCounterSearch search;
    QEventLoop loop;
    QElapsedTimer clock;
    // Stays -1, and is printed so, when the search finds no counter.
    double firstMs = -1;
    int count = 0;
    QObject::connect(&search, &TCounterSearch::CounterFound, [&](const TFoundCounter &) {
        if (firstMs < 0)
            firstMs = double(clock.nsecsElapsed()) / 1e6;
    });
    QObject::connect(&search, &TCounterSearch::Finished, [&](int n) {
        count = n;
        loop.quit();
    });
    TSearchOptions options;
    options.TimeoutMs = timeoutMs;
    const double cpu0 = CpuMs();
    // Started before the search, so both printed times include what Start itself takes.
    clock.start();
    search.Start(options);
    // Runs until the Finished handler calls quit; the handlers fill firstMs and count by reference
    // meanwhile.
    loop.exec();
    const double endMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("| Find, time-out %.0f s | %d counters | first after %.0f ms | done after %.0f ms | "
                "CPU %.1f ms |\n",
                timeoutMs / 1000.0, count, firstMs, endMs, CpuMs() - cpu0);
}

// mDNS where no Avahi daemon runs (the bench's namespace has none): how
// soon the search, given an hour, sees that and is over.
void MeasureMdnsWithoutADaemon()
{
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = CpuMs();
    vxi11::DiscoverMdns(3600 * 1000, [](const vxi11::TFound &) { });
    std::printf("| mDNS, no Avahi daemon | over after %.2f ms | CPU %.2f ms |\n", double(clock.nsecsElapsed()) / 1e6,
                CpuMs() - cpu0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication qt(argc, argv);
    TApplication application;
    int runs = 20;
    double gate = 1.0;
    const QStringList args = qt.arguments();
    // Switches are read in pairs, name then value: an unknown name is skipped with its value, and
    // a last word without a partner is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--gate"))
            gate = args[i + 1].toDouble();
    }
    // The simulators get the same gate that Measure subtracts; were they to differ, the difference
    // would show up as link time.
    const QStringList common{QStringLiteral("--no-pacing"), QStringLiteral("--counter-gate"), QString::number(gate)};
    QString vxi11, pty;
    const auto lan = StartSim(QStringList{QStringLiteral("--counter-vxi11")} + common, &vxi11);
    const auto usb = StartSim(QStringList{QStringLiteral("--counter")} + common, &pty);
    // Must outlive the measurements: its destructor removes the tree that the two environment
    // variables point to.
    QTemporaryDir dir;
    if (!lan || !usb || !MakeUsbTree(dir, pty)) {
        std::fprintf(stderr, "bench_counter_instr: radio-sim did not start (is a portmapper running?)\n");
        return 1;
    }
    // A failed VXI-11 run skips the USBTMC one, but the searches below still run.
    const bool ok = Measure(vxi11, QStringLiteral("VXI-11"), gate, runs)
        && Measure(QStringLiteral("USB0::0x0957::0x1807::MY5001::INSTR"), QStringLiteral("USBTMC stand-in"), gate,
                   runs);
    MeasureFind(1000);
    MeasureFind(3000);
    // The search is given an hour, so it is tried only where no daemon's socket exists.
    if (!QFileInfo::exists(QStringLiteral("/run/avahi-daemon/socket")))
        MeasureMdnsWithoutADaemon();
    // Each simulator is asked to end and given up to 3 s; one still running then is killed when
    // its QProcess is destroyed.
    for (QProcess *sim : {lan.get(), usb.get()}) {
        sim->terminate();
        sim->waitForFinished(3000);
    }
    // The exit status tells of the readings alone; what the searches found does not change it.
    return ok ? 0 : 1;
}
