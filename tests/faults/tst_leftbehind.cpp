// What an unlucky bench leaves behind: a full disk under the dump and the
// reset's backup, a controller babbling hex instead of a dump, a signal in
// the middle of a write. Each row asserts what is on disk and what went
// out on the radio's line afterwards.

#include "TableLine.h"

#include "EmulatorBench.h"
#include "ScopedFolders.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "platform/Application.h"
#include "platform/SafeFile.h"
#include "procedures/procedures.h"
#include "record/Keeper.h"
#include "record/Report.h"
#include "record/History.h"
#include "sim/Controller.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

// Ten megabytes: far more than a reply, and more than the dump's wait takes.
constexpr int FloodBytes = 10 * 1024 * 1024;

const QByteArray EarlierDump = [] {
    QByteArray text;
    for (int j = 0; j < 160; ++j)
        text += QByteArray::number(j, 16).toUpper().rightJustified(2, '0') + "H 5A5A5A5A\r\n";
    return text;
}();

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList Entries(const QString &folder)
{
    QStringList found = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    found.removeAll(QStringLiteral("filler"));
    return found;
}

// The console program on the controller, in dir with settings of its own
// and no terminal.
void StartCli(QProcess &process, const QTemporaryDir &dir, const sim::Controller &controller,
              const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller.SlavePath()));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(CLI_PATH), arguments);
}

// The procedures on the controller in memory, in a work folder that
// already holds a good EEPdata.txt.
struct Bench
{
    explicit Bench(const QString &folder)
        : here(folder)
    {
        line.Terminated = [this] { return op.Exited; };
        for (int a = 0; a < 160; ++a)
            line.Eeprom[std::size_t(a)] = "0123ABCD";
        QFile file(QDir(folder).filePath(QStringLiteral("EEPdata.txt")));
        ready = file.open(QIODevice::WriteOnly) && file.write(EarlierDump) == EarlierDump.size();
    }
    ScopedCurrentDir here;
    TTableLine line;
    TTableOperator op;
    protocol::Calibration calibration;
    TProcedures procedures{op, line, calibration, nullptr};
    bool ready = false;
};

// Fills the small disk but for a few hundred bytes: the next file meets a
// full disk for real.
bool FillDisk(const QString &disk)
{
    QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(256, 'f');
    while (filler.write(block) == block.size() && filler.flush()) { }
    return true;
}

// The log's rows as column name to value.
QList<QMap<QString, QString>> LogRows(const QString &path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const record::LogText log = record::ReadLogText(text.str());
    QList<QMap<QString, QString>> rows;
    for (const std::vector<std::string> &fields : log.rows) {
        QMap<QString, QString> row;
        for (std::size_t c = 0; c < fields.size(); ++c)
            row.insert(QString::fromStdString(log.header[c]), QString::fromStdString(fields[c]));
        rows << row;
    }
    return rows;
}

// The small disk's folder for the record, made empty; empty when there is no small disk.
QString SmallDiskFolder(const QString &name)
{
    const QString disk = qEnvironmentVariable("SI571_SMALL_DISK");
    if (disk.isEmpty())
        return {};
    const QString folder = QDir(disk).filePath(name);
    QDir(folder).removeRecursively();
    QFile::remove(QDir(disk).filePath(QStringLiteral("filler")));
    return QDir().mkpath(folder) ? folder : QString();
}

// The calibration write's 29 records as the calibration with the presets leaves them.
const QStringList PresetEntries{QStringLiteral("40.300"), QStringLiteral("29.600")};

} // namespace

class TestLeftBehind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { application = std::make_unique<TApplication>(); }
    void cleanupTestCase() { application.reset(); }

    // A write that fails, told or untold, or a real full disk: the dump
    // keeps the earlier EEPdata.txt; the reset stops before its first erase.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("fault"); // -1: a real full disk
        QTest::addColumn<QString>("why");
        const QString full = QStringLiteral("No space left on device");
        QTest::newRow("dump, the write fails") << false << int(TWriteFault::Reported) << full;
        QTest::newRow("dump, the write claims success")
            << false << int(TWriteFault::Silent) << QStringLiteral("read back 0 of 2240 bytes");
        QTest::newRow("dump, a real full disk") << false << -1 << full;
        QTest::newRow("reset, the write fails") << true << int(TWriteFault::Reported) << full;
        QTest::newRow("reset, the write claims success")
            << true << int(TWriteFault::Silent) << QStringLiteral("read back 0 of 2240 bytes");
        QTest::newRow("reset, a real full disk") << true << -1 << full;
    }
    void fullDisk()
    {
        QFETCH(bool, reset);
        QFETCH(int, fault);
        QFETCH(QString, why);
        QTemporaryDir temporary;
        QString folder = temporary.path();
        if (fault < 0) {
            const QString disk = qEnvironmentVariable("SI571_SMALL_DISK");
            if (disk.isEmpty())
                QSKIP("no small disk (tests/helpers/small-disk needs unshare --mount)");
            folder = QDir(disk).filePath(QStringLiteral("work"));
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
        Bench bench(folder);
        QVERIFY(bench.ready);
        if (fault < 0)
            QVERIFY(FillDisk(QFileInfo(folder).path()));
        else
            InjectWriteFault(TWriteFault(fault));
        bench.op.Answers = {true};
        const bool ok = (reset ? bench.procedures.Reset() : bench.procedures.Dump()).Ok();
        InjectWriteFault(TWriteFault::None);
        QFile::remove(QDir(QFileInfo(folder).path()).filePath(QStringLiteral("filler")));
        QVERIFY(!ok);
        const QString last = bench.op.Shown.value(bench.op.Shown.size() - 1);
        const QString expected = reset ? QStringLiteral("message: Backup failed, nothing erased: cannot write "
                                                        "EEPdata-\\d{8}-\\d{6}\\.txt: ")
                                       : QStringLiteral("message: Cannot write EEPdata\\.txt: ");
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected + QRegularExpression::escape(why)))
                     .match(last)
                     .hasMatch(),
                 qPrintable(bench.op.Shown.join(QLatin1Char('\n'))));
        QVERIFY(!bench.op.Shown.contains(QStringLiteral("status: Reading EEP End")));
        // The line saw the read and nothing else: no erase after the failed backup.
        QCOMPARE(bench.line.Commands, QStringList{QStringLiteral("C_R\r\n")});
        QCOMPARE(Read(QDir(folder).filePath(QStringLiteral("EEPdata.txt"))), EarlierDump);
        QCOMPARE(Entries(folder), QStringList{QStringLiteral("EEPdata.txt")});
    }

    // Ten megabytes of "A" and no line end in answer to "C_R": every
    // character a hex digit, and still no dump. No file, no erase.
    void floodOfHexIsNoDump_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("dump") << false;
        QTest::newRow("reset") << true;
    }
    void floodOfHexIsNoDump()
    {
        QFETCH(bool, reset);
        application.reset();
        MapAllPortsAbsent();
        PtyPeer peer;
        peer.MapTo(1);
        QByteArray heard;
        peer.OnReceive = [&peer, &heard](const QByteArray &chunk) {
            // Bytes may come one at a time.
            heard += chunk;
            if (heard.endsWith("C_R\r\n"))
                peer.Write(QByteArray(FloodBytes, 'A'));
        };
        QTemporaryDir dir;
        ScopedCurrentDir cd(dir.path());
        {
            QFile file(QStringLiteral("EEPdata.txt"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(EarlierDump);
        }
        ScriptedOperator op;
        op.Choose(0);
        if (reset)
            op.Answer(true);
        op.Acknowledge();
        {
            Program program({ServiceWord});
            QVERIFY(program.WaitActivated());
            (reset ? program.window->RST_EEP : program.window->R_EEP)->click();
            QCOMPARE(op.Messages().value(op.Messages().size() - 1),
                     reset ? QStringLiteral("Backup failed, nothing erased: EEPROM reply garbled: no line end after "
                                            "the records")
                           : QStringLiteral("EEPROM reply garbled: no line end after the records"));
            QCOMPARE(program.window->Status(),
                     reset ? QStringLiteral("Reset stopped: no backup") : QStringLiteral("Reading EEP"));
            QVERIFY(op.Unexpected.isEmpty());
        }
        QCOMPARE(peer.Sent(), QByteArray("C_R\r\n"));
        QCOMPARE(Read(QStringLiteral("EEPdata.txt")), EarlierDump);
        QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("EEPdata.txt")});
        application = std::make_unique<TApplication>();
    }

    // A signal in the middle of the calibration write ends the console
    // program as EXIT does: nothing more goes out, and the log's row says
    // how far it got.
    void signalMidWrite_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalMidWrite()
    {
        QFETCH(int, number);
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        QProcess process;
        StartCli(process, dir, controller,
                 {QStringLiteral("--yes"), QStringLiteral("calibrate"), QStringLiteral("--measured40"),
                  QStringLiteral("40.300"), QStringLiteral("--measured29"), QStringLiteral("29.600"),
                  QStringLiteral("write")});
        const auto records = [&controller] { return QByteArray::fromStdString(controller.Received()).count("C_W"); };
        QVERIFY2(PumpUntil([&] { return records() >= 5 || process.state() == QProcess::NotRunning; }, 60000),
                 "the write did not start");
        QVERIFY(process.state() == QProcess::Running);
        ::kill(pid_t(process.processId()), number);
        QVERIFY(process.waitForFinished(30000));
        // Ended by the program itself, with the status a shell expects after the signal.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 128 + number,
                 qPrintable(ProcessEnd(process)));
        const QList<QMap<QString, QString>> rows = LogRows(dir.filePath(QStringLiteral("calibrations.csv")));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(QStringLiteral("result")), QStringLiteral("Write failed: ended by EXIT"));
        // The row counts what went out, the record the signal cut short
        // among them, once the emulator has taken the last of it.
        const qsizetype written = rows[0].value(QStringLiteral("records_written")).toLongLong();
        QVERIFY2(written >= 5 && written < 29, qPrintable(QString::number(written)));
        QVERIFY2(PumpUntil([&] { return records() == written; }, 5000), qPrintable(QString::number(records())));
        QCOMPARE(rows[0].value(QStringLiteral("verification")), QStringLiteral("not read"));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(!out.contains(QStringLiteral("Write OK")), qPrintable(out));
    }

    // The disk fills after the record was checked, mid-write: the radio is
    // written, the record cannot be kept, and the operator is handed it,
    // report number and all. Injected (the report's write fails) or a real
    // full disk (the log's append fails too).
    void recordLostAfterTheWrite_data()
    {
        QTest::addColumn<bool>("realDisk");
        QTest::newRow("injected") << false;
        QTest::newRow("a real full disk") << true;
    }
    void recordLostAfterTheWrite()
    {
        QFETCH(bool, realDisk);
        QTemporaryDir temporary;
        const QString folder = realDisk ? SmallDiskFolder(QStringLiteral("records")) : temporary.path();
        if (folder.isEmpty())
            QSKIP("no small disk (tests/helpers/small-disk needs unshare --mount)");
        Bench bench(temporary.path());
        TRecordKeeper keeper;
        keeper.Folder = folder;
        TRecording recording;
        recording.Keeper = &keeper;
        bench.procedures.SetRecording(&recording);
        bench.op.Entries = {PresetEntries.at(0), PresetEntries.at(1)};
        QVERIFY(bench.procedures.FrequencyCalibration());
        bool full = false;
        bench.line.OnCommand = [&](const QByteArray &command) {
            if (full || !command.startsWith("C_W"))
                return;
            full = true;
            if (realDisk)
                FillDisk(QFileInfo(folder).path());
            else
                InjectWriteFault(TWriteFault::Reported);
        };
        const TEnding end = bench.procedures.CalibrationWrite();
        InjectWriteFault(TWriteFault::None);
        QFile::remove(QDir(QFileInfo(folder).path()).filePath(QStringLiteral("filler")));
        QVERIFY(end.Ok());
        QCOMPARE(bench.line.Commands.filter(QRegularExpression(QStringLiteral("^C_W"))).size(), 29);
        QCOMPARE(bench.op.Lost.size(), 1);
        const record::Record &lost = bench.op.Lost.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-")).match(QString::fromStdString(lost.reportNumber)).hasMatch(),
                 lost.reportNumber.c_str());
        QCOMPARE(lost.recordsWritten, 29);
        QCOMPARE(lost.verification, record::Verification::Verified);
        QVERIFY(bench.op.Shown.contains(QStringLiteral("message: Cannot write ") + ReportName(lost)
                                        + QStringLiteral(": No space left on device")));
        // On the full disk the log's lock cannot be made, or the row appended.
        QCOMPARE(bench.op.Shown.filter(QStringLiteral("message: Cannot write calibrations.csv: ")).size(),
                 realDisk ? 1 : 0);
        // Nothing half-made is left: no empty report holding the name.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files), QStringList());
    }

    // The same in both programs: the window offers "Save record as..." and
    // writes the row and the report where the operator says; the console
    // program prints the record as JSON on standard error and exits 4.
    void recordLostAfterTheWriteInTheWindow()
    {
        const QString folder = SmallDiskFolder(QStringLiteral("window"));
        if (folder.isEmpty())
            QSKIP("no small disk (tests/helpers/small-disk needs unshare --mount)");
        QTemporaryDir here;
        const ScopedHome home(here.path());
        const ScopedCurrentDir current(here.path());
        application.reset();
        {
            EmulatorBench bench(sim::Options{}, QStringList{});
            QVERIFY(bench.started);
            QVERIFY(bench.activated);
            TRecordSettings settings;
            settings.Folder = folder;
            bench.Window()->ApplyRecordSettings(settings);
            bench.CalibrateWithDefaults();
            QVERIFY(bench.op.Done());
            QTimer fill;
            fill.setInterval(5);
            connect(&fill, &QTimer::timeout, this, [&] {
                if (bench.Line().Received().find("C_W") == std::string::npos)
                    return;
                fill.stop();
                FillDisk(QFileInfo(folder).path());
            });
            fill.start();
            const QString saved = here.filePath(QStringLiteral("saved.pdf"));
            bench.op.Press(QStringLiteral("SaveAs")).PickFile(saved);
            bench.Press(bench.Window()->WREEP);
            QFile::remove(QDir(QFileInfo(folder).path()).filePath(QStringLiteral("filler")));
            QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
            const QString asked = bench.op.Shown.at(bench.op.Shown.size() - 2).text;
            QVERIFY2(asked.startsWith(QStringLiteral("The radio was written, but its record was not kept:\nCannot write calibrations.csv: ")),
                     qPrintable(asked));
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Record saved as ") + QDir::toNativeSeparators(saved));
            QVERIFY(!bench.Window()->Unwritten);
            const QList<QMap<QString, QString>> rows = LogRows(here.filePath(QStringLiteral("saved.csv")));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value(QStringLiteral("records_written")), QStringLiteral("29"));
            QVERIFY(!rows[0].value(QStringLiteral("report_number")).isEmpty());
            QVERIFY(Read(saved).startsWith("%PDF"));
            QCOMPARE(bench.Window()->RecordKeeper.LastReport(), saved);
        }
        application = std::make_unique<TApplication>();
    }

    void recordLostAfterTheWriteInTheConsoleProgram()
    {
        const QString folder = SmallDiskFolder(QStringLiteral("cli"));
        if (folder.isEmpty())
            QSKIP("no small disk (tests/helpers/small-disk needs unshare --mount)");
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        QProcess process;
        StartCli(process, dir, controller,
                 {QStringLiteral("--yes"), QStringLiteral("--record-folder"), folder, QStringLiteral("calibrate"),
                  QStringLiteral("--measured40"), PresetEntries.at(0), QStringLiteral("--measured29"),
                  PresetEntries.at(1), QStringLiteral("write")});
        QVERIFY2(PumpUntil(
                     [&] {
                         return QByteArray::fromStdString(controller.Received()).contains("C_W")
                             || process.state() == QProcess::NotRunning;
                     },
                     60000),
                 "the write did not start");
        QVERIFY(FillDisk(QFileInfo(folder).path()));
        const bool ended = process.waitForFinished(90000);
        QFile::remove(QDir(QFileInfo(folder).path()).filePath(QStringLiteral("filler")));
        QVERIFY(ended);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 4,
                 qPrintable(ProcessEnd(process) + QLatin1Char('\n') + err));
        QVERIFY2(out.contains(QStringLiteral("status: Write OK")), qPrintable(out));
        QCOMPARE(QByteArray::fromStdString(controller.Received()).count("C_W"), 29);
        const QStringList json = err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\{")));
        QCOMPARE(json.size(), 1);
        QJsonParseError parsed;
        const QJsonObject row = QJsonDocument::fromJson(json.first().toUtf8(), &parsed).object();
        QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(parsed.errorString()));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-")).match(row.value(QStringLiteral("report_number")).toString()).hasMatch(),
                 qPrintable(json.first()));
        QCOMPARE(row.value(QStringLiteral("kind")).toString(), QStringLiteral("write"));
        QCOMPARE(row.value(QStringLiteral("records_written")).toInt(), 29);
        QVERIFY2(err.contains(QStringLiteral("si571setup-cli: Cannot write calibrations.csv: ")), qPrintable(err));
    }

    // A named pipe or a device where the program expects a file: a clear
    // message at once, never an open that waits for a writer.
    void nonFilesRefused_data()
    {
        QTest::addColumn<QString>("pipe"); // made a named pipe, in the run's folder
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("the settings") << "config/si571setup/si571setup.conf" << QStringList{"history", "TX1"}
                                      << "a named pipe, not a file";
        QTest::newRow("the log") << "calibrations.csv" << QStringList{"history", "TX1"} << "no calibration of TX1";
        QTest::newRow("the dump") << "radio.txt" << QStringList{"--service", ServiceWord, "dump", "radio.txt"}
                                  << "Cannot write radio.txt: a named pipe, not a file";
        QTest::newRow("the restore file")
            << "radio.txt" << QStringList{"--service", ServiceWord, "--yes", "restore", "radio.txt"}
            << "Cannot restore radio.txt: a named pipe, not a file";
        // The record of a write goes to the JSON file: its place is checked before the write.
        const QStringList write{"--yes", "calibrate", "--measured40", "40.300", "--measured29", "29.600", "write"};
        QTest::newRow("the JSON") << "run.json" << QStringList{"--json", "run.json"} + write
                                  << "the record cannot be kept, nothing sent: run.json: a named pipe, not a file";
        QTest::newRow("the JSON on a device") << QString() << QStringList{"--json", "/dev/full"} + write
                                              << "the record cannot be kept, nothing sent: /dev/full: a device, not a file";
    }
    void nonFilesRefused()
    {
        QFETCH(QString, pipe);
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        sim::Controller controller;
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        if (!pipe.isEmpty()) {
            const QString path = dir.filePath(pipe);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        QProcess process;
        StartCli(process, dir, controller, arguments);
        const bool ended = process.waitForFinished(60000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        const QString text = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(ended, qPrintable(QStringLiteral("did not end: ") + text));
        QVERIFY2(text.contains(says), qPrintable(ProcessEnd(process) + QLatin1Char('\n') + text));
        // Nothing was written to the radio (the JSON's place is checked
        // before the write), and the pipe is still a pipe.
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("C_W"));
        if (arguments.contains("write"))
            QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0,
                     qPrintable(ProcessEnd(process)));
        if (!pipe.isEmpty())
            QVERIFY(!QFileInfo(dir.filePath(pipe)).isFile());
    }

private:
    std::unique_ptr<TApplication> application;
};

QTEST_MAIN(TestLeftBehind)
#include "tst_leftbehind.moc"
