// The counter through a VISA library, here the tests' stand-in: a reading
// and the identity, a library that is not there, a VISA error code, and
// EXIT in the middle of a blocking VISA read.

#include "Program.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"
#include "sim/Controller.h"

#include <QElapsedTimer>
#include <QLibrary>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

const QString Usb = QStringLiteral("USB0::0x0957::0x1807::MY12345678::INSTR");

// The emulator's counter on TCP, where the stand-in's sessions go.
std::unique_ptr<sim::Controller> Emulator(bool silent)
{
    sim::Options options;
    options.Counter.Enabled = true;
    options.Counter.Tcp = true;
    options.Counter.GateS = 0.3;
    options.Counter.Silent = silent;
    auto emulator = std::make_unique<sim::Controller>(options);
    if (!emulator->Start(nullptr))
        return nullptr;
    const QString address = QString::fromStdString(emulator->CounterPath());
    qputenv("SI571_VISA_STANDIN_PORT", address.section(QStringLiteral("::"), 2, 2).toLatin1());
    return emulator;
}

CounterSettings Settings(const QString &address, const QString &library = QStringLiteral(VISA_STANDIN))
{
    CounterSettings s;
    s.Address = address;
    s.VisaLibrary = library;
    s.GateSeconds = 0.3;
    return s;
}

} // namespace

class TestVisa : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    void init() { app = std::make_unique<TApplication>(); }
    void cleanup() { app.reset(); }

    // The same reading as over the socket itself, and the identity.
    void readingAndIdentity()
    {
        const auto emulator = Emulator(false);
        QVERIFY(emulator);
        TCounter direct;
        direct.Configure(Settings(QString::fromStdString(emulator->CounterPath()), QString()));
        counter::TFailure why;
        const auto expected = direct.Read(&why);
        QVERIFY2(expected, qPrintable(why.Text()));
        direct.Disconnect();

        TCounter counter;
        counter.Configure(Settings(Usb));
        WakeCounter wakes;
        QElapsedTimer clock;
        clock.start();
        const auto reading = counter.Read(&why);
        const qint64 took = clock.elapsed();
        QVERIFY2(reading, qPrintable(why.Text()));
        QVERIFY2(std::fabs(double(reading->hz - expected->hz)) < 1.0, qPrintable(QString::number(double(reading->hz))));
        QVERIFY2(took >= 300, qPrintable(QString::number(took)));
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        QCOMPARE(counter.AskIdentity(&why), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
        // The session stays: a second reading through it.
        QVERIFY2(counter.Read(&why), qPrintable(why.Text()));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reason"); // the start of it
        const QString missing = QStringLiteral("/nonexistent/libvisa-none.so");
        QTest::newRow("library-missing") << Usb << missing << QStringLiteral("Counter: cannot load ") + missing + ": ";
        QTest::newRow("library-not-visa") << Usb << QStringLiteral("libm.so.6")
                                          << QStringLiteral("Counter: cannot load libm.so.6: no viOpenDefaultRM");
        // USB and VXI-11 INSTR are the program's own on Linux; GPIB and HiSLIP still need VISA.
        const QString gpib = QStringLiteral("GPIB0::3::INSTR"), hislip = QStringLiteral("TCPIP0::h::hislip0::INSTR");
        QTest::newRow("none-installed-gpib")
            << gpib << QString()
            << gpib + QStringLiteral(" needs a VISA library or a LAN/GPIB gateway's TCPIP0::gw::gpib0,3::INSTR");
        QTest::newRow("none-installed-gpib, short form")
            << QStringLiteral("GPIB0::5") << QString()
            << QStringLiteral("GPIB0::5 needs a VISA library or a LAN/GPIB gateway's TCPIP0::gw::gpib0,5::INSTR");
        QTest::newRow("none-installed-hislip") << hislip << QString()
                                               << hislip + QStringLiteral(" needs a VISA library, and none was found");
        QTest::newRow("visa-error") << QStringLiteral("GPIB0::99::INSTR") << QStringLiteral(VISA_STANDIN)
                                    << QStringLiteral("Counter: VISA: Insufficient location information or the "
                                                      "requested device or resource is not present in the system. "
                                                      "(0xBFFF0011)");
        // The session opens the resource, not the text around it.
        QTest::newRow("visa-error, blanks around")
            << QStringLiteral("  GPIB0::99::INSTR ") << QStringLiteral(VISA_STANDIN)
            << QStringLiteral("Counter: VISA: Insufficient location information or the "
                              "requested device or resource is not present in the system. "
                              "(0xBFFF0011)");
    }

    void failures()
    {
        QFETCH(QString, address);
        QFETCH(QString, library);
        QFETCH(QString, reason);
        if (library.isEmpty())
            for (const char *name : {"libvisa.so.0", "librsvisa.so", "libiovisa.so", "libvisa.so"})
                if (QLibrary(QLatin1String(name)).load())
                    QSKIP("a VISA library is installed here");
        const auto emulator = Emulator(false);
        QVERIFY(emulator);
        TCounter counter;
        counter.Configure(Settings(address, library));
        counter::TFailure why;
        QVERIFY(!counter.Read(&why));
        if (library.isEmpty())
            reason.prepend(QStringLiteral("Counter: "));
        QVERIFY2(why.Text().startsWith(reason), qPrintable(why.Text()));
        QVERIFY(!counter.Connected());
    }

    // A VISA read blocks in the library; EXIT does not wait for it.
    void exitDuringABlockingRead()
    {
        const auto emulator = Emulator(true);
        QVERIFY(emulator);
        TCounter counter;
        CounterSettings settings = Settings(Usb);
        settings.GateSeconds = 30; // the library's read then blocks for longer than that
        counter.Configure(settings);
        counter::TFailure why;
        QVERIFY2(counter.Connect(&why), qPrintable(why.Text()));
        const auto blocked = reinterpret_cast<int (*)()>(QLibrary::resolve(QStringLiteral(VISA_STANDIN),
                                                                           "StandinReadsBlocked"));
        QVERIFY(blocked);
        QTimer::singleShot(200, [&] {
            // The library's read has begun, and EXIT comes while it blocks.
            QVERIFY(blocked() == 1);
            Application->Terminate();
        });
        QVERIFY(!counter.Read(&why));
        // Returned while the library's read still blocks: EXIT did not wait for it.
        QCOMPARE(blocked(), 1);
        QVERIFY(!why);
    }
};

QTEST_MAIN(TestVisa)
#include "tst_visa.moc"
