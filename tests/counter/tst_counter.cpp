// The counter's room: the reading parser, the command line and the
// remembered settings, and the link against the emulator's counter.

#include "CounterFixture.h"
#include "Program.h"
#include "PtyPeer.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "counter/reading.h"
#include "platform/Application.h"
#include "platform/Comm.h"
#include "sim/Controller.h"
#include "sim/Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <unistd.h>

// The macro has to stand at global scope, before the data functions: it lets both enums travel as
// columns through addColumn and QFETCH.
Q_DECLARE_METATYPE(counter::Unit)
Q_DECLARE_METATYPE(counter::LineFault)

namespace {

// Sets an oscillator through the controller's line, as the program would.
bool SendToController(const sim::Controller &controller, const QByteArray &command)
{
    // A handle of its own for each command, closed again below, so that the controller's line is
    // not held between settings.
    const int fd = sim::OpenRaw(controller.SlavePath(), 0);
    if (fd < 0)
        return false;
    // A short write counts as a failure, because the emulator would then wait for the rest of the
    // command.
    const bool ok = ::write(fd, command.constData(), std::size_t(command.size())) == command.size();
    ::close(fd);
    // The emulator takes it on its own thread.
    const std::string registers = command.mid(3, 12).toStdString();
    // The prefix picks the set whose registers are polled. "C_CE3C2D9593B20" gives set 29 and the
    // registers E3C2D9593B20, the twelve characters after the first three.
    const int set = command.startsWith("C_B") ? 40 : 29;
    // A failed write returns at once without polling. Otherwise the result is true as soon as the
    // registers match and false after 2 s, so a caller that gets true can rely on the new setting
    // being in force.
    return ok && PumpUntil([&] { return controller.Registers(set) == registers; }, 2000);
}

} // namespace

// The data functions fill the table for the test of the same name. The link tests use either the
// whole emulator, when the frequency must follow an oscillator setting, or a bare PtyPeer, when
// the exact bytes and their timing matter.
class TestCounter : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    // Qt Test runs this before each test function and again for each data row, so no row inherits
    // the application object of the one before.
    void init()
    {
        // Mapped before the application is constructed, so that the mapping already holds while it
        // starts.
        MapAllPortsAbsent();
        app = std::make_unique<TApplication>();
    }
    // Without this reset, the assignment in init would build the next application while the
    // previous one still existed.
    void cleanup() { app.reset(); }

    // --- the reading parser ---

    void parseReading_data()
    {
        // The order and types of the columns must match the << chain of each row below; Qt Test
        // checks this only at run time.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<counter::Unit>("bareUnit");
        QTest::addColumn<counter::LineFault>("fault");
        // Compared only in rows without a fault; the 0.0 in the other rows is a filler.
        QTest::addColumn<double>("hz");
        QTest::addColumn<QString>("mhzText"); // what the entry is pre-filled with
        QTest::addColumn<QString>("unit");

        using U = counter::Unit;
        using F = counter::LineFault;
        // SCPI answers in Hz; its digits set the resolution shown.
        QTest::newRow("scpi") << QByteArray("+4.030094712E+07") << U::Hz << F::None << 40300947.12 << "40.30094712"
                              << "";
        // The text never has fewer than six decimals: 4.03E7 is known only to 100 kHz, yet it
        // shows as 40.300000.
        QTest::newRow("scpi-coarse") << QByteArray("4.03E7") << U::Hz << F::None << 40300000.0 << "40.300000"
                                     << "";
        // A unit on the line wins over bareUnit: read as bare Hz, this would be about 40 Hz.
        QTest::newRow("MHz") << QByteArray("40.300947 MHz") << U::Hz << F::None << 40300947.0 << "40.300947"
                             << "MHz";
        QTest::newRow("MHz-glued") << QByteArray("40.300947MHz") << U::Hz << F::None << 40300947.0 << "40.300947"
                                   << "MHz";
        // Case does not matter in matching, but the unit is handed back as it was written. Three
        // decimals of a hertz become nine of a megahertz.
        QTest::newRow("hz-lower") << QByteArray("40300947.123 hz") << U::MHz << F::None << 40300947.123
                                  << "40.300947123"
                                  << "hz";
        // Four decimals of a kilohertz are seven of a megahertz: 40300.9471 kHz shows as
        // 40.3009471.
        QTest::newRow("KHZ-upper") << QByteArray("40300.9471KHZ") << U::Hz << F::None << 40300947.1 << "40.3009471"
                                   << "KHZ";
        // Going down from GHz takes three decimals away: ten become seven, 29.6000012.
        QTest::newRow("GHz") << QByteArray("0.0296000012 GHz") << U::Hz << F::None << 29600001.2 << "29.6000012"
                             << "GHz";
        // With no unit on the line bareUnit decides, and the one decimal is padded to six.
        QTest::newRow("bare-MHz") << QByteArray("29.6") << U::MHz << F::None << 29600000.0 << "29.600000"
                                  << "";
        QTest::newRow("bare-kHz") << QByteArray("40300.947") << U::kHz << F::None << 40300947.0 << "40.300947"
                                  << "";
        // The 1 in CH1 is part of a word and must not be taken for the reading.
        QTest::newRow("label-first") << QByteArray("CH1 FREQ: 40.300947 MHz") << U::Hz << F::None << 40300947.0
                                     << "40.300947"
                                     << "MHz";
        // The first number and its unit count; the later "1 s" neither replaces the reading nor
        // makes it a NotHertz fault.
        QTest::newRow("words-after") << QByteArray("40.300947 MHz, gate 1 s") << U::Hz << F::None << 40300947.0
                                     << "40.300947"
                                     << "MHz";
        QTest::newRow("tab-and-sign") << QByteArray("\t+40300947\t") << U::Hz << F::None << 40300947.0 << "40.300947"
                                      << "";
        // Twelve decimals are the most shown, and the last is rounded: 40.30094712345678 ends in
        // ...123457, not ...123456.
        QTest::newRow("finest-shown") << QByteArray("40.30094712345678 MHz") << U::Hz << F::None << 40300947.12345678
                                      << "40.300947123457"
                                      << "MHz";
        // A comma is no decimal point here: 40 Hz, refused later as absurd.
        QTest::newRow("comma") << QByteArray("40,300947 MHz") << U::Hz << F::None << 40.0 << "0.000040"
                               << "";
        // The number itself is readable, so the fault is the unit, which is still handed back for
        // the message.
        QTest::newRow("period") << QByteArray("2.481389578E-08 s") << U::Hz << F::NotHertz << 0.0 << ""
                                << "s";
        QTest::newRow("ppm") << QByteArray("+1.25 ppm") << U::Hz << F::NotHertz << 0.0 << ""
                             << "ppm";
        // A digit glued to the unit spoils it, although the unit reported stops before the digit.
        QTest::newRow("unit-with-digit") << QByteArray("40.3 MHz2") << U::Hz << F::NotHertz << 0.0 << ""
                                         << "MHz";
        QTest::newRow("overflow") << QByteArray("OVERFLOW") << U::Hz << F::NoNumber << 0.0 << ""
                                  << "";
        // A unit without a number before it is not reported: the fault is NoNumber, not a
        // frequency of zero.
        QTest::newRow("dashes") << QByteArray("---.------ MHz") << U::Hz << F::NoNumber << 0.0 << ""
                                << "";
        // Neither digit group starts a number, since letters run straight into both, even into
        // "2.0".
        QTest::newRow("in-words-only") << QByteArray("CH1 v2.0") << U::Hz << F::NoNumber << 0.0 << ""
                                       << "";
        QTest::newRow("empty") << QByteArray("") << U::Hz << F::NoNumber << 0.0 << ""
                               << "";
        // The exponent is beyond what any floating type here can hold; it must end as a fault and
        // not as infinity.
        QTest::newRow("huge") << QByteArray("1E99999 Hz") << U::Hz << F::OutOfRange << 0.0 << ""
                              << "Hz";
    }

    void parseReading()
    {
        QFETCH(QByteArray, line);
        QFETCH(counter::Unit, bareUnit);
        QFETCH(counter::LineFault, fault);
        QFETCH(double, hz);
        QFETCH(QString, mhzText);
        QFETCH(QString, unit);

        // The length is passed explicitly, so the parser sees the bytes of the line and does not
        // depend on a terminator.
        const counter::ParsedLine parsed
            = counter::ParseReading(std::string_view(line.constData(), std::size_t(line.size())), bareUnit);
        // The fault comes first because it explains a failing row best; the checks after it depend
        // on it.
        QCOMPARE(parsed.fault, fault);
        QCOMPARE(QString::fromStdString(parsed.unit), unit);
        // The two always go together: a reading exactly when there is no fault. The link can
        // therefore test either one.
        QCOMPARE(parsed.reading.has_value(), fault == counter::LineFault::None);
        // Rows with a fault end here, as there is no reading to dereference below.
        if (!parsed.reading)
            return;
        // Doubles near 4E7 lie about 7.5E-9 Hz apart, so 1E-6 Hz forgives rounding but no lost
        // digit of the rows above.
        QVERIFY2(std::fabs(double(parsed.reading->hz) - hz) < 1e-6,
                 qPrintable(QString::number(double(parsed.reading->hz), 'f', 6)));
        QCOMPARE(QString::fromStdString(counter::MhzText(*parsed.reading)), mhzText);
    }

    // --- the command line and the remembered settings ---

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("rest");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("unit");
        // How many complaints are expected. The bad-values row has four: the baud rate "fast", the
        // unit "s", the gate "0", and the tolerance switch with no value after it.
        QTest::addColumn<int>("errors");

        const QStringList none;
        // This row pins the defaults that the other rows fall back on: 9600 baud, query mode,
        // READ? and bare numbers in Hz.
        QTest::newRow("nothing") << none << none << "" << 9600 << false << QByteArray("READ?") << "Hz" << 0;
        QTest::newRow("word-only") << QStringList{ServiceWord} << QStringList{ServiceWord} << "" << 9600 << false
                                   << QByteArray("READ?") << "Hz" << 0;
        // Switches are taken out together with their values; the service word and what follows it
        // keep their order.
        QTest::newRow("word-after-switches")
            << QStringList{"--counter", "COM6", "--counter-baud", "19200", ServiceWord, "x"} << QStringList{ServiceWord, "x"}
            << "COM6" << 19200 << false << QByteArray("READ?") << "Hz" << 0;
        // The unit is matched without regard to case: "mhz" on the command line reads back as
        // "MHz".
        QTest::newRow("equals-forms") << QStringList{"--counter=/dev/ttyUSB3", "--counter-query=MEAS:FREQ?",
                                                     "--counter-unit=mhz"}
                                      << none << "/dev/ttyUSB3" << 9600 << false << QByteArray("MEAS:FREQ?") << "MHz"
                                      << 0;
        // Streaming leaves the query text at its default.
        QTest::newRow("stream") << QStringList{"--counter", "COM9", "--counter-stream"} << none << "COM9" << 9600
                                << true << QByteArray("READ?") << "Hz" << 0;
        QTest::newRow("empty-query-streams") << QStringList{"--counter", "COM9", "--counter-query", ""} << none
                                             << "COM9" << 9600 << true << QByteArray("READ?") << "Hz" << 0;
        // The word none is a valid value: the switch and its value are removed and nothing is
        // reported.
        QTest::newRow("none") << QStringList{"--counter", "none", ServiceWord} << QStringList{ServiceWord} << "" << 9600
                              << false << QByteArray("READ?") << "Hz" << 0;
        // Bad values keep the setting and are reported; the word stays plain.
        QTest::newRow("bad-values")
            << QStringList{"--counter", "COM6",  "--counter-baud",     "fast", "--counter-unit", "s", "--counter-gate",
                           "0",         ServiceWord, "--counter-tolerance"}
            << QStringList{ServiceWord} << "COM6" << 9600 << false << QByteArray("READ?") << "Hz" << 4;
        // Not one of ours: stays where it was, so "--counterx" followed by the word has no service word first.
        QTest::newRow("look-alike") << QStringList{"--counterx", ServiceWord} << QStringList{"--counterx", ServiceWord} << ""
                                    << 9600 << false << QByteArray("READ?") << "Hz" << 0;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, rest);
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(bool, stream);
        QFETCH(QByteArray, query);
        QFETCH(QString, unit);
        QFETCH(int, errors);

        // Starts from the defaults, so a column that no switch touches checks that its default
        // survived.
        CounterSettings s;
        QStringList reported;
        // The call returns the arguments that are not the counter's, changes s in place and adds
        // its complaints to reported, so it must run before the checks below.
        QCOMPARE(TakeCounterArguments(arguments, s, &reported), rest);
        QCOMPARE(s.Address, port);
        QCOMPARE(s.Baud, baud);
        QCOMPARE(s.Kind == CounterSettings::TKind::Stream, stream);
        QCOMPARE(s.Query, query);
        QCOMPARE(QString::fromLatin1(counter::UnitName(s.BareUnit).data()), unit);
        QVERIFY2(reported.size() == errors, qPrintable(reported.join(QLatin1Char('|'))));
    }

    void settingsAreRememberedOnlyWhenSaved()
    {
        QTemporaryDir dir;
        // Sends the user's settings to the temporary directory, so the test neither reads nor
        // changes the real ones. It applies only to QSettings objects made afterwards, hence
        // before the first load.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        // With nothing stored yet, loading must give plain defaults.
        QCOMPARE(LoadCounterSettings(), CounterSettings());
        QVERIFY2(QDir(dir.path()).isEmpty(), "loading wrote something");

        // Baud rate, kind, query and unit all differ from the defaults, so a field that is not
        // stored comes back as its default and fails the comparison at the end.
        CounterSettings s;
        s.Address = QStringLiteral("COM6");
        s.Baud = 115200;
        s.Kind = CounterSettings::TKind::Stream;
        s.Query = "MEAS:FREQ?";
        s.BareUnit = counter::Unit::kHz;
        s.GateSeconds = 10;
        s.TolerancePpm = 0.25;
        s.SettleSeconds = 7.5;
        s.BandPpm = 0.02;
        SaveCounterSettings(s);
        QCOMPARE(LoadCounterSettings(), s);
    }

    // --- the link against the emulator's counter ---

    void readsTheOutputOfTheSetLastProgrammed_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::newRow("query") << false;
        QTest::newRow("stream") << true;
    }

    void readsTheOutputOfTheSetLastProgrammed()
    {
        QFETCH(bool, stream);
        // The third argument detunes the emulated oscillator. The expected value below is asked of
        // the controller and not written down here, so both sides must agree on the real output.
        TCounterFixture fixture({.Stream = stream, .GateS = 1.0}, true, 37.5);
        QVERIFY2(fixture.started, fixture.error.c_str());
        const sim::Controller &controller = *fixture.emulator;
        TCounter counter;
        // The settings come from the fixture so that the link's gate and mode match the emulated
        // counter's; its waits are worked out from them.
        counter.Configure(fixture.Settings());
        counter::TFailure reason;
        QVERIFY2(counter.Connect(&reason), qPrintable(reason.Text()));
        // A stream past its first line, so there is a line in progress to drop.
        if (stream)
            QVERIFY(PumpUntil([&] { return fixture.Device().ReadingCount() >= 1; }, 3000));

        // Two settings on one connection, first set 29 and then set 40: the second pass shows that
        // the reading follows the change of set and that nothing is left over from the first.
        for (const QByteArray &command : {QByteArray("C_CE3C2D9593B20\r\n"), QByteArray("C_BE2C2E8BFA7D5\r\n")}) {
            QVERIFY(SendToController(controller, command));
            // Marked after the registers hold the new values. Marked earlier, the wait would begin
            // before the output had changed.
            counter.MarkOscillatorSet();
            // Made just before the read, so that it judges the read's waiting and not the set-up.
            WakeCounter wakes;
            QElapsedTimer clock;
            clock.start();
            QByteArray line;
            const auto reading = counter.Read(&reason, &line);
            // Taken before the checks so that they do not count. A query needs 100 ms to settle
            // plus the 1000 ms gate, at least 1100; a stream has at least one full gate after the
            // line in progress.
            const qint64 took = clock.elapsed();
            QVERIFY2(reading, qPrintable(reason.Text()));
            // The same prefix rule as in SendToController; the two must change together.
            const int set = command.startsWith("C_B") ? 40 : 29;
            // Exactly the new output: a gate across the change would read a mix.
            QVERIFY2(std::fabs(double(reading->hz) - controller.OutputHz(set)) < 0.01,
                     qPrintable(QString::fromLatin1(line)
                                + QStringLiteral(" vs %1").arg(controller.OutputHz(set), 0, 'f', 3)));
            // Query: settling, then one gate. Stream: the line in progress, one more gate, then the reading.
            QVERIFY2(took >= (stream ? 1000 : 1100), qPrintable(QString::number(took)));
            QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        }
    }

    void faultsGiveAReasonAndNoReading_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("stream");
        // %1 stands for the counter's address. The text is compared as a beginning, so rows may
        // leave the end open where the received line varies.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("minMs");

        // Wait: 0.1 s to settle, a gate of 1 s (a stream: two), a line at 9600 baud and 0.1 s.
        QTest::newRow("silent-query") << "silent" << false << "Counter: no reading from %1" << 1266;
        // 100 ms to settle, two gates of 1000, 66 for the line and 100 spare make 2266; the query
        // row above has one gate less, hence 1266.
        QTest::newRow("silent-stream") << "silent" << true << "Counter: no reading from %1" << 2266;
        // A bad answer fails on arrival, without waiting for the deadline: 100 ms to settle plus
        // one gate, not 1266.
        QTest::newRow("garbage-query") << "garbage" << false << "Counter: no number from %1: OVERFLOW" << 1100;
        QTest::newRow("garbage-stream") << "garbage" << true << "Counter: no number from %1: " << 1000;
        QTest::newRow("period-stream") << "wrong-unit" << true << "Counter: not a frequency from %1: " << 1000;
        // No minimum time, since the open fails before there is anything to wait for.
        QTest::newRow("absent") << "absent" << false
                                << "Counter: cannot open %1: Error accessing specified device (Error: 2)" << 0;
        // The bound is the moment of the hang-up, far below the 1266 ms of a silent counter: the
        // read must end when the line goes.
        QTest::newRow("hang-up") << "hang-up" << false << "Counter: %1 hung up" << 200;
    }

    void faultsGiveAReasonAndNoReading()
    {
        QFETCH(QString, fault);
        QFETCH(bool, stream);
        QFETCH(QString, reason);
        QFETCH(int, minMs);

        // The hang-up row is silent too, so that no reply can end the read before the line drops.
        TCounterFixture fixture({.Stream = stream,
                                 .GateS = 1.0,
                                 .Silent = fault == QLatin1String("silent") || fault == QLatin1String("hang-up"),
                                 .Garbage = fault == QLatin1String("garbage"),
                                 .WrongUnit = fault == QLatin1String("wrong-unit")});
        QVERIFY2(fixture.started, fixture.error.c_str());
        // A copy, so the absent row can point elsewhere while the emulator keeps running.
        CounterSettings settings = fixture.Settings();
        if (fault == QLatin1String("absent"))
            settings.Address = QStringLiteral("/dev/si571-no-such-counter");
        TCounter counter;
        counter.Configure(settings);
        // The absent row skips Connect: Read then has to open the port itself, and the reason it
        // gives is what is tested.
        if (fault != QLatin1String("absent"))
            QVERIFY(counter.Connect(nullptr));
        // The timer fires from the event loop that runs inside Read, so the line drops in the
        // middle of the wait.
        if (fault == QLatin1String("hang-up"))
            QTimer::singleShot(200, [&] { fixture.Device().HangUp(); });
        // Starts the settling time that the minimum times in the table include.
        counter.MarkOscillatorSet();
        WakeCounter wakes;
        QElapsedTimer clock;
        clock.start();
        counter::TFailure why;
        QVERIFY(!counter.Read(&why));
        const qint64 took = clock.elapsed();
        QVERIFY2(why.Text().startsWith(reason.arg(settings.Address)), qPrintable(why.Text()));
        QVERIFY2(took >= minMs, qPrintable(QString::number(took)));
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        // The link must notice the hang-up itself; nothing here closes it.
        if (fault == QLatin1String("hang-up"))
            QVERIFY(!counter.Connected());
    }

    // A query counter measures at once: the query waits for the oscillator to settle.
    void queryWaitsForTheOscillatorToSettle()
    {
        PtyPeer peer;
        QVERIFY(peer.IsOpen());
        CounterSettings settings;
        settings.Address = peer.SlavePath();
        settings.GateSeconds = 0.3;
        TCounter counter;
        counter.Configure(settings);
        QVERIFY(counter.Connect(nullptr));
        QElapsedTimer clock;
        // -1 means no query seen yet; left so, it fails the check on the time below.
        qint64 queryAt = -1;
        // The newline marks a complete query. Just the first is timed, and its answer follows 50
        // ms later.
        peer.OnReceive = [&](const QByteArray &bytes) {
            if (bytes.contains('\n') && queryAt < 0) {
                queryAt = clock.elapsed();
                peer.WriteAt(50, "+2.96000000E+07\n");
            }
        };
        counter.MarkOscillatorSet();
        // Started after the mark, so it may read slightly less than the time since the mark; the
        // check below allows 1 ms for that.
        clock.start();
        counter::TFailure why;
        const auto reading = counter.Read(&why);
        QVERIFY2(reading, qPrintable(why.Text()));
        QCOMPARE(double(reading->hz), 29.6e6);
        QVERIFY2(queryAt >= qint64(TCounter::SettleMs) - 1, qPrintable(QString::number(queryAt)));
        // One query and no more: none went out early and none was repeated.
        QCOMPARE(peer.Sent(), QByteArray("READ?\n"));
    }

    // Interrupted while its reading is on its way: the next request waits
    // for that reply and drops it before it sends; one that never comes is
    // given up at the reading's deadline.
    void interruptedRequestIsStillOwed_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("reply comes") << true;
        QTest::newRow("reply never comes") << false;
    }

    void interruptedRequestIsStillOwed()
    {
        QFETCH(bool, answers);
        PtyPeer peer;
        QVERIFY(peer.IsOpen());
        CounterSettings settings;
        settings.Address = peer.SlavePath();
        settings.GateSeconds = 0.3;
        TCounter counter;
        counter.Configure(settings);
        QVERIFY(counter.Connect(nullptr));
        QElapsedTimer clock;
        qint64 identityAskedAt = -1;
        peer.OnReceive = [&](const QByteArray &bytes) {
            // The answer leaves 250 ms after the query, well after the interruption at 100 ms, so
            // it arrives when nobody is waiting for that reading.
            if (bytes.contains("READ?\n") && answers)
                peer.WriteAt(250, "+4.0300000000E+07\n");
            if (bytes.contains("*IDN?\n")) {
                identityAskedAt = clock.elapsed();
                peer.Write("SIMCO,FC-1,SN04217,1.2.3\n");
            }
        };
        clock.start();
        // Runs from the event loop inside Read, which is how a waiting read can be interrupted on
        // the same thread.
        QTimer::singleShot(100, [&] { counter.Interrupt(); });
        counter::TFailure why;
        QVERIFY(!counter.Read(&why));
        // An interruption is no fault: there is no reading, but the reason stays empty.
        QVERIFY2(!why, qPrintable(why.Text()));
        // Were the late 40.3 MHz reply not dropped first, it would be taken for the identity.
        QCOMPARE(counter.AskIdentity(&why), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
        // With a reply, the question may go out once that has come, at 250 ms; without one, only
        // when the reading's full wait is over, less 2 ms for rounding of the clocks.
        QVERIFY2(identityAskedAt >= (answers ? 250 : qint64(counter.WaitMs()) - 2),
                 qPrintable(QString::number(identityAskedAt)));
        QCOMPARE(peer.Sent(), QByteArray("READ?\n*IDN?\n"));
        // Nothing owed now: the next reading is the reply to its own query.
        peer.OnReceive = [&](const QByteArray &) { peer.WriteAt(50, "+2.9600000000E+07\n"); };
        const auto reading = counter.Read(&why);
        QVERIFY2(reading, qPrintable(why.Text()));
        // 40.3 MHz here would mean that the interrupted request's reply was still in the queue.
        QCOMPARE(double(reading->hz), 29.6e6);
    }

    // The record keeps the whole answer, its serial number and firmware too;
    // only the control characters go.
    void identityIsKeptWhole()
    {
        PtyPeer peer;
        QVERIFY(peer.IsOpen());
        CounterSettings settings;
        settings.Address = peer.SlavePath();
        TCounter counter;
        counter.Configure(settings);
        QVERIFY(counter.Connect(nullptr));
        // The control characters and blanks around the text are there to be removed. The escape
        // \x01 ends at the S because that is no hexadecimal digit; a letter from A to F there
        // would be read as part of it.
        peer.OnReceive = [&](const QByteArray &bytes) {
            if (bytes.contains("*IDN?\n"))
                peer.Write(" \x01SIMCO Instruments Ltd,FC-1 Universal Frequency Counter,SN04217,1.2.3\t\r\n");
        };
        // The blanks inside the fields stay; just the ends differ from what was sent.
        const QString whole = QStringLiteral("SIMCO Instruments Ltd,FC-1 Universal Frequency Counter,SN04217,1.2.3");
        counter::TFailure why;
        QCOMPARE(counter.AskIdentity(&why), whole);
        // The link keeps the answer, so it can be had later without asking again.
        QCOMPARE(counter.Identity(), whole);
    }

    // A streaming counter whose line is on its way when the oscillator is set.
    void lineInProgressAndTheLineAcrossTheSettingAreDropped()
    {
        PtyPeer peer;
        QVERIFY(peer.IsOpen());
        CounterSettings settings;
        settings.Address = peer.SlavePath();
        settings.Kind = CounterSettings::TKind::Stream;
        settings.GateSeconds = 0.3;
        TCounter counter;
        counter.Configure(settings);
        QVERIFY(counter.Connect(nullptr));
        // Installed before the first byte is sent, since the wait below compares everything
        // received from the start.
        TCounterLog log;
        // One complete line and the beginning of another, both from before the setting.
        peer.Write("40.302 MHz\r\n40.30");
        // Both lines' bytes are in before the setting.
        QVERIFY(PumpUntil([&] { return log.Received() == "40.302 MHz\r\n40.30"; }, 2000));
        // The mark must find "40.30" already received: that is how the link knows that a line is
        // in progress and has to be dropped as well.
        counter.MarkOscillatorSet();
        // Completes the line to 40.301 MHz. It ends after the setting but was measured before it.
        peer.WriteAt(100, "1 MHz\r\n");        // the line in progress
        peer.WriteAt(200, "40.3005 MHz\r\n");  // measured across the setting
        // The blank line in front must be skipped; it is neither a reading nor a fault, nor does
        // it count as one of the dropped lines.
        peer.WriteAt(300, "\r\n40.3 MHz\r\n"); // the reading
        // A later valid line, so that dropping one line too many would give 40.2 MHz and fail.
        peer.WriteAt(400, "40.2 MHz\r\n");
        counter::TFailure why;
        QByteArray line;
        const auto reading = counter.Read(&why, &line);
        QVERIFY2(reading, qPrintable(why.Text()));
        // Of the lines sent, 40.302 came before the setting, 40.301 was in progress and 40.3005
        // spans it, which leaves 40.3 as the first line measured wholly afterwards.
        QCOMPARE(line, QByteArray("40.3 MHz"));
    }
};

// The class with Q_OBJECT lives in this source file, so its generated moc code has to be included
// here, after the class; without it the program does not link.
QTEST_MAIN(TestCounter)
#include "tst_counter.moc"
