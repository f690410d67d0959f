// si571setup-cli end to end: the program as a process against the emulator
// on COM1, its output lines, its exit statuses, the bytes on the line.

#include "cli/Switches.h"
#include "EmulatorBench.h"
#include "Program.h"

#include "console/SI57xCom.h"
#include "sim/Controller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

struct TOutcome
{
    int status = -1;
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), folder);
    if (controller)
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller->SlavePath()));
    environment.insert(QStringLiteral("SI571SETUP_COM2"), folder + QStringLiteral("/no-such-port"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // Standard input is no terminal here: questions are answered No.
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(CLI_PATH), arguments);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    TOutcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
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

QString Explain(const TOutcome &outcome)
{
    return QStringLiteral("status %1\n%2\n%3").arg(outcome.status).arg(outcome.out.join('\n'), outcome.err);
}

const QString Entry = QStringLiteral("entry: Input actual freqency in MHz  = ");

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void usage_data()
    {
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
        QTest::newRow("bad counter switch") << QStringList{"--counter-gate", "soon", "write"} << "gate";
    }
    // Bad usage is told before the port is touched.
    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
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
                                 "calibrate", "write", "rssi", "dump [FILE]", "reset", "restore FILE", "Exit status"})
            QVERIFY2(text.contains(QLatin1String(word)), word);
        // Every switch the tables hold, each on a line of its own: the help is
        // made from the tables the parsing uses.
        const auto named = [](const QString &help, const QString &name) {
            return help.contains(QRegularExpression(QStringLiteral("(^|\\n)  ") + QRegularExpression::escape(name)
                                                    + QStringLiteral("[ \\n]")));
        };
        for (const TCliSwitch &sw : CliSwitches())
            QVERIFY2(named(text, sw.Help.Name), qPrintable(sw.Help.Name));
        for (const TSwitchHelp &sw : CounterSwitches())
            QVERIFY2(named(text, sw.Name), qPrintable(sw.Name));
        for (const char *word : {"--counter-visa", "--counter-settle", "--counter-band", "--operator",
                                 "--record-folder"})
            QVERIFY2(named(text, QLatin1String(word)), word);
        QProcess window;
        window.start(QStringLiteral(WINDOW_PATH), {QStringLiteral("--help")});
        QVERIFY(window.waitForFinished(10000));
        QCOMPARE(window.exitCode(), 0);
        const QString windowText = QString::fromLocal8Bit(window.readAllStandardOutput());
        QVERIFY2(windowText.contains("SERVICE-WORD"), qPrintable(windowText));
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
        const QString version = TComU::Version;
        QTest::newRow("console version") << CLI_PATH << QStringList{"--version"} << 0
                                         << "si571setup-cli " + version + "\n" << QString();
        QTest::newRow("window version") << WINDOW_PATH << QStringList{"--version"} << 0
                                        << "si571setup " + version + "\n" << QString();
        QTest::newRow("window, unknown switch")
            << WINDOW_PATH << QStringList{"--countr", "COM6"} << 2 << QString()
            << "si571setup: unknown switch: --countr\nTry si571setup --help\n";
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
        QTEST(process.exitCode(), "status");
        QTEST(QString::fromLocal8Bit(process.readAllStandardOutput()), "out");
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
        const TOutcome outcome = RunCli({QStringLiteral("--yes"), QStringLiteral("calibrate")}, &controller,
                                        dir.path(), 60000, "40.3OO947\n40.3\n29.6\n");
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        const QStringList steps = outcome.out.filter(QRegularExpression(QStringLiteral("^(step|entry): ")));
        QCOMPARE(steps, (QStringList{"step: 40 MHz set", Entry + "40.3", "step: 29 MHz set", Entry + "29.6"}));
        QVERIFY2(outcome.err.contains(QStringLiteral("not a decimal number: 40.3OO947; type it again")),
                 qPrintable(outcome.err));
        QCOMPARE(outcome.out.last(), QStringLiteral("message: calibrated, nothing stored in the radio: run write to store it"));
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("C_W"));
    }

    void absentPort()
    {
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
        options.Ppm = 47.3;
        const QStringList entries{QStringLiteral("40.301906"), QStringLiteral("29.601400")};
        QByteArray windowBytes;
        {
            EmulatorBench bench(options);
            QVERIFY(bench.activated);
            bench.op.Enter(entries.at(0)).Acknowledge().Enter(entries.at(1)).Acknowledge();
            bench.Window()->Button3->click();
            bench.Window()->WREEP->click();
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Write OK"));
            bench.Commands(33);
            windowBytes = QByteArray::fromStdString(bench.Line().Received());
        }
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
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
        QCOMPARE(outcome.out.last(), QStringLiteral("verdict: NOT MEASURED"));
        CaughtUpCommands(controller, 33);
        QCOMPARE(QByteArray::fromStdString(controller.Received()), windowBytes);
    }

    // With the emulator's counter the entries are its readings: nobody types.
    void handsFree()
    {
        sim::Options options;
        options.Ppm = -31.0;
        options.Counter.Enabled = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const TOutcome outcome = RunCli({QStringLiteral("--counter"), QString::fromStdString(controller.CounterPath()),
                                         QStringLiteral("--counter-gate"), QStringLiteral("1"),
                                         // A short settle window: the entries are settled means.
                                         QStringLiteral("--counter-settle"), QStringLiteral("2"), QStringLiteral("--yes"),
                                         QStringLiteral("calibrate"), QStringLiteral("write")},
                                        &controller, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        const QStringList entries = outcome.out.filter(QStringLiteral("entry: "));
        QCOMPARE(entries.size(), 2);
        QVERIFY2(entries.at(0).startsWith(Entry + "40.29") && entries.at(1).startsWith(Entry + "29.59"),
                 qPrintable(entries.join('\n')));
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).last(), QStringLiteral("status: Write OK"));
        QCOMPARE(outcome.out.last(), QStringLiteral("verdict: PASS"));
        // The last set programmed is the 29 MHz one, now on frequency.
        QVERIFY2(std::fabs(controller.OutputHz(29) - 29600000.0) < 1.0,
                 qPrintable(QString::number(controller.OutputHz(29))));
    }

    void silentController()
    {
        sim::Options options;
        options.Silent = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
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
        controller.SetEeprom(0x13, "0BADCAFE");
        QTemporaryDir dir;
        QFile old(dir.filePath(QStringLiteral("radio.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        const TOutcome outcome = RunCli(
            {QStringLiteral("--service"), ServiceWord, QStringLiteral("dump"), QStringLiteral("radio.txt")},
            &controller, dir.path());
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        QCOMPARE(outcome.out, (QStringList{"status: Reading EEP", "status: Reading EEP End"}));
        QFile file(dir.filePath(QStringLiteral("radio.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.count('\n'), 160);
        QVERIFY(text.contains("13H 0BADCAFE\r\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("EEPdata.txt"))));
    }

    void shortDumpFails()
    {
        sim::Options options;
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
        controller.SetEeprom(0x70, "0BADCAFE");
        QTemporaryDir dir;
        const TOutcome outcome = RunCli(
            {QStringLiteral("--service"), ServiceWord, QStringLiteral("--yes"), QStringLiteral("reset")},
            &controller, dir.path(), 200000);
        QVERIFY2(outcome.status == 0, qPrintable(Explain(outcome)));
        QCOMPARE(outcome.out.filter(QStringLiteral("status: ")).last(), QStringLiteral("status:  Write to EEProm end"));
        // A reset's record goes to the log, and says where.
        QCOMPARE(outcome.out.last(), QStringLiteral("record: ") + QDir::toNativeSeparators(dir.filePath("calibrations.csv")));
        const QStringList backups = QDir(dir.path()).entryList({QStringLiteral("EEPdata-*.txt")});
        QCOMPARE(backups.size(), 1);
        QVERIFY(outcome.out.contains("status: Backup " + backups.first()));
        QFile backup(dir.filePath(backups.first()));
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QVERIFY(backup.readAll().contains("70H 0BADCAFE\r\n"));
        // Erased, and not among the factory contents.
        QCOMPARE(controller.Eeprom()[0x70], std::string("FFFFFFFF"));
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
