#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScopedFolders.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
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
        QCOMPARE(program.window->size(), QSize(331, 115));
        QCOMPARE(program.window->PortName, QStringLiteral("COM1"));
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
        QCOMPARE(program.link->PortName, QStringLiteral("COM2"));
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
