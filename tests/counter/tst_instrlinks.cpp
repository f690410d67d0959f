// The counter at INSTR addresses without VISA: VXI-11 to the emulator's
// counter served over ONC RPC, and USBTMC to a stand-in device. One table of
// their faults, each with its text; USBTMC's reply forms; the instrument's
// own VXI-11 errors; an RPC reply after a late one and an empty fragment;
// EXIT in the middle of a blocking read;
// an independent VXI-11 client against the emulator. Run in a network
// namespace of its own, with its own portmapper.

#include "CounterFixture.h"
#include "Program.h"
#include "Portmapper.h"
#include "PtyPeer.h"
#include "UsbStandIn.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"
#include "sim/Controller.h"
#include "sim/Vxi11Server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(sim::CounterOptions::Vxi11Fault)

namespace {

constexpr unsigned DeviceCore = 0x0607AF;
// The ids and the serial must match what the tests pass to TUsbStandIn::Add, or the device is not
// found.
const QString Usb = QStringLiteral("USB0::0x0957::0x1807::MY5001::INSTR");

// A core channel of its own on the loopback, for one connection: every
// reply comes after a reply to an earlier call (as one given up at its
// deadline comes late) and starts with an empty fragment. create_link,
// device_clear and destroy_link succeed; calls holds the procedures asked.
struct TStaleCore
{
    TStaleCore()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0
            || ::listen(listener, 1) < 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) < 0)
            return;
        port = ntohs(at.sin_port);
        server = std::thread([this] { Serve(); });
    }
    ~TStaleCore()
    {
        if (server.joinable())
            server.join();
        if (listener >= 0)
            ::close(listener);
    }
    TStaleCore(const TStaleCore &) = delete;
    TStaleCore &operator=(const TStaleCore &) = delete;

    static bool Take(int fd, void *to, std::size_t size)
    {
        auto *at = static_cast<char *>(to);
        while (size > 0) {
            const ssize_t n = ::recv(fd, at, size, 0);
            if (n <= 0)
                return false;
            at += n;
            size -= std::size_t(n);
        }
        return true;
    }

    void Serve()
    {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::uint32_t mark = 0;
        while (fd >= 0 && Take(fd, &mark, 4) && (ntohl(mark) & 0x80000000u)) {
            std::vector<std::uint32_t> call((ntohl(mark) & 0x7FFFFFFFu) / 4);
            if (call.size() < 6 || !Take(fd, call.data(), 4 * call.size()))
                break;
            const std::uint32_t xid = ntohl(call[0]), procedure = ntohl(call[5]);
            calls.push_back(procedure);
            // Success; create_link's link 1, abort port 0, largest write 1024.
            std::vector<std::uint32_t> results{0};
            if (procedure == 10)
                results = {0, 1, 0, 1024};
            std::vector<std::uint32_t> out;
            for (const std::uint32_t id : {xid - 1, xid}) {
                if (id == xid)
                    out.push_back(htonl(0)); // an empty fragment, not the last
                out.push_back(htonl(0x80000000u | std::uint32_t(4 * (6 + results.size()))));
                for (const std::uint32_t word : {id, 1u, 0u, 0u, 0u, 0u})
                    out.push_back(htonl(word));
                for (const std::uint32_t word : results)
                    out.push_back(htonl(word));
            }
            if (::send(fd, out.data(), 4 * out.size(), MSG_NOSIGNAL) != ssize_t(4 * out.size()))
                break;
        }
        if (fd >= 0)
            ::close(fd);
    }

    int listener = -1;
    quint16 port = 0;
    std::thread server;
    std::vector<std::uint32_t> calls; // the server's until it is joined
};

} // namespace

class TestInstrLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    // QtTest runs this before each data row. Without a portmapper the USBTMC rows are skipped too;
    // noPortmapper is let through because it tests that very case.
    void init()
    {
        if (!PortmapperHere() && QTest::currentTestFunction() != QByteArrayLiteral("noPortmapper"))
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        app = std::make_unique<TApplication>();
    }
    void cleanup() { app.reset(); }

    // A reading and the identity through each link, the same as the
    // emulator's own output; the link stays for the next.
    void readings_data()
    {
        QTest::addColumn<bool>("vxi11");
        QTest::newRow("vxi11") << true;
        QTest::newRow("usbtmc") << false;
    }

    void readings()
    {
        QFETCH(bool, vxi11);
        TCounterFixture emulator({.GateS = 0.3, .Vxi11 = vxi11}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        TUsbStandIn standIn;
        QString address = emulator.Address();
        if (!vxi11) {
            QVERIFY(standIn.Add(0, "0957", "1807", "MY5001", emulator.emulator->CounterPath()));
            address = Usb;
        } else {
            QCOMPARE(address, QStringLiteral("TCPIP0::127.0.0.1::inst0::INSTR"));
        }
        TCounter counter;
        counter.Configure(SettingsAt(address));
        counter::TFailure why;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 2; ++i) {
            const auto reading = counter.Read(&why);
            QVERIFY2(reading, qPrintable(why.Text()));
            QVERIFY2(std::fabs(double(reading->hz) - emulator.emulator->OutputHz(40)) < 1.0,
                     qPrintable(QString::number(double(reading->hz), 'f', 3)));
        }
        // Each reading waited for its gate.
        QVERIFY2(clock.elapsed() >= 600, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(counter.AskIdentity(&why), QString::fromLatin1(sim::Identity));
        QVERIFY(counter.Connected());
        QCOMPARE(emulator.emulator->Counter()->QueryCount(), 2);
    }

    // Every fault with the operator's text: %1 is the address.
    void faults_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("minMs");

        QTest::newRow("vxi11-unknown-host") << "vxi11" << "unknown-host"
                                            << "Counter: cannot connect to %1: unknown host" << 0;
        QTest::newRow("vxi11-nothing-registered") << "vxi11" << "unregistered"
                                                  << "Counter: cannot connect to %1: refused" << 0;
        QTest::newRow("vxi11-port-refused") << "vxi11" << "closed-port"
                                            << "Counter: cannot connect to %1: refused" << 0;
        QTest::newRow("vxi11-no-answer") << "vxi11" << "full"
                                         << "Counter: cannot connect to %1: no answer within 3 s" << 2900;
        QTest::newRow("vxi11-no-device") << "vxi11" << "no-device"
                                         << "Counter: %1: no device gpib0,5" << 0;
        QTest::newRow("vxi11-silent") << "vxi11" << "silent"
                                      << "Counter: no reading from %1" << 300;
        // The counter's error queue, asked once after a reply that is no reading.
        QTest::newRow("vxi11-garbage") << "vxi11" << "garbage"
                                       << "Counter: no number from %1: OVERFLOW; its error queue: -230 Data corrupt or stale"
                                       << 300;
        QTest::newRow("vxi11-gone") << "vxi11" << "hang-up"
                                    << "Counter: %1 closed the connection" << 0;
        // Refused before anything is sent.
        QTest::newRow("vxi11-ipv6") << "vxi11" << "ipv6"
                                    << "Counter: %1: VXI-11 here has no IPv6; give the counter's IPv4 address" << 0;
        QTest::newRow("usbtmc-none") << "usbtmc" << "none"
                                     << "Counter: no USB instrument %1" << 0;
        QTest::newRow("usbtmc-other-serial") << "usbtmc" << "other-serial"
                                             << "Counter: no USB instrument %1" << 0;
        QTest::newRow("usbtmc-other-interface") << "usbtmc" << "other-interface"
                                                << "Counter: no USB instrument %1" << 0;
        QTest::newRow("usbtmc-no-device-file") << "usbtmc" << "no-file"
                                               << "Counter: cannot open %1: No such file or directory" << 0;
        QTest::newRow("usbtmc-permission")
            << "usbtmc" << "permission"
            << "Counter: cannot open %1: Permission denied. The udev rule "
               "/usr/lib/udev/rules.d/60-si571setup-usbtmc.rules gives the group plugdev read and write on usbtmc "
               "devices: sudo usermod -aG plugdev $USER, log in again and plug the counter in again"
            << 0;
        QTest::newRow("usbtmc-silent") << "usbtmc" << "silent"
                                       << "Counter: no reading from %1" << 300;
        // The counter's error queue, asked once after a reply that is no reading.
        QTest::newRow("usbtmc-garbage") << "usbtmc" << "garbage"
                                       << "Counter: no number from %1: OVERFLOW; its error queue: -230 Data corrupt or stale"
                                       << 300;
        QTest::newRow("usbtmc-gone") << "usbtmc" << "hang-up"
                                     << "Counter: %1 hung up" << 0;
    }

    void faults()
    {
        QFETCH(QString, link);
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(int, minMs);
        const bool vxi11 = link == QLatin1String("vxi11");
        std::unique_ptr<TCounterFixture> emulator;
        std::unique_ptr<TFullListener> full;
        TUsbStandIn standIn;
        bool registered = false;
        QString address = vxi11 ? QStringLiteral("TCPIP0::127.0.0.1::inst0::INSTR") : Usb;

        if (fault == QLatin1String("unknown-host")) {
            address = QStringLiteral("TCPIP0::no-such-counter.invalid::INSTR");
        } else if (fault == QLatin1String("ipv6")) {
            address = QStringLiteral("TCPIP0::[::1]::inst0::INSTR");
        } else if (fault == QLatin1String("closed-port")) {
            registered = pmap_set(DeviceCore, 1, IPPROTO_TCP, ClosedPort());
            QVERIFY(registered);
        } else if (fault == QLatin1String("full")) {
            full = std::make_unique<TFullListener>();
            QVERIFY(full->port != 0);
            registered = pmap_set(DeviceCore, 1, IPPROTO_TCP, full->port);
            QVERIFY(registered);
        } else if (fault != QLatin1String("unregistered") && fault != QLatin1String("none")) {
            emulator = std::make_unique<TCounterFixture>(sim::CounterOptions{.GateS = 0.3,
                                                                             .Silent = fault == QLatin1String("silent"),
                                                                             .Garbage = fault == QLatin1String("garbage"),
                                                                             .Vxi11 = vxi11},
                                                         false);
            QVERIFY2(emulator->started, emulator->error.c_str());
            if (fault == QLatin1String("no-device"))
                address = QStringLiteral("TCPIP0::127.0.0.1::gpib0,5::INSTR");
            const std::string target = fault == QLatin1String("no-file") ? std::string("/nonexistent/pts")
                                                                          : emulator->emulator->CounterPath();
            if (!vxi11) {
                const QString serial = fault == QLatin1String("other-serial") ? "MY5002" : "MY5001";
                QVERIFY(standIn.Add(0, "0957", "1807", serial, target, fault == QLatin1String("other-interface")));
                if (fault == QLatin1String("other-interface"))
                    address = QStringLiteral("USB0::0x0957::0x1807::MY5001::0::INSTR");
            }
        }
        if (fault == QLatin1String("permission")) {
            // A device file only root may open, and this thread (whose worker
            // inherits it) without root's right to open anything; the tree
            // on the way open to all.
            QVERIFY(QFile::setPermissions(standIn.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                  | QFile::ReadOther | QFile::ExeOther));
            QFile::remove(standIn.DevicePath(0));
            QFile file(standIn.DevicePath(0));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            ::setfsgid(65534);
            ::setfsuid(65534);
        }

        TCounter counter;
        counter.Configure(SettingsAt(address));
        QElapsedTimer clock;
        clock.start();
        counter::TFailure why;
        if (fault == QLatin1String("hang-up"))
            QTimer::singleShot(100, [&] { emulator->emulator->Counter()->HangUp(); });
        const bool read = counter.Read(&why).has_value();
        const qint64 took = clock.elapsed();
        if (fault == QLatin1String("permission")) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        if (registered)
            pmap_unset(DeviceCore, 1);
        QVERIFY(!read);
        QCOMPARE(why.Text(), reason.arg(address));
        QVERIFY2(took >= minMs, qPrintable(QString::number(took)));
    }

    // The reply forms on a USBTMC link, the device standing in on a
    // pseudo-terminal: a reply ended by LF, CR alone or CR LF, one in
    // pieces, and one ended by END alone (the terminal in canonical mode
    // ends a read at its end-of-file character as the kernel's driver ends
    // one at END); a query of two lines owes one reply. Each reading and the
    // identity after it belong to their own request.
    void usbtmcReplyForms_data()
    {
        QTest::addColumn<QByteArray>("end");  // what a reply ends with; "END": the message's end alone
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("pieces");
        QTest::newRow("LF") << QByteArray("\n") << QByteArray("READ?") << false;
        QTest::newRow("CR alone") << QByteArray("\r") << QByteArray("READ?") << false;
        QTest::newRow("CR LF") << QByteArray("\r\n") << QByteArray("READ?") << false;
        QTest::newRow("in pieces") << QByteArray("\n") << QByteArray("READ?") << true;
        QTest::newRow("END alone") << QByteArray("END") << QByteArray("READ?") << false;
        QTest::newRow("two lines, END alone") << QByteArray("END") << QByteArray("*CLS\nREAD?") << false;
    }

    void usbtmcReplyForms()
    {
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, query);
        QFETCH(bool, pieces);
        PtyPeer device;
        QVERIFY(device.IsOpen());
        const bool atEnd = end == "END";
        if (atEnd) {
            // Canonical input with nothing translated: a read ends at EOF (^D), which it drops.
            const int fd = ::open(device.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
            QVERIFY(fd >= 0);
            termios tio{};
            QVERIFY(::tcgetattr(fd, &tio) == 0);
            tio.c_lflag = ICANON;
            tio.c_iflag = 0;
            QVERIFY(::tcsetattr(fd, TCSANOW, &tio) == 0);
            ::close(fd);
        }
        const QByteArray ends = atEnd ? QByteArray("\x04") : end;
        QByteArray asked;
        int queries = 0;
        device.OnReceive = [&](const QByteArray &bytes) {
            asked += bytes;
            for (qsizetype at; (at = asked.indexOf('\n')) >= 0;) {
                const QByteArray line = asked.left(at);
                asked.remove(0, at + 1);
                if (line == "*IDN?") {
                    device.Write("SIMCO,FC-1,SN04217,1.2.3" + ends);
                } else if (line == "READ?") {
                    const QByteArray reply = "+4.030" + QByteArray::number(++queries) + "000E+07";
                    if (pieces) {
                        device.Write(reply.left(5));
                        device.WriteAt(100, reply.mid(5) + ends);
                    } else {
                        device.Write(reply + ends);
                    }
                }
            }
        };
        TUsbStandIn standIn;
        QVERIFY(standIn.Add(0, "0957", "1807", "MY5001", device.SlavePath().toStdString()));
        CounterSettings settings = SettingsAt(Usb);
        settings.Query = query;
        TCounter counter;
        counter.Configure(settings);
        counter::TFailure why;
        for (int round = 1; round <= 2; ++round) {
            const auto reading = counter.Read(&why);
            QVERIFY2(reading, qPrintable(why.Text()));
            QCOMPARE(double(reading->hz), 40300000.0 + round * 1000);
            if (round == 1)
                QCOMPARE(counter.AskIdentity(&why), QString::fromLatin1(sim::Identity));
        }
        QCOMPARE(queries, 2);
    }

    // The instrument's own VXI-11 errors, each its own kind: locked by
    // another client (11) is said as such, with the link kept; a read that
    // ends by the instrument's own time-out (15) leaves the reply owed and
    // read for again, so each reading is its own query's; an I/O error (17)
    // fails that reading, and the next one opens a new link, cleared.
    void vxi11Errors_data()
    {
        using Fault = sim::CounterOptions::Vxi11Fault;
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("first"); // the first reading's failure, %1 the address; empty: a reading
        QTest::addColumn<QString>("seen");  // what the emulator said of it
        QTest::newRow("11 locked") << Fault::Locked << "Counter: %1 is locked by another client"
                                   << "counter VXI-11 write refused: locked by another link";
        QTest::newRow("15 time-out") << Fault::Timeout << QString() << "counter VXI-11 read timed out";
        QTest::newRow("17 I/O error") << Fault::IoError
                                      << "Counter: %1 reported an I/O error; the next reading opens a new link"
                                      << "counter VXI-11 I/O error";
    }

    void vxi11Errors()
    {
        QFETCH(sim::CounterOptions::Vxi11Fault, fault);
        QFETCH(QString, first);
        QFETCH(QString, seen);
        TCounterFixture emulator({.GateS = 0.3, .Vxi11 = true, .Vxi11Faults = fault}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        TCounter counter;
        counter.Configure(emulator.Settings());
        counter::TFailure why;
        const auto reading = counter.Read(&why);
        QVERIFY(emulator.Saw(seen.toStdString()));
        const double hz = emulator.emulator->OutputHz(40);
        if (!first.isEmpty()) {
            QVERIFY(!reading);
            QCOMPARE(why.Text(), first.arg(emulator.Address()));
        } else {
            QVERIFY2(reading, qPrintable(why.Text()));
            QVERIFY(std::fabs(double(reading->hz) - hz) < 1.0);
        }
        const auto next = counter.Read(&why);
        if (fault == sim::CounterOptions::Vxi11Fault::Locked) {
            QVERIFY(!next);
            QCOMPARE(why.Text(), first.arg(emulator.Address()));
            return;
        }
        QVERIFY2(next, qPrintable(why.Text()));
        QVERIFY(std::fabs(double(next->hz) - hz) < 1.0);
        // One query per reading: none answered another's.
        QCOMPARE(emulator.Device().QueryCount(), 2);
        if (fault == sim::CounterOptions::Vxi11Fault::IoError)
            QVERIFY(emulator.Saw("counter VXI-11 link 2 to inst0"));
    }

    // No limit of a library's on how long a reading waits: a gate of 30 s opens.
    void longGate()
    {
        TCounterFixture emulator({.GateS = 0.3, .Vxi11 = true}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        TCounter counter;
        counter.Configure(SettingsAt(emulator.Address(), 30));
        counter::TFailure why;
        QVERIFY2(counter.Connect(&why), qPrintable(why.Text()));
    }

    // A reply in record fragments, the first of them empty, is one reply;
    // a late reply to an earlier call before it is passed over.
    void staleAndEmptyFragments()
    {
        pmap_unset(DeviceCore, 1);
        std::vector<std::uint32_t> calls;
        {
            TStaleCore core;
            QVERIFY(core.port != 0);
            QVERIFY(pmap_set(DeviceCore, 1, IPPROTO_TCP, core.port));
            {
                TCounter counter;
                counter.Configure(SettingsAt(QStringLiteral("TCPIP0::127.0.0.1::inst0::INSTR")));
                counter::TFailure why;
                const bool connected = counter.Connect(&why);
                pmap_unset(DeviceCore, 1);
                QVERIFY2(connected, qPrintable(why.Text()));
            }
            // The link's end closes the connection, which ends the server.
            core.server.join();
            calls = core.calls;
        }
        // create_link, device_clear, and destroy_link as the link ends.
        QCOMPARE(calls, (std::vector<std::uint32_t>{10, 15, 23}));
    }

    // The portmapper is what finds a VXI-11 instrument; without one, that is what is said.
    void noPortmapper()
    {
        if (PortmapperHere())
            QSKIP("a portmapper runs here: run through tests/helpers/private-net without --rpcbind");
        TCounter counter;
        const QString address = QStringLiteral("TCPIP0::127.0.0.1::INSTR");
        counter.Configure(SettingsAt(address));
        counter::TFailure why;
        QVERIFY(!counter.Read(&why));
        QCOMPARE(why.Text(), QStringLiteral("Counter: cannot connect to %1: no portmapper").arg(address));
    }

    // A VXI-11 read blocks until the instrument's time-out; EXIT
    // does not wait for it: the read ends before the instrument gives up.
    void exitDuringABlockingRead()
    {
        TCounterFixture emulator({.GateS = 2.0, .Silent = true, .Vxi11 = true}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        TCounter counter;
        counter.Configure(emulator.Settings());
        counter::TFailure why;
        QVERIFY2(counter.Connect(&why), qPrintable(why.Text()));
        QTimer::singleShot(200, [] { Application->Terminate(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!counter.Read(&why));
        QVERIFY(clock.elapsed() >= 200);
        QVERIFY(!why);
        QVERIFY(!emulator.Saw("counter VXI-11 read timed out"));
    }

    // An independent client: lxi-tools asks the emulator for its identity and a reading.
    void lxiToolsAgainstTheEmulator()
    {
        const QString lxi = QStandardPaths::findExecutable(QStringLiteral("lxi"));
        if (lxi.isEmpty())
            QSKIP("lxi-tools is not installed");
        TCounterFixture emulator({.GateS = 0.2, .Vxi11 = true}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        const auto ask = [&](const char *query) {
            QProcess p;
            p.start(lxi, {QStringLiteral("scpi"), QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                          QLatin1String(query)});
            p.waitForFinished(10000);
            return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(ask("*IDN?"), QString::fromLatin1(sim::Identity));
        bool ok = false;
        const double hz = ask("READ?").toDouble(&ok);
        QVERIFY(ok);
        QVERIFY2(std::fabs(hz - emulator.emulator->OutputHz(40)) < 1.0, qPrintable(QString::number(hz, 'f', 3)));
    }
};

QTEST_MAIN(TestInstrLinks)
#include "tst_instrlinks.moc"
