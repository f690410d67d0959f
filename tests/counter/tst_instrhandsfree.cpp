// The hands-free calibration with the counter at an INSTR address, VXI-11
// to the emulator's counter and USBTMC to a stand-in on its pseudo-terminal,
// one reading taken at face value and one settled: the same bytes to the
// radio and the same EEPROM as the same readings typed.

#include "Portmapper.h"
#include "CounterSupport.h"
#include "UsbStandIn.h"

#include "counter/Counter.h"
#include "console/LiveEntry.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Lets a counter supply both frequencies of the Button3 calibration, then types the same two
// frequencies into a second bench without a counter, and compares what each run sent and left in
// the EEPROM. A data row picks the link, whether an entry must settle first and whether the write
// is compared too. The first run leaves behind its presets, its command lists and its EEPROM, and
// its bench is destroyed before the typed one starts.
class TestInstrHandsFree : public QObject
{
    Q_OBJECT

private slots:
    void handsFree_data()
    {
        QTest::addColumn<bool>("vxi11");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<bool>("write"); // the 15 s write, once per link
        QTest::newRow("vxi11-one-reading") << true << false << false;
        QTest::newRow("vxi11-settled") << true << true << true;
        QTest::newRow("usbtmc-one-reading") << false << false << true;
        QTest::newRow("usbtmc-settled") << false << true << false;
    }

    void handsFree()
    {
        QFETCH(bool, vxi11);
        QFETCH(bool, settled);
        QFETCH(bool, write);
        if (vxi11 && !PortmapperHere())
            QSKIP("no portmapper on 127.0.0.1: run through tests/helpers/private-net --rpcbind");
        const double ppm = 23.5;
        sim::Options options = WithCounter(ppm, false);
        options.Counter.Vxi11 = vxi11;
        options.Counter.GateS = 0.3;
        TUsbStandIn standIn;
        const auto switches = [&](const QString &path) {
            QString address = path;
            if (!vxi11 && standIn.Add(3, QStringLiteral("0957"), QStringLiteral("1807"), QStringLiteral("MY5001"),
                                      path.toStdString()))
                address = QStringLiteral("USB0::2391::6151::MY5001::INSTR");
            // A settle time of 0 turns the settling rule off, so the one-reading rows offer a
            // reading as it comes.
            return QStringList{QStringLiteral("--counter"),        address,
                               QStringLiteral("--counter-gate"),   QStringLiteral("0.3"),
                               QStringLiteral("--counter-settle"), settled ? QStringLiteral("1.5") : QStringLiteral("0")};
        };
        auto handsFreeBench
            = std::make_unique<EmulatorBench>(options, QStringList{ServiceWord}, EmulatorBench::CounterSwitches(switches));
        EmulatorBench &bench = *handsFreeBench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        const QString address = bench.Window()->Counter->Settings().Address;
        QVERIFY2(address.endsWith(QLatin1String("::INSTR")), qPrintable(address));
        // Read before the click, as the calibration moves both outputs. With the crystal 23.5 ppm
        // off, the 40.3 MHz output is about 947 Hz out and the 29.6 MHz one about 696 Hz, far
        // beyond the 1 Hz allowed below.
        const double nominal40 = bench.Line().OutputHz(40);
        const double nominal29 = bench.Line().OutputHz(29);

        QStringList presets;
        // Keeps the offered text and returns it unchanged, so the typed run can enter exactly the
        // same digits.
        const auto take = [&](const ScriptedOperator::Seen &seen) {
            presets << seen.preset;
            return std::optional<QString>(seen.preset);
        };
        if (settled) {
            const auto ready = [](const TLiveEntry &live) {
                return live.State->text().startsWith(QLatin1String("settled: "));
            };
            bench.op.EnterWhen(ready, take).Acknowledge().EnterWhen(ready, take).Acknowledge();
        } else {
            bench.op.Enter(take).Acknowledge().Enter(take).Acknowledge();
        }
        // The script must be queued before this, since click returns only when the dialogs have
        // been answered.
        bench.Window()->Button3->click();
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));

        // The readings of the uncorrected outputs; the corrected ones on frequency.
        QCOMPARE(presets.size(), 2);
        QVERIFY2(std::fabs(presets[0].toDouble() * 1e6 - nominal40) < 1.0, qPrintable(presets[0]));
        QVERIFY2(std::fabs(presets[1].toDouble() * 1e6 - nominal29) < 1.0, qPrintable(presets[1]));
        QVERIFY2(std::fabs(bench.Line().OutputHz(40) - 40.3e6) < 1.0,
                 qPrintable(QString::number(bench.Line().OutputHz(40), 'f', 3)));
        QVERIFY2(std::fabs(bench.Line().OutputHz(29) - 29.6e6) < 1.0,
                 qPrintable(QString::number(bench.Line().OutputHz(29), 'f', 3)));
        const QStringList boxes = bench.op.Messages();
        QCOMPARE(boxes.size(), 2);
        for (int set = 0; set < 2; ++set) {
            const QString head = set == 0 ? Check40 : Check29;
            QVERIFY2(boxes[set].startsWith(head + QLatin1Char('\n')), qPrintable(boxes[set]));
            double hz = 0, off = 0;
            // Skips the heading and its newline; the rest gives the measured frequency and its
            // offset.
            QVERIFY2(ParseCheckLine(boxes[set].mid(head.size() + 1), hz, off), qPrintable(boxes[set]));
            QVERIFY2(std::fabs(off) < 1.0, qPrintable(boxes[set]));
        }

        // Taken before the write, so that the typed run's list, also read before its write, covers
        // the same steps.
        const QStringList handsFreeSets = bench.Commands(QStringLiteral("C_"));
        QStringList handsFreeWrite;
        if (write) {
            bench.Window()->WREEP->click();
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Write OK"));
            handsFreeWrite = bench.Commands(QStringLiteral("C_W"));
            QCOMPARE(handsFreeWrite.size(), 29);
        }
        const auto handsFreeEeprom = bench.Line().Eeprom();
        // Ends the first bench here, because its scripted operator would otherwise answer the
        // typed run's dialogs too.
        handsFreeBench.reset();

        sim::Options typedOptions;
        typedOptions.Ppm = ppm;
        EmulatorBench typed(typedOptions);
        QVERIFY(typed.activated);
        typed.op.Enter(presets[0]).Acknowledge().Enter(presets[1]).Acknowledge();
        typed.Window()->Button3->click();
        QVERIFY2(typed.op.Done() && typed.op.Unexpected.isEmpty(), qPrintable(typed.op.Unexpected.join('|')));
        QCOMPARE(typed.Commands(QStringLiteral("C_")), handsFreeSets);
        if (write) {
            typed.Window()->WREEP->click();
            QCOMPARE(typed.Commands(QStringLiteral("C_W")), handsFreeWrite);
        }
        QVERIFY(typed.Line().Eeprom() == handsFreeEeprom);
    }
};

QTEST_MAIN(TestInstrHandsFree)
#include "tst_instrhandsfree.moc"
