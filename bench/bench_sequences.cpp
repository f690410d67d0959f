// The procedures as a technician runs them, against the paced emulator
// behind a paced line (line-pacer): wall time, the floor the line and the
// mandated pauses set, the overhead over that floor, and the CPU time of
// this process (the program; the emulator and the line run elsewhere).
//
// Floor: the protocol is strictly request and reply, so nothing the program
// sends overlaps what it receives; the line is busy for every byte counted
// by line-pacer in either direction at 960 bytes/s, and each record write
// adds its 0.5 s pause. Acknowledged waits cost only the "=" byte.
// Operator: a dialog holds a sequence up only from the moment it is on
// screen and the radio has taken the command before it (the operator reads
// the counter) until it is answered; that time is subtracted.
#include "BenchSupport.h"

#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "platform/Application.h"
#include "sim/Pty.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// One byte takes about 1.0417 ms, so a 1283-byte EEPROM reply alone occupies the line for about
// 1336 ms.
constexpr double ByteMs = 1000.0 / 960.0; // 9600 8N1: ten bits a byte
constexpr double RecordPauseMs = 500.0;

// Built in main from line-pacer's output. The stamps are subtracted from NowNs() readings taken in
// this process, so both sides must use the same clock.
struct LineEvent
{
    char direction; // '>' reached the radio, '<' reached the program, '^' a burst from the program begins
    std::int64_t ns;
    QByteArray what; // CR, LF or =
};

// Running totals since line-pacer started counting, not per-run figures; Close subtracts the
// reading taken by Open.
struct Counts
{
    quint64 sent = 0;
    quint64 received = 0;
};

// Times every dialog on and off screen; Show and Hide are sent synchronously.
class DialogClock : public QObject
{
public:
    // A hidden time of 0 means still on screen. The QPointer goes null when its dialog is
    // destroyed, so a later dialog at the same address cannot be mistaken for it.
    struct Entry
    {
        QPointer<QObject> dialog;
        std::int64_t shown = 0;
        std::int64_t hidden = 0;
    };

    // Installed on the QApplication, so it sees the events of the widgets without being attached
    // to them one by one. It returns false to let every event through; returning true would
    // swallow it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (withRepaints && event->type() == QEvent::UpdateRequest && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow())
            repaints.push_back({NowNs(), QString::fromLatin1(watched->metaObject()->className())});
        if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && qobject_cast<QDialog *>(watched)) {
            if (event->type() == QEvent::Show) {
                entries.push_back({watched, NowNs(), 0});
            } else {
                // Searches from the newest entry because the same dialog object may be shown more
                // than once; the Hide belongs to its latest entry that is still open. A Hide
                // without such an entry is ignored.
                for (auto it = entries.rbegin(); it != entries.rend(); ++it)
                    if (it->dialog == watched && it->hidden == 0) {
                        it->hidden = NowNs();
                        break;
                    }
            }
        }
        return false;
    }

    std::vector<Entry> entries;
    bool withRepaints = false;                              // for --detail only
    std::vector<std::pair<std::int64_t, QString>> repaints; // a window about to be painted
};

// Both child processes and what they have reported. The vectors only grow during the bench, so a
// run marks its start by remembering a size and reads from that index on.
struct Rig
{
    LineChild emulator;
    LineChild pacer;
    std::vector<LineEvent> line;
    std::vector<QByteArray> counter; // "40 MHz set: 40.300806 MHz"
    std::optional<Counts> answer;
    DialogClock dialogs;

    // Asks line-pacer for its totals. The reply arrives through the OnLine handler set in main,
    // which fills answer while waitForReadyRead runs, so the old answer has to be cleared before
    // the question is written. Without a reply the result is two zeros.
    Counts Query()
    {
        answer.reset();
        pacer.Write("?\n");
        // Other output also ends a wait early, so this gives up after at most 50 x 100 ms = 5 s,
        // and sooner when unrelated lines keep arriving.
        for (int i = 0; i < 50 && !answer; ++i)
            pacer.Process().waitForReadyRead(100);
        return answer.value_or(Counts {});
    }

    // Copies the matching events from index from onwards, in arrival order. It does not wait:
    // events not yet read from line-pacer are missing, so callers pump first when they need a late
    // one.
    std::vector<LineEvent> Since(std::size_t from, char direction, const QByteArray &what) const
    {
        std::vector<LineEvent> found;
        for (std::size_t i = from; i < line.size(); ++i)
            if (line[i].direction == direction && line[i].what == what)
                found.push_back(line[i]);
        return found;
    }
};

// The result of one procedure. Close fills the times and byte counts, but pauses must be set
// before it because the floor depends on them. Ratio divides by floorMs and has a meaning only
// after Close has seen traffic.
struct Run
{
    QString name;
    double wallMs = 0;
    double operatorMs = 0;
    double floorMs = 0;
    double cpuMs = 0;
    quint64 sent = 0;
    quint64 received = 0;
    int pauses = 0;
    double bareMs = 0; // what a bare client pays over the floor for the same traffic
    bool ok = true;
    QString note;

    double ProgramMs() const { return wallMs - operatorMs; }
    double Ratio() const { return ProgramMs() / floorMs; }
    double CpuShare() const { return cpuMs / wallMs; }
};

// One click of a procedure button, with everything needed to account for it.
struct Window
{
    // The sizes of rig.line and the dialog list at the start; entries from these indexes on belong
    // to this click.
    std::size_t line = 0;
    std::size_t dialogs = 0;
    Counts before;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    double cpu0 = 0;
    double cpu1 = 0;
};

// Query comes first because waiting for its reply also takes in events still queued from earlier
// traffic. Taking the sizes before it would count those events as part of the new run.
Window Open(Rig &rig)
{
    Window w;
    w.before = rig.Query();
    w.line = rig.line.size();
    w.dialogs = rig.dialogs.entries.size();
    return w;
}

// The CPU readings enclose the wall-clock readings, so the cost of reading the CPU time stays out
// of the wall time. CPU spent after the click returns, such as pumping for a last event, is not
// counted.
void Click(Window &w, QPushButton *button)
{
    w.cpu0 = ProcessCpuMs();
    w.t0 = NowNs();
    button->click(); // the procedure runs inside the click
    w.t1 = NowNs();
    w.cpu1 = ProcessCpuMs();
}

// The same line traffic from a bare client: no Qt, no window, each command
// written at once, replies read with poll(2). What it needs beyond the floor
// is the latency of the pseudo-terminals, line-pacer and the emulator, which
// is part of every figure measured through them.
struct BareExcess
{
    double commandMs = 0; // a 17-byte oscillator command until it is at the radio
    double recordMs = 0;  // a record write until its "=" is here
    double dumpMs = 0;
    double rssiMs = 0;
};

// Owns a non-blocking descriptor from construction to destruction. Call Ok() before use, since a
// failed open leaves fd negative.
class BareClient
{
public:
    explicit BareClient(const QString &device)
    {
        fd = sim::OpenRaw(device.toStdString(), O_NONBLOCK);
    }
    ~BareClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool Ok() const { return fd >= 0; }
    // Write may take only part of the bytes, so it continues from done. A full buffer or a signal
    // leads to an immediate retry; another error ends the call without a report, and the caller
    // notices by the reply that does not come.
    void Send(const QByteArray &bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    // Bytes up to the stop byte, or empty after timeoutMs.
    QByteArray ReadUntil(char stop, int timeoutMs = 3000)
    {
        QByteArray got;
        const std::int64_t deadline = NowNs() + std::int64_t(timeoutMs) * 1'000'000;
        char buffer[4096];
        // Data is taken in blocks, so the result can hold bytes after the stop byte as well. On a
        // time-out the partial data is dropped and an empty array returned, which callers use as
        // the sign of failure.
        while (!got.contains(stop)) {
            const std::int64_t left = (deadline - NowNs()) / 1'000'000;
            if (left <= 0)
                return {};
            pollfd p {fd, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the deadline check above, so signals
            // cannot extend the total wait.
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        return got;
    }

private:
    int fd = -1;
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values, and an
// empty list gives 0, so a measurement that never succeeded shows up as no excess.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each sample is the measured time less the bytes it moved times ByteMs; the median of the samples
// is kept. The client closes the device on return, before the program opens it. If the device
// cannot be opened, all four figures stay 0.
BareExcess MeasureBare(Rig &rig, const QString &device)
{
    BareExcess excess;
    BareClient client(device);
    if (!client.Ok())
        return excess;
    std::vector<double> commands, records, dumps, rssi;
    // This command gets no reply to wait for, so its end is the LF event that line-pacer reports
    // at the radio. Its 17 bytes, CR and LF included, account for 17.7 ms; the rest is latency. A
    // command not seen in time adds no sample.
    for (int i = 0; i < 9; ++i) {
        const std::size_t from = rig.line.size();
        const std::int64_t t0 = NowNs();
        client.Send("C_BE2C2E8BFA7D5\r\n");
        for (int k = 0; k < 50 && rig.Since(from, '>', "LF").empty(); ++k)
            rig.pacer.Process().waitForReadyRead(100);
        if (!rig.Since(from, '>', "LF").empty())
            commands.push_back(double(rig.Since(from, '>', "LF").front().ns - t0) / 1e6 - 17 * ByteMs);
    }
    // Fifteen bytes go out and the "=" comes back, which makes the 16 bytes subtracted, or 16.7
    // ms. The next record follows the acknowledgement directly, without the 0.5 s pause, so no
    // pause has to be subtracted here.
    for (int i = 0; i < 9; ++i) {
        const std::int64_t t0 = NowNs();
        client.Send("C_W13002F4F21\r\n");
        if (!client.ReadUntil('=').isEmpty())
            records.push_back(double(NowNs() - t0) / 1e6 - 16 * ByteMs);
    }
    // Five bytes out plus the reply as received: with 1283 bytes that is 1288 bytes, or about
    // 1341.7 ms of line time.
    for (int i = 0; i < 3; ++i) {
        const std::int64_t t0 = NowNs();
        client.Send("C_R\r\n");
        const QByteArray reply = client.ReadUntil('\n');
        if (!reply.isEmpty())
            dumps.push_back(double(NowNs() - t0) / 1e6 - double(5 + reply.size()) * ByteMs);
    }
    // The dialogue has three texts, and a lone CR asks for the second and the third. Seven bytes
    // go out in total: five for the command and one for each CR.
    for (int i = 0; i < 3; ++i) {
        const std::int64_t t0 = NowNs();
        client.Send("C_S\r\n");
        qsizetype in = client.ReadUntil('\n').size();
        client.Send("\r");
        in += client.ReadUntil('\n').size();
        client.Send("\r");
        in += client.ReadUntil('\n').size();
        rssi.push_back(double(NowNs() - t0) / 1e6 - double(7 + in) * ByteMs);
    }
    excess.commandMs = Median(commands);
    excess.recordMs = Median(records);
    excess.dumpMs = Median(dumps);
    excess.rssiMs = Median(rssi);
    return excess;
}

bool detail = false;

// Every line event and dialog of one run, in ms from the click.
void Timeline(const Rig &rig, const Window &w, std::int64_t end)
{
    std::vector<std::pair<std::int64_t, QString>> events;
    for (std::size_t i = w.line; i < rig.line.size(); ++i) {
        const LineEvent &e = rig.line[i];
        events.push_back({e.ns, e.direction == '^' ? QStringLiteral("first byte from the program")
                                : e.direction == '>' ? QStringLiteral("%1 reached the radio").arg(QString::fromLatin1(e.what))
                                                     : QStringLiteral("%1 reached the program").arg(QString::fromLatin1(e.what))});
    }
    for (std::size_t d = w.dialogs; d < rig.dialogs.entries.size(); ++d) {
        const auto &entry = rig.dialogs.entries[d];
        events.push_back({entry.shown, QStringLiteral("dialog shown")});
        // A dialog still open has no answer time, and its 0 would sort before the click.
        if (entry.hidden)
            events.push_back({entry.hidden, QStringLiteral("dialog answered")});
    }
    // Repaints have no start index in Window, so they are picked by time instead.
    for (const auto &[ns, window] : rig.dialogs.repaints)
        if (ns >= w.t0 && ns <= end)
            events.push_back({ns, QStringLiteral("repaint of %1").arg(window)});
    events.push_back({w.t1, QStringLiteral("procedure returned")});
    events.push_back({end, QStringLiteral("end")});
    // Stable, so events with equal stamps keep the order in which they were added: line, dialogs,
    // repaints, return, end.
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::int64_t previous = w.t0;
    for (const auto &[ns, what] : events) {
        std::printf("      %9.3f ms  (+%7.3f)  %s\n", double(ns - w.t0) / 1e6, double(ns - previous) / 1e6, qPrintable(what));
        previous = ns;
    }
}

// Fills in bytes, floor, CPU; wall from t0 to end.
void Close(Rig &rig, const Window &w, Run &run, std::int64_t end, const std::vector<std::int64_t> &ready)
{
    if (detail)
        Timeline(rig, w, end);
    const Counts after = rig.Query();
    run.sent = after.sent - w.before.sent;
    run.received = after.received - w.before.received;
    // For a calibration write with records and read command as long as the bare client's: 29 x 15
    // + 5 bytes out and 29 + 1283 in make 1752 bytes, or 1825 ms; 29 pauses add 14500 ms, so the
    // floor is 16325 ms.
    run.floorMs = double(run.sent + run.received) * ByteMs + run.pauses * RecordPauseMs;
    run.wallMs = double(end - w.t0) / 1e6;
    run.cpuMs = w.cpu1 - w.cpu0;
    std::size_t i = 0;
    // The n-th dialog of the run is paired with the n-th entry of ready, so the caller must list
    // those stamps in dialog order. A dialog without an entry counts from the moment it was shown.
    for (std::size_t d = w.dialogs; d < rig.dialogs.entries.size(); ++d, ++i) {
        const auto &entry = rig.dialogs.entries[d];
        const std::int64_t hidden = entry.hidden ? entry.hidden : end;
        // Shown at 100 ms, radio ready at 118 ms, answered at 130 ms: 12 ms are the operator's and
        // the first 18 ms stay with the program. A dialog answered before the radio was ready
        // gives a negative span, which is cut to 0.
        const std::int64_t from = std::max(entry.shown, i < ready.size() ? ready[i] : entry.shown);
        run.operatorMs += double(std::max<std::int64_t>(0, hidden - from)) / 1e6;
    }
}

// Answers a time-out box when no operator is scripted, and says so; a
// question (the reset's) is answered Yes and only counted.
class Watchdog : public QObject
{
public:
    Watchdog()
    {
        // The timer keeps firing inside a box's own event loop, which is what lets it answer while
        // the click that opened the box has not returned. A box can stand for up to about 250 ms
        // before it is noticed; Close subtracts that as operator time.
        timer.setInterval(250);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                // A box with a Yes button is taken as a question. The other branch needs a box
                // with an OK button, and its text is kept in seen, which the callers turn into a
                // failure.
                if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                    ++questions;
                    yes->click();
                } else {
                    seen << box->text().trimmed();
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
        timer.start();
    }
    QStringList seen;
    int questions = 0;

private:
    QTimer timer;
};

// Marks the run failed without ending it; several reasons are joined with "; ", so later checks
// still add theirs.
QString Fail(Run &run, const QString &why)
{
    run.ok = false;
    run.note += (run.note.isEmpty() ? QString() : QStringLiteral("; ")) + why;
    return run.note;
}

// Sends four oscillator commands, two per set: the setting whose counter reading is typed in, then
// the correction. The last correction is followed beyond the return of the click, and the counter
// must confirm both results.
Run Calibration(Rig &rig, TComU *window)
{
    Run run;
    run.name = QStringLiteral("frequency calibration, both sets");
    ScriptedOperator op;
    const std::size_t counterFrom = rig.counter.size();
    // The operator types what the counter shows once the radio has the setting.
    auto reading = [&rig, counterFrom](std::size_t k) {
        return [&rig, counterFrom, k](const ScriptedOperator::Seen &) -> std::optional<QString> {
            PumpUntil([&] { return rig.counter.size() >= counterFrom + k; }, 3000);
            if (rig.counter.size() < counterFrom + k)
                return std::nullopt;
            const QByteArray line = rig.counter[counterFrom + k - 1];
            // Takes the first word after the colon: "40 MHz set: 40.300806 MHz" gives "40.300806".
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0));
        };
    };
    // Readings 1 and 3 are typed in; readings 2 and 4 follow the corrections and are checked at
    // the end.
    op.Enter(reading(1)).Acknowledge().Enter(reading(3)).Acknowledge();

    Window w = Open(rig);
    Click(w, window->Button3);
    // Done when the radio has the last correction.
    PumpUntil([&] { return rig.Since(w.line, '>', "LF").size() >= 4; }, 3000);
    const std::vector<LineEvent> commands = rig.Since(w.line, '>', "LF");
    // The four commands match the four scripted dialogs one to one, so the arrival of command n
    // starts the operator's time for dialog n.
    std::vector<std::int64_t> ready;
    for (const LineEvent &e : commands)
        ready.push_back(e.ns);
    // The click can return while the last command is still on the line, so the run ends at the
    // later of the two. Without this the floor would hold bytes whose time is missing from the
    // wall time.
    const std::int64_t end = std::max(w.t1, commands.empty() ? w.t1 : commands.back().ns);
    Close(rig, w, run, end, ready);

    if (commands.size() != 4)
        Fail(run, QStringLiteral("%1 commands reached the radio").arg(commands.size()));
    if (!op.Done() || !op.Unexpected.isEmpty())
        Fail(run, QStringLiteral("dialogs: %1").arg(op.Unexpected.join(QLatin1Char('|'))));
    // The counter lines come from the emulator's own output, independently of line-pacer's events,
    // and may lag behind them. Waiting after Close keeps this out of the measured time.
    PumpUntil([&] { return rig.counter.size() >= counterFrom + 4; }, 1000);
    if (rig.counter.size() >= counterFrom + 4) {
        const QByteArray after40 = rig.counter[counterFrom + 1], after29 = rig.counter[counterFrom + 3];
        // Five decimals must match, so 40.300000 to 40.300009 MHz passes, a span of 10 Hz, and
        // 40.299999 fails.
        if (!after40.contains("40.30000") || !after29.contains("29.60000"))
            Fail(run, QString::fromLatin1("counter after: " + after40 + " / " + after29));
    } else {
        Fail(run, QStringLiteral("no counter readouts"));
    }
    return run;
}

// reads: the EEPROM reads among the commands (backup, read-back), which
// have no pause after them; their bytes count in the floor as the dump's do.
Run RecordSequence(Rig &rig, TComU *window, QPushButton *button, const QString &name, int records, int reads,
                   const QString &status)
{
    Run run;
    run.name = name;
    Watchdog watchdog;
    Window w = Open(rig);
    Click(w, button);
    // Each command ends in LF, records and reads alike, so taking off the reads leaves the
    // records, each with its pause. A calibration write has 30 LF events and one read: 29 pauses.
    // This must precede Close.
    run.pauses = int(rig.Since(w.line, '>', "LF").size()) - reads;
    Close(rig, w, run, w.t1, {});
    const std::size_t acks = rig.Since(w.line, '<', "=").size();
    if (run.pauses != records || int(acks) != records)
        Fail(run, QStringLiteral("%1 records, %2 acknowledged").arg(run.pauses).arg(acks));
    // One "=" per record and 1283 bytes per read: 29 + 1283 = 1312 for the calibration write, 198
    // + 2 x 1283 = 2764 for the reset.
    if (run.received != quint64(records + reads * 1283))
        Fail(run, QStringLiteral("%1 bytes received").arg(run.received));
    if (window->Status() != status)
        Fail(run, QStringLiteral("status \"%1\"").arg(window->Status()));
    if (!watchdog.seen.isEmpty())
        Fail(run, watchdog.seen.join(QLatin1Char('|')));
    return run;
}

Run Dump(Rig &rig, TComU *window)
{
    Run run;
    run.name = QStringLiteral("EEPROM dump");
    Watchdog watchdog;
    // A file left by the previous run would let the size check below pass even if this run wrote
    // nothing.
    QFile::remove(QStringLiteral("EEPdata.txt"));
    Window w = Open(rig);
    Click(w, window->R_EEP);
    Close(rig, w, run, w.t1, {});
    if (QFileInfo(QStringLiteral("EEPdata.txt")).size() != 2240)
        Fail(run, QStringLiteral("EEPdata.txt is %1 bytes").arg(QFileInfo(QStringLiteral("EEPdata.txt")).size()));
    if (run.received != 1283)
        Fail(run, QStringLiteral("reply of %1 bytes").arg(run.received));
    if (window->Status() != QStringLiteral("Reading EEP End"))
        Fail(run, QStringLiteral("status \"%1\"").arg(window->Status()));
    if (!watchdog.seen.isEmpty())
        Fail(run, watchdog.seen.join(QLatin1Char('|')));
    return run;
}

Run Rssi(Rig &rig, TComU *window)
{
    Run run;
    run.name = QStringLiteral("RSSI dialogue");
    ScriptedOperator op;
    op.Acknowledge(3);
    Window w = Open(rig);
    Click(w, window->Button2);
    std::vector<std::int64_t> ready;
    // Each text is complete at its LF, and its box can be read from then on, so these stamps serve
    // as the ready times of the three boxes.
    for (const LineEvent &e : rig.Since(w.line, '<', "LF"))
        ready.push_back(e.ns);
    Close(rig, w, run, w.t1, ready);
    if (ready.size() != 3 || !op.Done() || !op.Unexpected.isEmpty() || op.Messages().size() != 3)
        Fail(run, QStringLiteral("%1 texts, %2 boxes %3").arg(ready.size()).arg(op.Messages().size())
                      .arg(op.Unexpected.join(QLatin1Char('|'))));
    return run;
}

// Turns a ratio into the signed excess over 1: 1.0234 becomes "+2.34 %".
QString Percent(double ratio)
{
    return QString::asprintf("%+.2f %%", (ratio - 1.0) * 100.0);
}

void PrintRun(const Run &r)
{
    std::printf("  %-34s wall %10.1f ms  operator %6.1f ms  floor %10.1f ms  over floor %9s  cpu %7.1f ms"
                "  (%llu out, %llu in, %d pauses)%s%s\n",
                qPrintable(r.name), r.wallMs, r.operatorMs, r.floorMs, qPrintable(Percent(r.Ratio())), r.cpuMs,
                (unsigned long long)r.sent, (unsigned long long)r.received, r.pauses, r.ok ? "" : "  FAILED: ",
                qPrintable(r.note));
    // Shows each run as it finishes, even when the output goes to a pipe or file and is
    // block-buffered.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuietPlatformNotices();
    QApplication qt(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    detail = args.contains(QStringLiteral("--detail"));
    int repeats = 3;
    if (const int i = args.indexOf(QStringLiteral("--repeat")); i > 0 && i + 1 < args.size())
        repeats = std::max(1, args.at(i + 1).toInt());
    const QString bin = QCoreApplication::applicationDirPath();

    QTemporaryDir work;
    QDir::setCurrent(work.path()); // the dump writes EEPdata.txt here

    Rig rig;
    rig.dialogs.withRepaints = detail;
    // The handlers are in place before either child starts, so its first lines are not missed.
    // They refer to rig, which must outlive both children's output.
    rig.emulator.OnLine = [&rig](const QByteArray &line, std::int64_t) {
        if (line.contains(" MHz set: "))
            rig.counter.push_back(line);
    };
    // Four fields are an event: direction, stamp, a field not used here, and what arrived. Three
    // fields starting with "=" answer Query, such as "= 440 1312" for 440 bytes sent and 1312
    // received. Other lines are ignored.
    rig.pacer.OnLine = [&rig](const QByteArray &line, std::int64_t) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 4 && (f[0] == ">" || f[0] == "<" || f[0] == "^"))
            rig.line.push_back({f[0].at(0), f[1].toLongLong(), f[3]});
        else if (f.size() == 3 && f[0] == "=")
            rig.answer = Counts {f[1].toULongLong(), f[2].toULongLong()};
    };
    rig.emulator.Realtime = rig.pacer.Realtime = !args.contains(QStringLiteral("--no-realtime"));
    // The 20 ppm offset gives the calibration something to correct: 40.3 MHz reads as 40.3 x
    // 1.00002 = 40.300806 MHz until then.
    const QString emulatorDevice =
        rig.emulator.Start(bin + QStringLiteral("/radio-sim"), {QStringLiteral("--ppm"), QStringLiteral("20")});
    if (emulatorDevice.isEmpty()) {
        std::fprintf(stderr, "bench_sequences: radio-sim did not start\n");
        return 1;
    }
    // The line sits between program and emulator: it is given the emulator's device and offers one
    // of its own, so the emulator has to be started first.
    const QString lineDevice = rig.pacer.Start(bin + QStringLiteral("/line-pacer"), {emulatorDevice});
    if (lineDevice.isEmpty()) {
        std::fprintf(stderr, "bench_sequences: line-pacer did not start\n");
        return 1;
    }
    qt.installEventFilter(&rig.dialogs);

    // Before the program takes the port for itself.
    const BareExcess bare = MeasureBare(rig, lineDevice);
    PumpFor(100);

    MapAllPortsAbsent();
    // Set after the blanket mapping, so that COM1 is the one port left to choose, and before
    // Program is created, which looks for the ports.
    qputenv("SI571SETUP_COM1", lineDevice.toLocal8Bit());
    std::unique_ptr<Program> program;
    {
        // Chooses the first port in the list. The block ends this operator's life before the runs
        // begin, as they bring their own operator or watchdog to answer dialogs.
        ScriptedOperator op;
        op.Choose(0);
        program = std::make_unique<Program>(QStringList {ServiceWord});
        if (!program->WaitActivated(10000) || !op.Done()) {
            std::fprintf(stderr, "bench_sequences: the program did not open COM1\n");
            return 1;
        }
    }
    TComU *window = program->window;
    std::printf("emulator and line %s\n", rig.emulator.IsRealtime() && rig.pacer.IsRealtime()
                                                    ? "on real-time scheduling"
                                                    : "on normal scheduling");
    std::printf("load average before: %s\n", qPrintable(LoadAverage()));

    std::vector<std::vector<Run>> table;
    // Runs a procedure several times and adds the runs as one row of the table. bareMs is the
    // expected latency for the whole procedure, so callers multiply the cost of one command or
    // record by their number.
    auto repeat = [&](int times, double bareMs, const std::function<Run()> &once) {
        std::vector<Run> runs;
        for (int i = 0; i < times; ++i) {
            runs.push_back(once());
            runs.back().bareMs = bareMs;
            PrintRun(runs.back());
            PumpFor(50); // let the line settle between runs
        }
        table.push_back(runs);
    };
    QString only;
    if (const int i = args.indexOf(QStringLiteral("--only")); i > 0 && i + 1 < args.size())
        only = args.at(i + 1);
    auto wanted = [&](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    // The calibration write is preceded by a calibration even when it is the only sequence asked
    // for: "--only write" runs one calibration first, and that gets its own row.
    if (wanted("calibration") || wanted("write"))
        repeat(wanted("calibration") ? repeats : 1, 4 * bare.commandMs, [&] { return Calibration(rig, window); });
    if (wanted("write"))
        repeat(1, 29 * bare.recordMs, [&] {
            return RecordSequence(rig, window, window->WREEP, QStringLiteral("calibration write"), 29, 1,
                                  QStringLiteral("Write OK"));
        });
    if (wanted("dump"))
        repeat(repeats, bare.dumpMs, [&] { return Dump(rig, window); });
    if (wanted("rssi"))
        repeat(repeats, bare.rssiMs, [&] { return Rssi(rig, window); });
    // The 198 pauses alone take 99 s, which is why --quick leaves the reset out.
    if (!quick && wanted("reset"))
        repeat(1, 198 * bare.recordMs, [&] {
            return RecordSequence(rig, window, window->RST_EEP, QStringLiteral("EEPROM reset"), 198, 2,
                                  QStringLiteral(" Write to EEProm end"));
        });
    std::printf("load average after: %s\n", qPrintable(LoadAverage()));
    const long peakKb = PeakResidentKb();

    std::printf("\nbare client over the floor (line-pacer and emulator latency): oscillator command %.3f ms, "
                "record write %.3f ms, dump %.3f ms, RSSI dialogue %.3f ms\n",
                bare.commandMs, bare.recordMs, bare.dumpMs, bare.rssiMs);
    std::printf("\n| sequence | runs | wall ms | operator ms | floor ms | (wall − operator) / floor "
                "| of the excess, line and emulator | of the excess, program | CPU ms | CPU share |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    bool allOk = true;
    for (std::vector<Run> &runs : table) {
        // Sorted by ratio rather than wall time, so that differences in operator time do not
        // decide which run is shown. The row comes from one real run, so its figures belong
        // together; with two runs it is the slower one.
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.Ratio() < b.Ratio(); });
        const Run &m = runs[runs.size() / 2]; // the median run
        for (const Run &r : runs)
            allOk = allOk && r.ok;
        // What remains after floor and bare latency is the program's own share. With 1400 ms of
        // program time, a floor of 1341.7 ms and 20 ms of latency, 38.3 ms remain, or +2.85 % of
        // the floor. It can be negative when the line was quicker than in the bare measurement.
        const double programPart = (m.ProgramMs() - m.floorMs - m.bareMs) / m.floorMs;
        std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.4f (%s) | %.1f ms (%+.2f %%) | %.1f ms (%+.2f %%) | %.1f | %.2f %% |\n",
                    qPrintable(m.name), runs.size(), m.wallMs, m.operatorMs, m.floorMs, m.Ratio(),
                    qPrintable(Percent(m.Ratio())), m.bareMs, 100.0 * m.bareMs / m.floorMs,
                    m.ProgramMs() - m.floorMs - m.bareMs, 100.0 * programPart, m.cpuMs, 100.0 * m.CpuShare());
    }
    std::printf("\npeak resident memory of this process (program and bench): %ld KiB\n", peakKb);
    program.reset();
    // The exit code reflects the checks on traffic, dialogs and status; a slow run does not change
    // it.
    return allOk ? 0 : 1;
}
