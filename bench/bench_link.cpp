// The link's own cost: CPU across long waits, the delay from a byte
// written on the pty master to its place in the reply, and how soon the
// waits end after EXIT.
#include "PtyPeer.h"
#include "Program.h"

#include "link/DataCom.h"
#include "platform/Application.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication qt(argc, argv);
    MapAllPortsAbsent();
    TApplication app;
    TComUnit link;
    PtyPeer peer;
    peer.MapTo(1);
    link.OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');

    auto measure = [&](const char *what, const std::function<void()> &wait) {
        const double cpu0 = ProcessCpuMs();
        QElapsedTimer clock;
        clock.start();
        wait();
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        const double cpu = ProcessCpuMs() - cpu0;
        std::printf("%-28s wall %10.3f ms  cpu %6.2f ms  share %.3f %%\n", what, wall, cpu, 100.0 * cpu / wall);
    };
    measure("Pause(5.0)", [&] { link.Pause(5.0); });
    measure("WaitFor, 5 s time-out", [&] {
        QByteArray reply;
        link.WaitFor(reply, '=', 5.0);
    });

    std::vector<double> delays;
    for (int i = 0; i < 200; ++i) {
        qint64 writtenNs = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(3, Qt::PreciseTimer, &peer, [&] {
            peer.Write("=");
            writtenNs = clock.nsecsElapsed();
        });
        QByteArray reply;
        link.WaitFor(reply, '=', 1.0);
        delays.push_back(double(clock.nsecsElapsed() - writtenNs) / 1e6);
    }
    std::sort(delays.begin(), delays.end());
    std::printf("byte to reply, %zu samples: median %.3f ms, 90th %.3f ms, max %.3f ms\n", delays.size(),
                delays[delays.size() / 2], delays[delays.size() * 9 / 10], delays.back());

    // Last, as termination ends the event loops for good: EXIT while the
    // waits have 60 s each to go; each should end on its first pass.
    QTimer::singleShot(200, Qt::PreciseTimer, &peer, [&] { app.Terminate(); });
    link.Pause(1.0);
    measure("after EXIT, 3 waits of 60 s", [&] {
        QByteArray reply;
        link.WaitFor(reply, '=', 60.0);
        link.ReadUntil(reply, '\n', 60.0);
        link.Pause(60.0);
    });
    return 0;
}
