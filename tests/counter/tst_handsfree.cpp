// The frequency calibration with the emulator's counter and only OK
// presses: the entries come from the counter, the outputs end on
// frequency, the check boxes say how far off, and the write stores what
// typing the same readings would.

#include "CounterSupport.h"

#include "counter/Counter.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

class TestHandsFree : public QObject
{
    Q_OBJECT

private slots:
    // Only OK presses: the entries come from the counter, the outputs end
    // on frequency, and the write stores what typing the same readings would.
    void handsFreeCalibration_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<double>("ppm");
        QTest::addColumn<double>("noiseHz");
        QTest::addColumn<bool>("write"); // the 15 s writes, once per kind of counter and transport
        QTest::addColumn<bool>("tcp");   // the counter on a raw SCPI socket instead of a serial line
        QTest::newRow("query-minus-40") << false << -40.0 << 0.0 << false << false;
        QTest::newRow("query-plus-23.5") << false << 23.5 << 0.0 << true << false;
        QTest::newRow("query-plus-150") << false << 150.0 << 0.0 << false << false;
        QTest::newRow("stream-minus-40") << true << -40.0 << 0.0 << false << false;
        QTest::newRow("stream-plus-23.5") << true << 23.5 << 0.0 << true << false;
        QTest::newRow("stream-plus-150-noisy") << true << 150.0 << 0.2 << false << false;
        QTest::newRow("tcp-query-minus-40") << false << -40.0 << 0.0 << false << true;
        QTest::newRow("tcp-query-plus-23.5") << false << 23.5 << 0.0 << true << true;
        QTest::newRow("tcp-stream-plus-150") << true << 150.0 << 0.0 << false << true;
        QTest::newRow("tcp-stream-minus-12.5") << true << -12.5 << 0.0 << true << true;
    }

    void handsFreeCalibration()
    {
        QFETCH(bool, stream);
        QFETCH(double, ppm);
        QFETCH(double, noiseHz);
        QFETCH(bool, write);
        QFETCH(bool, tcp);

        sim::Options options = WithCounter(ppm, stream);
        options.Counter.NoiseHz = noiseHz;
        options.Counter.Tcp = tcp;
        // Gone before the typed run: its operator would answer that one's dialogs too.
        auto handsFreeBench = std::make_unique<EmulatorBench>(
            options, QStringList{ServiceWord},
            EmulatorBench::CounterSwitches([&](const QString &path) { return CounterArguments(path, stream); }));
        EmulatorBench &bench = *handsFreeBench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        if (tcp)
            QVERIFY(bench.Window()->Counter->Settings().Address.startsWith(QLatin1String("TCPIP0::127.0.0.1::")));
        const double nominal40 = bench.Line().OutputHz(40);
        const double nominal29 = bench.Line().OutputHz(29);

        QStringList presets;
        const auto okOnly = [&](const ScriptedOperator::Seen &seen) {
            presets << seen.preset;
            return std::optional<QString>(seen.preset);
        };
        bench.op.Enter(okOnly).Acknowledge().Enter(okOnly).Acknowledge();
        // The click returns once the last check box is answered, which the
        // scripted operator does at once (within its 5 ms poll).
        QElapsedTimer clock;
        clock.start();
        bench.Window()->Button3->click();
        const qint64 handsFreeMs = clock.elapsed();
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));

        // The readings of the uncorrected outputs, to the counter's resolution.
        QCOMPARE(presets.size(), 2);
        QVERIFY2(std::fabs(presets[0].toDouble() * 1e6 - nominal40) < 1.0, qPrintable(presets[0]));
        QVERIFY2(std::fabs(presets[1].toDouble() * 1e6 - nominal29) < 1.0, qPrintable(presets[1]));
        QVERIFY2(std::fabs(bench.Line().OutputHz(40) - 40.3e6) < 1.0,
                 qPrintable(QString::number(bench.Line().OutputHz(40), 'f', 3)));
        QVERIFY2(std::fabs(bench.Line().OutputHz(29) - 29.6e6) < 1.0,
                 qPrintable(QString::number(bench.Line().OutputHz(29), 'f', 3)));

        // Each check box: its two lines as they were, then the counter's.
        const QStringList boxes = bench.op.Messages();
        QCOMPARE(boxes.size(), 2);
        int set = 0;
        for (const QString &box : boxes) {
            const QString head = set == 0 ? Check40 : Check29;
            QVERIFY2(box.startsWith(head + QLatin1Char('\n')), qPrintable(box));
            const QString line = box.mid(head.size() + 1);
            double hz = 0, ppm = 0;
            QVERIFY2(ParseCheckLine(line, hz, ppm), qPrintable(line));
            QVERIFY2(std::fabs(hz - (set == 0 ? 40.3e6 : 29.6e6)) < 1.0 + 3 * noiseHz, qPrintable(line));
            QVERIFY2(std::fabs(ppm) < 1.0, qPrintable(line));
            ++set;
        }

        // What follows, against the same after typing the same readings.
        const QStringList handsFreeSets = bench.Commands(QStringLiteral("C_"));
        QStringList handsFreeWrite;
        if (write) {
            bench.Window()->WREEP->click();
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Write OK"));
            handsFreeWrite = bench.Commands(QStringLiteral("C_W"));
            QCOMPARE(handsFreeWrite.size(), 29);
        }
        const auto handsFreeEeprom = bench.Line().Eeprom();
        handsFreeBench.reset();

        sim::Options typedOptions;
        typedOptions.Ppm = ppm;
        EmulatorBench typed(typedOptions);
        QVERIFY(typed.activated);
        typed.op.Enter(presets[0]).Acknowledge().Enter(presets[1]).Acknowledge();
        clock.restart();
        typed.Window()->Button3->click();
        const qint64 typedMs = clock.elapsed();
        QVERIFY2(typed.op.Done() && typed.op.Unexpected.isEmpty(), qPrintable(typed.op.Unexpected.join('|')));
        QCOMPARE(typed.op.Messages(), QStringList({Check40, Check29}));
        QCOMPARE(typed.Commands(QStringLiteral("C_")), handsFreeSets);
        if (write) {
            typed.Window()->WREEP->click();
            QCOMPARE(typed.Commands(QStringLiteral("C_W")), handsFreeWrite);
        }
        QVERIFY(typed.Line().Eeprom() == handsFreeEeprom);
        qInfo("%s: click to the last check box answered: %lld ms hands-free, %lld ms typed", QTest::currentDataTag(),
              handsFreeMs, typedMs);
    }
};

QTEST_MAIN(TestHandsFree)
#include "tst_handsfree.moc"
