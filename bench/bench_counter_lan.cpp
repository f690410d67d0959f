// The counter on a raw SCPI socket, on the loopback: from the query to the
// reading less the counter's gate (what the link itself costs), and the
// program's CPU while it waits for a reading. Against radio-sim started
// here with --counter-tcp 0, or a counter already listening (--address).
// Then how long two failures take to be told: a refused connection, and a
// host name this machine's resolver does not know (its figure is the
// resolver's, which the tests therefore never time).
//
//   bench_counter_lan [--runs N] [--gate S] [--address TCPIP0::HOST::PORT::SOCKET]

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

double CpuMs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME &t) { return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QApplication qt(argc, argv);
    TApplication application;
    int runs = 20;
    double gate = 1.0;
    QString address;
    const QStringList args = qt.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--gate"))
            gate = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--address"))
            address = args[i + 1];
    }

    QProcess sim;
    if (address.isEmpty()) {
        sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("radio-sim")),
                  {QStringLiteral("--counter-tcp"), QStringLiteral("0"), QStringLiteral("--counter-gate"),
                   QString::number(gate)});
        // The controller's path, then the counter's address.
        QList<QByteArray> lines;
        while (lines.size() < 2 && sim.waitForReadyRead(5000))
            while (sim.canReadLine())
                lines << sim.readLine().trimmed();
        if (lines.size() < 2) {
            std::fprintf(stderr, "bench_counter_lan: radio-sim did not start\n");
            return 1;
        }
        address = QString::fromLatin1(lines[1]);
        // Its readouts are not ours to read.
        sim.setReadChannel(QProcess::StandardError);
        sim.closeReadChannel(QProcess::StandardOutput);
    }

    CounterSettings settings;
    settings.Address = address;
    settings.GateSeconds = gate;
    TCounter counter;
    counter.Configure(settings);
    counter::TFailure why;
    if (!counter.Connect(&why)) {
        std::fprintf(stderr, "bench_counter_lan: %s\n", qPrintable(why.Text()));
        return 1;
    }
    std::vector<double> beyondGateMs;
    double cpuMs = 0, wallMs = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        const double cpu0 = CpuMs();
        clock.start();
        const auto reading = counter.Read(&why);
        const double took = double(clock.nsecsElapsed()) / 1e6;
        cpuMs += CpuMs() - cpu0;
        wallMs += took;
        if (!reading) {
            std::fprintf(stderr, "bench_counter_lan: %s\n", qPrintable(why.Text()));
            return 1;
        }
        beyondGateMs.push_back(took - gate * 1000);
    }
    std::sort(beyondGateMs.begin(), beyondGateMs.end());
    std::printf("| %s, gate %.1f s, %d readings | median %.2f ms | max %.2f ms | CPU %.2f %% of the wait |\n",
                qPrintable(address), gate, runs, beyondGateMs[beyondGateMs.size() / 2], beyondGateMs.back(),
                100.0 * cpuMs / wallMs);
    counter.Disconnect();

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            closedPort = probe.serverPort();
    }
    const QStringList failures{QStringLiteral("TCPIP0::127.0.0.1::%1::SOCKET").arg(closedPort),
                               QStringLiteral("TCPIP0::no-such-counter.invalid::SOCKET")};
    for (const QString &to : failures) {
        TCounter failing;
        settings.Address = to;
        failing.Configure(settings);
        QElapsedTimer clock;
        clock.start();
        const bool read = bool(failing.Read(&why));
        std::printf("| %s | %s in %.1f ms |\n", qPrintable(to), read ? "a reading" : qPrintable(why.Text()),
                    double(clock.nsecsElapsed()) / 1e6);
    }
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        sim.waitForFinished(3000);
    }
    return 0;
}
