// si571setup-cli find-counters in a network namespace of its own: the
// emulator's counter found by liblxi's VXI-11 broadcast, a USBTMC stand-in
// through sysfs, a serial counter only with --serial; the radio's port,
// under either of its names, never touched; none found is no failure. The
// setup dialog's Find: the window runs on while it searches, a choice fills
// the address, Stop drops what is still coming.

#include "Portmapper.h"
#include "UsbStandIn.h"

#include "console/CounterSetup.h"
#include "counter/Find.h"
#include "sim/Controller.h"

#include <QComboBox>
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

#include <memory>

namespace {

std::unique_ptr<sim::Controller> Emulator(bool counter, bool vxi11)
{
    sim::Options o;
    o.Pacing = false;
    o.Counter.Enabled = counter;
    o.Counter.Vxi11 = vxi11;
    o.Counter.GateS = 0.2;
    auto c = std::make_unique<sim::Controller>(o);
    if (!c->Start(nullptr))
        return nullptr;
    return c;
}

struct TRun
{
    int status = -1;
    QStringList lines;
};

TRun Find(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(CLI_PROGRAM), QStringList{QStringLiteral("find-counters")} + arguments);
    p.waitForFinished(30000);
    TRun run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
        const auto lan = Emulator(true, true);
        const auto usb = Emulator(true, false);
        const auto serial = Emulator(true, false);
        const auto radio = Emulator(false, false);
        QVERIFY(lan && usb && serial && radio);
        TUsbStandIn standIn;
        QVERIFY(standIn.Add(0, "0957", "1807", "MY5001", usb->CounterPath()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(radio->SlavePath()));
        // The radio's port once more, under another name.
        environment.insert(QStringLiteral("SI571SETUP_COM6"), QString::fromStdString(radio->SlavePath()));
        environment.insert(QStringLiteral("SI571SETUP_COM5"), QString::fromStdString(serial->CounterPath()));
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        TUsbStandIn standIn;
        environment.insert(QStringLiteral("SI571SETUP_SYSFS"), standIn.dir.filePath(QStringLiteral("sys")));
        environment.insert(QStringLiteral("SI571SETUP_DEVFS"), standIn.dir.filePath(QStringLiteral("dev")));
        const TRun run = Find({QStringLiteral("--timeout"), QStringLiteral("1")}, environment);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lines, QStringList{QStringLiteral("status: 0 counters found")});
    }

    void dialogFindsAndFills()
    {
        if (!PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        const auto lan = Emulator(true, true);
        QVERIFY(lan);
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

        // Stop at once: nothing more comes, and no end is reported.
        finished.clear();
        QTest::mouseClick(setup.FindButton, Qt::LeftButton);
        QTest::mouseClick(setup.FindButton, Qt::LeftButton);
        QCOMPARE(setup.FindButton->text(), QStringLiteral("Find"));
        QCOMPARE(setup.FindState->text(), QStringLiteral("stopped"));
        QTest::qWait(4000);
        QCOMPARE(setup.FoundList->count(), 0);
        QCOMPARE(finished.count(), 0);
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
