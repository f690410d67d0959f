/*
 * Runs the serial link against a PtyPeer that plays the device at the far end of a
 * pseudo-terminal, and checks waits, the receive store, line settings, failures and trace lines.
 * Every test gets a new application, link and peer from init, and Open points COM1 at the peer
 * before it opens the port. A test then writes or schedules bytes on the peer, calls the link and
 * compares what either side holds. Failures show up as an ECommError caught in the test, or as the
 * PortFailure signal when Application->Guard makes the call. The terminating test must stay last,
 * because no event loop runs in the process after it.
 */
#include "PtyPeer.h"
#include "Program.h"
#include "ScriptedOperator.h"

#include "link/DataCom.h"
#include "platform/Application.h"
#include "platform/Comm.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>

#include <stdexcept>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// The link over a real pseudo-terminal, with no window.
class TestLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    // The exception handler set in init holds this object's bare address, so the handler has to be
    // cleared before the link is reset.
    std::unique_ptr<TComUnit> link;
    std::unique_ptr<PtyPeer> peer;

    // A QVERIFY that fails in a helper returns from the helper only: the test is marked failed,
    // but its body runs on.
    void Open()
    {
        // Needed before the open: init has pointed COM1 at a path that does not exist.
        peer->MapTo(1);
        link->ResetLink();
        link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
        QVERIFY(link->PortOpen());
    }
    // Lets the bytes written by the peer reach the receive store.
    void Settle(int expectedCount)
    {
        // The count is the fill level of the store, bytes not yet taken included, not the number
        // of new arrivals. With a full store of which two bytes were taken, waiting for RxBufSize
        // means waiting for two more.
        QVERIFY(PumpUntil([&] { return link->RxCount >= expectedCount; }, 2000));
    }

private slots:
    // QTest calls this before each test and each data row, so no row inherits an open port or
    // stored bytes.
    void init()
    {
        // Comes before any MapTo, which then changes COM1 alone; COM2 and COM3 stay absent, and
        // tests below count on that.
        MapAllPortsAbsent();
        app = std::make_unique<TApplication>();
        link = std::make_unique<TComUnit>();
        // What Guard catches reaches the link through this handler, and the link turns a port
        // failure into its PortFailure signal. The lambda keeps a plain pointer, valid until
        // cleanup.
        Application->SetOnException([l = link.get()](QObject *sender, const std::exception &failure) {
            l->CommException(sender, failure);
        });
        peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->IsOpen());
    }
    void cleanup()
    {
        // First, while the link still exists: the handler would otherwise keep a dangling pointer
        // to it.
        Application->SetOnException(nullptr);
        link.reset();
        peer.reset();
        app.reset();
    }

    void replyInTimeHasNoTimeOut()
    {
        Open();
        // The writes are only scheduled here and fall due while WaitFor is already waiting.
        peer->WriteAt(30, "A");
        peer->WriteAt(60, "B");
        peer->WriteAt(90, "=");
        QByteArray reply;
        QElapsedTimer clock;
        clock.start();
        // The 30 s limit lies far beyond the last byte at 90 ms, so a slow machine cannot turn
        // this into a time-out.
        QCOMPARE(link->WaitFor(reply, '=', 30.0), TWaitResult::Got);
        QCOMPARE(reply, QByteArray("AB="));
        // Got, so ended by the stop byte, not by the deadline; and not before
        // the last byte came.
        QVERIFY2(clock.elapsed() >= 85, qPrintable(QString::number(clock.elapsed())));
    }

    void silentPeerTimesOutAfterTheWaitTime()
    {
        Open();
        // Filled beforehand, so that the empty reply below proves the wait cleared it.
        QByteArray reply = "stale";
        QElapsedTimer clock;
        clock.start();
        // A stop byte due well after the wait's end: a second wait would take it.
        peer->WriteAt(1700, "=");
        QCOMPARE(link->WaitFor(reply, '=', 1.0), TWaitResult::TimedOut);
        const qint64 took = clock.elapsed();
        QVERIFY(reply.isEmpty());
        QVERIFY2(took >= 1000, qPrintable(QString::number(took)));
    }

    void stopByteTakenAsTheWaitRunsOutIsNoTimeOut()
    {
        Open();
        peer->Write("=");
        // The byte has to be in the store already: a zero wait gives it no time to arrive.
        Settle(1);
        QByteArray reply;
        // A zero wait is over in the first pass, the pass that takes the stop byte.
        QCOMPARE(link->WaitFor(reply, '=', 0.0), TWaitResult::Got);
        QCOMPARE(reply, QByteArray("="));

        peer->Write("X=");
        Settle(2);
        // One pass takes one byte. X is taken, the time is up, and the stop byte is still in the
        // store: a time-out that hands over what it had, with nothing left of the earlier reply.
        QCOMPARE(link->WaitFor(reply, '=', 0.0), TWaitResult::TimedOut);
        QCOMPARE(reply, QByteArray("X"));
    }

    void nulBytesNeverReachTheReply()
    {
        Open();
        // The length is given because a QByteArray made from a bare literal would end at the first
        // NUL, here before any byte. Four of the seven bytes are NULs and three should remain.
        peer->Write(QByteArray("\0A\0\0B\0\n", 7));
        QByteArray reply;
        link->ReadUntil(reply, '\n', 1.0);
        QCOMPARE(reply, QByteArray("AB\n"));
    }

    void fullStoreDropsNewBytesUntilSomeAreTaken()
    {
        Open();
        // Has to be longer than RxBufSize, or the store never fills and Settle runs out.
        QByteArray flood(40000, 'x');
        for (int i = 0; i < flood.size(); ++i)
            flood[i] = char('a' + i % 26);
        peer->Write(flood);
        Settle(TComUnit::RxBufSize);
        // Let the rest arrive too: it must be dropped, not overwrite.
        PumpFor(200);
        QCOMPARE(int(link->RxCount), TComUnit::RxBufSize);
        // Each GetChar frees one place; the two taken here are the room that "123" meets.
        QCOMPARE(link->GetChar(), 'a');
        QCOMPARE(link->GetChar(), 'b');
        peer->Write("123");
        Settle(TComUnit::RxBufSize);
        QCOMPARE(int(link->RxCount), TComUnit::RxBufSize);
        // First in, first out: the oldest kept bytes are still in order.
        QCOMPARE(link->GetChar(), 'c');
        // Of "123" only the two places freed were filled.
        std::uint16_t last = std::uint16_t((link->RxHead + TComUnit::RxBufSize - 1) % TComUnit::RxBufSize);
        // RxHead is where the next byte goes, so the newest one sits just before it. Adding
        // RxBufSize before subtracting gives RxBufSize - 1 for a head of 0, not a negative index.
        // The 1 and the 2 took the free places and the 3 was dropped.
        QCOMPARE(char(link->RxBuf[last]), '2');
    }

    void sendTextPutsTheBytesOnTheLineInOrder()
    {
        Open();
        link->SendText("C_W13002F4F21\r\n");
        link->SendChar('\r');
        // 13 characters, CR LF and the single CR make 16 bytes. With >= a surplus byte fails in
        // the exact compare below instead of running into the time limit.
        QVERIFY(PumpUntil([&] { return peer->Sent().size() >= 16; }, 2000));
        QCOMPARE(peer->Sent(), QByteArray("C_W13002F4F21\r\n\r"));
    }

    void openPortValueTables_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<int>("wantBaud");
        QTest::newRow("4800 selected") << 4800 << 1 << 8 << 'N' << 4800;
        QTest::newRow("1000 leaves 9600") << 1000 << 1 << 8 << 'N' << 9600;
        QTest::newRow("an unknown rate leaves 9600") << 12345 << 1 << 8 << 'N' << 9600;
    }
    void openPortValueTables()
    {
        QFETCH(int, baud);
        QFETCH(int, stopBits);
        QFETCH(int, dataBits);
        QFETCH(char, parity);
        // Open is not used here because it fixes 9600 8N1, and the row's own values must reach
        // OpenPort.
        peer->MapTo(1);
        link->OpenPort(QStringLiteral("COM1"), baud, stopBits, dataBits, parity);
        QTEST(link->Comm1->BaudRate(), "wantBaud");
        // The line itself carries the rate and 8 data bits (the pty shares one termios).
        termios tio {};
        // Terminal settings belong to the device, not to a descriptor, so a second descriptor
        // reads what the link has set. O_NOCTTY keeps the pty from becoming this process's
        // controlling terminal.
        const int fd = ::open(peer->SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QVERIFY(tcgetattr(fd, &tio) == 0);
        ::close(fd);
        QFETCH(int, wantBaud);
        // cfgetospeed gives a speed code, not a number of baud, hence the translation of wantBaud.
        QCOMPARE(cfgetospeed(&tio), wantBaud == 4800 ? speed_t(B4800) : speed_t(B9600));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    }

    // The controller speaks 8N1 only: other framing is refused, not ignored.
    void openPortRefusesOtherFraming_data()
    {
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<char>("parity");
        QTest::addColumn<QString>("message");
        // The text names the framing as data bits, parity, stop bits, so 2 stop bits read 8N2. The
        // trailing space belongs to the message.
        QTest::newRow("2 stop bits") << 2 << 8 << 'N' << "Framing 8N2 not supported, only 8N1 (Error: -1) ";
        QTest::newRow("7 data bits") << 1 << 7 << 'N' << "Framing 7N1 not supported, only 8N1 (Error: -1) ";
        QTest::newRow("even parity") << 1 << 8 << 'E' << "Framing 8E1 not supported, only 8N1 (Error: -1) ";
    }
    void openPortRefusesOtherFraming()
    {
        QFETCH(int, stopBits);
        QFETCH(int, dataBits);
        QFETCH(char, parity);
        peer->MapTo(1);
        try {
            link->OpenPort(QStringLiteral("COM1"), 9600, stopBits, dataBits, parity);
            QFAIL("no failure");
        } catch (const ECommError &failure) {
            QTEST(failure.Message(), "message");
        }
        // A refused open must not leave the port half open.
        QVERIFY(!link->PortOpen());
    }

    void closePortOnAClosedPortDoesNothing()
    {
        // Counts from its construction, so it has to stand directly before the call it measures.
        WakeCounter wakes;
        link->ClosePort();
        // Its pauses would pump the loop; a closed port has none to take.
        QVERIFY2(wakes.Wakeups() == 0, qPrintable(wakes.Text()));
        QVERIFY(!link->PortOpen());
    }

    void closePortPausesAndCloses()
    {
        Open();
        QElapsedTimer clock;
        clock.start();
        link->ClosePort();
        QVERIFY(!link->PortOpen());
        QVERIFY2(clock.elapsed() >= 700, qPrintable(QString::number(clock.elapsed())));
    }

    void renamingAnOpenPortFails()
    {
        Open();
        try {
            // COM2 has no device either, yet the failure is about the open port: the link refuses
            // before it tries the new name.
            link->OpenPort(QStringLiteral("COM2"), 9600, 1, 8, 'N');
            QFAIL("no failure");
        } catch (const ECommError &failure) {
            QCOMPARE(failure.Message(), QStringLiteral("Port already assigned (open) (Error: -1) "));
        }
        QCOMPARE(link->PortName(), QStringLiteral("COM2"));
    }

    // The link words the failure and hands it on; it shows nothing itself.
    void absentDeviceIsReportedAsAPortFailure()
    {
        // Nothing is scripted, so any dialog at all would be recorded in Shown or Unexpected.
        ScriptedOperator op;
        QSignalSpy reported(link.get(), &TComUnit::PortFailure);
        Application->Guard(nullptr, [&] { link->OpenPort(QStringLiteral("COM3"), 9600, 1, 8, 'N'); });
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported[0][0].toString(),
                 QStringLiteral("COM port fejl : COM3  Error accessing specified device (Error: 2) "));
        // Gives a dialog time to appear and the operator's poll time to see it.
        PumpFor(50);
        QVERIFY(op.Shown.isEmpty() && op.Unexpected.isEmpty());
        QVERIFY(!link->PortOpen());
        // Anything but a port failure ends its handler without a word.
        Application->Guard(nullptr, [] { throw std::runtime_error("not a port failure"); });
        QCOMPARE(reported.size(), 1);
    }

    // Each way a port fails has its kind: what the window's words and the
    // chooser's reasons are made from, never the message's text.
    void failuresHaveTheirKind_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("kind");
        QTest::newRow("absent") << "absent" << int(ECommError::TKind::Absent);
        QTest::newRow("held by another program") << "held" << int(ECommError::TKind::Busy);
        QTest::newRow("never opened") << "closed" << int(ECommError::TKind::NotOpen);
        QTest::newRow("hung up") << "hung up" << int(ECommError::TKind::Lost);
        QTest::newRow("framing") << "framing" << int(ECommError::TKind::Settings);
    }
    void failuresHaveTheirKind()
    {
        QFETCH(QString, situation);
        QFETCH(int, kind);
        peer->MapTo(1);
        // Stands for the other program. It exists in every row but is opened only for "held".
        QSerialPort other(peer->SlavePath());
        if (situation == QStringLiteral("held"))
            QVERIFY(other.open(QIODevice::ReadWrite));
        if (situation == QStringLiteral("hung up")) {
            Open();
            peer->HangUp();
            // Pumps events so the link can notice the hang-up before the send below.
            link->Pause(0.2);
        }
        try {
            // The last branch serves two rows with the same SendChar: on a link never opened it
            // must give NotOpen, after a hang-up Lost.
            if (situation == QStringLiteral("absent"))
                link->OpenPort(QStringLiteral("COM3"), 9600, 1, 8, 'N');
            else if (situation == QStringLiteral("held"))
                link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
            else if (situation == QStringLiteral("framing"))
                link->OpenPort(QStringLiteral("COM1"), 9600, 2, 8, 'N');
            else
                link->SendChar('C');
            QFAIL("no failure");
        } catch (const ECommError &failure) {
            QCOMPARE(int(failure.Kind), kind);
        }
    }

    void hangUpSpinsNothingAndTheNextSendFails()
    {
        Open();
        peer->HangUp();
        WakeCounter wakes;
        // A descriptor whose far end has hung up stays readable, so a notifier left active would
        // wake the loop without end. For this one second the bound is 1000 wake-ups.
        link->Pause(1.0);
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        try {
            link->SendChar('C');
            QFAIL("no failure");
        } catch (const ECommError &failure) {
            QCOMPARE(failure.Message(), QStringLiteral("Write error (Error: 5) "));
        }
    }

    // The port failure as an operator without access to the device sees it.
    void missingPermissionTellsHowToGetAccess()
    {
        peer->MapTo(1);
        int out[2];
        QVERIFY(::pipe(out) == 0);
        // A child process, because root rights once given up cannot be taken back. It inherits the
        // COM1 mapping and a copy of the link, and must not use QTest macros: its result goes back
        // through the pipe.
        const pid_t child = ::fork();
        if (child == 0) {
            // Root opens any device; a plain user may not open a root-owned pty.
            ::close(out[0]);
            // The group changes first: after setuid the process may no longer change it. A plain
            // user takes the pty's permission bits away instead.
            bool dropped = ::getuid() == 0 ? (::setgid(65534) == 0 && ::setuid(65534) == 0)
                                           : ::chmod(peer->SlavePath().toLocal8Bit().constData(), 0) == 0;
            // This text and "opened" are single lines, so the check for two lines below fails on
            // both and only a real failure with its hint passes.
            QByteArray text = "setup failed";
            if (dropped) {
                try {
                    link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
                    text = "opened";
                } catch (const ECommError &failure) {
                    text = (failure.Message() + QLatin1Char('\n') + failure.Hint).toUtf8();
                }
            }
            [[maybe_unused]] auto n = ::write(out[1], text.constData(), size_t(text.size()));
            ::_exit(0);
        }
        ::close(out[1]);
        QByteArray text;
        char buf[512];
        // read returns 0 only once every write end is closed, which is why the parent closed its
        // own before this loop.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, int(n));
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        const QList<QByteArray> lines = text.split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QByteArray("Error accessing specified device (Error: 13) "));
        // The group's name depends on the machine, so only the text around it is compared.
        QVERIFY2(lines[1].startsWith("No permission to use " + peer->SlavePath().toLocal8Bit() + ": add your user to the group \"")
                     && lines[1].endsWith("then log out and in again."),
                 lines[1].constData());
    }

    void portHeldByAnotherProgramSaysSo()
    {
        peer->MapTo(1);
        QSerialPort other(peer->SlavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));
        QSignalSpy reported(link.get(), &TComUnit::PortFailure);
        Application->Guard(nullptr, [&] { link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N'); });
        QCOMPARE(reported.size(), 1);
        // The first line is the same as for missing permission; the hint on the second line tells
        // the two cases apart.
        QCOMPARE(reported[0][0].toString(), QStringLiteral("COM port fejl : COM1  Error accessing specified device (Error: 13) \n")
                                                + peer->SlavePath()
                                                + QStringLiteral(" is in use by another program; close that program and try again."));
    }

    void traceShowsEachDirectionOnALine()
    {
        // Static, because a message handler is a plain function pointer and its lambda can capture
        // nothing.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (QByteArray(context.category) == "si571.link")
                lines << text;
        });
        Open();
        // Off by default.
        link->SendText("C_S\r\n");
        QVERIFY(lines.isEmpty());
        QLoggingCategory::setFilterRules(QStringLiteral("si571.link.debug=true"));
        peer->WriteAt(20, QByteArray("x\0=", 3));
        // A single character and the text after it must come out as one trace line, closed by the
        // line end.
        link->SendChar('C');
        link->SendText("_W13002F4F21\r\n");
        QByteArray reply;
        QCOMPARE(link->WaitFor(reply, '=', 1.0), TWaitResult::Got);
        link->SendText("\x7F\\");
        // Gives the link a turn while tracing is still on: the text before it has no line end to
        // close its line.
        link->Pause(0.0);
        QLoggingCategory::setFilterRules(QStringLiteral("si571.link.debug=false"));
        // Put back before the compare, which returns from the test when it fails.
        qInstallMessageHandler(previous);
        // Control bytes appear as escapes and a backslash is doubled, so the text stays
        // unambiguous. The NUL is traced although it never gets into a reply.
        QCOMPARE(lines, QStringList({QStringLiteral("-> COM1 C_W13002F4F21\\r\\n"), QStringLiteral("<- COM1 x\\0="),
                                     QStringLiteral("-> COM1 \\x7F\\\\")}));
    }

    void waitsBlockInsteadOfSpinning()
    {
        Open();
        WakeCounter wakes;
        QElapsedTimer clock;
        clock.start();
        link->Pause(1.0);
        QByteArray reply;
        QCOMPARE(link->WaitFor(reply, '=', 1.0), TWaitResult::TimedOut);
        const qint64 wall = clock.elapsed();
        QVERIFY2(wall >= 2000, qPrintable(QString::number(wall)));
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        qInfo("a pause and a wait of 1 s each: %s", qPrintable(wakes.Text()));
    }

    // Last: termination ends this process's event loops for good.
    void terminatingStopsSendsAndWaits()
    {
        Open();
        link->SendText("C_");
        // Waits for the first two bytes, so that anything after them must have been sent after the
        // termination.
        QVERIFY(PumpUntil([&] { return peer->Sent().size() == 2; }, 2000));
        Application->Terminate();
        link->SendText("W13");
        link->SendChar('\r');
        QByteArray reply;
        // Ended, not got: no "=" came, and none is counted. Each wait has an
        // hour to go: one that waited for its deadline would outlast the
        // suite's time-out. How soon they end is bench_link's figure.
        QCOMPARE(link->WaitFor(reply, '=', 3600.0), TWaitResult::Ended);
        link->ReadUntil(reply, '\n', 3600.0);
        link->Pause(3600.0);
        PumpFor(100);
        // Sent reads pending bytes first, so a W13 that did go out would show here.
        QCOMPARE(peer->Sent(), QByteArray("C_"));
    }
};

// QTest runs the slots in the order they are declared, which keeps the terminating test at the
// end.
QTEST_MAIN(TestLink)
#include "tst_link.moc"
