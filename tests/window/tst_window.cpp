#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScopedFolders.h"
#include "ScriptedOperator.h"

#include "console/CounterSetup.h"
#include "console/SI57xCom.h"
#include "console/Trend.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QContextMenuEvent>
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
    QList<QUrl> opened;
public slots:
    void Open(const QUrl &url) { opened << url; }
};

namespace {
using Bench = EmulatorBench;

// The word with the case of its first letter turned ("mavek": "Mavek").
QString OtherCase(QString word)
{
    for (QChar &c : word) {
        if (c.isLetter() && c.toUpper() != c.toLower()) {
            c = c.isUpper() ? c.toLower() : c.toUpper();
            break;
        }
    }
    return word;
}
} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

    static int VisibleButtons(TComU *window)
    {
        int n = 0;
        for (QPushButton *b : window->findChildren<QPushButton *>())
            n += b->isVisibleTo(window) ? 1 : 0;
        return n;
    }

private slots:
    void init() { MapAllPortsAbsent(); }

    void serviceWordShowsTheServiceButtons_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("buttons");
        // The six and the restore between the two service buttons.
        QTest::newRow("service word") << QStringList{ServiceWord} << 7;
        QTest::newRow("service word, more after") << QStringList{ServiceWord, QStringLiteral("x")} << 7;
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
        QCOMPARE(program.window->Body->y(), program.window->MenuBar->height());
        QCOMPARE(program.link->PortName(), QStringLiteral("COM1"));
    }

    void restoreFitsBetweenTheServiceButtons()
    {
        Program program({ServiceWord}, false);
        TComU *w = program.window;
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
        QSerialPort holder(busy.SlavePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));

        Program program({}, false);
        TPortValg *chooser = program.chooser;
        QCOMPARE(chooser->windowTitle(), QStringLiteral("COMport Parameters"));
        QCOMPARE(chooser->ItemCount(), 16);
        QCOMPARE(chooser->Item(15), QStringLiteral("COM16"));
        // Column by column: COM5 starts the second column, level with COM1.
        QCOMPARE(chooser->RadioButton(4)->y(), chooser->RadioButton(0)->y());
        QVERIFY(chooser->RadioButton(4)->x() > chooser->RadioButton(0)->x());
        QCOMPARE(chooser->RadioButton(1)->x(), chooser->RadioButton(0)->x());
        chooser->SetItemIndex(2);
        chooser->HideAbsentPorts();
        QCOMPARE(chooser->RadioButton(0)->toolTip(), free1.SlavePath());
        QVERIFY(chooser->RadioButton(2)->toolTip().startsWith(QStringLiteral("/nonexistent/")));
        QVERIFY(chooser->RadioButton(0)->isVisibleTo(chooser));
        QVERIFY(chooser->RadioButton(1)->isVisibleTo(chooser));
        QVERIFY(!chooser->RadioButton(2)->isVisibleTo(chooser));
        QVERIFY(!chooser->RadioButton(3)->isVisibleTo(chooser));
        for (int i = 4; i < 16; ++i)
            QVERIFY(!chooser->RadioButton(i)->isVisibleTo(chooser));
        QCOMPARE(chooser->ItemIndex(), 2);
    }

    void choosingCom2NamesItInTheCaptionAndOpensIt()
    {
        PtyPeer peer;
        peer.MapTo(2);
        ScriptedOperator op;
        op.Choose(1);
        Program program;
        QVERIFY(program.WaitActivated());
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM2: "));
        QCOMPARE(program.link->PortName(), QStringLiteral("COM2"));
        QVERIFY(program.link->PortOpen());
        QVERIFY(op.Unexpected.isEmpty());
        QCOMPARE(op.Shown.size(), 1);
        // Only COM2 was present.
        for (int i = 0; i < 16; ++i)
            QCOMPARE(program.chooser->RadioButton(i)->isVisibleTo(program.chooser), i == 1);
    }

    void noPortsAtAllStillHandsOverCom1AndReportsTheFailure()
    {
        ScriptedOperator op;
        op.Choose(0).Acknowledge();
        Program program;
        QVERIFY(program.WaitActivated());
        QVERIFY(PumpUntil([&] { return op.Done(); }, 3000));
        QCOMPARE(op.Messages(),
                 QStringList{QStringLiteral("COM port fejl : COM1  Error accessing specified device (Error: 2) ")});
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM1: "));
        QVERIFY(!program.link->PortOpen());
        QVERIFY(op.Unexpected.isEmpty());

        // A procedure then ends at its first send with "Write error", and the window stays usable.
        op.Acknowledge();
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
        op.Choose(0).Acknowledge(3);
        Program program({ServiceWord});
        QVERIFY(program.WaitActivated());
        TComU *w = program.window;
        bool checked = false;
        QTimer::singleShot(300, [&] {
            checked = true;
            QVERIFY(w->ProcedureRunning());
            for (QPushButton *b : {w->Button3, w->Button2, w->WREEP, w->R_EEP, w->RST_EEP, w->RESTORE_EEP})
                QVERIFY(!b->isEnabled());
            QVERIFY(w->Button5->isEnabled());
            // A click that slips through starts nothing: no "No calibration" box.
            w->WREEP->click();
        });
        w->Button2->click();
        QVERIFY(checked);
        QVERIFY(!w->ProcedureRunning());
        QVERIFY(w->Button3->isEnabled() && w->WREEP->isEnabled() && w->RST_EEP->isEnabled());
        QCOMPARE(op.Messages(), QStringList({QString(), QString(), QString()}));
        QVERIFY(op.Unexpected.isEmpty());
    }

    // From the program's own folder the menu entry opens Documents/si571setup, made first.
    void openWorkFolderFromTheContextMenu()
    {
        Program program({}, false);
        QTemporaryDir home;
        ScopedHome scopedHome(home.path());
        ScopedCurrentDir cd(QCoreApplication::applicationDirPath());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        QStringList entries;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                entries << action->text();
            menu->setActiveAction(menu->actions().last());
            QTest::keyClick(menu, Qt::Key_Return);
        });
        driver.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 100),
                                program.window->mapToGlobal(QPoint(300, 100)));
        QApplication::sendEvent(program.window, &event);
        driver.stop();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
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
        if (records)
            w->ApplyRecordSettings({});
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
        const QStringList sequences{QStringLiteral("CounterEntry"), QStringLiteral("RecordsEntry"),
                                    QStringLiteral("PortEntry"), QStringLiteral("HistoryEntry")};
        const auto enabled = [w](const QString &name) {
            return w->MenuBar->findChild<QAction *>(name)->isEnabled();
        };
        bool checked = false;
        QTimer::singleShot(300, [&] {
            checked = true;
            emit w->SetupMenu->aboutToShow();
            for (const QString &name : sequences)
                QVERIFY2(!enabled(name), qPrintable(name));
            for (const char *name : {"FolderEntry", "LogEntry", "ManualEntry", "AboutEntry"})
                QVERIFY2(enabled(QLatin1String(name)), name);
        });
        w->Button2->click();
        QVERIFY(checked);
        for (const QString &name : sequences)
            QVERIFY2(enabled(name), qPrintable(name));
    }

    // About names the version and where the manual is: the source tree's docs for a build.
    void aboutNamesTheVersionAndTheManual()
    {
        Program program({}, false);
        ScriptedOperator op;
        op.Acknowledge();
        program.window->MenuBar->findChild<QAction *>(QStringLiteral("AboutEntry"))->trigger();
        QVERIFY(op.Done());
        const QString text = op.Messages().value(0);
        QVERIFY2(text.startsWith(QStringLiteral("si571setup ") + TComU::Version + QLatin1Char('\n')), qPrintable(text));
        QVERIFY(!TComU::ManualFolder().isEmpty());
        QVERIFY2(text.endsWith(QStringLiteral("Manual: ") + QDir::toNativeSeparators(TComU::ManualFolder())),
                 qPrintable(text));
        QVERIFY(QFileInfo::exists(TComU::ManualFolder() + QStringLiteral("/operation.md")));
    }

    // Setup > Port... offers the ports again and opens the one chosen, no restart.
    void portEntryReopensTheChooser()
    {
        PtyPeer first, second;
        first.MapTo(1);
        second.MapTo(3);
        ScriptedOperator op;
        op.Choose(0);
        Program program;
        QVERIFY(program.WaitActivated());
        QCOMPARE(program.link->PortName(), QStringLiteral("COM1"));
        op.Choose(2);
        program.window->MenuBar->findChild<QAction *>(QStringLiteral("PortEntry"))->trigger();
        QVERIFY(op.Done());
        QVERIFY(op.Unexpected.isEmpty());
        QCOMPARE(program.window->windowTitle(), QStringLiteral("TAVIK SI571 SETUP ver 1.01 COM3: "));
        QCOMPARE(program.link->PortName(), QStringLiteral("COM3"));
        QVERIFY(program.link->PortOpen());
        // COM1, open until the chooser probed it, was offered again.
        QVERIFY(program.chooser->RadioButton(0)->isVisibleTo(program.chooser));
        QVERIFY(!program.chooser->Unopened->isVisibleTo(program.chooser));
        QCOMPARE(program.window->Status(), QStringLiteral("Port COM3 open"));
    }

    // A chooser with nothing to offer says, port by port, why.
    void emptyChooserListsWhyEachPortFailed()
    {
        PtyPeer busy;
        busy.MapTo(2);
        QSerialPort holder(busy.SlavePath());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        Program program({}, false);
        TPortValg *chooser = program.chooser;
        chooser->HideAbsentPorts();
        QVERIFY(chooser->Unopened->isVisibleTo(chooser));
        const QStringList lines = chooser->Unopened->toPlainText().split(QLatin1Char('\n'));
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
        hangUp.HangupAfter = 13;
        QVERIFY(bench.SwitchTo(hangUp));
        bench.op.Acknowledge();
        bench.Press(bench.Window()->WREEP);
        QVERIFY(bench.op.Done());
        const ScriptedOperator::Seen &box = bench.op.Shown.last();
        QVERIFY2(box.text.startsWith(QStringLiteral("COM port fejl : COM1  Write error (Error: ")), qPrintable(box.text));
        const QString device = TComm::DevicePath(QStringLiteral("COM1"));
        QCOMPARE(box.detail, QStringLiteral("the radio's port COM1 (") + device
                                 + QStringLiteral(") stopped answering: the cable or adapter may be unplugged; "
                                                  "plug it in and choose it again in Setup > Port..."));
        QCOMPARE(bench.Window()->Status(), QStringLiteral("13 of 29 records written: the EEPROM holds a mixed "
                                                          "calibration; calibrate and write again"));
        for (QPushButton *button : {bench.Window()->Button3, bench.Window()->WREEP, bench.Window()->Button2})
            QVERIFY(button->isEnabled());
        QVERIFY(bench.Window()->Unwritten);
    }

    // Each set's entry says which set it is; an entry that is no number is
    // asked again with what was typed, and Cancel still ends as before.
    void entriesNameTheirSetAndATypoIsAskedAgain()
    {
        START_BENCH(bench, sim::Options{}, QStringList{});
        QStringList statuses;
        auto typed = [&](const QString &text) {
            return [&statuses, text, w = bench.Window()](const ScriptedOperator::Seen &) {
                statuses << w->Status();
                return std::optional<QString>(text);
            };
        };
        QStringList presets;
        auto corrected = [&](const ScriptedOperator::Seen &seen) {
            statuses << bench.Window()->Status();
            presets << seen.preset;
            return std::optional<QString>(QStringLiteral("40.3"));
        };
        bench.op.Enter(typed(QStringLiteral("40.3OO947")))
            .Enter(corrected)
            .Acknowledge()
            .Enter(typed(QStringLiteral("29.6")))
            .Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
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
        bench.op.Enter(typed(QStringLiteral("x"))).CancelInput();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY(!bench.Window()->Unwritten);
    }

    // The RSSI calibration ends with a status line, as every sequence that changes the radio.
    void rssiCalibrationEndsWithAStatusLine()
    {
        START_BENCH(bench, sim::Options{}, QStringList{});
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
        bench.op.Press(answer);
        bench.Window()->Button5->click();
        QVERIFY(bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        const QString asked = bench.op.Shown.last().text;
        QVERIFY2(asked.startsWith(QStringLiteral("The calibration is not stored in the radio yet")), qPrintable(asked));
        QTEST(bench.program->application->Terminated(), "ended");
        const bool written = bench.Commands(QStringLiteral("C_W")).size() == 29;
        QTEST(written, "written");
        QCOMPARE(bench.Window()->Unwritten, !written);
        // Qt's loops run again only after its own exec() has started and ended.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // OK takes an address only in one of its forms; the field says which was refused.
    void counterSetupRefusesWhatIsNoAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("blank inside") << QStringLiteral("COM 6") << false;
        QTest::newRow("no such form") << QStringLiteral("TCPIP::") << false;
        QTest::newRow("serial") << QStringLiteral("COM6") << true;
        QTest::newRow("socket") << QStringLiteral("TCPIP0::127.0.0.1::5025::SOCKET") << true;
        QTest::newRow("none") << QStringLiteral("none") << true;
    }
    void counterSetupRefusesWhatIsNoAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        TCounterSetup setup(CounterSettings{});
        setup.AddressBox->setCurrentText(address);
        setup.OkButton->click();
        QCOMPARE(setup.result() == QDialog::Accepted, accepted);
        QCOMPARE(setup.AddressBox->property("refused").toBool(), !accepted);
        QCOMPARE(setup.TryResult->text().startsWith(QStringLiteral("Not an address: ") + address), !accepted);
    }

    // The counter's serial list: the ports that are there, never the radio's.
    void counterSetupOffersOnlyPresentPortsButTheRadios()
    {
        PtyPeer radio, other;
        radio.MapTo(2);
        other.MapTo(5);
        TCounterSetup setup(CounterSettings{});
        setup.AddressBox->setCurrentText(QStringLiteral("COM9"));
        setup.SetRadioPort(QStringLiteral("COM2"));
        QStringList items;
        for (int i = 0; i < setup.AddressBox->count(); ++i)
            items << setup.AddressBox->itemText(i);
        QCOMPARE(items, QStringList({QStringLiteral("none"), QStringLiteral("COM5")}));
        // What was typed stays, listed or not.
        QCOMPARE(setup.AddressBox->currentText(), QStringLiteral("COM9"));
    }

    // The plots' labels never read "-0.00".
    void fixedTextHasNoNegativeZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("rounds to zero from below") << -0.004 << 2 << "0.00";
        QTest::newRow("negative zero") << -0.0 << 2 << "0.00";
        QTest::newRow("small, six places") << -4e-7 << 6 << "0.000000";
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
        peer.ClearSent();
        // EXIT once the dialogue's start is on the line, so its first wait
        // runs; the controller's first text comes after EXIT, well within
        // that wait's 1 s. A wait that went on after EXIT would take it.
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (peer.Sent() != QByteArray("C_S\r\n"))
                return;
            watch.stop();
            program.window->Button5->click();
            peer.WriteAt(100, "RSSI 1\r\n");
        });
        watch.start();
        program.window->Button2->click(); // RSSI: three 1 s waits and three boxes
        QVERIFY(PumpUntil([&] { return program.link->RxCount > 0; }, 5000));
        QCOMPARE(program.link->Taken(), 0u);
        QVERIFY(program.application->Terminated());
        PumpFor(100);
        QCOMPARE(peer.Sent(), QByteArray("C_S\r\n"));
        QVERIFY(op.Unexpected.isEmpty());
        QVERIFY(op.Messages().isEmpty());
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
