// si571setup-cli end to end: the program as a process against the emulator
// on COM1, its output lines, its exit statuses, the bytes on the line.

#include "cli/Switches.h"
#include "EmulatorBench.h"
#include "Program.h"

#include "console/SI57xCom.h"
#include "sim/Controller.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {

// What one run of a program left behind. The defaults describe a run that did not end: RunCli
// returns them, with a text in err, when the time is up.
struct TOutcome
{
    // The program's own exit status; -1 when it did not end in time, -2 when it crashed or was
    // killed by a signal. Both are outside the statuses the tests expect, so neither can pass for
    // one.
    int status = -1;
    // Standard output by lines, the empty ones left out. So last() is the last line with text, but
    // blank lines cannot be tested through it.
    QStringList out;
    QString err;
};

// The console program with arguments, COM1 on the emulator when there is one,
// no remembered counter setup, in folder, input on its standard input (none:
// an empty one); its output once it has ended.
TOutcome RunCli(const QStringList &arguments, const sim::Controller *controller, const QString &folder,
                int timeoutMs = 60000, const QByteArray &input = {})
{
    QProcess process;
    // Starts from this process's environment, which is how the SI571SETUP_POLICY set by
    // TScopedPolicy reaches the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), folder);
    if (controller)
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller->SlavePath()));
    // COM2 always leads to a path that is not there, whatever the machine has: absentPort relies
    // on it.
    environment.insert(QStringLiteral("SI571SETUP_COM2"), folder + QStringLiteral("/no-such-port"));
    process.setProcessEnvironment(environment);
    // Relative names end up in the test's own folder: dump's radio.txt, the backups and, without
    // --record-folder, calibrations.csv. The tests look for them there.
    process.setWorkingDirectory(folder);
    // Standard input is no terminal here: questions are answered No.
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(CLI_PATH), arguments);
    if (!input.isEmpty()) {
        // The channel is closed after the input, so the program finds the end of its input after
        // the last line instead of waiting for more until the time limit.
        process.write(input);
        process.closeWriteChannel();
    }
    TOutcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        // Killed and waited for, so that no process is left running when the QProcess object goes.
        // status keeps its -1.
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("did not end");
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit)
        outcome.err += ProcessEnd(process); // which signal
    return outcome;
}

// The text for a failed QVERIFY2: status, output and errors together. The two texts go in with a
// single arg call, so a "%2" inside the program's output is not taken for a place to fill.
QString Explain(const TOutcome &outcome)
{
    return QStringLiteral("status %1\n%2\n%3").arg(outcome.status).arg(outcome.out.join('\n'), outcome.err);
}

// Compared character for character with the program's output, the two spaces before the equals
// sign included. Tests append the number as typed, for example "40.3".
const QString Entry = QStringLiteral("entry: Input actual freqency in MHz  = ");

// A day relative to today, as the register and the policy write dates.
QString Day(int fromToday)
{
    // Negative numbers lie in the past: Day(-1) is yesterday. Expected texts are built with it so
    // that they hold on whatever day the tests run.
    return QDate::currentDate().addDays(fromToday).toString(Qt::ISODate);
}

// The asset registered from the command line in folder; its output.
TOutcome Register(const QString &folder, const QString &asset, const QString &identity, const QString &due)
{
    // The certificate number is made from the asset, so R-1 gets C-R-1, which listsTheStatus and
    // referenceFromTheCounter expect back. No emulator is needed, hence the null controller. The
    // caller checks the status.
    return RunCli({"references", "add", "--asset", asset, "--identity", identity, "--certificate", "C-" + asset,
                   "--due", due, "--uncertainty", "0.05", "--record-folder", folder},
                  nullptr, folder);
}

// The shop's policy for the programs this test runs, gone again with it.
struct TScopedPolicy
{
    // Works through this process's environment, which RunCli copies for each program it starts.
    // The object must therefore live as long as the runs that are to see the policy.
    TScopedPolicy(const QString &path, const QByteArray &ini)
    {
        // An empty ini means no policy. The variable is then set to a name this struct never
        // creates, not left unset, so the program is still told where to look and finds nothing
        // there.
        if (ini.isEmpty()) {
            qputenv("SI571SETUP_POLICY", (path + QStringLiteral(".none")).toLocal8Bit());
            return;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
        qputenv("SI571SETUP_POLICY", path.toLocal8Bit());
    }
    // Unsets the variable whatever it held before, so two of these must not overlap: the end of
    // one would take the policy from the other.
    ~TScopedPolicy() { qunsetenv("SI571SETUP_POLICY"); }
};

// The named column of the log's last row.
QString LastLogValue(const QString &log, const QString &column)
{
    // Failures come back as texts in brackets, not as an empty string, because an empty field is a
    // value some tests expect, such as a reference_asset when no reference was named.
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // RFC 4180 fields of one line (no line ends inside these rows).
    const auto fields = [](const QString &line) {
        // Starts with one empty field, and each comma outside quotes opens the next, so empty
        // fields keep their place and a column's index in the header fits the rows.
        QStringList out{QString()};
        bool quoted = false;
        for (int i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            // Tested before the plain quote: inside quotes a doubled quote stands for one and must
            // not end the field. The line "a ""b"", c",d gives the two fields a "b", c and d: the
            // first comma is within quotes, the second is not.
            if (c == '"' && quoted && i + 1 < line.size() && line.at(i + 1) == '"')
                out.last() += line.at(++i);
            else if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                out << QString();
            else
                out.last() += c;
        }
        return out;
    };
    // The column is found by its name in the header, so a column added or moved does not upset the
    // tests. For a row shorter than the header, value() gives an empty text instead of stopping
    // the test.
    const int at = fields(lines.first()).indexOf(column);
    return at < 0 ? QStringLiteral("(no column)") : fields(lines.last()).value(at);
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot whose name ends in _data first, to
// fill the rows the test of that name fetches. The tests share no state: each makes its own
// temporary folder and, where it needs a radio, its own emulator.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void usage_data()
    {
        // The column names are what QFETCH asks for in usage(), with the same types. The second
        // column is only a part of the expected error text.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"calibrate", "frobnicate"}
                                         << "unknown command or switch: frobnicate";
        QTest::newRow("unknown switch") << QStringList{"--fast", "write"} << "unknown command or switch: --fast";
        QTest::newRow("port without value") << QStringList{"write", "--port"} << "--port needs a value";
        QTest::newRow("measured without value")
            << QStringList{"calibrate", "--measured40"} << "--measured40 needs a value";
        QTest::newRow("dump without the word") << QStringList{"dump"} << "dump needs --service with the service word";
        QTest::newRow("reset without the word")
            << QStringList{"calibrate", "reset"} << "reset needs --service with the service word";
        QTest::newRow("wrong word") << QStringList{"--service", "MAVEK", "dump"} << "--service: not the service word";
        QTest::newRow("restore without a file")
            << QStringList{"--service", ServiceWord, "restore"} << "restore needs a FILE";
        // The value is the fault here, not the switch, and the error needs only to mention the
        // gate.
        QTest::newRow("bad counter switch") << QStringList{"--counter-gate", "soon", "write"} << "gate";
    }
    // Bad usage is told before the port is touched.
    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        // No controller is given, so these rows need no radio: each must end with status 2 from
        // its arguments alone. The complaint belongs on standard error, and standard output stays
        // empty for a script that reads it.
        QTemporaryDir dir;
        const TOutcome outcome = RunCli(arguments, nullptr, dir.path());
        QVERIFY2(outcome.status == 2, qPrintable(Explain(outcome)));
        QVERIFY2(outcome.err.contains(says), qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());
    }

    void helpOfBothPrograms()
    {
        QTemporaryDir dir;
        const TOutcome cli = RunCli({QStringLiteral("--help")}, nullptr, dir.path());
        QCOMPARE(cli.status, 0);
        const QString text = cli.out.join('\n');
        for (const char *word : {"--port", "--service", "--yes", "--counter", "--measured40", "--measured29",
                                 "calibrate", "write", "rssi", "dump [FILE]", "reset", "restore FILE", "Exit status",
                                 "references add --asset", "due [--within DAYS]", "--reference ASSET",
                                 "--uncertainty PPM", "SI571SETUP_POLICY"})
            QVERIFY2(text.contains(QLatin1String(word)), word);
        // Every switch the tables hold, each on a line of its own: the help is
        // made from the tables the parsing uses.
        const auto named = [](const QString &help, const QString &name) {
            // A switch counts as listed only when it opens a line after two spaces and is followed
            // by a space or the line's end. So the line of --counter-gate does not pass for
            // --counter: a hyphen follows the name there. escape() keeps characters of the name
            // from acting as a pattern.
            return help.contains(QRegularExpression(QStringLiteral("(^|\\n)  ") + QRegularExpression::escape(name)
                                                    + QStringLiteral("[ \\n]")));
        };
        // The loops run over the program's own tables, so a switch added there is covered here
        // without a change to this test.
        for (const TCliSwitch &sw : CliSwitches())
            QVERIFY2(named(text, sw.Help.Name), qPrintable(sw.Help.Name));
        for (const TSwitchHelp &sw : CounterSwitches())
            QVERIFY2(named(text, sw.Name), qPrintable(sw.Name));
        // These switches are named one by one as well, so the test still fails if one of them
        // drops out of the table, which the loops above would not notice.
        for (const char *word : {"--counter-visa", "--counter-settle", "--counter-band", "--operator",
                                 "--record-folder"})
            QVERIFY2(named(text, QLatin1String(word)), word);
        QProcess window;
        // The window program is run directly, as RunCli only starts the console one. Its help must
        // come out and the process end by itself within ten seconds, without anyone closing a
        // window.
        window.start(QStringLiteral(WINDOW_PATH), {QStringLiteral("--help")});
        QVERIFY(window.waitForFinished(10000));
        QCOMPARE(window.exitCode(), 0);
        const QString windowText = QString::fromLocal8Bit(window.readAllStandardOutput());
        QVERIFY2(windowText.contains("SERVICE-WORD"), qPrintable(windowText));
        // The counter switches are common to both programs, so the same table is held against the
        // window program's help.
        for (const TSwitchHelp &sw : CounterSwitches())
            QVERIFY2(named(windowText, sw.Name), qPrintable(sw.Name));
    }

    // Both programs name their version; the window program refuses a switch
    // it does not know instead of starting without it.
    void versionAndUnknownSwitches_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Taken from the program's own constant, so a new version number needs no change in the
        // rows.
        const QString version = TComU::Version;
        QTest::newRow("console version") << CLI_PATH << QStringList{"--version"} << 0
                                         << "si571setup-cli " + version + "\n" << QString();
        QTest::newRow("window version") << WINDOW_PATH << QStringList{"--version"} << 0
                                        << "si571setup " + version + "\n" << QString();
        QTest::newRow("window, unknown switch")
            << WINDOW_PATH << QStringList{"--countr", "COM6"} << 2 << QString()
            << "si571setup: unknown switch: --countr\nTry si571setup --help\n";
        // The service word is an argument the window program does take, so this row shows that the
        // check goes on to the arguments after it.
        QTest::newRow("window, after the service word")
            << WINDOW_PATH << QStringList{ServiceWord, "-x"} << 2 << QString()
            << "si571setup: unknown switch: -x\nTry si571setup --help\n";
    }
    void versionAndUnknownSwitches()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(10000));
        // QTEST compares with the row's column of that name, so all three results are compared
        // whole, line ends included.
        QTEST(process.exitCode(), "status");
        QTEST(QString::fromLocal8Bit(process.readAllStandardOutput()), "out");
        // Qt itself may print a QStandardPaths line about the machine's directories first. It says
        // nothing about the program, so one such line at the very start is cut; anything else on
        // standard error still counts.
        QTEST(QString::fromLocal8Bit(process.readAllStandardError()).remove(QRegularExpression("^QStandardPaths:[^\n]*\n")),
              "err");
    }

    // Each entry is announced by its set; a typo on standard input is asked
    // again; a calibration without write says that nothing was stored.
    void stepsAndATypoTypedAgain()
    {
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        // The first line has two letters O in place of zeros. It must be refused without using up
        // the entry: 40.3 then still goes to the 40 MHz set and 29.6 to the 29 MHz set.
        const TOutcome outcome = RunCli({QStringLiteral("--yes"), QStringLiteral("calibrate")}, &controller,
                                        dir.path(), 60000, "40.3OO947\n40.3\n29.6\n");
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        // Keeps steps and entries in the order printed, so the comparison also shows that each
        // step comes before its entry and that the mistyped line never appears as one.
        const QStringList steps = outcome.out.filter(QRegularExpression(QStringLiteral("^(step|entry): ")));
        QCOMPARE(steps, (QStringList{"step: 40 MHz set", Entry + "40.3", "step: 29 MHz set", Entry + "29.6"}));
        QVERIFY2(outcome.err.contains(QStringLiteral("not a decimal number: 40.3OO947; type it again")),
                 qPrintable(outcome.err));
        QCOMPARE(outcome.out.last(), QStringLiteral("message: calibrated, nothing stored in the radio: run write to store it"));
        // The radio's side of the message above: no C_W is among the bytes received.
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("C_W"));
    }

    void absentPort()
    {
        // COM2 is the port RunCli leads to a missing path. A port that cannot be opened has an
        // exit status of its own, 3, apart from the 2 of bad usage and the 1 of a failed command.
        QTemporaryDir dir;
        const TOutcome outcome
            = RunCli({QStringLiteral("--port"), QStringLiteral("COM2"), QStringLiteral("rssi")}, nullptr, dir.path());
        QVERIFY2(outcome.status == 3, qPrintable(Explain(outcome)));
        QVERIFY2(outcome.err.startsWith(QStringLiteral("COM port fejl : COM2  ")), qPrintable(outcome.err));
        QVERIFY(outcome.out.isEmpty());
    }

    // The same entries and answers give the same bytes as the window program's.
    void calibrateAndWriteAsTheWindowDoes()
    {
        sim::Options options;
        // The typed entries below are what a counter would show at this offset: 40.3 MHz times 1 +
        // 47.3e-6 is 40.301906 MHz, and 29.6 MHz becomes 29.601400 MHz.
        options.Ppm = 47.3;
        const QStringList entries{QStringLiteral("40.301906"), QStringLiteral("29.601400")};
        QByteArray windowBytes;
        {
            // The window's run has a block of its own, so its emulator is gone before the
            // console's run starts one with the same options. Only the bytes received are kept.
            EmulatorBench bench(options);
            QVERIFY(bench.activated);
            // The answers are given to the operator before the click on Button3, as the click
            // starts the dialogues that need them.
            bench.op.Enter(entries.at(0)).Acknowledge().Enter(entries.at(1)).Acknowledge();
            bench.Window()->Button3->click();
            bench.Window()->WREEP->click();
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Write OK"));
            bench.Commands();
            windowBytes = QByteArray::fromStdString(bench.Line().Received());
        }
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        // One value follows its switch as the next argument, the other after an equals sign, so
        // both ways of writing it are covered by the same run.
        const TOutcome outcome
            = RunCli({QStringLiteral("--yes"), QStringLiteral("calibrate"), QStringLiteral("--measured40"),
                      entries.at(0), QStringLiteral("--measured29=") + entries.at(1), QStringLiteral("write")},
                     &controller, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        QCOMPARE(outcome.out.filter(QStringLiteral("entry: ")),
                 (QStringList{Entry + entries.at(0), Entry + entries.at(1)}));
        QCOMPARE(outcome.out.filter(QStringLiteral("message: ")),
                 (QStringList{"message:  Check frq  | 40.300 MHz ", "message:  Check frq  | 29.600 MHz "}));
        // Typed entries and no check reading asked: nothing says the output is in tolerance.
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).last(), QStringLiteral("status: Write OK"));
        // The write succeeds, yet the last line claims no PASS: typed numbers say what the radio
        // was before the correction, not what it gives after it.
        QCOMPARE(outcome.out.last(), QStringLiteral("verdict: NOT MEASURED"));
        CaughtUpCommands(controller, 33);
        // The point of the test: the two programs' complete byte streams are equal, order and
        // repetitions included, not just the final contents of the radio.
        QCOMPARE(QByteArray::fromStdString(controller.Received()), windowBytes);
    }

    // With the emulator's counter the entries are its readings: nobody types.
    // A crystal that jumps 3 ppm as the 40 MHz set's correction goes out
    // leaves that set out of tolerance: its check reading says so, the
    // verdict is FAIL, and only --require-pass makes that an exit status.
    void handsFree_data()
    {
        // The last two rows differ only in requirePass. They show that the verdict stays FAIL
        // either way, while the exit status is 5 with the switch and 0 without.
        QTest::addColumn<int>("jumpAfter"); // the oscillator command the crystal jumps at; 0: never
        QTest::addColumn<bool>("requirePass");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict40");
        QTest::newRow("on frequency") << 0 << true << 0 << "PASS";
        QTest::newRow("jumps after the correction") << 2 << true << 5 << "FAIL";
        QTest::newRow("jumps after the correction, not required") << 2 << false << 0 << "FAIL";
    }
    void handsFree()
    {
        QFETCH(int, jumpAfter);
        QFETCH(bool, requirePass);
        QFETCH(int, status);
        QFETCH(QString, verdict40);
        sim::Options options;
        // At -31 ppm the first readings are about 40.29875 MHz and 29.59908 MHz, which is why the
        // entries below must begin with 40.29 and 29.59. With the jump the second is read at -28
        // ppm, about 29.59917 MHz, and still fits.
        options.Ppm = -31.0;
        options.JumpAfter = jumpAfter;
        options.JumpPpm = 3.0;
        options.Counter.Enabled = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        // The counter's path is known only once the controller has started, so the arguments are
        // put together after Start.
        QStringList arguments{"--counter", QString::fromStdString(controller.CounterPath()), "--counter-gate", "1",
                              // A short settle window: the entries are settled means.
                              "--counter-settle", "2", "--yes", "--record-folder", dir.path(), "calibrate", "write"};
        if (requirePass)
            arguments << QStringLiteral("--require-pass");
        const TOutcome outcome = RunCli(arguments, &controller, dir.path());
        QVERIFY2(outcome.status == status, qPrintable(Explain(outcome)));
        const QStringList entries = outcome.out.filter(QStringLiteral("entry: "));
        QCOMPARE(entries.size(), 2);
        QVERIFY2(entries.at(0).startsWith(Entry + "40.29") && entries.at(1).startsWith(Entry + "29.59"),
                 qPrintable(entries.join('\n')));
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).last(), QStringLiteral("status: Write OK"));
        QCOMPARE(outcome.out.last(), QStringLiteral("verdict: ") + verdict40);
        // The operator is told at the check, the record keeps the set as left.
        QCOMPARE(outcome.out.filter(QStringLiteral("check the radio")).size(), verdict40 == "FAIL" ? 1 : 0);
        const QString log = dir.filePath(QStringLiteral("calibrations.csv"));
        // Only the 40 MHz set fails, but the verdict of the whole run follows the worse of the two
        // sets.
        QCOMPARE(LastLogValue(log, "set40_verdict"), verdict40);
        QCOMPARE(LastLogValue(log, "set29_verdict"), QStringLiteral("PASS"));
        QCOMPARE(LastLogValue(log, "verdict"), verdict40);
        const double left40 = LastLogValue(log, "set40_as_left_ppm").toDouble();
        // The log must give the error left in the radio, 3 ppm after the jump and 0 without it.
        // The 0.2 ppm either way leaves room for measuring, but not for mistaking one case for the
        // other.
        QVERIFY2(std::fabs(left40 - (jumpAfter ? 3.0 : 0.0)) < 0.2, qPrintable(QString::number(left40)));
        // The radio is off, not the counter; the 29 MHz set, measured on the
        // crystal as it is now, is on frequency.
        QVERIFY2(std::fabs(controller.OutputHz(40) / 40300000.0 - 1 - (jumpAfter ? 3e-6 : 0)) < 0.2e-6,
                 qPrintable(QString::number(controller.OutputHz(40), 'f', 1)));
        // Asked of the emulator itself, not of the program. One hertz at 29.6 MHz is about 0.03
        // ppm, so an entry taken before the jump, 3 ppm or some 89 Hz away, would fail here.
        QVERIFY2(std::fabs(controller.OutputHz(29) - 29600000.0) < 1.0,
                 qPrintable(QString::number(controller.OutputHz(29))));
    }

    void silentController()
    {
        sim::Options options;
        // The records arrive but none is answered with "=", so the write can end only by running
        // into its time outs.
        options.Silent = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        // Twice the usual time limit, because each of the 29 records has to be waited for in vain
        // before the program can end.
        const TOutcome outcome
            = RunCli({QStringLiteral("--yes"), QStringLiteral("calibrate"), QStringLiteral("--measured40"),
                      QStringLiteral("40.300"), QStringLiteral("--measured29"), QStringLiteral("29.600"),
                      QStringLiteral("write"), QStringLiteral("rssi")},
                     &controller, dir.path(), 120000);
        QVERIFY2(outcome.status == 1, qPrintable(Explain(outcome)));
        QVERIFY2(outcome.out.filter(QStringLiteral("status: ")).last().startsWith(
                     QStringLiteral("status: Write failed: 29 time outs")),
                 qPrintable(outcome.out.join('\n')));
        QCOMPARE(outcome.out.last(), QStringLiteral("verdict: FAIL"));
        // One message for each time out, the same 29 the status line counts: the write goes on
        // after the first unanswered record instead of giving up there.
        QCOMPARE(outcome.out.filter(QStringLiteral("message: Time out _W")).size(), 29);
        // The first failing command ends the run: no RSSI dialogue.
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("C_S"));
        QVERIFY2(outcome.err.contains(QStringLiteral("write failed")), qPrintable(outcome.err));
    }

    void dumpIntoAFile()
    {
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        // A value set by the test in one record, so the file can be shown to hold this radio's
        // contents and the right address: the line for 13H must carry it.
        controller.SetEeprom(0x13, "0BADCAFE");
        QTemporaryDir dir;
        // The file exists beforehand with one line in it. The 160 line ends counted below would be
        // 161 if the dump were appended.
        QFile old(dir.filePath(QStringLiteral("radio.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        const TOutcome outcome = RunCli(
            {QStringLiteral("--service"), ServiceWord, QStringLiteral("dump"), QStringLiteral("radio.txt")},
            &controller, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        // The exact list also shows that replacing the named file raised no question, although
        // --yes was not given.
        QCOMPARE(outcome.out, (QStringList{"status: Reading EEP", "status: Reading EEP End"}));
        QFile file(dir.filePath(QStringLiteral("radio.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.count('\n'), 160);
        QVERIFY(text.contains("13H 0BADCAFE\r\n"));
        // EEPdata.txt is the name for a dump without FILE. With a name given it must not appear
        // beside it.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("EEPdata.txt"))));
    }

    void shortDumpFails()
    {
        sim::Options options;
        // The emulator stops after 100 records, so the program has to notice that the rest is
        // missing rather than take the pause for the end.
        options.ShortDump = 100;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const TOutcome outcome = RunCli(
            {QStringLiteral("--service"), ServiceWord, QStringLiteral("--yes"), QStringLiteral("dump")},
            &controller, dir.path());
        QVERIFY2(outcome.status == 1, qPrintable(Explain(outcome)));
        QCOMPARE(outcome.out.last(), QStringLiteral("message: EEPROM reply incomplete: 100 of 160 records"));
        // An incomplete reading leaves no file behind, so nobody can later restore from one that
        // lacks 60 records.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("EEPdata.txt"))));
    }

    // Without a terminal and without --yes the reset's question is answered No.
    void resetQuestionAnsweredNo()
    {
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const TOutcome outcome = RunCli({QStringLiteral("--service"), ServiceWord, QStringLiteral("reset")},
                                        &controller, dir.path());
        QVERIFY2(outcome.status == 1, qPrintable(Explain(outcome)));
        // The question is the only line on standard output, and the radio has received nothing:
        // the answer is awaited before the first byte, the backup's reading included.
        QCOMPARE(outcome.out.size(), 1);
        QVERIFY(outcome.out.first().startsWith(QStringLiteral("question: RESET EEPROM erases all 160 records")));
        QVERIFY2(outcome.err.contains(QStringLiteral("answered No")), qPrintable(outcome.err));
        QVERIFY(controller.Received().empty());
    }

    void resetWithYes()
    {
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        // A mark in the radio before the reset. It must turn up in the backup and be gone from the
        // radio, which shows that the backup was read before the erasing began.
        controller.SetEeprom(0x70, "0BADCAFE");
        QTemporaryDir dir;
        // The run reads the whole EEPROM for the backup and then erases and writes it, so it gets
        // more than three times the usual limit.
        const TOutcome outcome = RunCli(
            {QStringLiteral("--service"), ServiceWord, QStringLiteral("--yes"), QStringLiteral("reset")},
            &controller, dir.path(), 200000);
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).last(), QStringLiteral("status:  Write to EEProm end"));
        // A reset's record goes to the log, and says where.
        QCOMPARE(outcome.out.last(), QStringLiteral("record: ") + QDir::toNativeSeparators(dir.filePath("calibrations.csv")));
        // The backup's name has a changing part, so it is found by pattern. Exactly one must be
        // there, and the status line must name that very file.
        const QStringList backups = QDir(dir.path()).entryList({QStringLiteral("EEPdata-*.txt")});
        QCOMPARE(backups.size(), 1);
        QVERIFY(outcome.out.contains("status: Backup " + backups.first()));
        QFile backup(dir.filePath(backups.first()));
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QVERIFY(backup.readAll().contains("70H 0BADCAFE\r\n"));
        // Erased, and not among the factory contents.
        QCOMPARE(controller.Eeprom()[0x70], std::string("FFFFFFFF"));
    }

    // The RSSI dialogue's end on the status line and its row in the log, on
    // the same bytes as ever; "history" lists the row as an RSSI calibration.
    void rssiEndsWithAStatusAndARow()
    {
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const TOutcome outcome
            = RunCli({QStringLiteral("--radio-id"), QStringLiteral("TX7"), QStringLiteral("rssi")}, &controller, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        // value(0) gives an empty text when there is no status line, so the comparison fails with
        // a message instead of stopping the test program.
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).value(0),
                 QStringLiteral("status: RSSI calibration done: the radio stored it"));
        QVERIFY(outcome.out.contains(QStringLiteral("record: ")
                                     + QDir::toNativeSeparators(dir.filePath("calibrations.csv"))));
        // The whole stream, not a part of it: the status and the log row must not have added a
        // byte to the dialogue.
        QCOMPARE(QByteArray::fromStdString(controller.Received()), QByteArray("C_S\r\n\r\r"));
        // A second process without a radio in the same folder: the row can only come from the log
        // the first one wrote. "TX7" ties the two together, given as --radio-id there and as the
        // radio to list here.
        const TOutcome history = RunCli({QStringLiteral("history"), QStringLiteral("TX7")}, nullptr, dir.path());
        QVERIFY2(history.status == 0, qPrintable(Explain(history)));
        const QStringList listed = history.out.filter(QStringLiteral("history: "));
        QCOMPARE(listed.size(), 1);
        QVERIFY2(listed.first().contains(QStringLiteral(", rssi, RSSI calibration done, not read back, ")),
                 qPrintable(listed.first()));
    }

    // The register from the command line: what an asset must be, its
    // status as listed.
    void registerAReference_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after "references add"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // The good part most rows share, so each differs from the accepted row in one argument
        // only, and its refusal can have no other cause.
        const QStringList asset{"--asset", "R-17", "--identity", "SIMCO,FC-1,SN04217,1.2.3", "--certificate", "C-9"};
        QTest::newRow("registered") << asset + QStringList{"--due", "2030-01-01", "--uncertainty", "0.05"} << 0
                                    << "registered: R-17 in ";
        QTest::newRow("due in words") << asset + QStringList{"--due", "next year", "--uncertainty", "0.05"} << 2
                                      << "--due: not a date YYYY-MM-DD: next year";
        // Well formed but not a day: 2027 is no leap year. The check must go beyond the pattern of
        // digits and hyphens.
        QTest::newRow("no such day") << asset + QStringList{"--due", "2027-02-29", "--uncertainty", "0.05"} << 2
                                     << "--due: not a date";
        QTest::newRow("no due date") << asset + QStringList{"--uncertainty", "0.05"} << 2 << "due on is not a date";
        QTest::newRow("uncertainty 0") << asset + QStringList{"--due", "2030-01-01", "--uncertainty", "0"} << 2
                                       << "--uncertainty: not a number of ppm above 0: 0";
        // "inf" can be read as a number and is above 0, so it needs a refusal of its own.
        QTest::newRow("uncertainty inf") << asset + QStringList{"--due", "2030-01-01", "--uncertainty", "inf"} << 2
                                         << "--uncertainty: not a number of ppm above 0: inf";
        QTest::newRow("no serial") << QStringList{"--asset", "R-5", "--identity", "SIMCO,FC-1", "--due", "2030-01-01",
                                                  "--uncertainty", "0.05"}
                                   << 2 << "make, model and serial are needed";
        // R-1 is the asset the test registers first, with serial SN1. The arguments are in order
        // and only the register's contents stand against them, hence status 1 and not the 2 of bad
        // usage.
        QTest::newRow("asset number taken")
            << QStringList{"--asset", "R-1", "--identity", "SIMCO,FC-1,SN9,1", "--due", "2030-01-01", "--uncertainty",
                           "0.05"}
            << 1 << "cannot register R-1: asset R-1 is already SIMCO FC-1 SN1";
        QTest::newRow("unknown option") << asset + QStringList{"--colour", "red"} << 2
                                        << "references add does not take --colour";
    }
    void registerAReference()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        TScopedPolicy none(dir.filePath("policy.conf"), {});
        // Puts one asset in the register before the row's own, for the number already taken and
        // for the count at the end.
        QCOMPARE(Register(dir.path(), "R-1", "SIMCO,FC-1,SN1,1", "2030-01-01").status, 0);
        const TOutcome outcome
            = RunCli(QStringList{"references", "add", "--record-folder", dir.path()} + arguments, nullptr, dir.path());
        QVERIFY2(outcome.status == status, qPrintable(Explain(outcome)));
        // Success is reported on standard output, a refusal on standard error, so the text is
        // looked for in the one that fits the status.
        QVERIFY2((status == 0 ? outcome.out.join('\n') : outcome.err).contains(says), qPrintable(Explain(outcome)));
        const TOutcome list = RunCli({"references", "--record-folder", dir.path()}, nullptr, dir.path());
        QCOMPARE(list.status, 0);
        // The register is counted by a new process: 2 after an accepted asset, 1 after a refused
        // one. So a refusal must have left the file as it was.
        QCOMPARE(list.out.last(), QStringLiteral("status: %1 in %2")
                                      .arg(status == 0 ? "2 references" : "1 reference",
                                           QDir::toNativeSeparators(dir.filePath("references.csv"))));
    }

    void listsTheStatus()
    {
        QTemporaryDir dir;
        TScopedPolicy none(dir.filePath("policy.conf"), {});
        // The three days sit on the limits: 31 days ahead is still valid, 30 days ahead already
        // counts as due within 30 days, and yesterday is overdue.
        QCOMPARE(Register(dir.path(), "R-1", "SIMCO,FC-1,SN1,1", Day(31)).status, 0);
        QCOMPARE(Register(dir.path(), "R-2", "SIMCO,FC-1,SN2,1", Day(30)).status, 0);
        QCOMPARE(Register(dir.path(), "R-3", "SIMCO,FC-1,SN3,1", Day(-1)).status, 0);
        const TOutcome list = RunCli({"references", "--record-folder", dir.path()}, nullptr, dir.path());
        QVERIFY2(list.status == 0, qPrintable(Explain(list)));
        // Only the first three lines, as the summary follows them. The fourth part of the
        // identity, given when registering, is not in the listing.
        QCOMPARE(list.out.mid(0, 3),
                 (QStringList{"reference: R-1 | SIMCO,FC-1,SN1 | C-R-1 | due " + Day(31) + " | 0.050 ppm | valid",
                              "reference: R-2 | SIMCO,FC-1,SN2 | C-R-2 | due " + Day(30)
                                  + " | 0.050 ppm | due within 30 days",
                              "reference: R-3 | SIMCO,FC-1,SN3 | C-R-3 | due " + Day(-1) + " | 0.050 ppm | overdue"}));
    }

    // Radios due: from the log, the last passed write plus the interval.
    void listsTheRadiosDue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QStringList>("due");
        // From the passed writes in the test's log: in the year from 2019-01-10 to 2020-01-10 one
        // set moved from +1.000 to +1.500 and the other from +2.000 to +2.100. The larger change
        // gives the +0.500 ppm/year; twelve months after the second write is 2021-01-10.
        const QString old = "due: OLD | last calibrated 2020-01-10 | due 2021-01-10 | drift +0.500 ppm/year | "
                            "interval 12 months, recommended 19 months";
        const QString fresh = "due: FRESH | last calibrated " + Day(-10) + " | due "
            + QDate::currentDate().addDays(-10).addMonths(12).toString(Qt::ISODate)
            + " | drift unknown | interval 12 months, recommended not enough history";
        // This radio is in the log with a failed write only. It still has to be listed, as due at
        // once, rather than be left out for lack of a date.
        const QString never = "due: NEVER | last calibrated never | due now (no passed calibration) | drift unknown | "
                              "interval 12 months, recommended not enough history";
        QTest::newRow("overdue only") << QStringList{"due"} << QByteArray() << QStringList{old, never};
        // FRESH was written ten days ago and is due in about 355 days: outside the plain listing,
        // inside 400 days. The others stay listed, as being overdue is within any span.
        QTest::newRow("within a year and more") << QStringList{"due", "--within", "400"} << QByteArray()
                                                << QStringList{old, fresh, never};
        // The interval given goes with the radio named: OLD moves a year on to 2022-01-10 and is
        // still overdue, while NEVER keeps its 12 months.
        QTest::newRow("a radio's own interval")
            << QStringList{"due", "--radio", "OLD", "--interval", "24"} << QByteArray()
            << QStringList{QString(old).replace("2021-01-10", "2022-01-10").replace("interval 12", "interval 24"),
                           never};
        // The policy changes two things: the interval of 6 months moves each due date, and the
        // tolerance of 2 ppm raises the recommended interval for the same drift from 19 to 36
        // months. The copies are needed because replace() changes the string it is called on.
        QTest::newRow("the shop's interval and tolerance")
            << QStringList{"due", "--within=400"} << QByteArray("[policy]\nintervalMonths=6\ntolerancePpm=2\n")
            << QStringList{QString(old).replace("2021-01-10", "2020-07-10").replace("12 months, recommended 19",
                                                                                    "6 months, recommended 36"),
                           QString(fresh)
                               .replace(QDate::currentDate().addDays(-10).addMonths(12).toString(Qt::ISODate),
                                        QDate::currentDate().addDays(-10).addMonths(6).toString(Qt::ISODate))
                               .replace("interval 12", "interval 6"),
                           QString(never).replace("interval 12", "interval 6")};
    }
    void listsTheRadiosDue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, policy);
        QFETCH(QStringList, due);
        QTemporaryDir dir;
        TScopedPolicy shop(dir.filePath("policy.conf"), policy);
        QFile log(dir.filePath("calibrations.csv"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        const QString recent = Day(-10) + "T09:00:00+01:00";
        // Written by hand with only seven columns, so the dates can lie years back. The failed
        // write of OLD in June 2020, with its +9.000, is there to be ignored: counted, it would
        // change both the due date and the drift.
        log.write(("time,kind,result,passed,radio_id,set40_fosc_ppm,set29_fosc_ppm\r\n"
                   "2019-01-10T09:00:00+01:00,write,ok,yes,OLD,+1.000,+2.000\r\n"
                   "2020-01-10T09:00:00+01:00,write,ok,yes,OLD,+1.500,+2.100\r\n"
                   "2020-06-10T09:00:00+01:00,write,failed,no,OLD,+9.000,+9.000\r\n"
                   + recent + ",write,ok,yes,FRESH,+1.000,+2.000\r\n"
                   + recent + ",write,failed,no,NEVER,+5.000,+5.000\r\n")
                      .toUtf8());
        log.close();
        const TOutcome outcome = RunCli(arguments + QStringList{"--record-folder", dir.path()}, nullptr, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        // Compared as a list, so the order counts too: OLD, FRESH, NEVER, as they first appear in
        // the log.
        QCOMPARE(outcome.out.filter(QRegularExpression("^due: ")), due);
        QCOMPARE(outcome.out.last(), QStringLiteral("status: %1 radios due").arg(due.size()));
    }

    // What the shop's policy fixes or requires, refused before anything is
    // sent to the radio; without the policy the same run only warns.
    void policyOnTheCommandLine_data()
    {
        // FOLDER and POLICY in the rows stand for paths not known yet, as the temporary folder is
        // made in the test itself. The test puts them in, FOLDER in the policy and POLICY in the
        // expected text.
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QStringList>("arguments"); // before the calibration's
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on standard error
        const QStringList typed{"--yes", "calibrate", "--measured40", "40.300", "--measured29", "29.600", "write"};
        QTest::newRow("record folder set by the shop")
            << QByteArray("[policy]\nrecordFolder=FOLDER\n") << QStringList{"--record-folder", "/tmp"} + typed << 2
            << "--record-folder: set by the shop (POLICY)";
        QTest::newRow("listing under a fixed folder")
            << QByteArray("[policy]\nrecordFolder=FOLDER\n") << QStringList{"--record-folder=/tmp", "references"}
            << 2 << "--record-folder: set by the shop";
        QTest::newRow("radio ID required") << QByteArray("[policy]\nrequireRadioId=true\n") << typed << 2
                                           << "The shop's policy requires a radio ID (POLICY)";
        QTest::newRow("overdue reference blocked")
            << QByteArray("[policy]\nblockOverdueReference=true\n")
            << QStringList{"--reference", "R-OLD", "--radio-id", "X1"} + typed << 2
            << "The shop's policy blocks an overdue reference: asset R-OLD (SIMCO FC-1 SN1) was due on 2020-01-01";
        QTest::newRow("unknown reference, registered required")
            << QByteArray("[policy]\nrequireRegisteredReference=true\n") << QStringList{"--reference=R-9"} + typed
            << 2 << "requires a reference from the register: asset R-9 is not in it";
        QTest::newRow("no reference named, registered required")
            << QByteArray("[policy]\nrequireRegisteredReference=true\n") << typed << 2
            << "no counter identified, no reference named";
        QTest::newRow("overdue reference, no policy: a warning")
            << QByteArray() << QStringList{"--reference", "R-OLD"} + typed << 0
            << "warning: the reference asset R-OLD (SIMCO FC-1 SN1) was due on 2020-01-01";
        QTest::newRow("a bad value named and ignored")
            << QByteArray("[policy]\nrequireRadioId=maybe\n") << typed << 0
            << "policy.conf: requireRadioId is neither true nor false, ignored";
        // An empty last column is found in any text, so for this row and the next the error output
        // proves nothing; the log's columns checked at the end of the test do.
        QTest::newRow("valid reference: into the record")
            << QByteArray("[policy]\nblockOverdueReference=true\nrequireRadioId=true\nrecordFolder=FOLDER\n")
            << QStringList{"--reference", "R-NEW", "--radio-id", "X1"} + typed << 0 << "";
        QTest::newRow("the shop's tolerance and rule judge the output")
            << QByteArray("[policy]\ntolerancePpm=0.5\ndecisionRule=guard band\n")
            << QStringList{"--reference", "R-NEW", "--radio-id", "X1"} + typed << 0 << "";
        QTest::newRow("the shop's tolerance over the command line's")
            << QByteArray("[policy]\ntolerancePpm=0.5\n") << QStringList{"--counter-tolerance", "2"} + typed << 2
            << "--counter-tolerance: set by the shop (POLICY)";
    }
    void policyOnTheCommandLine()
    {
        QFETCH(QByteArray, policy);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString policyFile = dir.filePath("policy.conf");
        // Optional, so that the policy can change halfway: the two assets are registered without
        // one, and the row's policy holds only for the run under test.
        std::optional<TScopedPolicy> shop;
        shop.emplace(policyFile, QByteArray());
        QCOMPARE(Register(dir.path(), "R-OLD", "SIMCO,FC-1,SN1,1", "2020-01-01").status, 0);
        QCOMPARE(Register(dir.path(), "R-NEW", "SIMCO,FC-1,SN2,1", "2030-01-01").status, 0);
        // The first one has to be gone before the second sets the variable, since its destructor
        // would otherwise unset the new value.
        shop.reset();
        shop.emplace(policyFile, QByteArray(policy).replace("FOLDER", dir.path().toUtf8()));
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        // Keeps the record in the test's folder, unless the row brings its own folder or the
        // policy fixes one, where the extra switch would itself be refused. Put in front, it
        // stands before the command word.
        if (!arguments.contains("--record-folder") && !arguments.contains("--record-folder=/tmp")
            && !policy.contains("recordFolder"))
            arguments.prepend("--record-folder=" + dir.path());
        const TOutcome outcome = RunCli(arguments, &controller, dir.path());
        QVERIFY2(outcome.status == status, qPrintable(Explain(outcome)));
        QVERIFY2(outcome.err.contains(QString(says).replace("POLICY", policyFile)), qPrintable(Explain(outcome)));
        if (status == 2) {
            // A refusal must come before the first byte to the radio, not halfway through a
            // calibration.
            QVERIFY(controller.Received().empty());
        } else {
            const QString log = dir.filePath("calibrations.csv");
            // Read from the row's arguments, so no column is needed for it. The asset R-9 is
            // missing here because its row ends with status 2 and does not get this far.
            const QString asset = arguments.contains("R-NEW") ? "R-NEW" : arguments.contains("R-OLD") ? "R-OLD" : "";
            QCOMPARE(LastLogValue(log, "reference_asset"), asset);
            QCOMPARE(LastLogValue(log, "reference_due"),
                     asset == "R-NEW" ? "2030-01-01" : asset == "R-OLD" ? "2020-01-01" : "");
            // The policy's tolerance and rule are the record's; the register's warnings its notes.
            const bool shopRule = policy.contains("tolerancePpm");
            // Without a policy the record shows 1 ppm and the simple rule. One flag serves both
            // columns because the only accepted row with a tolerance in its policy also sets the
            // guard band.
            QCOMPARE(LastLogValue(log, "tolerance_ppm"), shopRule ? "0.5000" : "1.0000");
            QCOMPARE(LastLogValue(log, "decision_rule"), shopRule ? "guard band" : "simple");
            // The 9 is the length of "warning: ". What follows it in the expected text must also
            // be in the log, so a warning is kept with the record and not just shown once.
            if (says.contains("warning: "))
                QVERIFY2(LastLogValue(log, "warnings").contains(says.mid(says.indexOf("warning: ") + 9)),
                         qPrintable(LastLogValue(log, "warnings")));
        }
    }

    // The emulator's counter identifies itself: its asset is found by that,
    // and the policy stops a run with it overdue or not registered.
    void referenceFromTheCounter_data()
    {
        QTest::addColumn<QString>("registered"); // its due date; empty: not registered
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // The one setting serves three rows. It stops an overdue reference and also one that is
        // not in the register, for which no due date is known.
        const QByteArray block("[policy]\nblockOverdueReference=true\n");
        QTest::newRow("registered") << "2030-01-01" << block << 0 << "";
        QTest::newRow("overdue") << "2020-01-01" << block << 2
                                 << "blocks an overdue reference: asset R-17 (SIMCO FC-1 SN04217) was due on 2020-01-01";
        QTest::newRow("unknown") << "" << block << 2
                                 << "requires a reference from the register: SIMCO,FC-1,SN04217,1.2.3 is not in it";
        QTest::newRow("unknown, no policy") << "" << QByteArray() << 0
                                            << "warning: the reference SIMCO,FC-1,SN04217,1.2.3 is not in the register";
    }
    void referenceFromTheCounter()
    {
        QFETCH(QString, registered);
        QFETCH(QByteArray, policy);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        TScopedPolicy shop(dir.filePath("policy.conf"), policy);
        // Another counter's row: the register is there either way.
        QCOMPARE(Register(dir.path(), "R-2", "ACME,53230A,MY1,4", "2030-01-01").status, 0);
        // The last part of this identity is 0.9, while the counter reports 1.2.3. The asset must
        // still be found, so make, model and serial decide and a changed fourth part does not cost
        // a counter its entry.
        if (!registered.isEmpty())
            QCOMPARE(Register(dir.path(), "R-17", "SIMCO,FC-1,SN04217,0.9", registered).status, 0);
        sim::Options options;
        options.Ppm = -31.0;
        options.Counter.Enabled = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        // No --reference is given: the program has only the counter's own answer to go by.
        const TOutcome outcome = RunCli({"--counter", QString::fromStdString(controller.CounterPath()),
                                         "--counter-gate", "1", "--counter-settle", "2", "--yes", "--record-folder",
                                         dir.path(), "calibrate", "write"},
                                        &controller, dir.path());
        QVERIFY2(outcome.status == status, qPrintable(Explain(outcome)));
        QVERIFY2(outcome.err.contains(says), qPrintable(Explain(outcome)));
        if (status == 2) {
            // The counter has been asked who it is by now, but the radio's line must still be
            // untouched.
            QVERIFY(controller.Received().empty());
            return;
        }
        const QString log = dir.filePath("calibrations.csv");
        // A counter that is not in the register leaves both columns empty; the asset in the
        // register under another identity must not be put in its place.
        QCOMPARE(LastLogValue(log, "reference_asset"), registered.isEmpty() ? "" : "R-17");
        QCOMPARE(LastLogValue(log, "reference_certificate"), registered.isEmpty() ? "" : "C-R-17");
    }
};

// Supplies main with the application object the window tests need. The .moc file is included after
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
