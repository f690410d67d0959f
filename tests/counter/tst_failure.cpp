// The counter's failures in the operator's words: one table makes them all.

#include "counter/Failure.h"

#include <QTest>

using counter::Fail;
using counter::FailureKind;
using counter::TFailure;

// Makes TFailure known to Qt's meta-type system, through which addColumn and QFETCH pass it. The
// macro has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(TFailure)

class TestFailure : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with words() by the _data suffix and runs words() once per row.
    void words_data()
    {
        QTest::addColumn<TFailure>("failure");
        QTest::addColumn<QString>("text");
        const QString com = QStringLiteral("COM6");
        const QString lan = QStringLiteral("TCPIP0::10.0.0.7::inst0::INSTR");
        // A default-constructed failure is the "nothing wrong" value: empty text, and false as a
        // bool in words().
        QTest::newRow("none") << TFailure() << QString();
        QTest::newRow("not an address") << Fail(FailureKind::NotAnAddress, QStringLiteral("COMX"))
                                        << "Counter: not an address: COMX";
        QTest::newRow("no reading") << Fail(FailureKind::NoReading, com) << "Counter: no reading from COM6";
        QTest::newRow("no number") << Fail(FailureKind::NoNumber, com, QStringLiteral("OVERFLOW"))
                                   << "Counter: no number from COM6: OVERFLOW";
        // The detail is the bare number; the wording adds the MHz, as it adds the seconds for "no
        // answer" below.
        QTest::newRow("implausible") << Fail(FailureKind::Implausible, com, QStringLiteral("40.300947"))
                                     << "Counter: implausible reading from COM6: 40.300947 MHz";
        QTest::newRow("hung up") << Fail(FailureKind::HungUp, com) << "Counter: COM6 hung up";
        QTest::newRow("no answer") << Fail(FailureKind::NoAnswer, lan, QStringLiteral("3"))
                                   << "Counter: cannot connect to " + lan + ": no answer within 3 s";
        QTest::newRow("no device") << Fail(FailureKind::NoDevice, lan, QStringLiteral("gpib0,5"))
                                   << "Counter: " + lan + ": no device gpib0,5";
        // The detail brings its own unit here, and COM6 is passed but does not appear in the
        // sentence.
        QTest::newRow("not settled") << Fail(FailureKind::NotSettled, com, QStringLiteral("30 s: spread 0.2 ppm"))
                                     << "Counter: not settled within 30 s: spread 0.2 ppm";
        TFailure queued = Fail(FailureKind::NoNumber, lan, QStringLiteral("OVERFLOW"));
        // Set after Fail(), which is given only kind, address and detail here; the rows above
        // leave it alone and expect no queue clause.
        queued.Queue = QStringLiteral("-230 Data corrupt or stale");
        QTest::newRow("with the error queue")
            << queued << "Counter: no number from " + lan + ": OVERFLOW; its error queue: -230 Data corrupt or stale";
        // The address and the detail are taken as they are, never as patterns.
        QTest::newRow("markers in the texts")
            << Fail(FailureKind::NoNumber, QStringLiteral("/dev/%D"), QStringLiteral("%A 100%"))
            << "Counter: no number from /dev/%D: %A 100%";
    }

    void words()
    {
        QFETCH(TFailure, failure);
        QFETCH(QString, text);
        QCOMPARE(failure.Text(), text);
        // Text and truth value must agree: a failure is set exactly when it has something to say.
        QCOMPARE(bool(failure), !text.isEmpty());
        // The state line says the same in its own case.
        QCOMPARE(failure.StateText(), text.isEmpty() ? QString() : QStringLiteral("c") + text.mid(1));
    }

    // Every kind says something, and names its address where it has one.
    void everyKindWorded()
    {
        // Walks the enum by value, so a kind placed outside NotAnAddress to Failed would go
        // untested.
        for (int k = int(FailureKind::NotAnAddress); k <= int(FailureKind::Failed); ++k) {
            const TFailure failure = Fail(FailureKind(k), QStringLiteral("ADDR"), QStringLiteral("DETAIL"));
            const QString text = failure.Text();
            // The prefix is 9 characters long, so more than 12 demands at least four after it.
            QVERIFY2(text.startsWith(QLatin1String("Counter: ")) && text.size() > 12, qPrintable(text));
            // Neither argument holds a percent sign, so one in the text would be an unfilled
            // marker.
            QVERIFY2(!text.contains(QLatin1Char('%')), qPrintable(text));
            QVERIFY2(text.contains(QLatin1String("ADDR")) || text.contains(QLatin1String("DETAIL")), qPrintable(text));
        }
    }
};

// No application object is created; these tests only build and compare texts, without an event
// loop.
QTEST_APPLESS_MAIN(TestFailure)
#include "tst_failure.moc"
