/*
 * Presses the main window's buttons and checks the procedures behind them: record write,
 * calibration, RSSI dialogue, EEPROM dump, reset and restore. A result is looked at from several
 * sides: the commands and records at the emulated controller, the dialogs a scripted operator saw,
 * and the window's status, progress bar and files. A click returns only when its whole procedure
 * is over, so the operator's answers have to be scripted before it. Tests that need a line which
 * stays silent or answers selectively put a PtyPeer on COM1 in place of the emulator. Tests that
 * touch files work in temporary folders, some with HOME redirected too.
 */
#include "EmulatorBench.h"
#include "PtyPeer.h"
#include "Program.h"
#include "ScopedFolders.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "core/protocol.h"
#include "core/si57x.h"
#include "link/DataCom.h"
#include "platform/Application.h"
#include "sim/Controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bench = EmulatorBench;

// Reads the emulator's counter as a counter with 1 Hz resolution would show it.
QString CounterReading(const sim::Controller &controller, int set)
{
    // Rounds to whole hertz before scaling, so 40300000.4 Hz reads "40.300000". A reading can thus
    // be half a hertz off, which the calibration's tolerance has to allow for.
    return QString::number(std::round(controller.OutputHz(set)) / 1e6, 'f', 6);
}

// Gives all 160 records, 00 to 9F, one value, so that a record a procedure wrote, or left alone,
// stands out.
void FillEeprom(sim::Controller &controller, const char *value)
{
    for (int a = 0; a < 160; ++a)
        controller.SetEeprom(a, value);
}

// A short write counts as a failure too, so a test cannot go on with half a file.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file gives a text of its own, so a failed compare shows the reason rather than an
// empty value.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The reset's backups in the current directory.
QStringList Backups()
{
    // The dash in the pattern keeps the plain EEPdata.txt out of the list.
    return QDir().entryList({QStringLiteral("EEPdata-*.txt")}, QDir::Files);
}

// The statuses a procedure showed, each with the commands the emulator had
// taken by then, sampled every few milliseconds.
struct TStatusTrail
{
    // Each status as it is set, with the commands the controller had taken
    // by then: told by the window itself, so no status is sampled late.
    TStatusTrail(TComU *window, const sim::Controller &controller)
    {
        // A status set again unchanged adds no entry, so the length of the trail is the number of
        // changes plus the first entry. The controller is held by reference and must outlive the
        // trail.
        const auto note = [this, &controller](const QString &now) {
            if (seen.isEmpty() || seen.last().first != now)
                seen.append({now, int(controller.Commands().size())});
        };
        // Records the status from before the procedure, so a test finds the procedure's own
        // statuses from index 1 on.
        note(window->Status());
        connection = QObject::connect(window, &TComU::StatusShown, note);
    }
    // The lambda holds this object's address and the window lives longer than the trail, so the
    // connection must not survive it.
    ~TStatusTrail() { QObject::disconnect(connection); }
    QList<QPair<QString, int>> seen;
    QMetaObject::Connection connection;
};

} // namespace

// Keeps no fields: each test builds its own bench or Program on the stack. Any slot or data row
// can therefore run alone, as the long ones do.
class TestProcedures : public QObject
{
    Q_OBJECT

private slots:
    // --- the record write ---

    void acknowledgedRecordWriteShowsNothingAndPauses()
    {
        START_BENCH(bench);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(bench.Window()->SendRecord("_W13002F4F21\r\n"));
        const qint64 took = clock.elapsed();
        // The record is passed without its leading C, which SendRecord puts on the line before it.
        QCOMPARE(QByteArray::fromStdString(bench.Line().Received()), QByteArray("C_W13002F4F21\r\n"));
        // The two digits after _W are the address and the eight after them the value: 13 and
        // 002F4F21.
        QCOMPARE(bench.Line().Eeprom()[0x13], std::string("002F4F21"));
        // Exact floor; how far above it is bench_sequences' figure.
        QVERIFY2(took >= 500, qPrintable(QString::number(took)));
        QVERIFY(bench.op.Messages().isEmpty());
        QVERIFY(bench.op.Unexpected.isEmpty());
    }

    void silentControllerTimesOutAndStillPauses()
    {
        sim::Options silent;
        silent.Silent = true;
        START_BENCH(bench, silent);
        // Scripts the box with the time-out text; without it the box would count as unexpected.
        bench.op.Acknowledge();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!bench.Window()->SendRecord("_W13002F4F21\r\n"));
        const qint64 took = clock.elapsed();
        QCOMPARE(bench.op.Messages(), QStringList {QStringLiteral("Time out _W13002F4F21\r\n")});
        // The 500 ms pause that follows an acknowledged record comes here as well, on top of the
        // second spent waiting for the answer.
        QVERIFY2(took >= 1500, qPrintable(QString::number(took)));
    }

    // --- the crystal frequency in the status line ---

    void calcCrystalShowsTheCrystalAndSetsTheFactor_data()
    {
        QTest::addColumn<QString>("measured");
        QTest::addColumn<QByteArray>("registers");
        QTest::addColumn<QString>("status");
        QTest::newRow("40.300") << "40.300" << QByteArray("E2C2E8BFA7D5") << "Fosc : 114.285000002383 MHz";
        QTest::newRow("29.600") << "29.600" << QByteArray("E3C2D9593B20") << "Fosc : 114.285000000405 MHz";
    }
    void calcCrystalShowsTheCrystalAndSetsTheFactor()
    {
        QFETCH(QString, measured);
        QFETCH(QByteArray, registers);
        // The window is not shown, so no port is chosen and no controller is needed: only the
        // calculation runs.
        Program program({}, false);
        si57x::Extended factor = 0;
        program.window->CalcCrystal(measured, registers, factor);
        QTEST(program.window->Status(), "status");
        QVERIFY(factor > 0);
        // Works the factor backwards: with the measured frequency it must give the nine RFREQ
        // digits it came from. They follow the first three characters of the registers, so
        // E2C2E8BFA7D5 leaves 2E8BFA7D5.
        QCOMPARE(QByteArray::fromStdString(si57x::RfreqHex9(factor, measured.toDouble() * 1e6)), registers.mid(3));
    }

    void calcCrystalFailureLeavesTheFactor()
    {
        Program program({}, false);
        // A value no calculation here would give, so any write to the factor before the failure
        // shows.
        si57x::Extended factor = 42;
        QVERIFY_THROWS_EXCEPTION(si57x::EConvertError,
                                 program.window->CalcCrystal(QStringLiteral("40.3x"), "E2C2E8BFA7D5", factor));
        QCOMPARE(factor, si57x::Extended(42));
        // A text that is no number fails before anything is shown.
        QVERIFY(program.window->Status().isEmpty());
        // Zero shows its crystal of 0 first, then fails on the division.
        QVERIFY_THROWS_EXCEPTION(si57x::EMathError,
                                 program.window->CalcCrystal(QStringLiteral("0"), "E2C2E8BFA7D5", factor));
        QCOMPARE(program.window->Status(), QStringLiteral("Fosc : 0 MHz"));
        QCOMPARE(factor, si57x::Extended(42));
    }

    // --- frequency calibration ---

    void calibrationPutsTheRadioOnFrequency_data()
    {
        QTest::addColumn<double>("ppm");
        QTest::newRow("47.3 ppm high") << 47.3;
        QTest::newRow("1200 ppm low") << -1200.0;
    }
    void calibrationPutsTheRadioOnFrequency()
    {
        QFETCH(double, ppm);
        sim::Options options;
        options.Ppm = ppm;
        START_BENCH(bench, options);
        // Leaves the emulator's thread time to take the set command before the entry is answered
        // from its output.
        bench.op.ResponseDelayMs = 20;
        double after40 = 0, after29 = 0;
        // The outer lambda fixes the set and returns the answer function, which runs only when the
        // dialog is answered. The reading is thus the radio's frequency at that moment, not the
        // one at scripting time.
        auto read = [&bench](int set) {
            return [&bench, set](const ScriptedOperator::Seen &) {
                return std::optional<QString>(CounterReading(bench.Line(), set));
            };
        };
        // The scripted order: entry, check box, entry, check box.
        bench.op.Enter(read(40));
        bench.op.Acknowledge();
        bench.op.Enter(read(29));
        bench.op.Acknowledge();
        QString status40, status;
        // Keeps the first Fosc line, the 40 MHz set's, and the latest one. They have to be caught
        // on the way, because a different text stands in the status line when the click returns.
        const QMetaObject::Connection watch = connect(bench.Window(), &TComU::StatusShown, this, [&](const QString &text) {
            if (!text.startsWith(QStringLiteral("Fosc")))
                return;
            if (status40.isEmpty())
                status40 = text;
            status = text;
        });
        bench.Window()->Button3->click();
        // The lambda writes to locals of this test, while its context object, the test class,
        // lives on, so the connection is cut by hand.
        disconnect(watch);
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        // The emulator, on its own thread, has taken the four set commands.
        QCOMPARE(bench.Commands().size(), 4);
        after40 = bench.Line().OutputHz(40);
        after29 = bench.Line().OutputHz(29);
        // A tolerance of 2 Hz leaves room for the counter reading, rounded to 1 Hz, and for the
        // rounding of the register value.
        QVERIFY2(std::abs(after40 - 40300000.0) <= 2.0, qPrintable(QString::number(after40, 'f', 3)));
        QVERIFY2(std::abs(after29 - 29600000.0) <= 2.0, qPrintable(QString::number(after29, 'f', 3)));

        // The crystal the emulator runs on: for 47.3 ppm it is 114.285 MHz plus about 0.005406
        // MHz, or 114.290406 MHz.
        const double trueCrystalMHz = 114.285 * (1 + ppm / 1e6);
        // The last Fosc line is the 29 MHz set's; then the reminder that nothing is stored yet.
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Calibrated, not yet stored: press Write to EEPROM"));
        QVERIFY(status.startsWith(QStringLiteral("Fosc : ")) && status.endsWith(QStringLiteral(" MHz")));
        // "Fosc : " has 7 characters and " MHz" has 4, so the number starts at 7 and is 11 shorter
        // than the line.
        const double shown = status.mid(7, status.size() - 11).toDouble();
        // 10e-6 MHz is 10 Hz.
        QVERIFY2(std::abs(shown - trueCrystalMHz) < 10e-6, qPrintable(status));
        QVERIFY(!status40.isEmpty());
        QVERIFY2(std::abs(status40.mid(7, status40.size() - 11).toDouble() - trueCrystalMHz) < 10e-6,
                 qPrintable(status40));
        // Larger crystal, smaller RFREQ: the step texts move the other way from the nominal ones.
        const bool high = ppm > 0;
        // Texts of equal length in upper-case hex sort like the numbers they stand for, so a byte
        // compare is enough. For the low crystal the same compare has to come out false.
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].steps[0] < QByteArray("002F4F21"), high);
        QCOMPARE(bench.Window()->Calibration[protocol::Set29].steps[0] < QByteArray("0276C9B7"), high);
        QCOMPARE(bench.Line().MalformedCount(), 0);
    }

    void defaultsReproduceTheNominalStringsAndTheWriteStoresThem()
    {
        START_BENCH(bench);
        bench.CalibrateWithDefaults();
        QVERIFY(bench.op.Done());
        // Each set is sent twice: the nominal string before the entry and the calibrated one after
        // it. With the preset entry accepted the two are equal.
        QCOMPARE(bench.Commands(),
                 QStringList({Start40, Start40, Start29, Start29}));
        QCOMPARE(bench.op.Messages(), QStringList({Check40, Check29}));
        TComU *w = bench.Window();
        // The step texts as the radio's documentation gives them.
        QCOMPARE(QList<QByteArray>(w->Calibration[protocol::Set40].steps.begin(), w->Calibration[protocol::Set40].steps.end()),
                 QList<QByteArray>({"002F4F21", "0017A790", "0004BB1D", ""}));
        // This set fills all four places, while the 40 MHz set uses three and leaves the last one
        // empty.
        QCOMPARE(QList<QByteArray>(w->Calibration[protocol::Set29].steps.begin(), w->Calibration[protocol::Set29].steps.end()),
                 QList<QByteArray>({"0276C9B7", "003F142C", "001F8A16", "00064ED1"}));
        QVERIFY(w->Calibration[protocol::Set40].complete && w->Calibration[protocol::Set29].complete);

        // Overwrites the factory contents first; otherwise a record that was never written could
        // still compare equal below.
        FillEeprom(bench.Line(), "12345678");
        QList<int> progress;
        connect(w->Progress, &QProgressBar::valueChanged, this, [&](int v) {
            // Value changes while the bar is hidden are not steps of the write and would spoil the
            // count.
            if (w->Progress->isVisible())
                progress << v;
        });
        // The calibration has already sent commands and bytes; these two marks separate the
        // write's own from them.
        const int before = bench.Commands().size();
        const std::size_t bytesBefore = bench.Line().Received().size();
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = ProcessCpuMs();
        w->WREEP->click();
        const double wall = double(clock.elapsed());
        const double cpu = ProcessCpuMs() - cpu0;
        QCOMPARE(w->Status(), QStringLiteral("Write OK"));
        QVERIFY(bench.op.Unexpected.isEmpty());
        // One step per record, ending full and still shown.
        QCOMPARE(w->Progress->maximum(), 29);
        QCOMPARE(progress.size(), 29);
        QCOMPARE(progress.last(), 29);
        QVERIFY(w->Progress->isVisible());
        // The bar goes away some time after the click has returned, so events have to be pumped
        // until it does.
        QVERIFY(PumpUntil([&] { return !w->Progress->isVisible(); }, 3000));

        const QStringList sent = bench.Commands().mid(before);
        // The 30 rows, then the read-back.
        QCOMPARE(sent.size(), 31);
        // Row 3 is a lone CR without a record, which is why 30 rows carry only 29 records.
        QCOMPARE(sent[3], QStringLiteral("\r"));
        QCOMPARE(sent[30], QStringLiteral("C_R"));
        const QStringList expected = DefaultWriteRecords();
        const sim::Eeprom &factory = sim::FactoryEeprom();
        const std::array<std::string, 160> eeprom = bench.Line().Eeprom();
        int records = 0;
        for (int i = 0; i < 30; ++i) {
            if (i == 3)
                continue;
            // After the skipped row the record index trails the row by one: row 2 takes record 2,
            // row 4 takes record 3.
            const QString record = expected[records++];
            // The expected records begin at the underscore and end in CR LF, while the emulator
            // lists a command with its C and without the line end.
            QCOMPARE(sent[i], QLatin1Char('C') + record.chopped(2));
            // For _W13002F4F21 the characters at 2 and 3 give address 13 hex, or 19, and the eight
            // from 4 on the value 002F4F21.
            const int address = record.mid(2, 2).toInt(nullptr, 16);
            const std::string value = record.mid(4, 8).toStdString();
            QCOMPARE(eeprom[std::size_t(address)], value);
            // With the defaults the calibration reproduces the factory records,
            // except the 40.050 and 29.350 MHz texts: the factory's are one lower.
            if (!QByteArray("21 29 31 39 41 49 42 43 4A 4B").contains(record.mid(2, 2).toLatin1()))
                QCOMPARE(factory[std::size_t(address)], value);
        }
        QCOMPARE(records, 29);
        QCOMPARE(bench.Line().MalformedCount(), 0);
        // On the wire: exactly the rows, byte for byte, and one "C_R" + CR LF.
        QByteArray wire;
        // The lone CR goes out as it is; every other row gets CR LF.
        for (int i = 0; i < 30; ++i)
            wire += i == 3 ? QByteArray("\r") : sent[i].toLatin1() + "\r\n";
        QCOMPARE(QByteArray::fromStdString(bench.Line().Received().substr(bytesBefore)), wire + "C_R\r\n");
        // 29 pauses of 0.5 s, each after its "=" has crossed the paced line
        // (the pty takes the program's own bytes at once), and the read-back:
        // 1283 bytes at 0.96 bytes a millisecond.
        const double floorMs = 29 * (500.0 + 1 / 0.96) + 1283 / 0.96;
        // The floor comes to about 14530 ms for the records and 1336 ms for the read-back, 15867
        // ms in all.
        qInfo("calibration write: wall %.0f ms, floor %.0f ms, over %.2f %%, cpu %.1f ms (%.2f %%)", wall, floorMs,
              100.0 * (wall - floorMs) / floorMs, cpu, 100.0 * cpu / wall);
        // Over the floor is a figure (bench_sequences), not a pass mark.
        QVERIFY2(wall >= floorMs, qPrintable(QString::number(wall)));
    }

    void cancelledFirstEntryProgramsNoZeroRfreq()
    {
        START_BENCH(bench);
        // One entry and one acknowledgement are enough for the rest: a set whose entry is
        // cancelled with no earlier factor shows no check box.
        bench.op.CancelInput()
            .Enter([](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); })
            .Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        // The nominal 40 MHz string goes out before the question, and no second one follows the
        // cancel.
        QCOMPARE(bench.Commands(), QStringList({Start40, Start29, Start29}));
        // The factor stays 0, its value for "not calibrated", and no frequency texts are made from
        // it.
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].factor, si57x::Extended(0));
        QVERIFY(bench.Window()->Calibration[protocol::Set40].frequencies[0].isEmpty());
        QCOMPARE(bench.Window()->Calibration[protocol::Set29].frequencies[0], QByteArray("2D9593B20"));
        QCOMPARE(bench.op.Messages(), QStringList({Check29}));
        // Still on its nominal string, not off.
        QVERIFY(std::abs(bench.Line().OutputHz(40) - 40300000.0) < 0.01);
    }

    void cancelledEntryAfterACalibrationKeepsTheEarlierFactor()
    {
        START_BENCH(bench);
        bench.CalibrateWithDefaults();
        QVERIFY(bench.op.Done());
        const QByteArray earlier = bench.Window()->Calibration[protocol::Set40].frequencies[0];
        // Unlike a cancel before any calibration, each set still has its check box here, because
        // there is a factor to go on with.
        bench.op.CancelInput().Acknowledge().CancelInput().Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].frequencies[0], earlier);
        // Skips the four commands of the first calibration. The rest shows both sets being sent in
        // full again from the earlier factors.
        QCOMPARE(bench.Commands().mid(4), QStringList({Start40, Start40, Start29,
                                                        Start29}));
    }

    void badSecondEntryKeepsTheFirstSet()
    {
        START_BENCH(bench);
        // 2.9600 is a valid number but no possible reading for this set. The last acknowledgement
        // is for the refusal, not for a check box.
        bench.op.Enter(QStringLiteral("40.300")).Acknowledge().Enter(QStringLiteral("2.9600")).Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        // Only the first line of the box is compared; more text may follow it.
        QCOMPARE(bench.op.Messages().last().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Invalid frequency: 2.9600"));
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].steps[2], QByteArray("0004BB1D"));
        QVERIFY(bench.Window()->Calibration[protocol::Set29].frequencies[0].isEmpty());
        // The 29 MHz set got its nominal string, and nothing was calculated from the refused
        // entry.
        QCOMPARE(bench.Commands(), QStringList({Start40, Start40, Start29}));
    }

    // --- the calibration write's faults ---

    void writeBeforeAnyCalibrationSendsNothing()
    {
        START_BENCH(bench);
        bench.op.Acknowledge();
        bench.Window()->WREEP->click();
        QCOMPARE(bench.op.Messages(), QStringList {QStringLiteral("No calibration to write")});
        // Leaves time for a byte to reach the emulator, whose record of the line is read next.
        PumpFor(50);
        QVERIFY(bench.Line().Received().empty());
    }

    void secondPressDuringACalibrationOrAWriteStartsNothing()
    {
        START_BENCH(bench);
        // The write button pressed while the calibration waits for the entry.
        bench.op.Enter([&bench](const ScriptedOperator::Seen &seen) {
            // Pressed from inside the answer, while the calibration is still waiting for its
            // entry. If the write began here, it would find no finished calibration and show a box
            // nobody scripted.
            bench.Window()->WREEP->click();
            return std::optional<QString>(seen.preset);
        });
        bench.op.Acknowledge().Enter([](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); }).Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty()); // no "No calibration to write"

        const int before = int(bench.Commands().size());
        // At 800 ms the write is only at its second record of 29, each followed by a pause of half
        // a second. The timer fires in the event loop that those pauses run.
        QTimer::singleShot(800, [&] { bench.Window()->WREEP->click(); bench.Window()->Button3->click(); });
        bench.Window()->WREEP->click();
        // The 30 rows and one read-back: neither button added a command.
        QCOMPARE(int(bench.Commands().size()) - before, 31);
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Write OK"));
        QVERIFY(bench.op.Unexpected.isEmpty());
    }

    void everyMissingAcknowledgementIsCounted_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("dropEvery");
        QTest::addColumn<int>("timeOuts");
        // Of 29 records the 5th, 10th, 15th, 20th and 25th go unanswered, which makes 5.
        QTest::newRow("every fifth dropped") << false << 5 << 5;
        QTest::newRow("silent") << true << 0 << 29;
    }
    void everyMissingAcknowledgementIsCounted()
    {
        QFETCH(bool, silent);
        QFETCH(int, dropEvery);
        QFETCH(int, timeOuts);
        // The calibration runs on a controller without faults, so only the write meets the missing
        // acknowledgements.
        START_BENCH(bench);
        bench.CalibrateWithDefaults();
        QVERIFY(bench.op.Done());
        bench.Line().Stop();
        // A second controller with the fault, on the same COM name.
        sim::Options faulty;
        faulty.Silent = silent;
        faulty.DropAck = dropEvery;
        sim::Controller controller(faulty);
        std::string error;
        QVERIFY(controller.Start(&error));
        // The link refuses an open while its port is open, so it is closed before COM1 changes its
        // device and opened again afterwards.
        bench.program->link->ClosePort();
        qputenv("SI571SETUP_COM1", QByteArray::fromStdString(controller.SlavePath()));
        bench.program->link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');

        // The number of time-out boxes differs from row to row, so they are taken as they come and
        // counted afterwards.
        bench.op.AcceptAnyMessage(true);
        bench.Window()->WREEP->click();
        const QStringList messages = bench.op.Messages();
        // The first two messages are the calibration's check boxes.
        QCOMPARE(messages.size() - 2, timeOuts);
        for (const QString &m : messages.mid(2))
            QVERIFY(m.startsWith(QStringLiteral("Time out _W")) && m.endsWith(QStringLiteral("\r\n")));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Write failed: %1 time outs").arg(timeOuts));
        // The sequence went on to the end, and the read-back found every record stored.
        QVERIFY(PumpUntil([&] { return controller.Commands().size() >= 31; }, 1000));
        // One copy, taken once the count is reached, so that the size and the elements used below
        // belong together.
        const std::vector<std::string> commands = controller.Commands();
        // A frequency text has nine digits and a record holds eight, so the first is cut off here:
        // 2D9593B20 would leave D9593B20. Address 4B is the last record of the write.
        QCOMPARE(QString::fromStdString(commands[commands.size() - 2]),
                 QStringLiteral("C_W4B") + QString::fromLatin1(bench.Window()->Calibration[protocol::Set29].frequencies[4].mid(1)));
        QCOMPARE(commands.back(), std::string("C_R"));
    }

    // --- RSSI calibration ---

    void rssiDialogueRelaysTheThreeTexts_data()
    {
        QTest::addColumn<bool>("longFirst");
        QTest::newRow("short first text") << false;
        QTest::newRow("60-character first text") << true;
    }
    void rssiDialogueRelaysTheThreeTexts()
    {
        QFETCH(bool, longFirst);
        sim::Options options;
        options.LongFirstText = longFirst;
        START_BENCH(bench, options);
        // One answer for each of the three texts; they have to be in place before the click, which
        // returns after the last box.
        bench.op.Acknowledge(3);
        bench.Window()->Button2->click();
        const std::array<std::string, 3> &texts = sim::RssiTexts(longFirst);
        // The first box leaves out the first character of the controller's text and shows at most
        // 40 more, so the 60-character text arrives cut. The other two are shown whole.
        QCOMPARE(bench.op.Messages(),
                 QStringList({QString::fromStdString(texts[0].substr(1, 40)), QString::fromStdString(texts[1]),
                              QString::fromStdString(texts[2])}));
        // C_S starts the dialogue, and each lone CR asks for the next text.
        QCOMPARE(bench.Commands(), QStringList({"C_S", "\r", "\r"}));
        QVERIFY(bench.op.Unexpected.isEmpty());
    }

    void silentControllerGivesThreeEmptyBoxesASecondApart()
    {
        MapAllPortsAbsent();
        PtyPeer peer;
        // After MapAllPortsAbsent, which would otherwise overwrite this mapping.
        peer.MapTo(1);
        ScriptedOperator op;
        // Scripted before the Program exists, because the port chooser appears during its
        // start-up.
        op.Choose(0).Acknowledge(3);
        Program program;
        QVERIFY(program.WaitActivated());
        program.window->Button2->click();
        QCOMPARE(op.Messages(), QStringList({QString(), QString(), QString()}));
        // Shown[0] is the port chooser, so the three boxes are 1 to 3 and the two gaps between
        // them are measured.
        for (int i = 2; i < 4; ++i) {
            const qint64 gap = op.Shown[i].atMs - op.Shown[i - 1].atMs;
            QVERIFY2(gap >= 1000, qPrintable(QString::number(gap)));
        }
        // The dialogue goes on without answers: the same bytes are sent as to a controller that
        // replies.
        QCOMPARE(peer.Sent(), QByteArray("C_S\r\n\r\r"));
    }

    // --- EEPROM dump ---

    void dumpWritesTheWholeEepromToTheFile()
    {
        START_BENCH(bench);
        // The first and the last record get values of their own, so a dump that is shifted or cut
        // at either end fails.
        bench.Line().SetEeprom(0x00, "01234567");
        bench.Line().SetEeprom(0x9F, "89ABCDEF");
        // One record goes through the program's own write, so the dump has to show what the
        // controller stored from it.
        QVERIFY(bench.Window()->SendRecord("_W4C0BADCAFE\r\n"));
        QTemporaryDir dir;
        // The dump is written to the current folder, so the test moves into its own.
        ScopedCurrentDir cd(dir.path());
        QElapsedTimer clock;
        clock.start();
        bench.Window()->R_EEP->click();
        const qint64 took = clock.elapsed();
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Reading EEP End"));
        QCOMPARE(bench.Window()->Progress->value(), bench.Window()->Progress->maximum());
        QFile file(dir.filePath(QStringLiteral("EEPdata.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        // 160 lines of 14 bytes: two address digits, H, a space, eight value digits, CR and LF.
        QCOMPARE(contents.size(), 2240);
        QByteArray expected;
        const std::array<std::string, 160> eeprom = bench.Line().Eeprom();
        for (int j = 0; j < 160; ++j)
            expected += QByteArray::number(j, 16).toUpper().rightJustified(2, '0') + "H "
                + QByteArray::fromStdString(eeprom[std::size_t(j)]) + "\r\n";
        QCOMPARE(contents, expected);
        QVERIFY(contents.endsWith("9FH 89ABCDEF\r\n"));
        QVERIFY(contents.contains("4CH 0BADCAFE\r\n"));
        qInfo("dump: %lld ms from C_R to the file written (floor 1336 ms)", took);
        // A little under the 1336 ms that 1283 bytes need at 0.96 bytes a millisecond.
        QVERIFY2(took >= 1300, qPrintable(QString::number(took)));
    }

    void dumpFromASilentControllerWritesNothing()
    {
        MapAllPortsAbsent();
        PtyPeer peer;
        peer.MapTo(1);
        ScriptedOperator op;
        op.Choose(0).Acknowledge();
        Program program({ServiceWord});
        QVERIFY(program.WaitActivated());
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        // A marker text: if it is still there afterwards, the failed read left the status line as
        // it was.
        program.window->SetStatus(QStringLiteral("before"));
        QElapsedTimer clock;
        clock.start();
        program.window->R_EEP->click();
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(program.window->Status(), QStringLiteral("before"));
        // Not even an empty file may be left behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QVERIFY(op.Unexpected.isEmpty());
        // It says so, rather than nothing.
        QCOMPARE(op.Shown.last().kind, ScriptedOperator::Message);
        QCOMPARE(op.Shown.last().text, QStringLiteral("No answer to the EEPROM read"));
    }

    void shortDumpLeavesAnExistingFileUntouched()
    {
        sim::Options options;
        // The emulator stops after 100 of the 160 records.
        options.ShortDump = 100;
        START_BENCH(bench, options);
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        // A relative name, which works because the test has already moved into its folder.
        QFile old(QStringLiteral("EEPdata.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the good dump\r\n");
        old.close();
        bench.op.Acknowledge();
        bench.Window()->R_EEP->click();
        QCOMPARE(bench.op.Messages(), QStringList {QStringLiteral("EEPROM reply incomplete: 100 of 160 records")});
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The old contents survive only if the reply is found short before the file is opened for
        // writing, since opening would already empty it.
        QCOMPARE(old.readAll(), QByteArray("the good dump\r\n"));
        // No partial or temporary file is left beside it either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList {"EEPdata.txt"});
    }

    // A current folder that takes no files sends the dump to Documents/si571setup.
    void dumpFromAnUnwritableFolderGoesToDocuments()
    {
        START_BENCH(bench);
        QTemporaryDir home;
        // Declared after the folder it points at, so HOME is set back before that folder is
        // deleted.
        ScopedHome scopedHome(home.path());
        ReadOnlyFolder readOnly;
        // Where neither way of refusing files works, the test would prove nothing, so it is
        // skipped rather than passed.
        if (!readOnly.Ready())
            QSKIP("no folder here refuses files: neither a mount nor a permission holds");
        qInfo("read-only by: %s", qPrintable(readOnly.How()));
        // Comes after readOnly so that it is destroyed first: the process has left the folder
        // before it is unmounted and removed.
        ScopedCurrentDir cd(readOnly.Path());
        bench.Window()->R_EEP->click();
        QVERIFY2(bench.op.Messages().isEmpty(), qPrintable(bench.op.Messages().join('|')));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Reading EEP End"));
        QFile dump(home.filePath(QStringLiteral("Documents/si571setup/EEPdata.txt")));
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), DumpOf(bench.Line().Eeprom()));
        // No trace of the failed attempt in the folder that refused it.
        QVERIFY(QDir(readOnly.Path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // Neither the current folder nor a Documents subfolder takes the file.
    void unwritableDirectoryIsReported()
    {
        START_BENCH(bench);
        QTemporaryDir dir;
        const QString gone = dir.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkdir(gone));
        // Entered while it still exists; removing it afterwards leaves the process in a folder
        // that no longer has a name.
        ScopedCurrentDir cd(gone);
        // Root writes anywhere it has a directory; a removed one takes no files from anybody,
        // and no folder can be made under a file.
        QVERIFY(::rmdir(gone.toLocal8Bit().constData()) == 0);
        // HOME becomes a plain file, so the fallback folder below it cannot be made for anyone,
        // root included.
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(WriteFile(home, "a file"));
        ScopedHome scopedHome(home);
        bench.op.Acknowledge();
        bench.Window()->R_EEP->click();
        const QStringList messages = bench.op.Messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0], QStringLiteral("Cannot write EEPdata.txt: cannot make the folder ") + home
                                  + QStringLiteral("/Documents/si571setup"));
        // The reply did arrive; the status stays at the reading step because the end text belongs
        // to a written file.
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Reading EEP"));
    }

    // --- EEPROM reset: over 99 s, its own CTest entry ---

    void resetRestoresTheFactoryContents()
    {
        START_BENCH(bench);
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        // No record starts out as the factory's or as erased, so each must be written for the
        // final compare to hold.
        FillEeprom(bench.Line(), "12345678");
        bench.Line().SetEeprom(0x22, "E8BFA7D6");
        // A dump of the same EEPROM, for the backup to match byte for byte.
        bench.Window()->R_EEP->click();
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Reading EEP End"));
        const int before = int(bench.Commands().size());
        // Yes to the question that comes before anything is erased.
        bench.op.Answer(true);
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = ProcessCpuMs();
        // Built after the dump, so its first entry is the dump's end text and the reset's statuses
        // follow from index 1.
        TStatusTrail trail(bench.Window(), bench.Line());
        bench.Window()->RST_EEP->click();
        const double wall = double(clock.elapsed());
        const double cpu = ProcessCpuMs() - cpu0;
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        QCOMPARE(bench.Window()->Status(), QStringLiteral(" Write to EEProm end"));

        const QStringList backups = Backups();
        QCOMPARE(backups.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^EEPdata-20[0-9]{6}-[0-2][0-9][0-5][0-9][0-5][0-9]\\.txt$"))
                     .match(backups[0])
                     .hasMatch(),
                 qPrintable(backups[0]));
        // The earlier dump was written from the same contents, so the two files must not differ in
        // a single byte.
        QCOMPARE(ReadFile(backups[0]), ReadFile(QStringLiteral("EEPdata.txt")));
        // The statuses in order: the reset, the backup's name before the first
        // erase record, the end text after the read-back.
        QCOMPARE(trail.seen.size(), 4);
        QCOMPARE(trail.seen[0].first, QStringLiteral("Reading EEP End"));
        QCOMPARE(trail.seen[1].first, QStringLiteral(" Reseting EEProm"));
        QCOMPARE(trail.seen[2].first, QStringLiteral("Backup ") + backups[0]);
        QCOMPARE(trail.seen[2].second, before + 1); // the backup's "C_R" only
        QCOMPARE(trail.seen[3].first, QStringLiteral(" Write to EEProm end"));
        // The read for the backup, 198 records and the read-back make 200 commands.
        QCOMPARE(trail.seen[3].second, before + 200);

        const QStringList commands = bench.Commands().mid(before);
        QCOMPARE(commands.size(), 200);
        QCOMPARE(commands[0], QStringLiteral("C_R"));
        // Erase records start at index 1, after the read, so an address is its index less one: 11
        // is 0A and 160 is 9F.
        QCOMPARE(commands[11], QStringLiteral("C_W0AFFFFFFFF"));
        QCOMPARE(commands[160], QStringLiteral("C_W9FFFFFFFFF"));
        // From here to 198 come the 38 factory records, written after the erase is complete.
        QCOMPARE(commands[161], QStringLiteral("C_W09015F0A00"));
        QCOMPARE(commands[198], QStringLiteral("C_W4BD33042D7"));
        QCOMPARE(commands[199], QStringLiteral("C_R"));
        // 160 erase records and 38 factory records; the two reads are not in this count.
        QCOMPARE(bench.Line().AckCount(), 198);
        QCOMPARE(bench.Line().MalformedCount(), 0);
        const std::array<std::string, 160> eeprom = bench.Line().Eeprom();
        QVERIFY(eeprom == sim::FactoryEeprom());
        // 198 records as the write's, and two dumps.
        const double floorMs = 198 * (500.0 + 1 / 0.96) + 2 * 1283 / 0.96;
        // The floor is about 99206 ms for the records and 2673 ms for the dumps, 101879 ms in all.
        qInfo("reset: wall %.0f ms, floor %.0f ms, over %.2f %%, cpu %.1f ms (%.2f %%)", wall, floorMs,
              100.0 * (wall - floorMs) / floorMs, cpu, 100.0 * cpu / wall);
        QVERIFY2(wall >= floorMs, qPrintable(QString::number(wall)));
    }

    void resetAnsweredNoSendsNothing()
    {
        START_BENCH(bench);
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        bench.Window()->SetStatus(QStringLiteral("before"));
        bench.op.Answer(false);
        bench.Window()->RST_EEP->click();
        QVERIFY(bench.op.Done());
        QCOMPARE(bench.op.Shown.size(), 2); // the chooser and the question
        const QString question = bench.op.Shown[1].text;
        // It names what is lost and where the backup goes.
        QVERIFY2(question.contains(QStringLiteral("erases all 160 records")) && question.contains(QStringLiteral("calibration"))
                     && question.contains(QDir::toNativeSeparators(QDir::currentPath())),
                 qPrintable(question));
        // Leaves time for a command to come through, so that the empty line below means something.
        PumpFor(100);
        QVERIFY(bench.Line().Received().empty());
        QCOMPARE(bench.Window()->Status(), QStringLiteral("before"));
        QVERIFY(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void resetNamesTheDocumentsFolderFromTheProgramsOwn()
    {
        START_BENCH(bench);
        QTemporaryDir home;
        ScopedHome scopedHome(home.path());
        // Run from the program's own folder, the work files go to Documents instead, and the
        // question has to name that place before anything is read.
        ScopedCurrentDir cd(QCoreApplication::applicationDirPath());
        bench.op.Answer(false);
        bench.Window()->RST_EEP->click();
        QVERIFY(bench.op.Done());
        const QString question = bench.op.Shown.last().text;
        QVERIFY2(question.contains(QStringLiteral(" is written to ") + home.path()
                                   + QStringLiteral("/Documents/si571setup first.")),
                 qPrintable(question));
        QVERIFY(bench.Line().Received().empty());
    }

    void failedBackupSendsNoRecord_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // Each row's message begins with this, so the operator learns in every case that the
        // EEPROM is unchanged.
        const QString failed = QStringLiteral("Backup failed, nothing erased: ");
        QTest::newRow("silent controller") << "silent" << failed + "no answer to the EEPROM read";
        QTest::newRow("short reply") << "short" << failed + "EEPROM reply incomplete: 100 of 160 records";
        QTest::newRow("garbled reply") << "garbled" << failed + "EEPROM reply garbled: record 2A is not 8 hex digits";
        QTest::newRow("unwritable folder") << "unwritable"
                                           << failed + "cannot write EEPdata-*.txt: cannot make the folder */Documents/si571setup";
    }
    void failedBackupSendsNoRecord()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        sim::Options options;
        if (fault == QLatin1String("short"))
            options.ShortDump = 100;
        START_BENCH(bench, options);
        // A question mark is not a hex digit, so the reply has its full length but record 2A
        // cannot be used.
        if (fault == QLatin1String("garbled"))
            bench.Line().SetEeprom(0x2A, "1234567?");
        // A silent controller: a bare line that takes everything and says nothing.
        std::unique_ptr<PtyPeer> peer;
        if (fault == QLatin1String("silent")) {
            peer = std::make_unique<PtyPeer>();
            // The emulator is stopped and the port closed before COM1 moves to the bare line, as
            // an open port cannot be opened again.
            bench.Line().Stop();
            bench.program->link->ClosePort();
            peer->MapTo(1);
            bench.program->link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkdir(folder));
        ScopedCurrentDir cd(folder);
        // Root writes anywhere it has a directory; a removed one takes no files from anybody,
        // and no Documents folder can be made under a file.
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(WriteFile(home, "a file"));
        // Holds for every row, so no backup can end up in Documents unnoticed.
        ScopedHome scopedHome(home);
        // Only now, after the process has moved into the folder.
        if (fault == QLatin1String("unwritable"))
            QVERIFY(::rmdir(folder.toLocal8Bit().constData()) == 0);
        bench.op.Answer(true).Acknowledge();
        bench.Window()->RST_EEP->click();
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        const QStringList messages = bench.op.Messages();
        QCOMPARE(messages.size(), 1);
        // * for any text, paths with their slashes included.
        const QString pattern = QRegularExpression::escape(message).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        // escape has turned the star into a literal one, which becomes "any text" again. The
        // anchors on both ends make the whole message count, not just a part of it.
        QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(messages[0]).hasMatch(),
                 qPrintable(messages[0]));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Reset stopped: no backup"));
        // The backup's read, and not one record.
        PumpFor(100);
        // The bare line exists only in the silent row; in the others the emulator kept what was
        // sent.
        const QByteArray sent = peer ? peer->Sent() : QByteArray::fromStdString(bench.Line().Received());
        // The same for every row: even when the folder is the fault, the read comes first and the
        // failed file stops the reset after it.
        QCOMPARE(sent, QByteArray("C_R\r\n"));
        // In the excepted row the current folder has been removed, so there is nothing to list.
        if (fault != QLatin1String("unwritable"))
            QVERIFY(QDir().entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // A stuck record: the read-back after each writing procedure names it.
    // The reset takes over 99 s; each row is a CTest entry of its own.
    void verificationCatchesAStuckRecord_data()
    {
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QString>("reads"); // what record 22 keeps, whatever is written to it
        QTest::addColumn<QString>("wrote");
        QTest::newRow("reset") << "reset" << "E8BFA7D6" << "E8BFA7D5";
        QTest::newRow("write") << "write" << "E8BFA7D6" << "E8BFA7D5";
        // The other way round from the rows above: the stuck record holds the factory value and
        // the file has the other one. The two must differ, because a restore writes only records
        // that differ.
        QTest::newRow("restore") << "restore" << "E8BFA7D5" << "E8BFA7D6";
    }
    void verificationCatchesAStuckRecord()
    {
        QFETCH(QString, procedure);
        QFETCH(QString, reads);
        QFETCH(QString, wrote);
        sim::Options stuck;
        stuck.StuckAddress = 0x22;
        stuck.StuckValue = reads.toStdString();
        START_BENCH(bench, stuck);
        QTemporaryDir dir;
        // Optional, as only the reset needs to move into the folder; the other two do not depend
        // on where they run.
        std::optional<ScopedCurrentDir> cd;
        QStringList boxes;
        if (procedure == QLatin1String("reset")) {
            cd.emplace(dir.path()); // the backup goes there
            bench.op.Answer(true).Acknowledge();
            bench.Window()->RST_EEP->click();
        } else if (procedure == QLatin1String("write")) {
            bench.CalibrateWithDefaults();
            // The calibration's check boxes come before the verify message, so they go first into
            // the expected list.
            boxes << Check40 << Check29;
            bench.op.Acknowledge();
            bench.Window()->WREEP->click();
        } else {
            std::array<std::string, 160> records = sim::FactoryEeprom();
            // The file is the factory contents except for the record that is stuck, so this is the
            // only one the restore has to write.
            records[0x22] = wrote.toStdString();
            QVERIFY(WriteFile(dir.filePath(QStringLiteral("EEPdata.txt")), DumpOf(records)));
            bench.op.PickFile(dir.filePath(QStringLiteral("EEPdata.txt"))).Acknowledge();
            bench.Window()->RESTORE_EEP->click();
        }
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        // Both values are named, so the operator sees which record failed and how.
        const QString mismatch = QStringLiteral("record 22 reads %1, wrote %2").arg(reads, wrote);
        boxes << QStringLiteral("Verify failed: the EEPROM does not hold what was written\n") + mismatch;
        QCOMPARE(bench.op.Messages(), boxes);
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Write failed: verify: ") + mismatch);
        // The long text is shown smaller or cut short, and whole in the tooltip.
        QVERIFY(bench.Window()->Label1->toolTip().contains(QStringLiteral("wrote ") + wrote));
        // The mismatch is found only by the read-back at the end, so the reset still sends all its
        // commands.
        if (procedure == QLatin1String("reset"))
            QCOMPARE(bench.Commands().size(), 200);
        else if (procedure == QLatin1String("restore"))
            QCOMPARE(bench.Commands(), QStringList({"C_R", "C_W22" + wrote, "C_R"}));
    }

    // --- calibration write: the read-back ---

    void writeWithoutAnAnswerToTheReadBackIsNotVerified()
    {
        MapAllPortsAbsent();
        PtyPeer peer;
        peer.MapTo(1);
        // Acknowledges every record, never answers the read.
        QByteArray line;
        // A chunk may end anywhere in a line, so bytes are gathered until the LF and judged only
        // then. The read, C_R, matches nothing and gets no answer.
        peer.OnReceive = [&peer, &line](const QByteArray &chunk) {
            for (char c : chunk) {
                line += c;
                if (c != '\n')
                    continue;
                if (line.contains("C_W")) // the lone CR may stand before it
                    peer.Write("=");
                line.clear();
            }
        };
        ScriptedOperator op;
        op.Choose(0);
        Program program({ServiceWord});
        QVERIFY(program.WaitActivated());
        // Fills in the calibration directly instead of running the dialogue, which this peer could
        // not answer. Frequencies have nine digits and steps eight, as in a real one, and complete
        // marks the set as ready to write.
        for (protocol::SetCalibration &set : program.window->Calibration) {
            set.frequencies.fill("123456789");
            set.steps.fill("12345678");
            set.complete = true;
        }
        program.window->WREEP->click();
        QVERIFY2(op.Unexpected.isEmpty(), qPrintable(op.Unexpected.join('|')));
        // The records were all acknowledged, so the write counts as good, but with no reply there
        // is nothing to compare them with.
        QCOMPARE(program.window->Status(), QStringLiteral("Write OK, not verified"));
        QVERIFY(peer.Sent().endsWith("\r\nC_R\r\n"));
        QCOMPARE(peer.Sent().count("C_W"), 29);
    }

    // --- restore from a dump file ---

    void restoreMakesOneRadioLikeAnother()
    {
        START_BENCH(bench);
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        // Radio A: the factory contents with a calibration of its own.
        for (int a = 0x13; a <= 0x1D; ++a)
            bench.Line().SetEeprom(a, QByteArray::number(0xA0000000u + unsigned(a), 16).toUpper().toStdString());
        bench.Window()->R_EEP->click();
        // The new name still fits the file dialog's EEPdata*.txt filter.
        QVERIFY(QFile::rename(QStringLiteral("EEPdata.txt"), QStringLiteral("EEPdata-radio-a.txt")));
        // A copy, because the next step replaces the controller it comes from.
        const std::array<std::string, 160> radioA = bench.Line().Eeprom();

        // Radio B: the factory contents and three records of its own.
        QVERIFY(bench.SwitchTo({}));
        // Taken after SwitchTo: from then on Line means the second controller.
        sim::Controller &radioB = bench.Line();
        // First, inner and last address, so that a restore which misses either end is caught.
        radioB.SetEeprom(0x00, "00000001");
        radioB.SetEeprom(0x22, "E8BFA7D6");
        radioB.SetEeprom(0x9F, "0000009F");
        bench.op.PickFile(dir.filePath(QStringLiteral("EEPdata-radio-a.txt")));
        QList<int> progress;
        connect(bench.Window()->Progress, &QProgressBar::valueChanged, this, [&](int v) { progress << v; });
        TStatusTrail trail(bench.Window(), radioB);
        bench.Window()->RESTORE_EEP->click();
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        QCOMPARE(bench.op.Messages(), QStringList());

        // The dialog starts here and offers the dumps.
        const ScriptedOperator::Seen &dialog = bench.op.Shown.last();
        // Compared in canonical form, since the temporary folder may be reached through a symbolic
        // link.
        QCOMPARE(QFileInfo(dialog.text).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
        QCOMPARE(dialog.preset, QStringLiteral("EEPROM dumps (EEPdata*.txt)"));

        QVERIFY(radioB.Eeprom() == radioA);
        // A fresh dump, then only the records that differ, in address order, then the read-back.
        QStringList expected {QStringLiteral("C_R")};
        // Addresses 00, 22 and 9F differ because of radio B, and the eleven from 13 to 1D because
        // of radio A: 14 records.
        for (int a = 0; a < 160; ++a)
            if (a == 0x00 || a == 0x22 || a == 0x9F || (a >= 0x13 && a <= 0x1D))
                expected << QStringLiteral("C_W%1%2").arg(a, 2, 16, QLatin1Char('0')).toUpper().arg(QString::fromStdString(radioA[std::size_t(a)]));
        expected << QStringLiteral("C_R");
        QStringList commands;
        for (const std::string &c : radioB.Commands())
            commands << QString::fromStdString(c);
        QCOMPARE(commands, expected);
        // value(1) gives an empty entry when there is none, so a missing status fails the compare
        // instead of stopping the program.
        QCOMPARE(trail.seen.value(1).first, QStringLiteral("Restoring EEPdata-radio-a.txt"));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Restore OK, 14 written"));
        QCOMPARE(bench.Window()->Progress->maximum(), 14);
        QCOMPARE(progress.last(), 14);
        QCOMPARE(radioB.MalformedCount(), 0);
    }

    void restoreRefusesBadFilesAndSendsNothing_data()
    {
        QByteArray good = DumpOf(sim::FactoryEeprom());
        const auto with = [&good](int line, const QByteArray &text) {
            QList<QByteArray> lines = good.split('\n');
            lines[line] = text + '\r';
            return lines.join('\n');
        };
        // Contains NUL bytes, so the length of 16 is given; otherwise the array would end at the
        // first of them.
        QByteArray binary("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
        binary += QByteArray(3000, '\xFF');
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message"); // empty: the dialog cancelled
        QTest::newRow("cancelled") << "" << QByteArray() << "";
        QTest::newRow("159 lines") << "EEPdata.txt" << good.left(159 * 14)
                                   << "Cannot restore EEPdata.txt: line 160: missing, the file ends after 159 lines";
        QTest::newRow("wrong address") << "EEPdata.txt" << with(10, "0BH 00000000")
                                       << "Cannot restore EEPdata.txt: line 11: address 0B, expected 0A";
        QTest::newRow("missing \"H \"") << "EEPdata.txt" << with(4, "04 0017A790")
                                         << "Cannot restore EEPdata.txt: line 5: \"H \" missing after the address";
        QTest::newRow("empty file") << "EEPdata.txt" << QByteArray()
                                    << "Cannot restore EEPdata.txt: line 1: missing, the file is empty";
        // Counted from 1 over the whole line: "16H " takes four places, so the G, seventh digit of
        // the value, is character 11.
        QTest::newRow("non-hex digit") << "EEPdata.txt" << with(22, "16H E8BFA7G5")
                                       << "Cannot restore EEPdata.txt: line 23: character 11 is not a hex digit";
        QTest::newRow("binary file") << "EEPdata.png" << binary
                                     << "Cannot restore EEPdata.png: line 1: does not begin with the address 00";
        // Opening a pipe with no writer would block for good.
        QTest::newRow("a named pipe") << "EEPdata-pipe.txt" << QByteArray("(pipe)")
                                      << "Cannot restore EEPdata-pipe.txt: a named pipe, not a file";
    }
    void restoreRefusesBadFilesAndSendsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        START_BENCH(bench);
        QTemporaryDir dir;
        // An empty path makes the operator cancel the file dialog.
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        // The contents serve as a marker here: this row makes a pipe of that name instead of
        // writing a file.
        if (contents == "(pipe)")
            QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
        else if (!name.isEmpty())
            QVERIFY(WriteFile(path, contents));
        bench.Window()->SetStatus(QStringLiteral("before"));
        bench.op.PickFile(path);
        // A cancelled dialog shows no message; every refused file shows one.
        if (!message.isEmpty())
            bench.op.Acknowledge();
        bench.Window()->RESTORE_EEP->click();
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        QCOMPARE(bench.op.Messages(), message.isEmpty() ? QStringList() : QStringList {message});
        PumpFor(100);
        QVERIFY(bench.Line().Received().empty());
        QCOMPARE(bench.Window()->Status(), QStringLiteral("before"));
    }

    // A fresh dump that is not whole proves nothing: every record is
    // written, and the read-back, as short, leaves it unverified. 80 s.
    void restoreWithoutAWholeDumpWritesEveryRecord()
    {
        sim::Options shortDump;
        // Applies to each read, so both the dump before the restore and the read-back after it
        // come up short.
        shortDump.ShortDump = 100;
        START_BENCH(bench, shortDump);
        QTemporaryDir dir;
        // Lower-case digits and LF line ends, as a file edited elsewhere may have them.
        QByteArray edited = DumpOf(sim::FactoryEeprom()).replace("\r\n", "\n");
        edited.replace("E8BFA7D5", "e8bfa7d5");
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("EEPdata.txt")), edited));
        // Differs from the file in every record, so a record that was left out would show in the
        // final compare.
        FillEeprom(bench.Line(), "12345678");
        bench.op.PickFile(dir.filePath(QStringLiteral("EEPdata.txt")));
        bench.Window()->RESTORE_EEP->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        const QStringList commands = bench.Commands();
        // One read, 160 records and the read-back.
        QCOMPARE(commands.size(), 162);
        QCOMPARE(commands[1], QStringLiteral("C_W00FFFFFFFF"));
        // Address a is at index 1 + a, after the first read. The digits go out in upper case
        // although the file has this record in lower case.
        QCOMPARE(commands[1 + 0x22], QStringLiteral("C_W22E8BFA7D5"));
        QCOMPARE(commands[160], QStringLiteral("C_W9FFFFFFFFF"));
        QVERIFY(bench.Line().Eeprom() == sim::FactoryEeprom());
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Restore OK, 160 written, not verified"));
    }
};

QTEST_MAIN(TestProcedures)
#include "tst_procedures.moc"
