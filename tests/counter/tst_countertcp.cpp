// The counter on a raw SCPI socket: the faults of a LAN, each with its text
// and none spinning, the connection kept and made again, and the identity.

#include "CounterFixture.h"
#include "Program.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"
#include "sim/Controller.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

QString Loopback(quint16 port)
{
    return QStringLiteral("TCPIP0::127.0.0.1::%1::SOCKET").arg(port);
}

// A counter of the test's own on the loopback, in the test's thread (the
// program's waits run its events): how it treats each connection.
class TFakeCounter : public QObject
{
public:
    // Numbered: the Nth query's reply is 40300000 + N Hz, the first one
    // firstLateMs after its query, the rest 100 ms after theirs.
    enum class TBehaviour { Answer, CloseOnQuery, AnswerThenClose, Garbage, Numbered };

    explicit TFakeCounter(TBehaviour behaviour, int firstLateMs = 0)
        : behaviour(behaviour)
        , firstLateMs(firstLateMs)
    {
        clock.start();
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = server.nextPendingConnection()) {
                ++connections;
                connect(client, &QTcpSocket::readyRead, this, [this, client] { Serve(client); });
            }
        });
    }

    quint16 Port() const { return server.serverPort(); }

    QByteArray received;
    int connections = 0;

private:
    void Serve(QTcpSocket *client)
    {
        const QByteArray bytes = client->readAll();
        received += bytes;
        if (!bytes.contains('\n'))
            return;
        switch (behaviour) {
        case TBehaviour::Answer: client->write("+4.0300000000E+07\r\n"); break;
        case TBehaviour::CloseOnQuery:
            client->write("+4.03000"); // a reading cut short
            client->disconnectFromHost();
            break;
        case TBehaviour::AnswerThenClose:
            client->write("+2.9600000000E+07\n");
            client->disconnectFromHost();
            break;
        case TBehaviour::Garbage: client->write("\x01\xFE garbage \x7F\n"); break;
        case TBehaviour::Numbered: {
            // In order, as an instrument answers: never before the reply before.
            const int n = ++queries;
            const qint64 at = qMax(clock.elapsed() + (n == 1 ? firstLateMs : 100), lastReplyAt);
            lastReplyAt = at;
            QTimer::singleShot(int(at - clock.elapsed()), client,
                               [client, n] { client->write(QByteArray::number(40300000 + n) + "\n"); });
            break;
        }
        }
    }

    const TBehaviour behaviour;
    const int firstLateMs;
    int queries = 0;
    QElapsedTimer clock;
    qint64 lastReplyAt = 0;
    QTcpServer server;
};

// A listener that takes the connection and never says a word.
struct TMuteListener
{
    TMuteListener()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *client = server.nextPendingConnection())
                client->setParent(&server);
        });
    }
    QTcpServer server;
};

} // namespace

class TestCounterTcp : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    void init() { app = std::make_unique<TApplication>(); }
    void cleanup() { app.reset(); }

    // A reply later than its gate and margin is owed: dropped when it comes,
    // never taken for the next query's.
    void lateReply_data()
    {
        QTest::addColumn<int>("firstLateMs"); // after its query; the gate is 0.3 s
        QTest::addColumn<double>("marginS");
        QTest::addColumn<int>("first"); // the reply the first reading takes, 0 for none
        QTest::newRow("prompt") << 100 << 1.0 << 1;
        QTest::newRow("within the margin") << 900 << 1.0 << 1;
        QTest::newRow("past the margin") << 700 << 0.0 << 0;
    }

    void lateReply()
    {
        QFETCH(int, firstLateMs);
        QFETCH(double, marginS);
        QFETCH(int, first);

        TFakeCounter fake(TFakeCounter::TBehaviour::Numbered, firstLateMs);
        CounterSettings settings = SettingsAt(Loopback(fake.Port()));
        settings.ReplyMarginSeconds = marginS;
        TCounter counter;
        counter.Configure(settings);
        counter::TFailure why;
        const auto reading = counter.Read(&why);
        QCOMPARE(reading ? int(reading->hz - 40300000) : 0, first);
        if (!first)
            QCOMPARE(why, counter::Fail(counter::FailureKind::NoReading, settings.Address));
        // The next reading is the reply to its own query, the second.
        const auto next = counter.Read(&why);
        QVERIFY2(next, qPrintable(why.Text()));
        QCOMPARE(int(next->hz - 40300000), 2);
        QCOMPARE(fake.received, QByteArray("READ?\nREAD?\n"));
    }

    void lanFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // %1: the address
        QTest::addColumn<int>("minMs");

        // Wait for a reply: the gate of 0.3 s, a line at 9600 baud and 0.1 s.
        // A failure that ends before its deadline shows in its reason.
        QTest::newRow("not-an-address") << "not-an-address"
                                        << "Counter: not an address: %1" << 0;
        QTest::newRow("refused") << "refused"
                                 << "Counter: cannot connect to %1: refused" << 0;
        QTest::newRow("no-answer-to-connect") << "full"
                                              << "Counter: cannot connect to %1: no answer within 3 s" << 2900;
        QTest::newRow("unknown-host") << "unknown-host"
                                      << "Counter: cannot connect to %1: unknown host" << 0;
        QTest::newRow("closed-mid-reading") << "close"
                                            << "Counter: %1 closed the connection" << 0;
        QTest::newRow("accepts-never-answers") << "mute"
                                               << "Counter: no reading from %1" << 460;
        QTest::newRow("silent-emulator") << "silent"
                                         << "Counter: no reading from %1" << 460;
        QTest::newRow("garbage") << "garbage"
                                 << "Counter: no number from %1: \\x01\\xFE garbage \\x7F" << 0;
        QTest::newRow("garbage-emulator") << "garbage-emulator"
                                          << "Counter: no number from %1: OVERFLOW; its error queue: -230 Data "
                                             "corrupt or stale"
                                          << 250;
    }

    void lanFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QFETCH(int, minMs);

        std::unique_ptr<TFakeCounter> fake;
        std::unique_ptr<TFullListener> full;
        std::unique_ptr<TMuteListener> mute;
        std::unique_ptr<TCounterFixture> emulator;
        QString address;
        if (fault == QLatin1String("not-an-address")) {
            address = QStringLiteral("TCPIP0::192.168.1.20:5025::SOCKET");
        } else if (fault == QLatin1String("refused")) {
            address = Loopback(ClosedPort());
        } else if (fault == QLatin1String("full")) {
            full = std::make_unique<TFullListener>();
            QVERIFY(full->port != 0);
            address = Loopback(full->port);
        } else if (fault == QLatin1String("unknown-host")) {
            // Refused by the hosts file alone: a name server may answer late or never.
            if (qEnvironmentVariableIsEmpty("SI571_OWN_RESOLVER"))
                QSKIP("needs a resolver of its own: run under tests/helpers/own-resolver");
            address = QStringLiteral("TCPIP0::no-such-counter.invalid::SOCKET");
        } else if (fault == QLatin1String("close") || fault == QLatin1String("garbage")) {
            fake = std::make_unique<TFakeCounter>(fault == QLatin1String("close")
                                                      ? TFakeCounter::TBehaviour::CloseOnQuery
                                                      : TFakeCounter::TBehaviour::Garbage);
            address = Loopback(fake->Port());
        } else if (fault == QLatin1String("mute")) {
            mute = std::make_unique<TMuteListener>();
            address = Loopback(mute->server.serverPort());
        } else {
            emulator = std::make_unique<TCounterFixture>(sim::CounterOptions{
                .GateS = 0.3, .Silent = fault == QLatin1String("silent"),
                .Garbage = fault == QLatin1String("garbage-emulator"), .Tcp = true});
            QVERIFY2(emulator->started, emulator->error.c_str());
            address = emulator->Address();
        }

        TCounter counter;
        counter.Configure(SettingsAt(address));
        WakeCounter wakes;
        QElapsedTimer clock;
        clock.start();
        counter::TFailure why;
        QVERIFY(!counter.Read(&why));
        const qint64 took = clock.elapsed();
        QCOMPARE(why.Text(), reason.arg(address));
        QVERIFY2(took >= minMs, qPrintable(QString::number(took)));
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
    }

    // Kept open between readings; made again when the counter closed it.
    void connectionIsKeptAndMadeAgain()
    {
        TFakeCounter keeps(TFakeCounter::TBehaviour::Answer);
        TCounter counter;
        counter.Configure(SettingsAt(Loopback(keeps.Port())));
        counter::TFailure why;
        for (int i = 0; i < 3; ++i) {
            const auto reading = counter.Read(&why);
            QVERIFY2(reading, qPrintable(why.Text()));
            QCOMPARE(double(reading->hz), 40.3e6);
        }
        QCOMPARE(keeps.connections, 1);
        QCOMPARE(keeps.received, QByteArray("READ?\nREAD?\nREAD?\n"));

        TFakeCounter closes(TFakeCounter::TBehaviour::AnswerThenClose);
        counter.Configure(SettingsAt(Loopback(closes.Port())));
        for (int i = 0; i < 3; ++i) {
            const auto reading = counter.Read(&why);
            QVERIFY2(reading, qPrintable(why.Text()));
            QCOMPARE(double(reading->hz), 29.6e6);
            // The close arrives.
            QVERIFY(PumpUntil([&] { return !counter.Connected(); }, 2000));
        }
        QCOMPARE(closes.connections, 3);
    }

    // "*IDN?" after a reading: the emulator's own answer, kept with the link
    // until the settings change; a counter that does not answer it says so.
    void identity()
    {
        TCounterFixture emulator({.GateS = 0.2, .Tcp = true});
        QVERIFY2(emulator.started, emulator.error.c_str());
        TCounter counter;
        counter.Configure(emulator.Settings());
        counter::TFailure why;
        QVERIFY2(counter.Read(&why), qPrintable(why.Text()));
        QElapsedTimer clock;
        QCOMPARE(counter.AskIdentity(&why), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
        QCOMPARE(counter.Identity(), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
        counter.Configure(SettingsAt(emulator.Address(), 0.5));
        QVERIFY(counter.Identity().isEmpty());

        TMuteListener mute;
        const QString address = Loopback(mute.server.serverPort());
        counter.Configure(SettingsAt(address));
        clock.start();
        QVERIFY(counter.AskIdentity(&why).isEmpty());
        QCOMPARE(why.Text(), QStringLiteral("Counter: no identity from %1 within 1 s").arg(address));
        QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // A second client replaces the first at the emulator, as at a bench
    // where the program is started again.
    void emulatorTakesTheNextClient()
    {
        TCounterFixture emulator({.GateS = 0.2, .Tcp = true});
        QVERIFY2(emulator.started, emulator.error.c_str());
        const QString address = emulator.Address();
        QVERIFY2(address.startsWith(QLatin1String("TCPIP0::127.0.0.1::")), qPrintable(address));
        TCounter first, second;
        first.Configure(SettingsAt(address, 0.2));
        second.Configure(SettingsAt(address, 0.2));
        counter::TFailure why;
        QVERIFY2(first.Read(&why), qPrintable(why.Text()));
        QVERIFY2(second.Read(&why), qPrintable(why.Text()));
        QVERIFY(!first.Connected());                 // the emulator closed it for the second
        QVERIFY2(first.Read(&why), qPrintable(why.Text())); // made again, replacing the second
        QCOMPARE(emulator.Count("counter client replaced by a new one"), 2L);
    }
};

QTEST_MAIN(TestCounterTcp)
#include "tst_countertcp.moc"
