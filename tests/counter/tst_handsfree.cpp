// The frequency calibration with the emulator's counter and only OK
// presses, on every transport (the serial line, a raw SCPI socket, VXI-11 to
// the emulator's counter, USBTMC to a stand-in on its pseudo-terminal): the
// entries come from the counter, the outputs end on frequency, the check
// boxes say how far off, and the bytes to the radio and the write are what
// typing the same readings gives.

#include "CounterSupport.h"
#include "Portmapper.h"
#include "UsbStandIn.h"

#include "console/LiveEntry.h"
#include "counter/Counter.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QElapsedTimer>
#include <QLabel>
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
        QTest::addColumn<QString>("transport"); // serial, tcp, vxi11, usbtmc
        QTest::addColumn<bool>("stream");
        QTest::addColumn<double>("ppm");
        QTest::addColumn<double>("noiseHz");
        QTest::addColumn<bool>("settled"); // the live entry's settled mean, not one reading at face value
        QTest::addColumn<bool>("write");   // the 15 s writes, once per kind of counter and transport
        QTest::newRow("query-minus-40") << "serial" << false << -40.0 << 0.0 << false << false;
        QTest::newRow("query-plus-23.5") << "serial" << false << 23.5 << 0.0 << false << true;
        QTest::newRow("query-plus-150") << "serial" << false << 150.0 << 0.0 << false << false;
        QTest::newRow("stream-minus-40") << "serial" << true << -40.0 << 0.0 << false << false;
        QTest::newRow("stream-plus-23.5") << "serial" << true << 23.5 << 0.0 << false << true;
        QTest::newRow("stream-plus-150-noisy") << "serial" << true << 150.0 << 0.2 << false << false;
        QTest::newRow("tcp-query-minus-40") << "tcp" << false << -40.0 << 0.0 << false << false;
        QTest::newRow("tcp-query-plus-23.5") << "tcp" << false << 23.5 << 0.0 << false << true;
        QTest::newRow("tcp-stream-plus-150") << "tcp" << true << 150.0 << 0.0 << false << false;
        QTest::newRow("tcp-stream-minus-12.5") << "tcp" << true << -12.5 << 0.0 << false << true;
        // At an INSTR address, with a gate of 0.3 s.
        QTest::newRow("vxi11-one-reading") << "vxi11" << false << 23.5 << 0.0 << false << false;
        QTest::newRow("vxi11-settled") << "vxi11" << false << 23.5 << 0.0 << true << true;
        QTest::newRow("usbtmc-one-reading") << "usbtmc" << false << 23.5 << 0.0 << false << true;
        QTest::newRow("usbtmc-settled") << "usbtmc" << false << 23.5 << 0.0 << true << false;
    }

    void handsFreeCalibration()
    {
        QFETCH(QString, transport);
        QFETCH(bool, stream);
        QFETCH(double, ppm);
        QFETCH(double, noiseHz);
        QFETCH(bool, settled);
        QFETCH(bool, write);
        const bool tcp = transport == QLatin1String("tcp");
        const bool vxi11 = transport == QLatin1String("vxi11");
        const bool usbtmc = transport == QLatin1String("usbtmc");

        if (vxi11 && !PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        sim::Options options = WithCounter(ppm, stream);
        options.Counter.NoiseHz = noiseHz;
        options.Counter.Tcp = tcp;
        options.Counter.Vxi11 = vxi11;
        const bool instr = vxi11 || usbtmc;
        if (instr)
            options.Counter.GateS = 0.3;
        TUsbStandIn standIn;
        const auto switches = [&](const QString &path) {
            if (!instr)
                return CounterArguments(path, stream);
            QString address = path;
            if (usbtmc
                && standIn.Add(3, QStringLiteral("0957"), QStringLiteral("1807"), QStringLiteral("MY5001"),
                               path.toStdString()))
                address = QStringLiteral("USB0::2391::6151::MY5001::INSTR");
            return QStringList{
                QStringLiteral("--counter"),        address,
                QStringLiteral("--counter-gate"),   QStringLiteral("0.3"),
                QStringLiteral("--counter-settle"), settled ? QStringLiteral("1.5") : QStringLiteral("0")};
        };
        // Gone before the typed run: its operator would answer that one's dialogs too.
        auto handsFreeBench = std::make_unique<EmulatorBench>(options, QStringList{ServiceWord},
                                                              EmulatorBench::CounterSwitches(switches));
        EmulatorBench &bench = *handsFreeBench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        const QString address = bench.Window()->Counter->Settings().Address;
        if (tcp)
            QVERIFY2(address.startsWith(QLatin1String("TCPIP0::127.0.0.1::")), qPrintable(address));
        if (instr)
            QVERIFY2(address.endsWith(QLatin1String("::INSTR")), qPrintable(address));
        const double nominal40 = bench.Line().OutputHz(40);
        const double nominal29 = bench.Line().OutputHz(29);

        QStringList presets;
        const auto okOnly = [&](const ScriptedOperator::Seen &seen) {
            presets << seen.preset;
            return std::optional<QString>(seen.preset);
        };
        if (settled) {
            const auto ready
                = [](const TLiveEntry &live) { return live.State->text().startsWith(QLatin1String("settled: ")); };
            bench.op.EnterWhen(ready, okOnly).Acknowledge().EnterWhen(ready, okOnly).Acknowledge();
        } else {
            bench.op.Enter(okOnly).Acknowledge().Enter(okOnly).Acknowledge();
        }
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
            // Within a count of the gate's resolution, and the noise.
            const double countHz = instr ? 1 / 0.3 : 1.0;
            QVERIFY2(std::fabs(hz - (set == 0 ? 40.3e6 : 29.6e6)) < countHz + 3 * noiseHz, qPrintable(line));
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
