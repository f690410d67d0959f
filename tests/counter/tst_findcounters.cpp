// si571setup-cli find-counters in a network namespace of its own: the
// emulator's counter found by the VXI-11 broadcast, a USBTMC stand-in
// through sysfs, a serial counter only with --serial; the radio's port,
// under either of its names, never touched; none found is no failure. The
// setup dialog's Find: the window runs on while it searches, a choice fills
// the address, Stop drops what is still coming. On a bench PC's network
// (lo and a LAN with instrument hosts of their own, one silent, one with a
// long identity) every counter is listed before the search ends; a
// restarted search is not ended by its predecessor's sources. mDNS: the
// services that Avahi daemons on the LAN's hosts announce, each asked
// "*IDN?" on the address its kind takes, several searches at once, and
// nothing on standard error; without a daemon it is left out at once.

#include "CounterFixture.h"
#include "Portmapper.h"
#include "UsbStandIn.h"

#include "console/CounterSetup.h"
#include "counter/Find.h"
#include "counter/links/Vxi11.h"
#include "sim/Controller.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A search's time beyond any suite's time-out: a search given it ends in
// the suite only for the reason the test gives it.
constexpr int BeyondTheSuiteMs = 3600 * 1000;

struct TRun
{
    int status = -1;
    QStringList lines;
    QByteArray errors; // its standard error
};

// An instrument host of the LAN (nsenter's PID) serving the emulator's
// counter on its own address, over VXI-11 or on a raw SCPI socket; ends
// with this.
struct THostedCounter
{
    QProcess process;
    QString address;

    bool Start(const QString &pid, const QString &host, const QStringList &switches, bool vxi11 = true)
    {
        QStringList arguments{QStringLiteral("-t"),           pid,
                              QStringLiteral("-n"),           QStringLiteral("-m"),
                              QStringLiteral(RADIO_SIM_PATH), QStringLiteral("--no-pacing")};
        if (vxi11)
            arguments << QStringLiteral("--counter-vxi11");
        process.start(QStringLiteral("nsenter"),
                      arguments + QStringList{QStringLiteral("--counter-tcp"), host + QStringLiteral(":0")} + switches);
        // Its second line is its address, printed once it is registered.
        QStringList lines;
        while (lines.size() < 2 && process.waitForReadyRead(10000))
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        if (lines.size() < 2)
            return false;
        address = lines.at(1);
        return true;
    }
    ~THostedCounter()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// A service a host of the LAN announces through its own Avahi daemon, from
// the moment it is established while this lives.
struct TAnnounced
{
    QProcess process;

    bool Start(const QString &pid, const QString &name, const QString &type, int port)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("nsenter"),
                      {QStringLiteral("-t"), pid, QStringLiteral("-n"), QStringLiteral("-m"),
                       QStringLiteral("avahi-publish"), QStringLiteral("-s"), name, type, QString::number(port)});
        QByteArray said;
        while (!said.contains("Established") && process.waitForReadyRead(10000))
            said += process.readAll();
        return said.contains("Established");
    }
    ~TAnnounced()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

// One mDNS search's finds, address to identity.
std::map<std::string, std::string> DiscoveredWithin(int timeoutMs)
{
    std::map<std::string, std::string> found;
    vxi11::DiscoverMdns(timeoutMs, [&found](const vxi11::TFound &f) { found[f.Address] = f.Identity; });
    return found;
}

QString Shown(const std::map<std::string, std::string> &found)
{
    QStringList lines;
    for (const auto &[address, identity] : found)
        lines << QString::fromStdString(address + " " + identity);
    return lines.join(QLatin1Char('|'));
}

// No USB device of this machine is listed.
QProcessEnvironment WithoutUsb(const TUsbStandIn &noUsb)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SI571SETUP_SYSFS"), noUsb.dir.filePath(QStringLiteral("sys")));
    environment.insert(QStringLiteral("SI571SETUP_DEVFS"), noUsb.dir.filePath(QStringLiteral("dev")));
    return environment;
}

TRun Find(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(CLI_PROGRAM), QStringList{QStringLiteral("find-counters")} + arguments);
    p.waitForFinished(30000);
    TRun run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = p.readAllStandardError();
    return run;
}

} // namespace

class TestFindCounters : public QObject
{
    Q_OBJECT

private slots:
    void findsEverySource()
    {
        if (!PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        const TCounterFixture lan({.GateS = 0.2, .Vxi11 = true}, false);
        const TCounterFixture usb({.GateS = 0.2}, false);
        const TCounterFixture serial({.GateS = 0.2}, false);
        sim::Options radioOptions;
        radioOptions.Pacing = false;
        sim::Controller radioEmulator(radioOptions);
        const sim::Controller *radio = &radioEmulator;
        QVERIFY(lan.started && usb.started && serial.started && radioEmulator.Start(nullptr));
        TUsbStandIn standIn;
        QVERIFY(standIn.Add(0, "0957", "1807", "MY5001", usb.emulator->CounterPath()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(radio->SlavePath()));
        // The radio's port once more, under another name.
        environment.insert(QStringLiteral("SI571SETUP_COM6"), QString::fromStdString(radio->SlavePath()));
        environment.insert(QStringLiteral("SI571SETUP_COM5"), serial.Address());
        // No other port of this machine is probed.
        for (int n : {2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
            environment.insert(QStringLiteral("SI571SETUP_COM%1").arg(n), QStringLiteral("/nonexistent/port"));

        const QString identity = QString::fromLatin1(sim::Identity);
        const QString vxi11Line = QStringLiteral("counter: TCPIP0::127.0.0.1::inst0::INSTR ") + identity;
        const QString usbLine = QStringLiteral("counter: USB0::0x0957::0x1807::MY5001::INSTR ") + identity;
        const QString serialLine = QStringLiteral("counter: COM5 ") + identity;

        TRun run = Find({QStringLiteral("--timeout"), QStringLiteral("1")}, environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lines.size(), 3);
        QCOMPARE(run.lines.last(), QStringLiteral("status: 2 counters found"));
        QCOMPARE(QSet<QString>(run.lines.begin(), run.lines.end() - 1), QSet<QString>({vxi11Line, usbLine}));

        run = Find({QStringLiteral("--serial"), QStringLiteral("--timeout=1")}, environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lines.size(), 4);
        QCOMPARE(run.lines.last(), QStringLiteral("status: 3 counters found"));
        QCOMPARE(QSet<QString>(run.lines.begin(), run.lines.end() - 1),
                 QSet<QString>({vxi11Line, usbLine, serialLine}));
        QVERIFY2(radio->Received().empty(), radio->Received().c_str());

        // The radio on COM5 (--port): the serial counter there is not asked.
        run = Find({QStringLiteral("--serial"), QStringLiteral("--port"), QStringLiteral("COM5"),
                    QStringLiteral("--timeout"), QStringLiteral("1")},
                   environment);
        QCOMPARE(run.status, 0);
        QVERIFY2(!run.lines.contains(serialLine), qPrintable(run.lines.join('|')));
    }

    void noneFoundIsNoFailure()
    {
        TUsbStandIn standIn;
        const TRun run = Find({QStringLiteral("--timeout"), QStringLiteral("1")}, WithoutUsb(standIn));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lines, QStringList{QStringLiteral("status: 0 counters found")});
        QCOMPARE(run.errors, QByteArray());
    }

    // No Avahi daemon (nor a system bus): said to the counter's category
    // alone, and over at once, not after its time: given an hour, beyond
    // the suite's time-out, the search ends at all only by seeing there is
    // no daemon. How soon is bench_counter_instr's figure.
    void mdnsWithoutADaemon()
    {
        if (QFileInfo::exists(QStringLiteral("/run/avahi-daemon/socket")))
            QSKIP("an Avahi daemon runs here: run through tests/helpers/private-net");
        TCounterLog log;
        const std::map<std::string, std::string> found = DiscoveredWithin(BeyondTheSuiteMs);
        QVERIFY(found.empty());
        QCOMPARE(log.Lines(), QStringList{QStringLiteral("mDNS left out: Daemon not running")});
    }

    void dialogFindsAndFills()
    {
        if (!PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        const TCounterFixture lan({.GateS = 0.2, .Vxi11 = true}, false);
        QVERIFY2(lan.started, lan.error.c_str());
        TUsbStandIn noUsb;
        TCounterSetup setup(CounterSettings{});
        setup.show();
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        QSignalSpy finished(setup.Search, &TCounterSearch::Finished);
        QTest::mouseClick(setup.FindButton, Qt::LeftButton);
        QCOMPARE(setup.FindButton->text(), QStringLiteral("Stop"));
        QVERIFY(finished.wait(15000));
        // The dialog's thread ran its events all along.
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
        QCOMPARE(setup.FindButton->text(), QStringLiteral("Find"));
        QCOMPARE(setup.FoundList->count(), 1);
        QListWidgetItem *item = setup.FoundList->item(0);
        const QString address = QStringLiteral("TCPIP0::127.0.0.1::inst0::INSTR");
        QCOMPARE(item->text(), address + QStringLiteral("  ") + QString::fromLatin1(sim::Identity));
        QTest::mouseClick(setup.FoundList->viewport(), Qt::LeftButton, {},
                          setup.FoundList->visualItemRect(item).center());
        QCOMPARE(setup.AddressBox->currentText(), address);
        QCOMPARE(setup.Settings().Address, address);

        // Stop at once: nothing more is listed while the stopped search's
        // sources run out (its time-out, the last answer's time and its
        // second: its own bound), and no end is reported.
        finished.clear();
        QTest::mouseClick(setup.FindButton, Qt::LeftButton);
        QSignalSpy listed(setup.FoundList->model(), &QAbstractItemModel::rowsInserted);
        QTest::mouseClick(setup.FindButton, Qt::LeftButton);
        QCOMPARE(setup.FindButton->text(), QStringLiteral("Find"));
        QCOMPARE(setup.FindState->text(), QStringLiteral("stopped"));
        QVERIFY(!listed.wait(TSearchOptions().TimeoutMs + 2000));
        QCOMPARE(setup.FoundList->count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    void benchLan_data()
    {
        QTest::addColumn<QString>("timeout");
        QTest::newRow("1 s") << QStringLiteral("1");
        QTest::newRow("3 s") << QStringLiteral("3");
    }

    void benchLan()
    {
        const QStringList hosts = qEnvironmentVariable("SI571_LAN_HOSTS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (hosts.size() < 3)
            QSKIP("needs a bench PC's network: run through tests/helpers/private-net --lan 3");
        QFETCH(QString, timeout);
        const QString longIdentity = QStringLiteral("SIMCO INSTRUMENTS OF THE LONG NAME,FC-1000 UNIVERSAL FREQUENCY "
                                                    "COUNTER WITH RUBIDIUM TIMEBASE,SN0000000000000000004217,"
                                                    "FIRMWARE 12.34.5678 BUILD 2026-12-18 (ALL OPTIONS)")
                                         .repeated(2);
        const QList<QStringList> switches{
            {}, {QStringLiteral("--counter-silent")}, {QStringLiteral("--counter-identity"), longIdentity}};
        const QStringList identities{QString::fromLatin1(sim::Identity), QStringLiteral("no answer to *IDN?"),
                                     longIdentity};
        std::vector<std::unique_ptr<THostedCounter>> counters;
        QSet<QString> expected;
        for (int i = 0; i < 3; ++i) {
            const QStringList where = hosts.at(i).split(QLatin1Char(':'));
            counters.push_back(std::make_unique<THostedCounter>());
            QVERIFY2(counters.back()->Start(where.at(0), where.at(1), switches.at(i)), qPrintable(hosts.at(i)));
            QCOMPARE(counters.back()->address, QStringLiteral("TCPIP0::%1::inst0::INSTR").arg(where.at(1)));
            expected << QStringLiteral("counter: ") + counters.back()->address + QLatin1Char(' ') + identities.at(i);
        }
        TUsbStandIn noUsb;
        const TRun run = Find({QStringLiteral("--timeout"), timeout}, WithoutUsb(noUsb));
        QCOMPARE(run.status, 0);
        QVERIFY2(run.lines.size() == 4, qPrintable(run.lines.join('|')));
        // The end comes after every counter.
        QCOMPARE(run.lines.last(), QStringLiteral("status: 3 counters found"));
        QCOMPARE(QSet<QString>(run.lines.begin(), run.lines.end() - 1), expected);

        // One counter alone is said in the singular.
        counters.at(1).reset();
        counters.at(2).reset();
        const TRun one = Find({QStringLiteral("--timeout"), timeout}, WithoutUsb(noUsb));
        QCOMPARE(one.lines,
                 QStringList({*expected.constFind(QStringLiteral("counter: ") + counters.at(0)->address
                                                  + QLatin1Char(' ') + identities.at(0)),
                              QStringLiteral("status: 1 counter found")}));
    }

    // Host 1 the counter on a raw SCPI socket, announced so, and an LXI
    // service, which names no address the program takes; host 2 a VXI-11
    // counter of another identity, announced so.
    void mdnsOnTheLan()
    {
        const QStringList hosts = qEnvironmentVariable("SI571_LAN_HOSTS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (hosts.size() < 2 || !QFileInfo::exists(QStringLiteral("/run/avahi-daemon/socket")))
            QSKIP("needs Avahi daemons on a bench PC's network: run through tests/helpers/private-net --avahi --lan 2");
        const QStringList one = hosts.at(0).split(QLatin1Char(':')), two = hosts.at(1).split(QLatin1Char(':'));
        const QString otherIdentity = QStringLiteral("SIMCO,FC-2000,SN0042,2.0");
        THostedCounter raw, vxi11;
        QVERIFY2(raw.Start(one.at(0), one.at(1), {}, false), qPrintable(hosts.at(0)));
        QVERIFY2(vxi11.Start(two.at(0), two.at(1), {QStringLiteral("--counter-identity"), otherIdentity}),
                 qPrintable(hosts.at(1)));
        const QStringList rawParts = raw.address.split(QStringLiteral("::"));
        QCOMPARE(rawParts.size(), 4);
        QCOMPARE(rawParts.at(1), one.at(1));
        TAnnounced rawService, lxiService, vxi11Service;
        QVERIFY(rawService.Start(one.at(0), QStringLiteral("FC-1000"), QStringLiteral("_scpi-raw._tcp"),
                                 rawParts.at(2).toInt()));
        QVERIFY(lxiService.Start(one.at(0), QStringLiteral("FC-1000 LXI"), QStringLiteral("_lxi._tcp"), 80));
        QVERIFY(vxi11Service.Start(two.at(0), QStringLiteral("FC-2000"), QStringLiteral("_vxi-11._tcp"), 111));
        const std::map<std::string, std::string> expected{{raw.address.toStdString(), sim::Identity},
                                                          {vxi11.address.toStdString(), otherIdentity.toStdString()}};

        // Three searches at once, each with all the finds, each its whole
        // time. Their identities are asked alone below: the emulator is one
        // instrument, whose raw socket serves one client at a time, and a
        // new VXI-11 link's clear drops the reply another link is owed.
        TCounterLog log;
        constexpr int TimeoutMs = 1500;
        std::vector<std::map<std::string, std::string>> found(3);
        std::vector<qint64> took(found.size());
        std::vector<std::thread> searches;
        for (std::size_t i = 0; i < found.size(); ++i)
            searches.emplace_back([&, i] {
                QElapsedTimer timer;
                timer.start();
                found[i] = DiscoveredWithin(TimeoutMs);
                took[i] = timer.elapsed();
            });
        for (std::thread &search : searches)
            search.join();
        for (std::size_t i = 0; i < found.size(); ++i) {
            QVERIFY2(found[i].size() == 2 && found[i].count(raw.address.toStdString())
                         && found[i].count(vxi11.address.toStdString()),
                     qPrintable(Shown(found[i])));
            QVERIFY2(took[i] >= TimeoutMs, qPrintable(QString::number(took[i])));
        }
        QCOMPARE(log.Count(QStringLiteral("mDNS")), 0);
        // One alone: both identities.
        QCOMPARE(Shown(DiscoveredWithin(TimeoutMs)), Shown(expected));

        // Find lists the raw socket, which only mDNS names, and the VXI-11
        // counter once, though the broadcast finds it too; Avahi says nothing.
        TUsbStandIn noUsb;
        const TRun run = Find({QStringLiteral("--timeout"), QStringLiteral("2")}, WithoutUsb(noUsb));
        QCOMPARE(run.status, 0);
        QCOMPARE(run.errors, QByteArray());
        QVERIFY2(run.lines.size() == 3, qPrintable(run.lines.join('|')));
        QCOMPARE(run.lines.last(), QStringLiteral("status: 2 counters found"));
        QCOMPARE(QSet<QString>(run.lines.begin(), run.lines.end() - 1),
                 QSet<QString>(
                     {QStringLiteral("counter: ") + raw.address + QLatin1Char(' ') + QString::fromLatin1(sim::Identity),
                      QStringLiteral("counter: ") + vxi11.address + QLatin1Char(' ') + otherIdentity}));

        // The daemon lost in the middle of a search, once it has found: a
        // warning, and the search over then rather than at its time, an
        // hour beyond the suite's time-out.
        std::promise<void> foundOne;
        std::once_flag once;
        std::thread search([&] {
            vxi11::DiscoverMdns(BeyondTheSuiteMs,
                                [&](const vxi11::TFound &) { std::call_once(once, [&] { foundOne.set_value(); }); });
        });
        const bool named = foundOne.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        QProcess stop;
        stop.start(QStringLiteral("avahi-daemon"), {QStringLiteral("-k")});
        const bool stopped = stop.waitForFinished(10000) && stop.exitCode() == 0;
        search.join();
        QVERIFY(named && stopped);
        QCOMPARE(log.Count(QStringLiteral("mDNS: the Avahi daemon was lost")), 1);
    }

    void restartedSearchRunsItsOwnTime()
    {
        TUsbStandIn noUsb;
        qputenv("SI571SETUP_SYSFS", noUsb.dir.filePath(QStringLiteral("sys")).toLocal8Bit());
        qputenv("SI571SETUP_DEVFS", noUsb.dir.filePath(QStringLiteral("dev")).toLocal8Bit());
        TCounterSearch search;
        QSignalSpy finished(&search, &TCounterSearch::Finished);
        TSearchOptions options;
        options.TimeoutMs = 1000;
        search.Start(options);
        QVERIFY(finished.wait(15000));
        // Restarted right after its end, and again at once, while the
        // predecessors' threads and bounds are still on their way.
        for (int i = 0; i < 4; ++i)
            search.Start(options);
        finished.clear();
        QElapsedTimer sinceLast;
        sinceLast.start();
        search.Start(options);
        QVERIFY(finished.wait(15000));
        // The broadcast listens its whole time-out: an end before it is a predecessor's.
        QVERIFY2(sinceLast.elapsed() >= options.TimeoutMs, qPrintable(QString::number(sinceLast.elapsed())));
        qunsetenv("SI571SETUP_SYSFS");
        qunsetenv("SI571SETUP_DEVFS");
    }

    void badSwitches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("timeout-zero") << QStringList{"--timeout", "0"};
        QTest::newRow("timeout-word") << QStringList{"--timeout", "soon"};
        QTest::newRow("timeout-missing") << QStringList{"--timeout"};
        QTest::newRow("unknown") << QStringList{"--fast"};
    }

    void badSwitches()
    {
        QFETCH(QStringList, arguments);
        const TRun run = Find(arguments, QProcessEnvironment::systemEnvironment());
        QCOMPARE(run.status, 2);
        QVERIFY(run.lines.isEmpty());
    }
};

QTEST_MAIN(TestFindCounters)
#include "tst_findcounters.moc"
