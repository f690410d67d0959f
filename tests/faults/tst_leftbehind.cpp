// What an unlucky bench leaves behind: a full disk under the dump and the
// reset's backup, a controller babbling hex instead of a dump, a signal in
// the middle of a write. Each row asserts what is on disk and what went
// out on the radio's line afterwards.

#include "TableLine.h"

#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "platform/Application.h"
#include "platform/SafeFile.h"
#include "procedures/procedures.h"
#include "record/History.h"
#include "sim/Controller.h"

#include <QDir>
#include <QFile>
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller.SlavePath()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(CLI_PATH),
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
        // The record of a write goes to the JSON file, in 15 s of the line's time.
        const QStringList write{"--yes", "calibrate", "--measured40", "40.300", "--measured29", "29.600", "write"};
        QTest::newRow("the JSON") << "run.json" << QStringList{"--json", "run.json"} + write
                                  << "Cannot write run.json: a named pipe, not a file";
        QTest::newRow("the JSON on a device") << QString() << QStringList{"--json", "/dev/full"} + write
                                              << "Cannot write /dev/full: a device, not a file";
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller.SlavePath()));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(CLI_PATH), arguments);
        const bool ended = process.waitForFinished(60000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        const QString text = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        QVERIFY2(ended, qPrintable(QStringLiteral("did not end: ") + text));
        QVERIFY2(text.contains(says), qPrintable(ProcessEnd(process) + QLatin1Char('\n') + text));
        // Nothing was written to the radio but by the write, and the pipe is still a pipe.
        QCOMPARE(QByteArray::fromStdString(controller.Received()).contains("C_W"), arguments.contains("write"));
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
