// The reply forms on a VXI-11 link to the emulator's counter: a reply that
// ends in LF, in CR alone or at END alone is one reading, and a query of
// two lines owes one reply; a reply in several RPC record fragments is one;
// each reading and the identity after it belong to their own request. Run in a network namespace of its own, with its
// own portmapper.

#include "CounterFixture.h"
#include "Portmapper.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "platform/Application.h"
#include "sim/Controller.h"

#include <QTest>

#include <cmath>
#include <memory>
#include <string>

class TestReplyLinks : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    void init()
    {
        if (!PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        app = std::make_unique<TApplication>();
    }
    void cleanup() { app.reset(); }

    void eachReplyIsItsRequests_data()
    {
        QTest::addColumn<QByteArray>("end"); // what a reply ends with besides END
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("fragments"); // bytes per RPC record fragment; 0: each reply in one
        QTest::newRow("LF") << QByteArray("\n") << QByteArray("READ?") << 0;
        QTest::newRow("CR alone") << QByteArray("\r") << QByteArray("READ?") << 0;
        QTest::newRow("END alone") << QByteArray() << QByteArray("READ?") << 0;
        QTest::newRow("two lines") << QByteArray("\n") << QByteArray("*CLS\nREAD?") << 0;
        QTest::newRow("two lines, END alone") << QByteArray() << QByteArray("*CLS\nREAD?") << 0;
        // Every reply, and every word of it, split across marks.
        QTest::newRow("fragments of 1 byte") << QByteArray("\n") << QByteArray("READ?") << 1;
        // create_link's reply is exactly one fragment; a reading's and the identity's run into a second.
        QTest::newRow("fragments of 40 bytes") << QByteArray("\n") << QByteArray("READ?") << 40;
    }

    void eachReplyIsItsRequests()
    {
        QFETCH(QByteArray, end);
        QFETCH(QByteArray, query);
        QFETCH(int, fragments);
        TCounterFixture emulator(
            {.GateS = 0.2, .Vxi11 = true, .Vxi11End = end.toStdString(), .Vxi11Fragments = fragments}, false);
        QVERIFY2(emulator.started, emulator.error.c_str());
        CounterSettings settings = emulator.Settings();
        settings.Query = query;
        TCounter counter;
        counter.Configure(settings);
        counter::TFailure why;
        // A reading, the identity, a reading again: none takes another's reply.
        for (int round = 0; round < 2; ++round) {
            const auto reading = counter.Read(&why);
            QVERIFY2(reading, qPrintable(why.Text()));
            QVERIFY2(std::fabs(double(reading->hz) - emulator.emulator->OutputHz(40)) < 1.0,
                     qPrintable(QString::number(double(reading->hz), 'f', 3)));
            if (round == 0)
                QCOMPARE(counter.AskIdentity(&why), QString::fromLatin1(sim::Identity));
        }
        QCOMPARE(emulator.Device().QueryCount(), 2);
    }
};

QTEST_MAIN(TestReplyLinks)
#include "tst_replylinks.moc"
