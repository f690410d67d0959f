// The procedures' rules through the operator seam: a controller in memory
// answers from a table, every byte sent and every text shown is checked,
// and no case waits in real time.

#include "TableLine.h"

#include "EmulatorBench.h"
#include "Program.h"
#include "ScopedFolders.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "procedures/procedures.h"
#include "platform/Application.h"
#include "record/History.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Start of the line the table operator logs for a frequency entry; the preset, an arrow and the
// answer follow it. It is compared character by character, so it must match the procedure's
// caption exactly.
const QString Entry = QStringLiteral("entry: Input actual freqency in MHz ");

// The program's and the table's halves, and the state between procedures.
struct Bench
{
    TTableLine line;
    TTableOperator op;
    protocol::Calibration calibration;
    // Built from the three members above, so it has to stay declared after them: members are
    // constructed in order of declaration and destroyed in reverse.
    TProcedures procedures{op, line, calibration, nullptr};

    Bench()
    {
        // Joins the two halves: an exit at the operator also stops the line. The lambda holds this
        // Bench's address, so a Bench must not be copied or moved.
        line.Terminated = [this] { return op.Exited; };
    }
    // A calibration with the preset entries, then a clean record of what follows.
    void Calibrated()
    {
        // These answers equal the presets, so the resulting calibration is the same in each test
        // that calls this. A QVERIFY that fails here returns from this helper only; the calling
        // test runs on.
        op.Entries = {QStringLiteral("40.300"), QStringLiteral("29.600")};
        QVERIFY(procedures.FrequencyCalibration());
        Clear();
    }
    // Empties only the logs. The calibration, the EEPROM, the clock, the progress numbers and
    // unused answers carry over to the next procedure.
    void Clear()
    {
        line.Sent.clear();
        line.Commands.clear();
        line.ReceiveEmptiedAt.clear();
        op.Shown.clear();
    }
};

// The write's records as the window program sends them, the lone CR after the third.
QByteArray WriteBytes()
{
    // The records come without their leading C but with their CR LF, so joining them gives
    // complete commands. The CR after index 2 stands alone, and the table line therefore counts it
    // as a command of its own.
    QByteArray bytes;
    const QStringList records = DefaultWriteRecords();
    for (int i = 0; i < records.size(); ++i) {
        bytes += 'C' + records.at(i).toLatin1();
        if (i == 2)
            bytes += '\r';
    }
    return bytes;
}

QString Address(const QString &record)
{
    // A record starts with two lead characters, then two hex digits of address, then eight of
    // value: position 2 is the address, position 4 the value.
    return record.mid(2, 2);
}

QByteArray DumpOf(const QByteArray &value)
{
    // Lead, 160 records of 8 characters and LF make 2 + 1280 + 1 = 1283 bytes. Record n starts at
    // 2 + 8 * n, which the cases below use to cut or alter a reply at a chosen place.
    QByteArray reply = "_R";
    for (int i = 0; i < 160; ++i)
        reply += value;
    return reply + '\n';
}

QByteArray FileOf(const std::array<QByteArray, 160> &records)
{
    // One line per address, in the form of the dump file: address 5 with value 00000000 gives "05H
    // 00000000" and CR LF. The address is padded to two upper-case digits.
    QByteArray text;
    for (int i = 0; i < 160; ++i)
        text += QByteArray::number(i, 16).toUpper().rightJustified(2, '0') + "H " + records[std::size_t(i)] + "\r\n";
    return text;
}

} // namespace

class TestSeam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { application = std::make_unique<TApplication>(); }
    void cleanupTestCase() { application.reset(); }

    // --- frequency calibration: the entries ---

    void entries_data()
    {
        QTest::addColumn<QList<std::optional<QString>>>("entries");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("ok");
        // Each set's command goes out once before its entry is judged and a second time when the
        // entry is accepted. Two accepted presets therefore give b b c c, and a cancelled set
        // leaves a single copy.
        const QByteArray b = "C_BE2C2E8BFA7D5\r\n", c = "C_CE3C2D9593B20\r\n";
        const QString check40 = QStringLiteral("message:  Check frq \n40.300 MHz ");
        const QString check29 = QStringLiteral("message:  Check frq \n29.600 MHz ");
        const QString fosc40 = QStringLiteral("status: Fosc : 114.285000002383 MHz");
        const QString fosc29 = QStringLiteral("status: Fosc : 114.285000000405 MHz");
        using E = QList<std::optional<QString>>;
        QTest::newRow("presets") << E{QStringLiteral("40.300"), QStringLiteral("29.600")} << b + b + c + c
                                 << QStringList{Entry + "40.300 -> 40.300", fosc40, check40,
                                                Entry + "29.600 -> 29.600", fosc29, check29}
                                 << true;
        // Before any calibration a cancel skips its set: no RFREQ 0 goes out.
        QTest::newRow("first cancelled") << E{std::nullopt, QStringLiteral("29.600")}
                                         << b + c
                + c << QStringList{Entry + "40.300 -> cancelled", Entry + "29.600 -> 29.600", fosc29, check29}
                                         << false;
        QTest::newRow("both cancelled") << E{std::nullopt, std::nullopt} << b + c
                                        << QStringList{Entry + "40.300 -> cancelled", Entry + "29.600 -> cancelled"}
                                        << false;
        // A refused entry ends the procedure: nothing more is sent.
        QTest::newRow("unreadable") << E{QStringLiteral("40.3x")} << b
                                    << QStringList{Entry + "40.300 -> 40.3x",
                                                   "message: Invalid frequency: 40.3x\nNot a decimal number"}
                                    << false;
        // Zero parses as a number, so this row reaches the range check and not the check for a
        // decimal number. The second set is not started: no c is sent.
        QTest::newRow("zero") << E{QStringLiteral("0")} << b
                              << QStringList{Entry + "40.300 -> 0",
                                             "message: Invalid frequency: 0\nThe frequency must be above 0 MHz"}
                              << false;
        // The entry is 100 times the preset 29.600, so the crystal works out as 100 *
        // 114.285000000405 = 11428.5000000405 MHz, which is 99 times 1000000 ppm too high. The
        // first set was already accepted, hence b twice and c once.
        QTest::newRow("second absurd") << E{QStringLiteral("40.300"), QStringLiteral("2960")} << b + b + c
                                       << QStringList{Entry + "40.300 -> 40.300", fosc40, check40,
                                                      Entry + "29.600 -> 2960",
                                                      "message: Invalid frequency: 2960\nCrystal would be "
                                                      "11428.5000000405 MHz, 99000000 ppm above 114.285 MHz (limit "
                                                      "2000 ppm)"}
                                       << false;
    }
    void entries()
    {
        QFETCH(QList<std::optional<QString>>, entries);
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, shown);
        QFETCH(bool, ok);
        Bench bench;
        bench.op.Entries = entries;
        // The result is true only when both sets were accepted; one cancelled set is enough for
        // false, even though the other one was calculated and shown.
        QCOMPARE(bench.procedures.FrequencyCalibration().Ok(), ok);
        QCOMPARE(bench.line.Sent, sent);
        QCOMPARE(bench.op.Shown, shown);
    }

    // --- the calibration write ---

    void write_data()
    {
        QTest::addColumn<QSet<int>>("unacknowledged");
        QTest::addColumn<QSet<int>>("late");
        QTest::addColumn<QSet<int>>("stuck");
        QTest::addColumn<bool>("silentReadBack");
        QTest::addColumn<QStringList>("shown");
        const QStringList records = DefaultWriteRecords();
        // The text carries the whole record, its CR LF included, because the record is appended as
        // it is sent. The index is the record's place in the write order, not its EEPROM address.
        const auto timeOut = [&](int i) { return QStringLiteral("message: Time out ") + records.at(i); };
        QTest::newRow("all acknowledged")
            << QSet<int>() << QSet<int>() << QSet<int>() << false << QStringList{"status: Write OK"};
        QStringList all;
        for (int i = 0; i < records.size(); ++i)
            all << timeOut(i);
        // All the addresses in the write, so that no record gets its "=". With the read-back
        // silent as well, the end status has to report both the 29 time outs and the lack of a
        // verification.
        QSet<int> every;
        for (const QString &record : records)
            every << Address(record).toInt(nullptr, 16);
        QTest::newRow("silent") << every << QSet<int>() << QSet<int>() << true
                                << all + QStringList{"status: Write failed: 29 time outs, not verified"};
        // 0x13 is the first record written and 0x43 the one at index 25. The table line stores
        // unacknowledged records all the same, so the read-back matches and the end status names
        // only the time outs.
        QTest::newRow("two dropped") << QSet<int>{0x13, 0x43} << QSet<int>() << QSet<int>() << false
                                     << QStringList{timeOut(0), timeOut(25), "status: Write failed: 2 time outs"};
        // The late "=" of 0x14 must not acknowledge 0x15, which gets none.
        QTest::newRow("late then none") << QSet<int>{0x15} << QSet<int>{0x14} << QSet<int>() << false
                                        << QStringList{timeOut(1), timeOut(2), "status: Write failed: 2 time outs"};
        // The record is stored and its "=" does arrive, but after the wait has ended. It still
        // counts as a time out, and the write is reported as failed.
        QTest::newRow("late only") << QSet<int>() << QSet<int>{0x14} << QSet<int>() << false
                                   << QStringList{timeOut(1), "status: Write failed: 1 time outs"};
        // All records are acknowledged but nothing confirms the contents. The status still says OK
        // with a reservation, while the procedure's result must not be a pass; write() checks that
        // by comparing with the plain text.
        QTest::newRow("read-back silent")
            << QSet<int>() << QSet<int>() << QSet<int>() << true << QStringList{"status: Write OK, not verified"};
        // Index 12 is the record for address 0x22. The table line acknowledges it but keeps the
        // FFFFFFFF it was filled with at construction, so only the read-back can reveal the
        // difference, and no time out is shown.
        const QString wrote22 = records.at(12).mid(4, 8);
        QTest::newRow("stuck record") << QSet<int>() << QSet<int>() << QSet<int>{0x22} << false
                                      << QStringList{"message: Verify failed: the EEPROM does not hold what was "
                                                     "written\nrecord 22 reads FFFFFFFF, wrote "
                                                         + wrote22,
                                                     "status: Write failed: verify: record 22 reads FFFFFFFF, wrote "
                                                         + wrote22};
    }
    void write()
    {
        Bench bench;
        bench.Calibrated();
        QFETCH(QSet<int>, unacknowledged);
        QFETCH(QSet<int>, late);
        QFETCH(QSet<int>, stuck);
        QFETCH(bool, silentReadBack);
        bench.line.Unacknowledged = unacknowledged;
        bench.line.LateAcknowledged = late;
        bench.line.Stuck = stuck;
        bench.line.SilentDump = silentReadBack;
        QFETCH(QStringList, shown);
        // Compared with the exact text, so "Write OK, not verified" counts as not passed, just
        // like the failures.
        QCOMPARE(bench.procedures.CalibrationWrite().Ok(), shown.last() == "status: Write OK");
        // The same bytes are expected in all rows: a time out neither repeats a record nor skips
        // the rest, and the read-back is requested even after failures.
        QCOMPARE(bench.line.Sent, WriteBytes() + "C_R\r\n");
        QCOMPARE(bench.op.Shown, QStringList{"status: Writing to 563 EEPROM"} + shown);
        // The receiving side is emptied before each record, and for the read-back.
        QList<int> emptied;
        // The numbers are commands completed before each emptying. The lone CR after the third
        // record is a command too, so the list runs 0, 1, 2, 4, 5 up to 29. By the read-back, 29
        // records and one CR have gone out, which gives 30.
        for (int i = 0; i < 29; ++i)
            emptied << i + (i > 2 ? 1 : 0);
        QCOMPARE(bench.line.ReceiveEmptiedAt, emptied + QList<int>{30});
        // Progress counts records sent, not records acknowledged: it reaches 29 even in the row
        // where no record is answered.
        QCOMPARE(bench.op.ProgressDone, 29);
        QCOMPARE(bench.op.ProgressTotal, 29);
    }

    void writeBeforeACalibrationSendsNothing()
    {
        Bench bench;
        QVERIFY(!bench.procedures.CalibrationWrite());
        QVERIFY(bench.line.Sent.isEmpty());
        QCOMPARE(bench.op.Shown, QStringList{"message: No calibration to write"});
        // A half calibration is no calibration either.
        bench.op.Entries = {QStringLiteral("40.300"), std::nullopt};
        // The first set is accepted and the second cancelled. The result is left unchecked here
        // because entries() covers it; what matters is the state it leaves for the write.
        bench.procedures.FrequencyCalibration();
        bench.Clear();
        QVERIFY(!bench.procedures.CalibrationWrite());
        QVERIFY(bench.line.Sent.isEmpty());
        QCOMPARE(bench.op.Shown, QStringList{"message: No calibration to write"});
    }

    // EXIT pressed while a sequence runs: it stops sending and shows no end text.
    void exitEndsWithoutSuccess_data()
    {
        // 0 is the write, 1 the reset and 2 the restore. An empty exitOn means that the exit is
        // not tied to a text but comes with the fifth record sent.
        QTest::addColumn<int>("procedure");
        QTest::addColumn<QString>("exitOn");
        // Index 2 is the record for 0x15, the one address the test leaves unacknowledged, so its
        // time-out message is certain to appear and triggers the exit.
        QTest::newRow("write, at a time-out") << 0 << "message: Time out " + DefaultWriteRecords().at(2);
        QTest::newRow("reset, in the erase") << 1 << QString();
        QTest::newRow("restore, in the writes") << 2 << QString();
    }
    void exitEndsWithoutSuccess()
    {
        QFETCH(int, procedure);
        QFETCH(QString, exitOn);
        QTemporaryDir dir;
        // The reset puts its backup in the current folder, so the test moves to a temporary one
        // first.
        const ScopedCurrentDir here(dir.path());
        Bench bench;
        bench.Calibrated();
        bench.line.Unacknowledged = {0x15};
        bench.op.Answers = {true};
        QFile file(dir.filePath(QStringLiteral("EEPdata.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The calibration sends no C_W command, so the EEPROM still holds its initial FFFFFFFF and
        // the file does too. The dump reply set below shows 00000000, so the restore finds all 160
        // records different and has more than five to write.
        file.write(FileOf(bench.line.Eeprom));
        file.close();
        bench.op.Files = {file.fileName()};
        int records = 0;
        // The count comes before the test of exitOn, so records are counted in the write case as
        // well. The exit is set while the fifth record is being handled: its "=" is queued, but
        // the next wait returns Ended and a sixth record must not follow.
        bench.line.OnCommand = [&](const QByteArray &command) {
            if (command.startsWith("C_W") && ++records == 5 && exitOn.isEmpty())
                bench.op.Exited = true;
        };
        bench.line.DumpReplies = {DumpOf("00000000")};
        bench.op.ExitOn = exitOn;
        const TEnding end = procedure == 0 ? bench.procedures.CalibrationWrite()
            : procedure == 1               ? bench.procedures.Reset()
                                           : bench.procedures.Restore();
        // Ended by EXIT, neither passed nor failed.
        QVERIFY(end.Kind == TEnding::TKind::Ended);
        QVERIFY(bench.op.Exited);
        QVERIFY2(records <= 5, qPrintable(QString::number(records)));
        // Only the write is barred from sending C_R, since for it that would be the read-back
        // after an exit. The reset and the restore read the EEPROM before they write, so they may
        // have sent one.
        QVERIFY(!bench.line.Commands.contains(QStringLiteral("C_R\r\n")) || procedure != 0);
        for (const QString &shown : bench.op.Shown)
            QVERIFY2(!shown.contains("OK") && !shown.contains(" end"), qPrintable(shown));
    }

    // --- the dump ---

    void dump_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("file");
        const QByteArray whole = DumpOf("0123ABCD");
        QTest::newRow("whole") << whole << QStringList{"status: Reading EEP", "status: Reading EEP End"} << true;
        QTest::newRow("noise ahead") << "\0#x" + whole << QStringList{"status: Reading EEP", "status: Reading EEP End"}
                                     << true;
        // The LF is taken off and CR LF put in its place. The additional CR after the last record
        // must not count as part of the data.
        QTest::newRow("CR LF end") << whole.chopped(1) + "\r\n"
                                   << QStringList{"status: Reading EEP", "status: Reading EEP End"} << true;
        // Cuts the reply after 100 whole records and 5 characters of the next one, 807 bytes in
        // all. The broken record is not counted, so the message says 100.
        QTest::newRow("short") << whole.left(2 + 100 * 8 + 5)
                + '\n' << QStringList{"status: Reading EEP", "message: EEPROM reply incomplete: 100 of 160 records"}
                               << false;
        QByteArray garbled = whole;
        // Position 45 is the fourth digit of record 05: 2 for the lead, 40 for records 00 to 04,
        // then 3. G is the first letter past the hex digits, and the length stays right, so only
        // the digit check can catch it.
        garbled[2 + 5 * 8 + 3] = 'G';
        QTest::newRow("garbled") << garbled
                                 << QStringList{"status: Reading EEP",
                                                "message: EEPROM reply garbled: record 05 is not 8 hex digits"}
                                 << false;
        // The list holds one empty reply, which is silence; an empty list would make the table
        // line send its EEPROM. Nothing arrives, so the "Reading EEP" status is not shown either.
        QTest::newRow("silent") << QByteArray() << QStringList{"message: No answer to the EEPROM read"} << false;
    }
    void dump()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, file);
        QTemporaryDir dir;
        const ScopedCurrentDir here(dir.path());
        Bench bench;
        bench.line.DumpReplies = {reply};
        QCOMPARE(bench.procedures.Dump().Ok(), file);
        QCOMPARE(bench.line.Sent, QByteArray("C_R\r\n"));
        QFETCH(QStringList, shown);
        QCOMPARE(bench.op.Shown, shown);
        // A reply that is cut or garbled must leave no file at all, so that a file found later is
        // a whole dump.
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("EEPdata.txt"))), file);
        if (file) {
            QFile written(dir.filePath(QStringLiteral("EEPdata.txt")));
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray text = written.readAll();
            // Both ends of the file are checked: 160 records run from address 00 to 9F, each line
            // with its own CR LF.
            QVERIFY(text.startsWith("00H 0123ABCD\r\n"));
            QVERIFY(text.endsWith("9FH 0123ABCD\r\n"));
        }
    }

    void dumpIntoAnotherFile()
    {
        QTemporaryDir dir;
        Bench bench;
        const QString name = dir.filePath(QStringLiteral("radio-7.txt"));
        QVERIFY(bench.procedures.Dump(name));
        QVERIFY(QFile::exists(name));
        bench.Clear();
        // The folder "missing" does not exist and the dump must not create it. The radio's reply
        // is fine here, so the one cause of failure is the file; the system's own reason follows
        // the last colon and is not compared.
        QVERIFY(!bench.procedures.Dump(dir.filePath(QStringLiteral("missing/radio-8.txt"))));
        QCOMPARE(bench.op.Shown.size(), 2);
        QVERIFY(bench.op.Shown.at(1).startsWith(
            "message: Cannot write " + QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing/radio-8.txt")))
            + ": "));
    }

    // --- the reset: the question, the backup, the erase ---

    void reset_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QByteArray>("backupReply");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("records");
        QTest::newRow("answered no") << false << QByteArray()
                                     << "question: RESET EEPROM erases all 160 records of "
                                        "the EEPROM, the radio's calibration among them, "
                                        "and writes the factory contents."
                                     << 0;
        // 198 records are the 160 of the erase, addresses 00 to 9F, and the 38 that follow them.
        QTest::newRow("whole backup") << true << DumpOf("12345678") << "status:  Write to EEProm end" << 198;
        QTest::newRow("silent backup") << true << QByteArray()
                                       << "message: Backup failed, nothing erased: no answer to the EEPROM read" << 0;
        // 500 bytes are the 2 of the lead and 498 of data, which is 62 whole records and 2
        // characters over.
        QTest::newRow("short backup") << true << DumpOf("12345678").left(500) + '\n'
                                      << "message: Backup failed, nothing erased: EEPROM reply incomplete: 62 of "
                                         "160 records"
                                      << 0;
    }
    void reset()
    {
        QFETCH(bool, yes);
        QFETCH(QByteArray, backupReply);
        QFETCH(int, records);
        QTemporaryDir dir;
        const ScopedCurrentDir here(dir.path());
        Bench bench;
        bench.op.Answers = {yes};
        bench.line.DumpReplies = {backupReply};
        // Nothing is erased before the backup is on disk.
        bool backupFirst = true;
        // Looks for a backup file at each C_W as it arrives, before the table line stores the
        // record. A check after the run could not tell whether the file came first.
        bench.line.OnCommand = [&](const QByteArray &command) {
            if (command.startsWith("C_W") && QDir(dir.path()).entryList({"EEPdata-*.txt"}).isEmpty())
                backupFirst = false;
        };
        // The expected number of records doubles as the expected result: rows with 0 are those
        // where the reset was declined or had no backup.
        QCOMPARE(bench.procedures.Reset().Ok(), records > 0);
        QVERIFY(backupFirst);
        QFETCH(QString, last);
        QCOMPARE(bench.op.Shown.last(), last);
        const QStringList writes = bench.line.Commands.filter(QRegularExpression("^C_W"));
        QCOMPARE(writes.size(), records);
        // A No comes before the backup, so not even the C_R of the dump may have been sent.
        if (!yes) {
            QVERIFY(bench.line.Sent.isEmpty());
            return;
        }
        QCOMPARE(bench.line.Commands.first(), QStringLiteral("C_R\r\n"));
        // With the backup refused, the only command is the C_R that asked for it. No file is left,
        // and the status line is set before the message box, hence the last but one text.
        if (records == 0) {
            QCOMPARE(bench.line.Commands.size(), 1);
            QVERIFY(QDir(dir.path()).entryList({"EEPdata-*.txt"}).isEmpty());
            QCOMPARE(bench.op.Shown.at(bench.op.Shown.size() - 2), QStringLiteral("status: Reset stopped: no backup"));
            return;
        }
        // The erase runs through all addresses in ascending order, so write 0 is address 00 and
        // write 159 is address 9F.
        QCOMPARE(writes.first(), QStringLiteral("C_W00FFFFFFFF\r\n"));
        QCOMPARE(writes.at(159), QStringLiteral("C_W9FFFFFFFFF\r\n"));
        QCOMPARE(bench.line.Commands.last(), QStringLiteral("C_R\r\n"));
        const QStringList backups = QDir(dir.path()).entryList({"EEPdata-*.txt"});
        QCOMPARE(backups.size(), 1);
        QFile backup(dir.filePath(backups.first()));
        QVERIFY(backup.open(QIODevice::ReadOnly));
        // 12345678 comes from the prepared reply while the table's EEPROM holds FFFFFFFF, so this
        // shows that the file was made from the reading before the erase.
        QVERIFY(backup.readAll().startsWith("00H 12345678\r\n01H 12345678\r\n"));
        QCOMPARE(bench.op.Shown.at(2), "status: Backup " + backups.first());
    }

    // --- the restore: what it skips, what it writes, what it says ---

    void restore_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QSet<int>>("unacknowledged");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("last");
        // The file holds 00000000 everywhere but 0x20..0x2F, which hold 11111111.
        QByteArray most = "_R";
        // The same contents as the file that restore() makes: 16 records, 0x20 to 0x2F, differ
        // from the rest. A dump of zeros therefore leaves exactly 16 to write, and this one leaves
        // none.
        for (int i = 0; i < 160; ++i)
            most += i >= 0x20 && i < 0x30 ? "11111111" : "00000000";
        QTest::newRow("sixteen differ") << DumpOf("00000000") << QSet<int>() << 16 << "status: Restore OK, 16 written";
        QTest::newRow("all equal") << most + '\n' << QSet<int>() << 0 << "status: Restore OK, 0 written";
        // Without a whole dump before, nothing can be skipped.
        QTest::newRow("garbled before") << "_R" + QByteArray(1280, 'x') + '\n'
                                        << QSet<int>() << 160 << "status: Restore OK, 160 written";
        // Both addresses lie in the range that differs; an address outside it would be skipped and
        // could not time out. The records after a time out are still sent, so the count stays at
        // 16.
        QTest::newRow("two time outs") << DumpOf("00000000") << QSet<int>{0x21, 0x2F} << 16
                                       << "status: Restore failed: 2 time outs";
        // Silence is treated more strictly than a garbled reply: with no answer at all the restore
        // stops before the first record, while garbled data only means that nothing can be
        // skipped.
        QTest::newRow("silent before") << QByteArray() << QSet<int>() << 0
                                       << "message: Cannot restore EEPdata-x.txt: no answer to the EEPROM read, "
                                          "nothing sent";
    }
    void restore()
    {
        QFETCH(int, records);
        QTemporaryDir dir;
        Bench bench;
        std::array<QByteArray, 160> contents;
        for (int i = 0; i < 160; ++i)
            contents[std::size_t(i)] = i >= 0x20 && i < 0x30 ? "11111111" : "00000000";
        QFile file(dir.filePath(QStringLiteral("EEPdata-x.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(FileOf(contents));
        file.close();
        bench.op.Files = {file.fileName()};
        QFETCH(QByteArray, before);
        // Only the first C_R gets this reply; later ones are answered from the EEPROM. The two
        // have to agree, or the skipped records would read back as the initial FFFFFFFF instead of
        // what the file holds.
        bench.line.DumpReplies = {before};
        // The EEPROM holds what the dump before shows.
        if (before.startsWith("_R") && before.size() == 2 + 1280 + 1)
            for (int i = 0; i < 160; ++i)
                bench.line.Eeprom[std::size_t(i)] = before.mid(2 + 8 * i, 8);
        QFETCH(QSet<int>, unacknowledged);
        bench.line.Unacknowledged = unacknowledged;
        QFETCH(QString, last);
        QCOMPARE(bench.procedures.Restore().Ok(), last.contains(" OK"));
        QCOMPARE(bench.op.Shown.first(), "file: " + file.fileName());
        QCOMPARE(bench.op.Shown.last(), last);
        const QStringList writes = bench.line.Commands.filter(QRegularExpression("^C_W"));
        QCOMPARE(writes.size(), records);
        // The first and last writes, together with the count, pin the range to 0x20 to 0x2F.
        if (records == 16) {
            QCOMPARE(writes.first(), QStringLiteral("C_W2011111111\r\n"));
            QCOMPARE(writes.last(), QStringLiteral("C_W2F11111111\r\n"));
        }
        if (!before.isEmpty())
            QCOMPARE(bench.line.Commands.last(), QStringLiteral("C_R\r\n"));
    }

    void restoreChecksTheFileFirst()
    {
        QTemporaryDir dir;
        Bench bench;
        QFile file(dir.filePath(QStringLiteral("EEPdata-bad.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        std::array<QByteArray, 160> contents;
        contents.fill("00000000");
        // Takes one digit from record 05. Addresses start at 00, so this is the sixth line of the
        // file, the one the message has to name.
        file.write(FileOf(contents).replace("05H 00000000", "05H 0000000"));
        file.close();
        QVERIFY(!bench.procedures.Restore(file.fileName()));
        QVERIFY(bench.line.Sent.isEmpty());
        // The file name is passed in, so no file dialog is logged and the refusal is the only
        // text.
        QCOMPARE(bench.op.Shown.size(), 1);
        QVERIFY2(bench.op.Shown.first().startsWith("message: Cannot restore EEPdata-bad.txt: line 6"),
                 qPrintable(bench.op.Shown.first()));
    }

    // --- RSSI ---

    void rssi()
    {
        Bench bench;
        // The first text has a leading # that must not reach the operator; the messages below show
        // it without one.
        bench.line.RssiTexts
            = {QStringLiteral("#Set RSSI low"), QStringLiteral("Set RSSI high"), QStringLiteral("RSSI done")};
        QVERIFY(bench.procedures.RssiCalibration());
        // C_S brings the first text and each lone CR the next, so three texts need two CRs. None
        // is sent after the last.
        QCOMPARE(bench.line.Sent, QByteArray("C_S\r\n\r\r"));
        // Its end on the status line, in both programs; a silent radio's stays as it was.
        QCOMPARE(bench.op.Shown,
                 (QStringList{"message: Set RSSI low\r\n", "message: Set RSSI high\r\n", "message: RSSI done\r\n",
                              "status: RSSI calibration done: the radio stored it"}));
        Bench silent;
        QVERIFY(!silent.procedures.RssiCalibration());
        QCOMPARE(silent.op.Shown, (QStringList{"message: ", "message: ", "message: "}));
        // The waits add up to 3000 ms on the table's clock, while the test itself does not wait.
        // Each of the three steps still shows its message, empty as it is.
        QCOMPARE(silent.line.ClockMs, 3000);
    }

    // A press during a running procedure starts nothing: the window's rule.
    void noProcedureInsideAnother()
    {
        // Declared before the window, which keeps a pointer to it, so that it is destroyed after
        // the window.
        TTableLine line;
        TComU window;
        window.Line = &line;
        // A temporary Bench makes the calibration on its own line and operator, and only the
        // result is copied out. The line under test therefore starts with nothing sent.
        window.Calibration = [] {
            Bench bench;
            bench.Calibrated();
            return bench.calibration;
        }();
        int pressed = 0;
        // Only the first command triggers the clicks, which then happen inside the running write.
        // If one of them started a procedure, its bytes would land among the write's and the
        // comparison of Sent below would fail.
        line.OnCommand = [&](const QByteArray &) {
            if (pressed++ == 0)
                for (QPushButton *button :
                     {window.Button3, window.Button2, window.WREEP, window.R_EEP, window.RST_EEP, window.RESTORE_EEP})
                    button->click();
        };
        window.WREEP->click();
        QCOMPARE(line.Sent, WriteBytes() + "C_R\r\n");
        QCOMPARE(window.Status(), QStringLiteral("Write OK"));
        QVERIFY(!window.ProcedureRunning());
        // The buttons must come back when the write ends, or the window could start nothing more.
        QVERIFY(window.Button3->isEnabled());
    }

    // A record that cannot be kept is asked about before anything is sent,
    // in the window's box of three: Cancel sends nothing, another folder
    // takes the record (and is remembered), without a record the write goes
    // on and none is made.
    void recordCannotBeKept_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false << false;
        QTest::newRow("another folder") << QStringLiteral("OtherFolder") << true << true;
        QTest::newRow("without a record") << QStringLiteral("WithoutRecord") << true << false;
    }
    void recordCannotBeKept()
    {
        QFETCH(QString, button);
        QFETCH(bool, written);
        QFETCH(bool, recorded);
        QTemporaryDir dir;
        const ScopedHome home(dir.path());
        // A plain file with this name makes it impossible to create a folder beneath it, on any
        // platform and whatever rights the test runs with.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        TTableLine line;
        TComU window;
        window.Line = &line;
        window.Calibration = [] {
            Bench bench;
            bench.Calibrated();
            return bench.calibration;
        }();
        window.ApplyRecordSettings({});
        // Neither the work folder nor the record folder can be made.
        window.RecordKeeper.Folder = dir.filePath(QStringLiteral("plain/work"));
        ScriptedOperator op;
        op.Press(button);
        // This button leads to a second dialog that asks for the folder; the other two need no
        // further answer.
        if (button == QStringLiteral("OtherFolder"))
            op.PickFile(other);
        window.WREEP->click();
        QVERIFY2(op.Done() && op.Unexpected.isEmpty(), qPrintable(op.Unexpected.join('|')));
        QVERIFY2(op.Shown.first().text.startsWith(QStringLiteral("The calibration record cannot be kept: "))
                     && op.Shown.first().text.contains(QStringLiteral("plain")),
                 qPrintable(op.Shown.first().text));
        // Cancel has to act before the first record, so neither a C_W nor a status text may
        // appear. The other two choices end in a normal write.
        QCOMPARE(line.Sent.contains("C_W"), written);
        QCOMPARE(window.Status(), written ? QStringLiteral("Write OK") : QString());
        const QStringList files = QDir(other).entryList(QDir::Files);
        if (recorded) {
            // A kept record is two things: one report as PDF and the common log. The folder is
            // then read back from the stored settings, which shows that the choice outlasts this
            // write.
            QCOMPARE(files.filter(QStringLiteral(".pdf")).size(), 1);
            QVERIFY(files.contains(QStringLiteral("calibrations.csv")));
            QCOMPARE(LoadRecordSettings().Folder, other);
            QCOMPARE(window.RecordKeeper.NotKept, 0);
        } else {
            QCOMPARE(files, QStringList());
        }
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("plain/work"))));
    }

    // EXIT asks only while the calibration is not stored in the EEPROM: a
    // write that passed leaves nothing to ask; one refused before anything
    // went out leaves it not stored; one that went out in part and failed
    // may have left the EEPROM mixed, and the question says so.
    void exitQuestionAfterAWrite_data()
    {
        QTest::addColumn<QSet<int>>("unacknowledged");
        QTest::addColumn<QSet<int>>("stuck");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("question");
        // Used where no record reached the EEPROM, so its old contents are intact. The other text
        // is for a write that began, after which old and new records may stand side by side.
        const QString notStored
            = QStringLiteral("The calibration is not stored in the radio yet: write it to the EEPROM before you go?");
        const QString mixed = QStringLiteral("The write did not complete: the EEPROM may hold a mixed calibration, "
                                             "part new and part old, which the radio uses from its next start. "
                                             "Write the calibration again before you go?");
        QTest::newRow("stored") << QSet<int>() << QSet<int>() << false << QString();
        QTest::newRow("time outs") << QSet<int>{0x13, 0x43} << QSet<int>() << false << mixed;
        QTest::newRow("a record reads back otherwise") << QSet<int>() << QSet<int>{0x22} << false << mixed;
        QTest::newRow("refused before anything went out") << QSet<int>() << QSet<int>() << true << notStored;
    }
    void exitQuestionAfterAWrite()
    {
        QFETCH(QSet<int>, unacknowledged);
        QFETCH(QSet<int>, stuck);
        QFETCH(bool, refused);
        QFETCH(QString, question);
        QTemporaryDir dir;
        const ScopedHome home(dir.path());
        TTableLine line;
        line.Unacknowledged = unacknowledged;
        line.Stuck = stuck;
        TComU window;
        window.Line = &line;
        window.Calibration = [] {
            Bench bench;
            bench.Calibrated();
            return bench.calibration;
        }();
        // The calibration was put in directly and not made through the window's button, so the
        // flag that marks it as not yet stored has to be set by hand.
        window.Unwritten = true;
        ScriptedOperator op;
        op.AcceptAnyMessage(true); // the time outs', the verification's
        if (refused) {
            // The record folder is placed beneath a plain file again, so the window asks about the
            // record before it writes; the Cancel answers that question and refuses the write.
            QFile plain(dir.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            window.ApplyRecordSettings({});
            window.RecordKeeper.Folder = dir.filePath(QStringLiteral("plain/work"));
            op.Press(QStringLiteral("Cancel"));
        }
        window.WREEP->click();
        QVERIFY(op.Done());
        QCOMPARE(line.Sent.contains("C_W"), !refused);
        QCOMPARE(window.ExitQuestion(), question);
        // The flag and the question must agree: the calibration counts as unwritten exactly when
        // there is something to ask.
        QCOMPARE(window.Unwritten, !question.isEmpty());
        if (question.isEmpty())
            return;
        // EXIT asks it; Cancel stays.
        op.Press(QStringLiteral("Cancel"));
        window.Button5->click();
        QVERIFY(op.Done());
        QCOMPARE(op.Shown.last().text, question);
        QVERIFY(!Application->Terminated());
    }

    // The window on the crystal's warning: Stop ends the calibration with
    // nothing to store (EXIT asks nothing); Go on calibrates, and the
    // history lines, each naming its set, come after the write's end.
    void crystalWarningInTheWindow_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("go on") << false;
    }
    void crystalWarningInTheWindow()
    {
        QFETCH(bool, stop);
        QTemporaryDir dir;
        const ScopedHome home(dir.path());
        record::Record earlier;
        // A year back, in UTC and ISO form, so that the history has an earlier calibration to
        // compare with.
        earlier.time = QDateTime::currentDateTime().addDays(-365).toOffsetFromUtc(0).toString(Qt::ISODate).toStdString();
        earlier.radioId = "TX1";
        earlier.recordsWritten = 29;
        earlier.verification = record::Verification::Verified;
        for (const char *name : {"40 MHz", "29 MHz"}) {
            record::SetResult set;
            set.name = name;
            // 10 ppm of 114285000 Hz is 1142.85 Hz, so the earlier crystal stood at 114283857.15
            // Hz. The presets find about 114285000.00 Hz, which makes the crystal appear to have
            // moved up by 10 ppm in both sets.
            set.crystalHz = 114285000.0L * (1.0L - 10 / 1000000.0L); // 10 ppm below what the presets find
            earlier.sets.push_back(set);
        }
        std::string why;
        QVERIFY(record::AppendLog(dir.filePath(QStringLiteral("calibrations.csv")).toStdString(), earlier, why));
        TTableLine line;
        TComU window;
        window.Line = &line;
        TRecordSettings settings;
        // A hundredth of the 10 ppm shift, so the reference's own uncertainty cannot account for
        // the move.
        settings.ReferenceUncertaintyPpm = 0.1;
        window.ApplyRecordSettings(settings);
        window.RecordKeeper.Folder = dir.path();
        window.Recording.RadioId = QStringLiteral("TX1");
        ScriptedOperator op;
        // Wraps a fixed answer in the callback that the scripted operator expects. The text is
        // captured by value because the callback runs later, when the button is clicked.
        const auto typed = [](const QString &text) {
            return [text](const ScriptedOperator::Seen &) { return std::optional<QString>(text); };
        };
        // The answers must stand in the order in which the dialogs open: an entry and its check
        // message for each set, then the warning about the crystal. The script is complete before
        // the click, since the dialogs run inside it.
        op.Enter(typed(QStringLiteral("40.300"))).Acknowledge().Enter(typed(QStringLiteral("29.600"))).Acknowledge();
        op.Press(stop ? QStringLiteral("Stop") : QStringLiteral("GoOn"));
        window.Button3->click();
        QVERIFY2(op.Done() && op.Unexpected.isEmpty(), qPrintable(op.Unexpected.join('|')));
        QVERIFY2(op.Shown.last().text.startsWith(QStringLiteral("The crystal moved more than expected")),
                 qPrintable(op.Shown.last().text));
        // Before anything is stored, and no history line yet.
        QVERIFY(!line.Sent.contains("C_W"));
        QVERIFY(!window.Status().contains(QStringLiteral("history")));
        // Stopping discards the calibration but not its trace: a report is still made, while the
        // unwritten flag stays off, so EXIT has nothing to ask.
        if (stop) {
            QCOMPARE(window.Status(), QStringLiteral("Stopped: the crystal moved more than expected; nothing stored"));
            QVERIFY(!window.Unwritten);
            QCOMPARE(window.ExitQuestion(), QString());
            const QStringList rows = QDir(dir.path()).entryList({QStringLiteral("si571setup-*.pdf")});
            QCOMPARE(rows.size(), 1); // the stopped calibration's report
            return;
        }
        QVERIFY(window.Unwritten);
        window.WREEP->click();
        QVERIFY(line.Sent.contains("C_W"));
        const QString status = window.Status();
        // The write's own result comes first and the history is appended to it, one part for each
        // set, separated by semicolons. The ages are left out of the comparison.
        QVERIFY2(status.startsWith(QStringLiteral("Write OK; history: 40 MHz set: last calibrated "))
                     && status.contains(QStringLiteral("; history: 29 MHz set: last calibrated ")),
                 qPrintable(status));
    }

private:
    std::unique_ptr<TApplication> application;
};

QTEST_MAIN(TestSeam)
#include "tst_seam.moc"
