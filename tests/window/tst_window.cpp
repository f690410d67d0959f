/*
 * Drives the program's window and dialogs in this process and compares what they show, store, send
 * and write with what is expected. The radio is a pseudo-terminal mapped to a COM number or the
 * emulator behind a bench, and a scripted operator answers message and entry boxes from a queue
 * filled before the step that raises them. Menus and dialogs hold up the call that opens them, so
 * timers started beforehand work inside them and leave what they saw in locals, which the test
 * compares after the call returns. Ports are mapped afresh before each test, and the test that
 * ends the event loops has to stay last.
 */
#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScopedFolders.h"
#include "ScriptedOperator.h"

#include "console/CounterSetup.h"
#include "console/HistoryDialog.h"
#include "console/RecordsDialog.h"
#include "console/SI57xCom.h"
#include "console/Trend.h"
#include "counter/Counter.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QLabel>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Takes the URLs the program hands to the desktop instead of a file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in the order of arrival, so last() is the newest request and the size tells whether a
    // further one came at all.
    QList<QUrl> opened;
public slots:
    // Has to stay a slot of this name: QDesktopServices finds it through the string "Open" given
    // to setUrlHandler, so a renamed slot still compiles and fails only at run time.
    void Open(const QUrl &url) { opened << url; }
};

namespace {
using Bench = EmulatorBench;

// The word with the case of its first letter turned ("mavek": "Mavek").
QString OtherCase(QString word)
{
    // The word is the function's own copy, so changing characters through the reference leaves the
    // caller's string alone. The loop stops at the first character that has two cases; digits and
    // signs before it are passed over, and a word without such a letter comes back unchanged.
    for (QChar &c : word) {
        if (c.isLetter() && c.toUpper() != c.toLower()) {
            c = c.isUpper() ? c.toLower() : c.toUpper();
            break;
        }
    }
    return word;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named with _data fills
// the rows for the test of the same name. A new test therefore belongs above
// exitDuringAWaitEndsIt, which leaves the process's event loops ended.
class TestWindow : public QObject
{
    Q_OBJECT

    static int VisibleButtons(TComU *window)
    {
        int n = 0;
        // isVisibleTo asks whether a button would show if the window did, so the count is right
        // for a window that is not on the screen; isVisible would give 0 there. findChildren goes
        // down through nested widgets as well.
        for (QPushButton *b : window->findChildren<QPushButton *>())
            n += b->isVisibleTo(window) ? 1 : 0;
        return n;
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. A test maps the
    // ports it needs after this point, so neither the machine's own serial ports nor a mapping
    // from the test before reaches it.
    void init() { MapAllPortsAbsent(); }

    void serviceWordShowsTheServiceButtons_data()
    {
        // The column names are used again as strings by QFETCH and QTEST; a name that differs
        // between the two fails at run time, not when compiling.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("buttons");
        // The six and the restore between the two service buttons.
        QTest::newRow("service word") << QStringList{ServiceWord} << 7;
        // Arguments after the service word do not matter: the first one decides.
        QTest::newRow("service word, more after") << QStringList{ServiceWord, QStringLiteral("x")} << 7;
        // From here on the word does not match: another case, a blank at the end, the second place
        // or no argument at all. The two service buttons and the restore between them then stay
        // hidden, 7 - 3 = 4.
        QTest::newRow("other case") << QStringList{OtherCase(ServiceWord)} << 4;
        QTest::newRow("longer") << QStringList{ServiceWord + QLatin1Char(' ')} << 4;
        QTest::newRow("second argument") << QStringList{QStringLiteral("x"), ServiceWord} << 4;
        QTest::newRow("none") << QStringList{} << 4;
    }
    void serviceWordShowsTheServiceButtons()
    {
        QFETCH(QStringList, arguments);
        Program program(arguments, false);
        QTEST(VisibleButtons(program.window), "buttons");
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 "));
        // The design's client area, under the menu bar.
        QCOMPARE(program.window->Body->size(), QSize(331, 115));
        // The body starts where the menu bar ends, whatever height the style gives the bar, so the
        // design's 331 x 115 is not cut by it.
        QCOMPARE(program.window->Body->y(), program.window->MenuBar->height());
        QCOMPARE(program.link->PortName(), QStringLiteral("COM1"));
    }

    void restoreFitsBetweenTheServiceButtons()
    {
        Program program({ServiceWord}, false);
        TComU *w = program.window;
        // Left, top, width and height of each button. In the bottom row the left button covers x
        // 20 to 129 and the right one starts at 180, so a button between them has at most 50
        // pixels, 130 to 179.
        const QList<QPair<QPushButton *, QRect>> six = {
            {w->Button3, {20, 20, 110, 25}},  {w->Button2, {180, 20, 110, 25}}, {w->WREEP, {20, 50, 110, 25}},
            {w->Button5, {180, 50, 110, 25}}, {w->R_EEP, {20, 80, 110, 25}},    {w->RST_EEP, {180, 80, 110, 25}},
        };
        const QRect restore = w->RESTORE_EEP->geometry();
        for (const auto &[button, place] : six) {
            QCOMPARE(button->geometry(), place);
            QVERIFY2(!restore.intersects(place), qPrintable(button->objectName()));
        }
        QVERIFY(w->rect().contains(restore));
        // Level with the two buttons of the bottom row, so the check against overlapping above
        // really limits its width.
        QCOMPARE(restore.top(), 80);
        // Its caption is shown whole.
        const int text = w->RESTORE_EEP->fontMetrics().horizontalAdvance(w->RESTORE_EEP->text());
        QVERIFY2(text <= restore.width() - 8, qPrintable(QString::number(text)));
    }

    void chooserHidesAbsentAndBusyPortsAndKeepsTheSelection()
    {
        PtyPeer free1, free2, busy;
        free1.MapTo(1);
        free2.MapTo(2);
        busy.MapTo(4); // COM3 stays absent
        // QSerialPort opens a device for itself alone, so while this object lives the chooser's
        // probe of COM4 is refused. It has to stay in scope until the last check.
        QSerialPort holder(busy.SlavePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));

        Program program({}, false);
        TPortValg *chooser = program.chooser;
        QCOMPARE(chooser->windowTitle(), QStringLiteral("COMport Parameters"));
        QCOMPARE(chooser->ItemCount(), 16);
        QCOMPARE(chooser->Item(15), QStringLiteral("COM16"));
        // Column by column: COM5 starts the second column, level with COM1.
        QCOMPARE(chooser->RadioButton(4)->y(), chooser->RadioButton(0)->y());
        // Indexes count from 0, so index 4 is COM5 and index 1 is COM2. COM5 lies to the right of
        // COM1, and COM2 below in COM1's column.
        QVERIFY(chooser->RadioButton(4)->x() > chooser->RadioButton(0)->x());
        QCOMPARE(chooser->RadioButton(1)->x(), chooser->RadioButton(0)->x());
        // Selects COM3, which is absent, before the ports are probed. Hiding its button must not
        // move the selection to a port that happens to be there; the last line of the test finds
        // index 2 still chosen.
        chooser->SetItemIndex(2);
        chooser->HideAbsentPorts();
        // The tooltip carries the device path behind the COM name. For a port that is mapped
        // absent that is a path under /nonexistent/, which cannot be opened.
        QCOMPARE(chooser->RadioButton(0)->toolTip(), free1.SlavePath());
        QVERIFY(chooser->RadioButton(2)->toolTip().startsWith(QStringLiteral("/nonexistent/")));
        QVERIFY(chooser->RadioButton(0)->isVisibleTo(chooser));
        QVERIFY(chooser->RadioButton(1)->isVisibleTo(chooser));
        QVERIFY(!chooser->RadioButton(2)->isVisibleTo(chooser));
        QVERIFY(!chooser->RadioButton(3)->isVisibleTo(chooser));
        // Indexes 4 to 15 are COM5 to COM16, which init() left absent.
        for (int i = 4; i < 16; ++i)
            QVERIFY(!chooser->RadioButton(i)->isVisibleTo(chooser));
        QCOMPARE(chooser->ItemIndex(), 2);
    }

    void choosingCom2NamesItInTheCaptionAndOpensIt()
    {
        PtyPeer peer;
        peer.MapTo(2);
        ScriptedOperator op;
        // Queued before the program is made, because the chooser comes up while the program starts
        // and the answer has to be waiting. The argument is the index, so 1 chooses COM2.
        op.Choose(1);
        Program program;
        QVERIFY(program.WaitActivated());
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM2: "));
        QCOMPARE(program.link->PortName(), QStringLiteral("COM2"));
        QVERIFY(program.link->PortOpen());
        // A box that nobody queued an answer for is recorded here, so an empty list together with
        // one box shown means the chooser was all that came up.
        QVERIFY(op.Unexpected.isEmpty());
        QCOMPARE(op.Shown.size(), 1);
        // Only COM2 was present.
        for (int i = 0; i < 16; ++i)
            QCOMPARE(program.chooser->RadioButton(i)->isVisibleTo(program.chooser), i == 1);
    }

    void noPortsAtAllStillHandsOverCom1AndReportsTheFailure()
    {
        ScriptedOperator op;
        // The answers are used in this order: COM1 in the chooser, then OK in the box that reports
        // the failed opening.
        op.Choose(0).Acknowledge();
        Program program;
        QVERIFY(program.WaitActivated());
        // Events are handled for up to 3 s until the queue is used up, so a box that comes up just
        // after the activation is still answered before the messages are compared.
        QVERIFY(PumpUntil([&] { return op.Done(); }, 3000));
        QCOMPARE(op.Messages(),
                 QStringList{QStringLiteral("COM port fejl : COM1  Error accessing specified device (Error: 2) ")});
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM1: "));
        QVERIFY(!program.link->PortOpen());
        QVERIFY(op.Unexpected.isEmpty());

        // A procedure then ends at its first send with "Write error", and the window stays usable.
        op.Acknowledge();
        // The link is still closed here, so the first send fails. The box names the same port as
        // before, but with the text and number of a write error.
        program.window->Button2->click();
        QVERIFY(PumpUntil([&] { return op.Done(); }, 3000));
        QCOMPARE(op.Messages().last(), QStringLiteral("COM port fejl : COM1  Write error (Error: 9) "));
        QVERIFY(program.window->Button2->isEnabled());
    }

    void procedureButtonsAreDisabledWhileOneRuns()
    {
        PtyPeer peer; // silent: every RSSI step waits its full second
        peer.MapTo(1);
        ScriptedOperator op;
        // One answer for the chooser and three for the boxes of the RSSI calibration. A box more
        // would land in Unexpected, a box fewer would shorten the list of messages compared below.
        op.Choose(0).Acknowledge(3);
        Program program({ServiceWord});
        QVERIFY(program.WaitActivated());
        TComU *w = program.window;
        bool checked = false;
        // The click further down returns only when the procedure has ended, so the checks on a
        // running one are set up before it. At 300 ms the first wait of one second is still going,
        // and the procedure's own event loop runs this handler.
        QTimer::singleShot(300, [&] {
            checked = true;
            QVERIFY(w->ProcedureRunning());
            for (QPushButton *b : {w->Button3, w->Button2, w->WREEP, w->R_EEP, w->RST_EEP, w->RESTORE_EEP})
                QVERIFY(!b->isEnabled());
            // EXIT is left enabled on purpose: it has to work while a procedure waits.
            QVERIFY(w->Button5->isEnabled());
            // A click that slips through starts nothing: no "No calibration" box.
            w->WREEP->click();
        });
        w->Button2->click();
        // Without this the test would pass even if the handler had not run during the procedure.
        QVERIFY(checked);
        QVERIFY(!w->ProcedureRunning());
        QVERIFY(w->Button3->isEnabled() && w->WREEP->isEnabled() && w->RST_EEP->isEnabled());
        // The three boxes of the RSSI calibration have no text of their own, hence three empty
        // strings. A "No calibration" box from the click on WREEP would show up here or in
        // Unexpected.
        QCOMPARE(op.Messages(), QStringList({QString(), QString(), QString()}));
        QVERIFY(op.Unexpected.isEmpty());
    }

    // From the program's own folder the menu entry opens Documents/si571setup, made first.
    void openWorkFolderFromTheContextMenu()
    {
        Program program({}, false);
        QTemporaryDir home;
        // The home folder is a temporary one for the length of the test, so the Documents folder
        // the program makes lands there and not in the user's own. It goes away with the
        // QTemporaryDir.
        ScopedHome scopedHome(home.path());
        // The entry falls back to Documents when the current folder is the program's own, so that
        // is the folder set here.
        ScopedCurrentDir cd(QCoreApplication::applicationDirPath());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        QStringList entries;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            // The first ticks may come before the menu is up; they find no popup and leave it to a
            // later one.
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                entries << action->text();
            // The last entry is made the active one and chosen with Return, as a user would from
            // the keyboard. That also closes the menu, which lets the sendEvent below return.
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        driver.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 100),
                                program.window->mapToGlobal(QPoint(300, 100)));
        // Does not return while the menu is open. The timer therefore has to be running already,
        // or the test would hang here.
        QApplication::sendEvent(program.window, &event);
        driver.stop();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Compares the whole list, so it also shows that the menu was handled once: a second pass
        // of the timer would have added the two texts again.
        QCOMPARE(entries, QStringList({QStringLiteral("Frequency counter..."), QStringLiteral("Open work folder")}));
        const QString folder = home.filePath(QStringLiteral("Documents/si571setup"));
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(QFileInfo(folder).isDir());
    }

    // The menu bar holds every entry the context menu has and more; the
    // record's entries show once its settings are in.
    void menuBarEntries_data()
    {
        QTest::addColumn<bool>("records");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("recordsMenu");
        const QStringList help{QStringLiteral("Manual"), QStringLiteral("About")};
        QTest::newRow("no record settings")
            << false << QStringList{QStringLiteral("Frequency counter..."), QStringLiteral("Port...")}
            << QStringList{QStringLiteral("Open work folder")};
        QTest::newRow("record settings")
            << true
            << QStringList{QStringLiteral("Frequency counter..."), QStringLiteral("Records..."), QStringLiteral("Port..."),
                           QStringLiteral("Reference instruments...")}
            << QStringList{QStringLiteral("History of this radio..."), QStringLiteral("Radios due..."),
                           QStringLiteral("Open work folder"), QStringLiteral("Open last report"),
                           QStringLiteral("Open calibration log")};
    }
    void menuBarEntries()
    {
        QFETCH(bool, records);
        Program program({}, false);
        TComU *w = program.window;
        // Default settings are enough: what brings the record's entries in is that settings were
        // applied, not what they hold.
        if (records)
            w->ApplyRecordSettings({});
        // The menus are not opened. Emitting aboutToShow runs what the window does just before one
        // opens, and the texts of the entries visible after that are collected in menu order.
        const auto shown = [](QMenu *menu) {
            emit menu->aboutToShow();
            QStringList texts;
            for (QAction *action : menu->actions())
                if (action->isVisible())
                    texts << action->text();
            return texts;
        };
        QStringList titles;
        for (QAction *action : w->MenuBar->actions())
            titles << action->text();
        // text() returns the titles with the ampersand that marks the access key, so a changed or
        // lost key fails here as well.
        QCOMPARE(titles, QStringList({QStringLiteral("&Setup"), QStringLiteral("&Records"), QStringLiteral("&Help")}));
        QTEST(shown(w->SetupMenu), "setup");
        QTEST(shown(w->RecordsMenu), "recordsMenu");
        QCOMPARE(shown(w->HelpMenu), QStringList({QStringLiteral("Manual"), QStringLiteral("About")}));
        // No report yet: its entry is there but cannot be chosen.
        if (records)
            QVERIFY(!w->MenuBar->findChild<QAction *>(QStringLiteral("ReportEntry"))->isEnabled());
    }

    // While a sequence runs, the entries that start one are disabled, as the buttons are.
    void menuEntriesWaitForARunningSequence()
    {
        PtyPeer peer; // silent: the RSSI waits run their full second
        peer.MapTo(1);
        ScriptedOperator op;
        op.Choose(0).Acknowledge(3);
        Program program;
        QVERIFY(program.WaitActivated());
        TComU *w = program.window;
        w->ApplyRecordSettings({});
        // These are object names, not the texts on the menu, so a reworded entry does not break
        // the test but a renamed object does.
        const QStringList sequences{QStringLiteral("CounterEntry"), QStringLiteral("RecordsEntry"),
                                    QStringLiteral("PortEntry"), QStringLiteral("HistoryEntry")};
        // Reads the present state without emitting aboutToShow, so the caller decides whether the
        // menu's update runs first.
        const auto enabled = [w](const QString &name) {
            return w->MenuBar->findChild<QAction *>(name)->isEnabled();
        };
        bool checked = false;
        // Runs inside the click below, at 300 ms of a first wait that lasts a second. The signal
        // is emitted by hand so that the entries are in the state a user opening the menu would
        // find.
        QTimer::singleShot(300, [&] {
            checked = true;
            emit w->SetupMenu->aboutToShow();
            for (const QString &name : sequences)
                QVERIFY2(!enabled(name), qPrintable(name));
            // Opening the folder, the log, the manual or About starts no sequence, so these four
            // stay available throughout.
            for (const char *name : {"FolderEntry", "LogEntry", "ManualEntry", "AboutEntry"})
                QVERIFY2(enabled(QLatin1String(name)), name);
        });
        w->Button2->click();
        QVERIFY(checked);
        // No aboutToShow is emitted before this check, so the entries have to be enabled again by
        // the end of the sequence itself and not only when a menu next opens.
        for (const QString &name : sequences)
            QVERIFY2(enabled(name), qPrintable(name));
    }

    // About names the version and where the manual is: the source tree's docs for a build.
    void aboutNamesTheVersionAndTheManual()
    {
        Program program({}, false);
        ScriptedOperator op;
        // The box opened by trigger() holds up that call until it is answered, so the answer is
        // queued first.
        op.Acknowledge();
        program.window->MenuBar->findChild<QAction *>(QStringLiteral("AboutEntry"))->trigger();
        QVERIFY(op.Done());
        const QString text = op.Messages().value(0);
        // The version has to be the whole rest of the first line: the line feed right after it
        // rules out a longer number that merely starts the same.
        QVERIFY2(text.startsWith(QStringLiteral("si571setup ") + TComU::Version + QLatin1Char('\n')), qPrintable(text));
        QVERIFY(!TComU::ManualFolder().isEmpty());
        QVERIFY2(text.endsWith(QStringLiteral("Manual: ") + QDir::toNativeSeparators(TComU::ManualFolder())),
                 qPrintable(text));
        // Shows that the folder named is the real one, by a page of the manual that has to be in
        // it.
        QVERIFY(QFileInfo::exists(TComU::ManualFolder() + QStringLiteral("/operation.md")));
    }

    // Setup > Port... offers the ports again and opens the one chosen, no restart.
    void portEntryReopensTheChooser()
    {
        PtyPeer first, second;
        first.MapTo(1);
        second.MapTo(3);
        ScriptedOperator op;
        // Answers only the chooser at the start. The second choice is queued after COM1 is open,
        // so that it cannot be used up by the wrong chooser.
        op.Choose(0);
        Program program;
        QVERIFY(program.WaitActivated());
        QCOMPARE(program.link->PortName(), QStringLiteral("COM1"));
        op.Choose(2);
        // Runs the chooser to its end before returning. Index 2 was queued just above, so COM3 has
        // to be in the caption, in the link and in the status line afterwards.
        program.window->MenuBar->findChild<QAction *>(QStringLiteral("PortEntry"))->trigger();
        QVERIFY(op.Done());
        QVERIFY(op.Unexpected.isEmpty());
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM3: "));
        QCOMPARE(program.link->PortName(), QStringLiteral("COM3"));
        QVERIFY(program.link->PortOpen());
        // COM1, open until the chooser probed it, was offered again.
        QVERIFY(program.chooser->RadioButton(0)->isVisibleTo(program.chooser));
        // The list of reasons belongs to a chooser with nothing to offer; here two ports could be
        // opened.
        QVERIFY(!program.chooser->Unopened->isVisibleTo(program.chooser));
        QCOMPARE(program.window->Status(), QStringLiteral("Port COM3 open"));
    }

    // A chooser with nothing to offer says, port by port, why.
    void emptyChooserListsWhyEachPortFailed()
    {
        PtyPeer busy;
        busy.MapTo(2);
        // Holds COM2 for the whole test, so there are two different reasons to tell apart: COM1
        // has no device, COM2 has one that cannot be taken.
        QSerialPort holder(busy.SlavePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        Program program({}, false);
        TPortValg *chooser = program.chooser;
        chooser->HideAbsentPorts();
        QVERIFY(chooser->Unopened->isVisibleTo(chooser));
        const QStringList lines = chooser->Unopened->toPlainText().split(QLatin1Char('\n'));
        // A heading and one line for each of the 16 ports, 1 + 16 = 17. The line's index is
        // therefore the port's number: lines[2] is COM2 and lines[16] is COM16.
        QCOMPARE(lines.size(), 17);
        QCOMPARE(lines[0], QStringLiteral("No port could be opened:"));
        QCOMPARE(lines[1], QStringLiteral("COM1 ") + TComm::DevicePath(QStringLiteral("COM1")) + QStringLiteral(": not there"));
        QCOMPARE(lines[2], QStringLiteral("COM2 ") + busy.SlavePath() + QStringLiteral(": held by another program"));
        QVERIFY2(lines[16].startsWith(QStringLiteral("COM16 ")), qPrintable(lines[16]));
    }

    // A port that stops during the write: the box keeps its text with plain
    // words beside it, the status line says how far the write got, and the
    // buttons are as after any end.
    void portFailureDuringTheWrite()
    {
        START_BENCH(bench, sim::Options{}, QStringList{});
        bench.CalibrateWithDefaults();
        QVERIFY(bench.op.Done());
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Calibrated, not yet stored: press Write to EEPROM"));
        QVERIFY(bench.Window()->Unwritten);
        sim::Options hangUp;
        // The emulator drops the line after 13, and the status line checked below has to give that
        // same figure out of the 29 records a full write sends.
        hangUp.HangupAfter = 13;
        // The emulator that hangs up takes over only now, so the calibration above is complete and
        // the write is the step that is cut short.
        QVERIFY(bench.SwitchTo(hangUp));
        bench.op.Acknowledge();
        bench.Press(bench.Window()->WREEP);
        QVERIFY(bench.op.Done());
        const ScriptedOperator::Seen &box = bench.op.Shown.last();
        // Only the start is compared, so the number of the error is left open; the text beside the
        // box, compared next, is fixed to the letter.
        QVERIFY2(box.text.startsWith(QStringLiteral("COM port fejl : COM1  Write error (Error: ")), qPrintable(box.text));
        const QString device = TComm::DevicePath(QStringLiteral("COM1"));
        QCOMPARE(box.detail, QStringLiteral("the radio's port COM1 (") + device
                                 + QStringLiteral(") stopped answering: the cable or adapter may be unplugged; "
                                                  "plug it in and choose it again in Setup > Port..."));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("13 of 29 records written: the EEPROM holds a mixed "
                                                          "calibration; calibrate and write again"));
        for (QPushButton *button : {bench.Window()->Button3, bench.Window()->WREEP, bench.Window()->Button2})
            QVERIFY(button->isEnabled());
        // A write that broke off does not count as stored, so the flag that makes EXIT ask stays
        // set.
        QVERIFY(bench.Window()->Unwritten);
        // EXIT would say what the cut-short write may have left.
        QVERIFY2(bench.Window()->ExitQuestion().startsWith(QStringLiteral("The write did not complete: the EEPROM may "
                                                                          "hold a mixed calibration")),
                 qPrintable(bench.Window()->ExitQuestion()));
    }

    // Each set's entry says which set it is; an entry that is no number is
    // asked again with what was typed, and Cancel still ends as before.
    void entriesNameTheirSetAndATypoIsAskedAgain()
    {
        START_BENCH(bench, sim::Options{}, QStringList{});
        QStringList statuses;
        // Makes an answer that runs when the entry box is up: it notes the status line at that
        // moment and then types the text. The text and the window are captured by value because
        // the answer is called long after typed() has returned; the list is captured by reference
        // to collect across all entries.
        auto typed = [&](const QString &text) {
            return [&statuses, text, w = bench.Window()](const ScriptedOperator::Seen &) {
                statuses << w->Status();
                return std::optional<QString>(text);
            };
        };
        QStringList presets;
        // Also notes what the box already holds when it opens, which shows whether the mistyped
        // text was kept for correction.
        auto corrected = [&](const ScriptedOperator::Seen &seen) {
            statuses << bench.Window()->Status();
            presets << seen.preset;
            return std::optional<QString>(QStringLiteral("40.3"));
        };
        // The answers in the order the calibration asks: a typing error with two letters O among
        // the digits, its correction, the check box of the 40 MHz set, then the entry and the
        // check box of the 29 MHz set. The corrected entry must not raise a box of its own, or
        // everything after it would be out of step.
        bench.op.Enter(typed(QStringLiteral("40.3OO947")))
            .Enter(corrected)
            .Acknowledge()
            .Enter(typed(QStringLiteral("29.6")))
            .Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        // One status for each time an entry box came up, the repeated one included, so three texts
        // for two sets.
        QCOMPARE(statuses, QStringList({QStringLiteral("40 MHz set: type what the counter shows, in MHz"),
                                        QStringLiteral("40 MHz set: \"40.3OO947\" is not a decimal number; correct it"),
                                        QStringLiteral("29 MHz set: type what the counter shows, in MHz")}));
        // The typed text was kept for the correction, and the corrected
        // entry went on as any entry: its check box, then the next set.
        QCOMPARE(presets, QStringList{QStringLiteral("40.3OO947")});
        QCOMPARE(bench.op.Messages(), QStringList({Check40, Check29}));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Calibrated, not yet stored: press Write to EEPROM"));

        // A cancelled entry still ends the calibration, with nothing new to store.
        bench.Window()->Unwritten = false;
        // "x" is no number, so the entry is asked again, and this second box is the one cancelled.
        // The flag was cleared by hand just before, since the calibration above had set it; if it
        // were set again, a cancelled calibration would count as something to store.
        bench.op.Enter(typed(QStringLiteral("x"))).CancelInput();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(!bench.Window()->Unwritten);
    }

    // The RSSI calibration ends with a status line, as every sequence that changes the radio.
    void rssiCalibrationEndsWithAStatusLine()
    {
        START_BENCH(bench, sim::Options{}, QStringList{});
        // The calibration shows three boxes; the status line is compared after the last one is
        // answered.
        bench.op.Acknowledge(3);
        bench.Press(bench.Window()->Button2);
        QVERIFY(bench.op.Done());
        QCOMPARE(bench.Window()->Status(), QStringLiteral("RSSI calibration done: the radio stored it"));
    }

    // EXIT with a calibration the radio holds only in RAM asks first.
    void exitAsksBeforeAnUnwrittenCalibrationIsLost_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("written");
        // Cancel keeps the program running with the calibration still unwritten, Write stores it
        // and then ends, Discard ends without storing.
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false << false;
        QTest::newRow("write") << QStringLiteral("Write") << true << true;
        // Discard last: termination ends this process's event loops for good.
        QTest::newRow("discard") << QStringLiteral("Discard") << true << false;
    }
    void exitAsksBeforeAnUnwrittenCalibrationIsLost()
    {
        QFETCH(QString, answer);
        START_BENCH(bench, sim::Options{}, QStringList{});
        bench.CalibrateWithDefaults();
        QVERIFY(bench.op.Done());
        // The answer is the caption of the button to press in the question that EXIT raises, so it
        // has to be queued before the click.
        bench.op.Press(answer);
        bench.Window()->Button5->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        const QString asked = bench.op.Shown.last().text;
        QVERIFY2(asked.startsWith(QStringLiteral("The calibration is not stored in the radio yet")), qPrintable(asked));
        QTEST(bench.program->application->Terminated(), "ended");
        // Counts the write commands the emulator received instead of believing the window. A full
        // write is 29 of them, so a partial one counts as not written.
        const bool written = bench.Commands(QStringLiteral("C_W")).size() == 29;
        QTEST(written, "written");
        // The flag has to agree with the radio: it is cleared after Write and still set after both
        // Cancel and Discard.
        QCOMPARE(bench.Window()->Unwritten, !written);
        // Qt's loops run again only after its own exec() has started and ended.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        // Returns almost at once, because the timer set just before it asks for the exit as soon
        // as this loop starts.
        QCoreApplication::exec();
    }

    // OK in Records... refuses what the record cannot take (a due date that
    // is no date, an uncertainty of 0), the field marked and the reason
    // shown; a date gone by is taken (the record warns of it).
    void recordsRefusesWhatTheRecordCannotTake_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<double>("referencePpm");
        QTest::addColumn<QString>("refused"); // the field's name; empty: accepted
        // The last column is the object name of the field to be marked, so the test can compare it
        // with each field's name directly. "2027-13-01" has the form of a date but no such month
        // exists, and it is refused like plain words.
        QTest::newRow("not a date") << "next year" << 1.0 << "ReferenceDue";
        QTest::newRow("no such month") << "2027-13-01" << 1.0 << "ReferenceDue";
        QTest::newRow("uncertainty 0") << "" << 0.0 << "ReferenceUncertainty";
        QTest::newRow("a date gone by") << "2020-01-01" << 1.0 << "";
        QTest::newRow("no date") << "" << 0.5 << "";
    }
    void recordsRefusesWhatTheRecordCannotTake()
    {
        QFETCH(QString, due);
        QFETCH(double, referencePpm);
        QFETCH(QString, refused);
        TRecordSettings settings;
        settings.ReferenceDue = due;
        settings.ReferenceUncertaintyPpm = referencePpm;
        RecordsDialog dialog(settings, TPolicy{});
        // The dialog is not run modally: its OK button is clicked directly and result() read
        // afterwards. It stays at Rejected, its starting value, when OK refuses.
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result() == QDialog::Accepted, refused.isEmpty());
        // Looks at both fields in each row, so marking the wrong one, or both, fails too. For
        // "next year" ReferenceDue has to be marked and ReferenceUncertainty not.
        for (const char *field : {"ReferenceDue", "ReferenceUncertainty"})
            QCOMPARE(dialog.findChild<QWidget *>(QString::fromLatin1(field))->property("refused").toBool(),
                     refused == QLatin1String(field));
        QCOMPARE(dialog.Refusal->isVisibleTo(&dialog), !refused.isEmpty());
        if (refused.isEmpty()) {
            // A date that is taken comes back exactly as typed, including the one gone by and the
            // empty one.
            QCOMPARE(dialog.Settings().ReferenceDue, due);
            return;
        }
        QVERIFY2(dialog.Refusal->text().startsWith(QStringLiteral("the reference's ")), qPrintable(dialog.Refusal->text()));
        // Corrected, it is taken.
        dialog.ReferenceDue->setText(QStringLiteral("2030-06-30"));
        // Both fields get good values, whichever of them was refused, so the same steps serve all
        // the refused rows.
        dialog.ReferenceUncertainty->setValue(0.5);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The mark has to go once the entry is accepted, or a corrected field would still look
        // wrong.
        QVERIFY(!dialog.ReferenceDue->property("refused").toBool());
    }

    // OK takes an address only in one of its forms; the field says which was refused.
    // Each interface asks its own fields and makes the address from them;
    // the address typed makes the same interface and fields again.
    void counterSetupMakesTheAddressFromTheInterfacesFields_data()
    {
        QTest::addColumn<int>("interface");
        QTest::addColumn<QStringList>("fields"); // object name, text: pairs
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("shown");
        using I = TCounterSetup::TInterface;
        // Used only as text in the field, so no library has to be installed at this path.
        const QString visa = QStringLiteral("/opt/visa/libvisa.so");
        QTest::newRow("serial") << int(I::Serial) << QStringList{"SerialPortBox", "/dev/ttyUSB3"}
                                << "/dev/ttyUSB3" << QStringList{"SerialPortBox", "BaudBox"};
        QTest::newRow("socket") << int(I::Socket) << QStringList{"HostEdit", "192.168.1.20", "TcpPortBox", "5026"}
                                << "TCPIP0::192.168.1.20::5026::SOCKET" << QStringList{"HostEdit", "TcpPortBox"};
        // An IPv6 host has colons of its own, which would run into the "::" between the parts of
        // the address. It is therefore put in brackets, and has to come out of them again when the
        // address is typed: fe80::1 becomes [fe80::1] and fe80::1 once more.
        QTest::newRow("socket on IPv6") << int(I::Socket) << QStringList{"HostEdit", "fe80::1", "TcpPortBox", "5025"}
                                        << "TCPIP0::[fe80::1]::5025::SOCKET" << QStringList{"HostEdit", "TcpPortBox"};
        QTest::newRow("vxi-11 behind a gateway")
            << int(I::Vxi11) << QStringList{"HostEdit", "gw", "DeviceEdit", "gpib0,5"} << "TCPIP0::gw::gpib0,5::INSTR"
            << QStringList{"HostEdit", "DeviceEdit"};
        // The interface number is a part of its own between the serial number and INSTR, so 2
        // gives ...::MY1234::2::INSTR.
        QTest::newRow("usb") << int(I::Usb)
                             << QStringList{"VendorEdit", "0x0957", "ProductEdit", "0x1807", "UsbSerialEdit", "MY1234",
                                            "UsbInterfaceBox", "2"}
                             << "USB0::0x0957::0x1807::MY1234::2::INSTR"
                             << QStringList{"VendorEdit", "ProductEdit", "UsbSerialEdit", "UsbInterfaceBox"};
        QTest::newRow("visa") << int(I::Visa) << QStringList{"ResourceEdit", "GPIB0::3::INSTR", "VisaEdit", visa}
                              << "GPIB0::3::INSTR" << QStringList{"ResourceEdit", "VisaEdit"};
        // "none" is the word the address box shows for no counter. In the settings it becomes an
        // empty address, as checked below.
        QTest::newRow("none") << int(I::None) << QStringList{} << "none" << QStringList{};
    }
    void counterSetupMakesTheAddressFromTheInterfacesFields()
    {
        QFETCH(int, interface);
        QFETCH(QStringList, fields);
        QFETCH(QString, address);
        QFETCH(QStringList, shown);
        // The object names of the fields of all interfaces. Each one is checked, so a field left
        // over from another interface fails as well as a missing one. A field added to the dialog
        // has to be added here.
        const QStringList every{"SerialPortBox", "BaudBox",     "HostEdit",      "TcpPortBox",
                                "DeviceEdit",    "VendorEdit",  "ProductEdit",   "UsbSerialEdit",
                                "UsbInterfaceBox", "ResourceEdit", "VisaEdit"};
        const auto fill = [&](TCounterSetup &setup) {
            // Names and texts alternate, so the loop goes in steps of two: fields[0] names the
            // widget and fields[1] is what to put in it.
            for (int i = 0; i + 1 < fields.size(); i += 2) {
                QWidget *field = setup.findChild<QWidget *>(fields[i]);
                QVERIFY2(field, qPrintable(fields[i]));
                // The kind of widget decides how it is filled. A spin box takes a number, so
                // "5026" goes in as 5026.
                if (auto *edit = qobject_cast<QLineEdit *>(field))
                    edit->setText(fields[i + 1]);
                else if (auto *combo = qobject_cast<QComboBox *>(field))
                    combo->setCurrentText(fields[i + 1]);
                else if (auto *spin = qobject_cast<QSpinBox *>(field))
                    spin->setValue(fields[i + 1].toInt());
            }
        };
        // The reverse of fill: reads a field back as text, so it can be compared with what the row
        // put in. What is neither a line edit nor a combo box is taken to be a spin box.
        const auto text = [](TCounterSetup &setup, const QString &name) {
            QWidget *field = setup.findChild<QWidget *>(name);
            if (auto *edit = qobject_cast<QLineEdit *>(field))
                return edit->text();
            if (auto *combo = qobject_cast<QComboBox *>(field))
                return combo->currentText();
            return QString::number(qobject_cast<QSpinBox *>(field)->value());
        };
        // Interface first, then its fields.
        TCounterSetup byFields(CounterSettings{});
        // The dialog has to be shown, since isVisible, used below for the fields, is false for all
        // children of a window that is not on the screen.
        byFields.show();
        // The data row holds the enum's value, not a position in the list. findData turns it into
        // the position, so the order of the interfaces may change without touching the test.
        byFields.InterfaceBox->setCurrentIndex(byFields.InterfaceBox->findData(interface));
        fill(byFields);
        QCOMPARE(byFields.AddressBox->currentText(), address);
        for (const QString &name : every)
            QVERIFY2(byFields.findChild<QWidget *>(name)->isVisible() == shown.contains(name), qPrintable(name));
        const CounterSettings settings = byFields.Settings();
        // "none" has to be stored as an empty address. For the library compared next, the VISA row
        // must keep the library's path as its last field, since fields.last() is what is expected
        // there.
        QCOMPARE(settings.Address, address == QLatin1String("none") ? QString() : address);
        // The library only where VISA serves.
        QCOMPARE(settings.VisaLibrary, interface == int(TCounterSetup::TInterface::Visa) ? fields.last() : QString());
        byFields.OkButton->click();
        QCOMPARE(byFields.result(), int(QDialog::Accepted));

        // The expert's address, and the remembered one, give the same form.
        CounterSettings remembered;
        remembered.Address = settings.Address;
        remembered.VisaLibrary = settings.VisaLibrary;
        // The first pass starts from empty settings and types the address; the second hands the
        // same settings to the constructor. Both have to end at the interface and the fields the
        // address was made from.
        for (const bool typed : {true, false}) {
            TCounterSetup setup(typed ? CounterSettings{} : remembered);
            if (typed) {
                // For VISA the interface is picked before the address is typed. For the others the
                // typed address alone has to select it.
                if (interface == int(TCounterSetup::TInterface::Visa))
                    setup.InterfaceBox->setCurrentIndex(setup.InterfaceBox->findData(interface));
                setup.AddressBox->setCurrentText(address);
            }
            QCOMPARE(int(setup.Interface()), interface);
            QCOMPARE(setup.AddressBox->currentText(), address);
            // The library's path is left out, because an address does not carry it and the typed
            // pass was not given it.
            for (int i = 0; i + 1 < fields.size(); i += 2)
                if (fields[i] != QLatin1String("VisaEdit"))
                    QCOMPARE(text(setup, fields[i]), fields[i + 1]);
        }
    }

    // OK takes an address only in one of its forms, never the radio's port;
    // the field it was made of, and the address, are marked.
    void counterSetupRefusesWhatIsNoAddress_data()
    {
        QTest::addColumn<int>("interface");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("marked"); // empty: accepted
        QTest::addColumn<QString>("why");
        using I = TCounterSetup::TInterface;
        // The start shared by most of the refusals. The message is compared by its beginning, so a
        // row may leave out the address that follows.
        const QString no = QStringLiteral("Not an address: ");
        QTest::newRow("blank inside") << int(I::None) << "AddressBox" << "COM 6" << "AddressBox" << no + "COM 6";
        QTest::newRow("no such form") << int(I::None) << "AddressBox" << "TCPIP::" << "AddressBox" << no + "TCPIP::";
        QTest::newRow("serial") << int(I::None) << "AddressBox" << "COM6" << "" << "";
        QTest::newRow("socket") << int(I::None) << "AddressBox" << "TCPIP0::127.0.0.1::5025::SOCKET" << "" << "";
        QTest::newRow("none") << int(I::None) << "AddressBox" << "none" << "" << "";
        QTest::newRow("port with a blank") << int(I::Serial) << "SerialPortBox" << "COM 6" << "SerialPortBox"
                                           << no + "COM 6";
        // Typed in small letters while the radio's port is set as COM1, so the comparison must not
        // depend on case.
        QTest::newRow("the radio's port") << int(I::Serial) << "SerialPortBox" << "com1" << "SerialPortBox"
                                          << "com1 is the radio's port";
        // The same port under its device path. It is typed into the address box, yet the field to
        // be marked is the serial port's, because the address is read as a serial one.
        QTest::newRow("the radio's device") << int(I::None) << "AddressBox" << "/dev/radio" << "SerialPortBox"
                                            << "/dev/radio is the radio's port";
        // With the host empty its place in the address is empty too: "TCPIP0::" + "" +
        // "::5025::SOCKET". The port is the one the field starts with.
        QTest::newRow("no host") << int(I::Socket) << "HostEdit" << "" << "HostEdit" << no + "TCPIP0::::5025::SOCKET";
        QTest::newRow("host with a blank") << int(I::Vxi11) << "HostEdit" << "my counter" << "HostEdit" << no;
        QTest::newRow("vendor not a number") << int(I::Usb) << "VendorEdit" << "0xZZ" << "VendorEdit" << no;
        QTest::newRow("no resource") << int(I::Visa) << "ResourceEdit" << "" << "ResourceEdit"
                                     << "No address: fill in the VISA fields";
    }
    void counterSetupRefusesWhatIsNoAddress()
    {
        QFETCH(int, interface);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, marked);
        QFETCH(QString, why);
        // Puts COM1 at this device path, so that the dialog can recognise the radio's port by
        // either name. It is set before the dialog is told which port the radio has.
        qputenv("SI571SETUP_COM1", "/dev/radio");
        TCounterSetup setup(CounterSettings{});
        setup.SetRadioPort(QStringLiteral("COM1"));
        setup.InterfaceBox->setCurrentIndex(setup.InterfaceBox->findData(interface));
        // The other USB fields well formed, so the vendor's is the fault.
        setup.ProductEdit->setText(QStringLiteral("0x1807"));
        QWidget *typed = setup.findChild<QWidget *>(field);
        // The rows name line edits as well as combo boxes, and each takes its text through a
        // different call.
        if (auto *edit = qobject_cast<QLineEdit *>(typed))
            edit->setText(text);
        else
            qobject_cast<QComboBox *>(typed)->setCurrentText(text);
        setup.OkButton->click();
        QCOMPARE(setup.result() == QDialog::Accepted, marked.isEmpty());
        // Goes through all the dialog's widgets, not just the expected one. In a refused row
        // exactly the named field and the address box carry the mark; in an accepted row, where
        // marked is empty, no widget may.
        for (QWidget *w : setup.findChildren<QWidget *>())
            QVERIFY2(w->property("refused").toBool()
                         == (!marked.isEmpty() && (w->objectName() == marked || w == setup.AddressBox)),
                     qPrintable(w->objectName()));
        QVERIFY2(why.isEmpty() ? setup.TryResult->text().isEmpty() : setup.TryResult->text().startsWith(why),
                 qPrintable(setup.TryResult->text()));
        // Mended, it is taken.
        if (!marked.isEmpty() && interface == int(TCounterSetup::TInterface::Serial)) {
            // Tried on the serial rows, where one good port name mends the entry. COM6 is not the
            // radio's port, so OK takes it and the field's mark goes.
            setup.SerialPortBox->setCurrentText(QStringLiteral("COM6"));
            setup.OkButton->click();
            QCOMPARE(setup.result(), int(QDialog::Accepted));
            QVERIFY(!setup.SerialPortBox->property("refused").toBool());
        }
    }

    // The counter's serial list: the ports that are there, never the radio's.
    void counterSetupOffersOnlyPresentPortsButTheRadios()
    {
        PtyPeer radio, other;
        radio.MapTo(2);
        other.MapTo(5);
        TCounterSetup setup(CounterSettings{});
        // Typed before the radio's port is known. SetRadioPort then fills the list anew, which
        // must not replace the text already there.
        setup.AddressBox->setCurrentText(QStringLiteral("COM9"));
        setup.SetRadioPort(QStringLiteral("COM2"));
        QStringList items;
        for (int i = 0; i < setup.SerialPortBox->count(); ++i)
            items << setup.SerialPortBox->itemText(i);
        // COM2 is there but is the radio's, and the remaining ports are absent, so COM5 alone is
        // left. COM9, typed above, is not added to the list.
        QCOMPARE(items, QStringList({QStringLiteral("COM5")}));
        // What was typed stays, listed or not.
        QCOMPARE(setup.SerialPortBox->currentText(), QStringLiteral("COM9"));
        QCOMPARE(setup.AddressBox->currentText(), QStringLiteral("COM9"));
        // Serial picked from None: the first port there.
        TCounterSetup fresh(CounterSettings{});
        // The radio's port is set first this time, so the list already leaves out COM2 when Serial
        // is picked and its first entry is COM5.
        fresh.SetRadioPort(QStringLiteral("COM2"));
        fresh.InterfaceBox->setCurrentIndex(fresh.InterfaceBox->findData(int(TCounterSetup::TInterface::Serial)));
        QCOMPARE(fresh.AddressBox->currentText(), QStringLiteral("COM5"));
    }

    // Identify asks the emulator's counter *IDN? through the window's own
    // counter, over the serial line and the LAN socket; the window handles
    // its events meanwhile and the buttons wait.
    void counterSetupIdentifies_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("serial") << false;
        QTest::newRow("LAN socket") << true;
    }
    void counterSetupIdentifies()
    {
        QFETCH(bool, tcp);
        sim::Options options;
        options.Counter.Enabled = true;
        options.Counter.Tcp = tcp;
        QString counterAt;
        // The bench calls this with the path of the emulated counter, which the test keeps for the
        // dialog. The empty list it returns gives the program nothing about a counter, so it
        // starts with none configured, as the check below requires.
        START_BENCH(bench, options, QStringList{}, [&](const QString &path) {
            counterAt = path;
            return QStringList{};
        });
        TComU &window = *bench.Window();
        QVERIFY(!window.Counter->Configured());
        QString answer, during;
        bool heldDuring = false, driven = false;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            auto *setup = qobject_cast<TCounterSetup *>(QApplication::activeModalWidget());
            if (!setup || driven)
                return;
            // Set before anything else, so that the dialog is worked once even if the timer fires
            // again before it has closed.
            driven = true;
            if (tcp) {
                // TCPIP0::127.0.0.1::PORT::SOCKET, through the fields.
                setup->InterfaceBox->setCurrentIndex(
                    setup->InterfaceBox->findData(int(TCounterSetup::TInterface::Socket)));
                // Splitting at "::" counts the parts from 0: TCPIP0 is 0, the host 1 and the port
                // 2.
                setup->HostEdit->setText(counterAt.section(QStringLiteral("::"), 1, 1));
                setup->TcpPortBox->setValue(counterAt.section(QStringLiteral("::"), 2, 2).toInt());
            } else {
                setup->InterfaceBox->setCurrentIndex(
                    setup->InterfaceBox->findData(int(TCounterSetup::TInterface::Serial)));
                setup->SerialPortBox->setCurrentText(counterAt);
            }
            // The fields have to give back the emulator's own path, or the query would go
            // somewhere else.
            QCOMPARE(setup->AddressBox->currentText(), counterAt);
            // Queued before the click, because click() returns only when the answer is in. The
            // handler runs in the event loop that turns during the query and so sees the waiting
            // text and the two buttons disabled.
            QTimer::singleShot(0, setup, [&, setup] {
                during = setup->TryResult->text();
                heldDuring = !setup->IdentifyButton->isEnabled() && !setup->TryButton->isEnabled();
            });
            QVERIFY(setup->IdentifyButton->isEnabled());
            setup->IdentifyButton->click();
            answer = setup->TryResult->text();
            QVERIFY(setup->IdentifyButton->isEnabled());
            // Closes the dialog as Cancel does, which lets CounterSetupClick below return.
            setup->reject();
        });
        driver.start();
        window.CounterSetupClick();
        driver.stop();
        QVERIFY(driven);
        QCOMPARE(during, QStringLiteral("asking *IDN?..."));
        QVERIFY(heldDuring);
        QCOMPARE(answer, QString::fromLatin1(sim::Identity));
        // Cancel leaves the counter as it was: none.
        QVERIFY(!window.Counter->Configured());
        // Identify asked for the identity alone; no reading was taken from the counter.
        QCOMPARE(bench.Line().Counter()->QueryCount(), 0);
    }

    // Browse puts what was chosen into the field: the VISA library in the
    // counter's setup, the record folder in Records...
    void browseFillsTheVisaLibraryAndTheRecordFolder()
    {
        QTemporaryDir dir;
        const QString library = dir.filePath(QStringLiteral("libvisa.so.0"));
        // An empty file will do: it has to be there to be chosen, and nothing here loads it.
        QFile file(library);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString folder = dir.filePath(QStringLiteral("records"));
        QVERIFY(QDir().mkpath(folder));
        // The timer's handler reads this by reference, so it is set anew before each click on
        // Browse.
        QString choose;
        int seen = 0;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            // Other modal windows and the moments between two dialogs are passed over; the object
            // name picks out the program's own browse dialog.
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("BrowseDialog"))
                return;
            ++seen;
            // Typed into its name field, as a hand would.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(choose);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        driver.start();
        TCounterSetup setup(CounterSettings{});
        setup.InterfaceBox->setCurrentIndex(setup.InterfaceBox->findData(int(TCounterSetup::TInterface::Visa)));
        choose = library;
        setup.VisaBrowse->click();
        QCOMPARE(setup.VisaEdit->text(), QDir::toNativeSeparators(library));
        RecordsDialog records(TRecordSettings{}, TPolicy{});
        choose = folder;
        // The same handler serves the folder's dialog; what differs is the path in choose.
        records.FolderBrowse->click();
        driver.stop();
        QCOMPARE(records.Folder->text(), QDir::toNativeSeparators(folder));
        QCOMPARE(records.Settings().Folder, QDir::toNativeSeparators(folder));
        // At least one pass for each of the two dialogs, so neither field can have been filled
        // without its dialog. A dialog may be met by more than one tick, hence not exactly 2.
        QVERIFY(seen >= 2);
    }

    // The History window: the radio picked from the log's IDs (typing
    // filters them), the columns as the log holds them and empty where an
    // older log has none, a row's report opened, the tolerance lines, and
    // the table exported to CSV and printed to PDF.
    void historyWindow()
    {
        QTemporaryDir dir;
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        // Three rows for TX1, one each for RX7 and TX12. Two of the TX1 rows have the same time
        // and differ in the report number, one result holds a comma and is quoted, and the last
        // value of the second row is empty: that set was not measured.
        write(QStringLiteral("calibrations.csv"),
              "time,kind,result,passed,radio_id,set40_fosc_ppm,set29_fosc_ppm,report_number,operator,"
              "tolerance_ppm,set40_as_left_ppm,set29_as_left_ppm,verdict\r\n"
              "2026-01-15T10:20:00+00:00,write,Calibrated and verified,yes,TX1,+12.000,+11.000,"
              "20260115-102000-bench,Ann Lee,1.0000,+0.2000,-0.1000,PASS\r\n"
              "2026-01-15T10:20:00+00:00,write,\"Written and read back, output out of tolerance\",yes,TX1,+12.500,"
              "+11.500,20260115-102000-bench-2,Ann Lee,1.0000,+1.5000,,FAIL\r\n"
              "2026-03-01T08:00:00+00:00,dump,Dump OK,yes,TX1,,,,Bo,,,,\r\n"
              "2026-02-01T08:00:00+00:00,write,Calibrated and verified,yes,RX7,+3.000,+2.000,x,Bo,1.0000,,,PASS\r\n"
              "2026-02-02T08:00:00+00:00,write,Calibrated and verified,yes,TX12,+3.000,+2.000,y,Bo,1.0000,,,PASS\r\n");
        // An older log beside it: no operator, verdict or report number.
        write(QStringLiteral("calibrations-2.csv"),
              "time,kind,result,passed,radio_id,set40_fosc_ppm,set29_fosc_ppm\r\n"
              "2025-01-10T09:00:00+01:00,write,Write OK,yes,TX1,+4.000,+3.000\r\n");
        // The name of a report is its number without the part that names the bench:
        // 20260115-102000-bench gives si571setup-20260115-102000.pdf, and the trailing 2 of
        // 20260115-102000-bench-2 stays, giving ...-102000-2.pdf.
        write(QStringLiteral("si571setup-20260115-102000.pdf"), "%PDF-1.4 first");
        write(QStringLiteral("si571setup-20260115-102000-2.pdf"), "%PDF-1.4 second");

        Program program({}, false);
        TComU &window = *program.window;
        window.RecordKeeper.Folder = dir.path();
        window.RecordKeeper.Enabled = true;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        const QString csv = dir.filePath(QStringLiteral("export.csv"));
        const QString pdf = dir.filePath(QStringLiteral("history.pdf"));
        QString save;
        QStringList ids, filtered, columns, oldRow, firstRow;
        QString time, timeTip, opened, secondOpened, dumpReport;
        int tx1Rows = -1, asLeftPoints = -1;
        std::optional<double> tolerance;
        bool driven = false;
        QTimer driver;
        driver.setInterval(10);
        // A timer does not fire again inside its own handler: the save dialog has its own.
        QTimer saver;
        saver.setInterval(10);
        connect(&saver, &QTimer::timeout, [&] {
            // Matches file dialogs only, so this timer ticks on idly while the History window
            // itself is the active one.
            if (auto *saving = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                saving->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(save);
                QMetaObject::invokeMethod(saving, "accept");
            }
        });
        // Runs from here on, so it is ready when Export or Print opens its dialog from inside the
        // other timer's handler.
        saver.start();
        connect(&driver, &QTimer::timeout, [&] {
            auto *history = qobject_cast<THistoryDialog *>(QApplication::activeModalWidget());
            if (!history || driven)
                return;
            driven = true;
            for (int i = 0; i < history->RadioBox->count(); ++i)
                ids << history->RadioBox->itemText(i);
            // Typing filters, anywhere in the ID.
            history->RadioBox->lineEdit()->clear();
            // Real key presses, since the completer follows what is typed and not what setText
            // puts in. "x1" is found inside TX1 and TX12, in the other case, and not in RX7.
            QTest::keyClicks(history->RadioBox->lineEdit(), QStringLiteral("x1"));
            QCompleter *completer = history->RadioBox->completer();
            // Steps through the completer's matches; setCurrentRow returns false past the last
            // one, which ends the loop.
            for (bool more = completer->setCurrentRow(0); more; more = completer->setCurrentRow(completer->currentRow() + 1))
                filtered << completer->currentCompletion();
            history->RadioBox->lineEdit()->setText(QStringLiteral("TX1"));
            // Return takes the typed ID and loads the table for it. The match is on the whole ID,
            // so TX12 does not come along with TX1.
            QTest::keyClick(history->RadioBox->lineEdit(), Qt::Key_Return);
            QTableWidget *table = history->Table;
            tx1Rows = table->rowCount();
            for (int c = 0; c < table->columnCount(); ++c)
                columns << table->horizontalHeaderItem(c)->text();
            // Starts at column 1: the time in column 0 depends on the machine's zone and is
            // checked apart.
            const auto rowText = [table](int r) {
                QStringList cells;
                for (int c = 1; c < table->columnCount(); ++c)
                    cells << table->item(r, c)->text();
                return cells;
            };
            oldRow = rowText(0);
            firstRow = rowText(1);
            time = table->item(1, 0)->text();
            timeTip = table->item(1, 0)->toolTip();
            asLeftPoints = history->AsLeftPlot->Points(0) + history->AsLeftPlot->Points(1);
            tolerance = history->AsLeftPlot->Tolerance();
            // A row opens its report, the numbered one its own.
            emit table->cellActivated(1, 0);
            // Copied at once, before the second row is opened, because last() would then be that
            // row's report.
            opened = catcher.opened.isEmpty() ? QString() : catcher.opened.last().toLocalFile();
            emit table->cellActivated(2, 0);
            secondOpened = catcher.opened.size() < 2 ? QString() : catcher.opened.last().toLocalFile();
            // Row 3 is the dump, which has no report number in the log, so the answer is an empty
            // path.
            dumpReport = history->ReportOf(3);
            // The saver's handler types whatever this holds, so it has to be set before each of
            // the two clicks.
            save = csv;
            history->ExportButton->click();
            save = pdf;
            history->PrintButton->click();
            history->reject();
        });
        driver.start();
        // No radio calibrated yet: the operator picks one.
        window.HistoryClick();
        driver.stop();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(driven);
        QCOMPARE(ids, QStringList({"RX7", "TX1", "TX12"}));
        QCOMPARE(filtered, QStringList({"TX1", "TX12"}));
        QCOMPARE(columns, THistoryDialog::Columns);
        // One row from the older log and three from the newer one. Both files in the folder are
        // read, and the rows run from the oldest to the newest.
        QCOMPARE(tx1Rows, 4);
        // The older log's row: what it has not is empty, never made up.
        QCOMPARE(oldRow, QStringList({"write", "Write OK", "+4.000", "+3.000", "", "", ""}));
        QCOMPARE(firstRow, QStringList({"write", "Calibrated and verified", "+12.000", "+11.000", "PASS", "Ann Lee",
                                        "20260115-102000-bench"}));
        // The cell shows local time, so the hour is left open and the day may be the one before:
        // 10:20 UTC is 23:20 on the 14th at UTC-11. The tooltip keeps the log's own text.
        QVERIFY2(QRegularExpression(QStringLiteral("^2026-01-1[45] \\d\\d:\\d0$")).match(time).hasMatch(),
                 qPrintable(time));
        QCOMPARE(timeTip, QStringLiteral("2026-01-15T10:20:00+00:00"));
        QCOMPARE(opened, dir.filePath(QStringLiteral("si571setup-20260115-102000.pdf")));
        QCOMPARE(secondOpened, dir.filePath(QStringLiteral("si571setup-20260115-102000-2.pdf")));
        QCOMPARE(dumpReport, QString());
        // As left: only what was measured; the tolerance from the log.
        QCOMPARE(asLeftPoints, 3);
        QCOMPARE(tolerance, std::optional<double>(1.0));
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = exported.readAll().split('\n');
        QCOMPARE(lines.size(), 6); // header, 4 rows, the last CR LF's end
        // The rows end in CR LF and are split at LF, so each line keeps its CR at the end.
        QCOMPARE(lines[0], QByteArray("Time,Kind,Result,40 MHz Fosc (ppm),29 MHz Fosc (ppm),Verdict,Operator,Report\r"));
        // The export writes the time as the log has it, offset included, not as the table shows
        // it. Where the older log has no column the field stays empty, hence the three commas at
        // the end.
        QCOMPARE(lines[1], QByteArray("2025-01-10T09:00:00+01:00,write,Write OK,+4.000,+3.000,,,\r"));
        QCOMPARE(lines[2], QByteArray("2026-01-15T10:20:00+00:00,write,Calibrated and verified,+12.000,+11.000,PASS,"
                                      "Ann Lee,20260115-102000-bench\r"));
        // The result holds a comma, so it has to be quoted again on the way out; otherwise the
        // columns after it would shift by one.
        QCOMPARE(lines[3], QByteArray("2026-01-15T10:20:00+00:00,write,\"Written and read back, output out of "
                                      "tolerance\",+12.500,+11.500,FAIL,Ann Lee,20260115-102000-bench-2\r"));
        QCOMPARE(lines[4], QByteArray("2026-03-01T08:00:00+00:00,dump,Dump OK,,,,Bo,\r"));
        QFile printed(pdf);
        QVERIFY(printed.open(QIODevice::ReadOnly));
        QVERIFY(printed.read(5) == "%PDF-");
        // Printing also hands the finished PDF to the desktop, after the two reports opened from
        // the table.
        QCOMPARE(catcher.opened.last(), QUrl::fromLocalFile(pdf));
        // The words inside the PDF are checked only where pdftotext is installed; elsewhere the
        // checks of the file's first bytes and its opening have to do.
        if (const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext")); !pdftotext.isEmpty()) {
            QProcess text;
            text.start(pdftotext, {pdf, QStringLiteral("-")});
            QVERIFY(text.waitForFinished(10000));
            const QString words = QString::fromUtf8(text.readAllStandardOutput());
            QVERIFY2(words.contains(QStringLiteral("History of TX1")) && words.contains(QStringLiteral("Ann Lee")),
                     qPrintable(words));
        }
    }

    // The plots' labels never read "-0.00".
    void fixedTextHasNoNegativeZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        // -0.004 rounds to zero at two places, and plain formatting would keep the sign and give
        // "-0.00".
        QTest::newRow("rounds to zero from below") << -0.004 << 2 << "0.00";
        QTest::newRow("negative zero") << -0.0 << 2 << "0.00";
        QTest::newRow("small, six places") << -4e-7 << 6 << "0.000000";
        // Rounds to -0.01, which is not zero, so the sign has to stay: dropping it from all small
        // values would be wrong.
        QTest::newRow("negative") << -0.006 << 2 << "-0.01";
        QTest::newRow("positive") << 0.125 << 1 << "0.1";
    }
    void fixedTextHasNoNegativeZero()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QTEST(FixedText(value, decimals), "text");
    }

    // Last: termination ends this process's event loops for good.
    void exitDuringAWaitEndsIt()
    {
        PtyPeer peer;
        peer.MapTo(1);
        ScriptedOperator op;
        op.Choose(0);
        Program program;
        QVERIFY(program.WaitActivated());
        // Drops what was sent while the port opened, so the comparisons below see just what the
        // calibration sends.
        peer.ClearSent();
        // EXIT once the dialogue's start is on the line, so its first wait
        // runs; the controller's first text comes after EXIT, well within
        // that wait's 1 s. A wait that went on after EXIT would take it.
        QTimer watch;
        watch.setInterval(5);
        // Ticks every 5 ms until the first command is out in full, then stops itself so that EXIT
        // is clicked once. The text from the radio is set to follow at 100, when the wait has
        // already been told to end.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (peer.Sent() != QByteArray("C_S\r\n"))
                return;
            watch.stop();
            program.window->Button5->click();
            peer.WriteAt(100, "RSSI 1\r\n");
        });
        watch.start();
        program.window->Button2->click(); // RSSI: three 1 s waits and three boxes
        // Waits until the late text has reached the link, so the next check says something: bytes
        // came in, and none of them was taken by the procedure.
        QVERIFY(PumpUntil([&] { return program.link->RxCount > 0; }, 5000));
        QCOMPARE(program.link->Taken(), 0u);
        QVERIFY(program.application->Terminated());
        // Gives a procedure that had gone on time to show itself, by another command on the line
        // or a box, before the last three checks.
        PumpFor(100);
        QCOMPARE(peer.Sent(), QByteArray("C_S\r\n"));
        QVERIFY(op.Unexpected.isEmpty());
        QVERIFY(op.Messages().isEmpty());
    }
};

// Makes the application object and runs the tests. The .moc file has to be included after it
// because the classes with Q_OBJECT are declared in this source and not in a header.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
