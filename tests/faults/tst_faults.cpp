// Every procedure against the emulator's faults: no crash or hang, the
// operator told what happened, no malformed command on the line, no good
// dump file lost, and the window still usable afterwards.

#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "core/protocol.h"
#include "link/DataCom.h"
#include "sim/Controller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(sim::Options)

namespace {

const QString PortFailure = QStringLiteral("COM port fejl : COM1  Write error (Error: 5) ");
// What the flood may add at its peak to the same procedure without it: the
// program's fixed store (32 KB) and the port's buffer (4 KB), the reply of
// one wait (at most the flood, 1 MB) and its copies as text.
constexpr long MemoryGrowthLimitKb = 20 * 1024;
// And while a message box shows such a reply (the RSSI shows its texts
// whole): its text laid out and its window drawn, both growing with the text
// (a box of 62602 characters raised the peak by 33 MB on a loaded machine).
constexpr long BoxBytesPerCharacter = 1024;
// Held once the flood has passed, over the quiet run: the store, the port's
// buffer and the last reply, as bytes and as text.
constexpr long HeldLimitKb = 4 * 1024;

// A controller with one fault: that field of the options set.
template <typename T, typename V> sim::Options With(T sim::Options::*field, V value)
{
    sim::Options o;
    o.*field = value;
    return o;
}
sim::Options Sound() { return {}; }
sim::Options Silent() { return With(&sim::Options::Silent, true); }
sim::Options AckDelay(int ms) { return With(&sim::Options::AckDelayMs, ms); }
sim::Options DropAck(int every) { return With(&sim::Options::DropAck, every); }
sim::Options Junk() { return With(&sim::Options::Junk, true); }
sim::Options Flood(int bytes) { return With(&sim::Options::Flood, bytes); }
sim::Options ShortDump(int records) { return With(&sim::Options::ShortDump, records); }
sim::Options HangupAfter(int commands) { return With(&sim::Options::HangupAfter, commands); }

QByteArray Hex2(int value) { return QByteArray::number(value, 16).toUpper().rightJustified(2, '0'); }

// A good dump from an earlier session, which no fault may spoil.
QByteArray EarlierDump()
{
    std::array<std::string, 160> records;
    records.fill("600DD00D");
    return DumpOf(records);
}

// Resident and peak resident memory of this process, in kB.
long StatusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The peak from here on is measured afresh.
bool ResetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

QString NoNul(const std::string &bytes)
{
    QByteArray b = QByteArray::fromStdString(bytes);
    b.replace('\0', QByteArray());
    return QString::fromLatin1(b);
}

// The bench in a directory of its own that already holds a good EEPdata.txt.
struct Bench : EmulatorBench
{
    explicit Bench(const sim::Options &options)
        : EmulatorBench(options)
        , cd(dir.path())
    {
        QFile file(QStringLiteral("EEPdata.txt"));
        started = file.open(QIODevice::WriteOnly) && file.write(EarlierDump()) == EarlierDump().size() && started;
    }

    // Calibrates with the defaults on a sound line, then puts the faulty
    // controller on the line, so that its fault meets the write itself.
    bool CalibrateThenSwitchTo(const sim::Options &options)
    {
        CalibrateWithDefaults();
        if (!op.Done() || !Window()->Calibration[protocol::Set29].complete)
            return false;
        return SwitchTo(options);
    }

    QTemporaryDir dir;
    ScopedCurrentDir cd;
};

// A helper's failed check ends the test function too.
#define CHECK(call)                                                                                               \
    do {                                                                                                          \
        call;                                                                                                     \
        if (QTest::currentTestFailed())                                                                           \
            return;                                                                                               \
    } while (false)

// The dump file is the earlier one or a complete dump of the controller's
// EEPROM, and nothing else (no temporary file) is left beside it but the
// reset's backups.
void CheckDumpFile(const Bench &bench, bool replaced)
{
    QStringList expected = QDir(bench.dir.path()).entryList({QStringLiteral("EEPdata-*.txt")}, QDir::Files);
    expected << QStringLiteral("EEPdata.txt");
    QStringList found = QDir(bench.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);
    QFile file(bench.dir.filePath(QStringLiteral("EEPdata.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), replaced ? DumpOf(bench.Line().Eeprom()) : EarlierDump());
}

// After the fault: the buttons are back, and the RSSI dialogue runs again,
// to its end on a live line, or to the port failure on a dead one.
void CheckUsable(Bench &bench, bool lineUp)
{
    TComU *w = bench.Window();
    QVERIFY(!w->ProcedureRunning());
    for (QPushButton *button : {w->Button3, w->Button2, w->WREEP, w->R_EEP, w->RST_EEP, w->RESTORE_EEP})
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY2(bench.op.Done(), "the operator's script was not used up");
    QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join(QLatin1Char('|'))));

    // A planned hang-up comes once the program has read the last answer:
    // the line is dead only from then on.
    if (!lineUp)
        QVERIFY(PumpUntil([&] { return bench.Line().HungUp(); }, 3000));
    const int shown = int(bench.op.Messages().size());
    const QStringList before = bench.Commands();
    bench.op.Acknowledge(lineUp ? 3 : 1);
    bench.Press(w->Button2);
    const QStringList after = bench.op.Messages().mid(shown);
    if (lineUp) {
        QCOMPARE(after.size(), 3);
        QCOMPARE(bench.Commands().mid(before.size()), QStringList({"C_S", "\r", "\r"}));
    } else {
        QCOMPARE(after, QStringList {PortFailure});
        QCOMPARE(bench.Commands(), before);
    }
    QVERIFY(bench.op.Done());
    QVERIFY(!w->ProcedureRunning() && w->Button2->isEnabled());
}

// What every row must show at its end.
void CheckFinish(Bench &bench, bool lineUp, bool dumpReplaced = false)
{
    QCOMPARE(bench.Line().MalformedCount(), 0);
    CHECK(CheckDumpFile(bench, dumpReplaced));
    CHECK(CheckUsable(bench, lineUp));
    QCOMPARE(bench.Line().MalformedCount(), 0);
}

// The record texts the emulator took, "C" dropped: what a "Time out " box names.
QStringList RecordsTaken(const QStringList &commands)
{
    QStringList records;
    for (const QString &c : commands)
        if (c.startsWith(QStringLiteral("C_W")))
            records << c.mid(1) + QStringLiteral("\r\n");
    return records;
}

QList<int> Every(int step, int last)
{
    QList<int> list;
    for (int n = step; n <= last; n += step)
        list << n;
    return list;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    // The toolkit's first dialogs allocate for good (fonts, styles); the
    // memory bounds below measure the faults, not that.
    void initTestCase()
    {
        START_BENCH(bench, Sound());
        auto preset = [](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); };
        bench.op.Enter(preset).Acknowledge().Enter(preset).Acknowledge().Acknowledge(3);
        bench.Press(bench.Window()->Button3);
        bench.Press(bench.Window()->Button2);
        QVERIFY(bench.op.Done());
    }

    // --- frequency calibration: it reads no replies, so only the switches
    // that change the line under it matter: the flood and the hang-up ---

    void calibrationUnderFaults_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("setsDone");
        QTest::addColumn<bool>("lineUp");
        const QString fosc40 = QStringLiteral("Fosc : 114.285000002383 MHz");
        const QString fosc29 = QStringLiteral("Fosc : 114.285000000405 MHz");
        const QStringList all = {Start40, Start40, Start29, Start29};
        const QString calibrated = QStringLiteral("Calibrated, not yet stored: press Write to EEPROM");
        QTest::newRow("flood") << Flood(1000000) << QStringList {Check40, Check29} << all << calibrated << 2 << true;
        QTest::newRow("hangup-start") << HangupAfter(1) << QStringList {PortFailure} << all.mid(0, 1) << fosc40 << 0
                                      << false;
        QTest::newRow("hangup-middle") << HangupAfter(3) << QStringList {Check40, PortFailure} << all.mid(0, 3)
                                       << fosc29 << 1 << false;
        QTest::newRow("hangup-end") << HangupAfter(4) << QStringList {Check40, Check29} << all << calibrated << 2
                                    << false;
    }
    void calibrationUnderFaults()
    {
        QFETCH(sim::Options, options);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, commands);
        QFETCH(int, setsDone);
        QFETCH(bool, lineUp);
        START_BENCH(bench, options);
        // A technician reads the counter first; the hang-up is seen before the answer.
        bench.op.ResponseDelayMs = 200;
        auto preset = [](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); };
        bench.op.Enter(preset).Acknowledge();
        if (messages.size() > 1)
            bench.op.Enter(preset).Acknowledge();
        bench.Press(bench.Window()->Button3);
        bench.op.ResponseDelayMs = 0;

        QCOMPARE(bench.Messages(), messages);
        QCOMPARE(bench.Commands(), commands);
        QTEST(bench.Window()->Status(), "status");
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].complete, setsDone >= 1);
        QCOMPARE(bench.Window()->Calibration[protocol::Set29].complete, setsDone >= 2);
        CHECK(CheckFinish(bench, lineUp));
    }

    // --- calibration write: every switch but the short dump ---

    void writeUnderFaults_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::addColumn<int>("hangUpAtMs");     // the master closed from a timer; -1: never
        QTest::addColumn<int>("recordsTaken");   // by the controller, of 29
        QTest::addColumn<QList<int>>("timedOut"); // record numbers, 1-based
        QTest::addColumn<bool>("portFailure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("lineUp");
        // A port failure says how far the write got.
        const auto stopped = [](int records) {
            return QStringLiteral("%1 of 29 records written: the EEPROM holds a mixed calibration; "
                                  "calibrate and write again")
                .arg(records);
        };
        const QString ok = QStringLiteral("Write OK");
        QTest::newRow("silent") << Silent() << -1 << 29 << Every(1, 29) << false
                                << QStringLiteral("Write failed: 29 time outs") << true;
        // Each "=" comes 0.25 s after its wait has ended, inside the pause, so
        // not one record was confirmed in time. Midway between the wait's end
        // and the pause's, so that a loaded machine moves neither. (At 1.5 s it
        // would meet the next record's send: a race whatever the program did.)
        QTest::newRow("ack-1250ms") << AckDelay(1250) << -1 << 29 << Every(1, 29) << false
                                    << QStringLiteral("Write failed: 29 time outs") << true;
        QTest::newRow("ack-600ms") << AckDelay(600) << -1 << 29 << QList<int> {} << false << ok << true;
        QTest::newRow("drop-every-4th") << DropAck(4) << -1 << 29 << Every(4, 29) << false
                                        << QStringLiteral("Write failed: 7 time outs") << true;
        QTest::newRow("junk") << Junk() << -1 << 29 << QList<int> {} << false << ok << true;
        QTest::newRow("hangup-start") << HangupAfter(1) << -1 << 1 << QList<int> {} << true << stopped(1) << false;
        QTest::newRow("hangup-middle") << HangupAfter(15) << -1 << 15 << QList<int> {} << true << stopped(15) << false;
        // All 29 acknowledged; the line is gone when the read-back goes out.
        QTest::newRow("hangup-end") << HangupAfter(29) << -1 << 29 << QList<int> {} << true
                                    << QStringLiteral("29 of 29 records written, not verified: the port stopped "
                                                      "before the read-back")
                                    << false;
        // The "=" would come at 800 ms; the line dies at 300 ms, inside the wait.
        QTest::newRow("master-closed-in-wait") << AckDelay(800) << 300 << 1 << QList<int> {1} << true << stopped(1)
                                               << false;
        // The first "=" comes at about 35 ms; at 250 ms the pause after it runs.
        QTest::newRow("master-closed-in-pause") << Sound() << 250 << 1 << QList<int> {} << true << stopped(1) << false;
    }
    void writeUnderFaults()
    {
        QFETCH(sim::Options, options);
        QFETCH(int, hangUpAtMs);
        QFETCH(int, recordsTaken);
        QFETCH(QList<int>, timedOut);
        QFETCH(bool, portFailure);
        QFETCH(bool, lineUp);
        START_BENCH(bench, Sound());
        QVERIFY(bench.CalibrateThenSwitchTo(options));
        // Boxes are closed as they come; which ones came is checked below.
        bench.op.AcceptAnyMessage(true);
        bench.Press(bench.Window()->WREEP, hangUpAtMs);

        const QStringList commands = bench.Commands();
        const QStringList records = RecordsTaken(commands);
        QCOMPARE(records.size(), recordsTaken);
        if (recordsTaken >= 3)
            QCOMPARE(commands[3], QStringLiteral("\r"));
        QStringList expected;
        for (int n : timedOut)
            expected << QStringLiteral("Time out ") + records.value(n - 1);
        if (portFailure)
            expected << PortFailure;
        qInfo("%s: %d boxes, status \"%s\"", QTest::currentDataTag(), int(bench.Messages().size()),
              qPrintable(bench.Window()->Status()));
        QCOMPARE(bench.Messages(), expected);
        QTEST(bench.Window()->Status(), "status");
        // Nothing lost, repeated, reordered or changed on the way.
        QCOMPARE(records, DefaultWriteRecords().mid(0, recordsTaken));
        CHECK(CheckFinish(bench, lineUp));
    }

    // The whole write under a flood of a megabyte after its first record:
    // the store drops what it cannot hold, so "=" may be lost with the junk,
    // but what the operator reads must match what happened.
    void writeUnderFlood()
    {
        START_BENCH(bench, Sound());
        QVERIFY(bench.CalibrateThenSwitchTo(Flood(1000000)));
        bench.op.AcceptAnyMessage(true);
        bench.Press(bench.Window()->WREEP);
        const QStringList records = RecordsTaken(bench.Commands());
        QCOMPARE(records.size(), 29);
        const QStringList messages = bench.Messages();
        qInfo("write under flood: %d time outs", int(messages.size()));
        int next = 0;
        for (const QString &m : messages) {
            // Each names a record, in the order they were sent.
            while (next < records.size() && m != QStringLiteral("Time out ") + records[next])
                ++next;
            QVERIFY2(next < records.size(), qPrintable(m));
            ++next;
        }
        QCOMPARE(bench.Window()->Status(), messages.isEmpty()
                                               ? QStringLiteral("Write OK")
                                               : QStringLiteral("Write failed: %1 time outs").arg(messages.size()));
        QCOMPARE(records, DefaultWriteRecords());
        bench.op.AcceptAnyMessage(false);
        CHECK(CheckFinish(bench, true));
    }

    // --- RSSI dialogue: its texts are no "=", so the acknowledgement
    // switches do not touch it; junk, flood and the hang-up do ---

    void rssiUnderFaults_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::addColumn<int>("hangUpAtMs");
        QTest::addColumn<bool>("lineUp");
        QTest::newRow("junk") << Junk() << -1 << true;
        QTest::newRow("hangup-start") << HangupAfter(1) << -1 << false;
        // The first text takes 38 ms on the line: the line dies while it arrives.
        QTest::newRow("master-closed-in-wait") << Sound() << 20 << false;
    }
    void rssiUnderFaults()
    {
        QFETCH(sim::Options, options);
        QFETCH(int, hangUpAtMs);
        QFETCH(bool, lineUp);
        START_BENCH(bench, options);
        // The hang-up is seen before the operator closes the first box.
        bench.op.ResponseDelayMs = 200;
        bench.op.Acknowledge(lineUp ? 3 : 2);
        bench.Press(bench.Window()->Button2, hangUpAtMs);
        bench.op.ResponseDelayMs = 0;
        const QStringList messages = bench.Messages();
        const QStringList commands = bench.Commands();
        // The texts as the controller sent them; the link drops the NULs.
        const std::vector<sim::Exchange> exchanges = bench.Line().Exchanges();
        QStringList texts;
        for (const sim::Exchange &e : exchanges)
            texts << NoNul(e.Answer);
        if (lineUp) {
            QCOMPARE(commands, QStringList({"C_S", "\r", "\r"}));
            QCOMPARE(messages, QStringList({texts.value(0).mid(1, 40), texts.value(1), texts.value(2)}));
        } else {
            QCOMPARE(commands, QStringList {"C_S"});
            QCOMPARE(messages.size(), 2);
            // All of the first text, or as much as came before the line died.
            const QString first = texts.value(0).mid(1, 40);
            QVERIFY2(first.startsWith(messages[0]), qPrintable(messages[0]));
            if (hangUpAtMs < 0)
                QCOMPARE(messages[0], first);
            QCOMPARE(messages[1], PortFailure);
        }
        CHECK(CheckFinish(bench, lineUp));
    }

    void rssiUnderFlood()
    {
        START_BENCH(bench, Flood(1000000));
        bench.op.Acknowledge(3);
        bench.Press(bench.Window()->Button2);
        const QStringList messages = bench.Messages();
        QCOMPARE(messages.size(), 3);
        qInfo("rssi under flood: boxes of %d, %d and %d characters", int(messages[0].size()), int(messages[1].size()),
              int(messages[2].size()));
        QVERIFY(messages[0].size() <= 40);
        QCOMPARE(bench.Commands(), QStringList({"C_S", "\r", "\r"}));
        // Once the flood has passed, the dialogue reads true again: the whole
        // flood out of the emulator, then what the line still held taken.
        QVERIFY(PumpUntil([&] { return bench.Line().PendingOutput() == 0; }, 120000));
        PumpFor(1000);
        bench.op.Acknowledge(3);
        bench.Press(bench.Window()->Button2);
        const std::array<std::string, 3> &texts = sim::RssiTexts(false);
        QCOMPARE(bench.Messages().mid(3), QStringList({QString::fromStdString(texts[0].substr(1, 40)),
                                                       QString::fromStdString(texts[1]),
                                                       QString::fromStdString(texts[2])}));
        CHECK(CheckFinish(bench, true));
    }

    // --- EEPROM dump: the acknowledgement switches do not touch it ---

    void dumpUnderFaults_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::addColumn<int>("hangUpAtMs");
        QTest::addColumn<QString>("message"); // a pattern; empty: no message
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("lineUp");
        const QString incomplete = QStringLiteral("EEPROM reply incomplete: %1 of 160 records");
        const QString reading = QStringLiteral("Reading EEP");
        QTest::newRow("short-0") << ShortDump(0) << -1 << incomplete.arg(0) << false << reading << true;
        QTest::newRow("short-159") << ShortDump(159) << -1 << incomplete.arg(159) << false << reading << true;
        QTest::newRow("hangup-end") << HangupAfter(1) << -1 << QString() << true << QStringLiteral("Reading EEP End")
                                    << false;
        // The reply takes 1.34 s on the line: the line dies within it.
        QTest::newRow("master-closed-in-wait")
            << Sound() << 400 << incomplete.arg(QStringLiteral("([1-9]|[1-9][0-9]|1[0-5][0-9])")) << false << reading
            << false;
    }
    void dumpUnderFaults()
    {
        QFETCH(sim::Options, options);
        QFETCH(int, hangUpAtMs);
        QFETCH(QString, message);
        QFETCH(bool, replaced);
        QFETCH(bool, lineUp);
        START_BENCH(bench, options);
        bench.op.Acknowledge(message.isEmpty() ? 0 : 1);
        bench.Press(bench.Window()->R_EEP, hangUpAtMs);
        const QStringList messages = bench.Messages();
        if (message.isEmpty()) {
            QCOMPARE(messages, QStringList {});
        } else {
            QCOMPARE(messages.size(), 1);
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(message)).match(messages[0]).hasMatch(),
                     qPrintable(messages[0]));
        }
        QTEST(bench.Window()->Status(), "status");
        QCOMPARE(bench.Commands(), QStringList {"C_R"});
        CHECK(CheckFinish(bench, lineUp, replaced));
    }

    // Junk before the reply, or a flood of it: the file must be a complete
    // dump of the EEPROM, or the earlier file with the operator told why.
    void dumpUnderJunk_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::newRow("junk") << Junk();
        QTest::newRow("flood") << Flood(1000000);
    }
    void dumpUnderJunk()
    {
        QFETCH(sim::Options, options);
        START_BENCH(bench, options);
        bench.op.AcceptAnyMessage(true);
        bench.Press(bench.Window()->R_EEP);
        bench.op.AcceptAnyMessage(false);
        const QStringList messages = bench.Messages();
        QCOMPARE(QDir(bench.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList {QStringLiteral("EEPdata.txt")});
        QFile file(QStringLiteral("EEPdata.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        qInfo("%s: %d messages, status \"%s\", file starts %s", QTest::currentDataTag(), int(messages.size()),
              qPrintable(bench.Window()->Status()), contents.left(28).toPercentEncoding(" ").constData());
        const bool kept = contents == EarlierDump();
        QVERIFY2(kept || contents == DumpOf(bench.Line().Eeprom()),
                 "EEPdata.txt is neither the earlier file nor a complete dump");
        if (kept) {
            QCOMPARE(messages.size(), 1);
            QVERIFY(bench.Window()->Status() != QStringLiteral("Reading EEP End"));
        } else {
            QCOMPARE(messages, QStringList {});
            QCOMPARE(bench.Window()->Status(), QStringLiteral("Reading EEP End"));
        }
        QCOMPARE(bench.Line().MalformedCount(), 0);
        CHECK(CheckUsable(bench, true));
    }

    // --- memory under the flood, with the emulator in a process of its own:
    // it queues the flood at 16 bytes a byte, which would swamp what the
    // program holds. The write waits as the RSSI and the dump do. ---

    void memoryStaysBoundedUnderTheFlood_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("storeFull"); // no wait took the flood: the store holds its fill
        QTest::newRow("calibration") << QStringLiteral("Button3") << 2 << true;
        QTest::newRow("rssi") << QStringLiteral("Button2") << 0 << false;
        QTest::newRow("dump") << QStringLiteral("R_EEP") << 0 << false;
    }
    void memoryStaysBoundedUnderTheFlood()
    {
        QFETCH(QString, button);
        QFETCH(int, entries);
        QFETCH(bool, storeFull);
        MapAllPortsAbsent();
        // The same procedure first against a quiet emulator, in this process:
        // what it costs without the flood (dialogs laid out, caches filled,
        // the allocator's own slack on this machine) is the baseline, and the
        // flood may add its allowance to that, no more.
        long baselineKb = -1, baselineHeldKb = -1;
        for (const bool flood : {false, true}) {
            QTemporaryDir dir;
            ScopedCurrentDir cd(dir.path());
            QProcess emulator;
            emulator.start(QStringLiteral(RADIO_SIM_PATH),
                           flood ? QStringList{QStringLiteral("--flood"), QStringLiteral("1000000")} : QStringList{});
            QVERIFY(emulator.waitForStarted(5000));
            auto stop = qScopeGuard([&] {
                emulator.terminate();
                emulator.waitForFinished(5000);
            });
            QVERIFY(PumpUntil([&] { return emulator.canReadLine(); }, 5000));
            const QByteArray slave = emulator.readLine().trimmed();
            QVERIFY2(slave.startsWith("/dev/"), slave.constData());
            qputenv("SI571SETUP_COM1", slave);
            ScriptedOperator op;
            auto preset = [](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); };
            op.Choose(0);
            for (int i = 0; i < entries; ++i)
                op.Enter(preset);
            op.AcceptAnyMessage(true);
            {
                Program program({ServiceWord});
                QVERIFY(program.WaitActivated() && program.link->PortOpen());
                QPushButton *pressed = program.window->findChild<QPushButton *>(button);
                QVERIFY(pressed);
                const long before = StatusKb("VmRSS");
                QVERIFY(ResetPeakMemory());
                const double cpu0 = ProcessCpuMs();
                pressed->click();
                // What is left of the flood arrives while the window idles.
                PumpFor(1500);
                const double cpu = ProcessCpuMs() - cpu0;
                // The resident size first: anything allocated between the reads
                // then raises the peak too.
                const long after = StatusKb("VmRSS");
                const long peak = StatusKb("VmHWM");
                qint64 shown = 0; // the longest text a box laid out
                for (const QString &text : op.Messages())
                    shown = qMax<qint64>(shown, text.size());
                qInfo("%s %s: resident %ld kB before, peak %ld kB, after %ld kB; longest box %lld characters; "
                      "cpu %.0f ms",
                      qPrintable(button), flood ? "under a flood of 1000000 bytes" : "without a flood", before, peak,
                      after, qlonglong(shown), cpu);
                QVERIFY(before > 0 && peak >= after);
                QVERIFY(!program.window->ProcedureRunning() && pressed->isEnabled());
                if (!flood) {
                    baselineKb = qMax(0L, peak - before);
                    baselineHeldKb = qMax(0L, after - before);
                } else {
#if defined(__SANITIZE_ADDRESS__)
                    // AddressSanitizer keeps freed memory in quarantine, so the peak
                    // measures the sanitizer's churn, not what the program holds.
                    Q_UNUSED(peak);
                    Q_UNUSED(baselineKb);
                    Q_UNUSED(baselineHeldKb);
#else
                    // How much of the flood one wait takes, and so one box shows,
                    // depends on the machine's load; the box's cost lasts while it is up.
                    const long layoutKb = long(shown * BoxBytesPerCharacter / 1024);
                    QVERIFY2(peak - before < baselineKb + MemoryGrowthLimitKb + layoutKb,
                             qPrintable(QStringLiteral("%1 kB; the baseline %2 kB, the box %3 kB")
                                            .arg(peak - before)
                                            .arg(baselineKb)
                                            .arg(layoutKb)));
                    // Once the flood has passed nothing keeps growing: what is held
                    // is what the quiet run held, plus the store and one reply.
                    QVERIFY2(
                        after - before < baselineHeldKb + HeldLimitKb,
                        qPrintable(
                            QStringLiteral("%1 kB held; the baseline %2 kB").arg(after - before).arg(baselineHeldKb)));
#endif
                    if (storeFull)
                        QCOMPARE(int(program.link->RxCount), TComUnit::RxBufSize);
                }
            }
            QVERIFY(op.Done());
            QVERIFY2(op.Unexpected.isEmpty(), qPrintable(op.Unexpected.join(QLatin1Char('|'))));
            stop.dismiss();
            emulator.terminate();
            QVERIFY(emulator.waitForFinished(5000));
            const QByteArray log = emulator.readAll();
            if (flood)
                QVERIFY2(log.contains("(flood of 1000000 bytes)"), log.constData());
            QVERIFY2(!log.contains("malformed"), log.constData());
        }
    }

    // --- EEPROM reset: 198 records, at least 99 s each run, so only where
    // it differs from the write: the hang-up right after its backup and in
    // the middle of the erase, and lost "=" (the reset's status counts none) ---

    void resetUnderFaults_data()
    {
        QTest::addColumn<sim::Options>("options");
        QTest::addColumn<int>("recordsTaken");
        QTest::addColumn<QList<int>>("timedOut");
        QTest::addColumn<bool>("portFailure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("lineUp");
        // The backup's read is the first command; the status then names the
        // backup. (Right after the read the first record may still go out
        // before the hang-up is seen: it leaves the line after the first record.)
        const QString backup = QStringLiteral("Backup EEPdata-*.txt");
        QTest::newRow("hangup-start") << HangupAfter(2) << 1 << QList<int> {} << true << backup << false;
        QTest::newRow("hangup-middle") << HangupAfter(40) << 39 << QList<int> {} << true << backup << false;
        // The third drop is the very last record.
        QTest::newRow("drop-every-66th") << DropAck(66) << 198 << Every(66, 198) << false
                                         << QStringLiteral(" Write to EEProm end") << true;
    }
    void resetUnderFaults()
    {
        QFETCH(sim::Options, options);
        QFETCH(int, recordsTaken);
        QFETCH(QList<int>, timedOut);
        QFETCH(bool, portFailure);
        QFETCH(bool, lineUp);
        START_BENCH(bench, options);
        // Not the factory contents, so that the reset has to make them.
        for (int a = 0; a < 160; ++a)
            bench.Line().SetEeprom(a, "12345678");
        bench.op.Answer(true).Acknowledge(int(timedOut.size()) + (portFailure ? 1 : 0));
        bench.Press(bench.Window()->RST_EEP);
        const QStringList commands = bench.Commands();
        QCOMPARE(commands.value(0), QStringLiteral("C_R"));
        const QStringList records = RecordsTaken(commands);
        QCOMPARE(records.size(), recordsTaken);
        for (int i = 0; i < qMin(recordsTaken, 160); ++i)
            QCOMPARE(records[i], QStringLiteral("_W%1FFFFFFFF\r\n").arg(QLatin1String(Hex2(i))));
        QStringList expected;
        for (int n : timedOut)
            expected << QStringLiteral("Time out ") + records.value(n - 1);
        if (portFailure)
            expected << PortFailure;
        qInfo("%s: boxes \"%s\"", QTest::currentDataTag(), qPrintable(bench.Messages().join(QStringLiteral("\" \""))));
        QCOMPARE(bench.Messages(), expected);
        QFETCH(QString, status);
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(status))
                     .match(bench.Window()->Status())
                     .hasMatch(),
                 qPrintable(bench.Window()->Status()));
        // Whatever happened after it, the backup holds the EEPROM as it was.
        const QStringList backups = QDir().entryList({QStringLiteral("EEPdata-*.txt")}, QDir::Files);
        QCOMPARE(backups.size(), 1);
        QFile backup(backups[0]);
        QVERIFY(backup.open(QIODevice::ReadOnly));
        std::array<std::string, 160> before;
        before.fill("12345678");
        QCOMPARE(backup.readAll(), DumpOf(before));
        if (recordsTaken == 198) {
            QVERIFY(bench.Line().Eeprom() == sim::FactoryEeprom());
            QCOMPARE(commands.size(), 200);
            QCOMPARE(commands.last(), QStringLiteral("C_R"));
        }
        CHECK(CheckFinish(bench, lineUp));
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
