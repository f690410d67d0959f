// The frequency calibration with a counter that gives no reading, the
// command line, and the counter's setup from the window.

#include "CounterSupport.h"

#include "console/SI57xCom.h"
#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "console/CounterSetup.h"
#include "link/DataCom.h"
#include "platform/Application.h"
#include "sim/Controller.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

class TestCounterCalibration : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path()); }

    // A counter that gives no usable reading leaves the entry empty, never
    // the nominal, and says why on the status line: OK on it measures
    // nothing, so the calibration stops there with the nominal string sent
    // once; the radio's failure box and the CPU are left alone. No counter:
    // the texts of old.
    void faultyCounterFallsBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("reason"); // %1: the counter's port; empty: no counter, no reason

        QTest::newRow("no counter") << "none" << false << "";
        QTest::newRow("silent query") << "silent" << false << "Counter: no reading from %1";
        QTest::newRow("silent stream") << "silent" << true << "Counter: no reading from %1";
        QTest::newRow("garbage query") << "garbage" << false << "Counter: no number from %1: OVERFLOW";
        QTest::newRow("garbage stream") << "garbage" << true << "Counter: no number from %1: ";
        QTest::newRow("period as bare number")
            << "wrong-unit" << false << "Counter: implausible reading from %1: 0.000000000000 MHz";
        QTest::newRow("period with unit") << "wrong-unit" << true << "Counter: not a frequency from %1: 2.4";
        QTest::newRow("absurd: bare unit MHz")
            << "unit-MHz" << false << "Counter: implausible reading from %1: 40300947";
        QTest::newRow("absent port") << "absent" << false
                                     << "Counter: cannot open %1: Error accessing specified device (Error: 2)";
        QTest::newRow("hang-up in the wait") << "hang-up" << false << "Counter: %1 hung up";
    }

    void faultyCounterFallsBack()
    {
        QFETCH(QString, fault);
        QFETCH(bool, stream);
        QFETCH(QString, reason);

        sim::Options options = WithCounter(23.5, stream);
        options.Counter.Enabled = fault != QLatin1String("none");
        options.Counter.Silent = fault == QLatin1String("silent") || fault == QLatin1String("hang-up");
        options.Counter.Garbage = fault == QLatin1String("garbage");
        options.Counter.WrongUnit = fault == QLatin1String("wrong-unit");
        QString port;
        EmulatorBench bench(options, {ServiceWord}, [&](const QString &path) {
            if (fault == QLatin1String("none"))
                return QStringList();
            port = fault == QLatin1String("absent") ? QStringLiteral("/dev/si571-no-counter") : path;
            QStringList a = CounterArguments(port, stream);
            if (fault == QLatin1String("unit-MHz"))
                a << QStringLiteral("--counter-unit") << QStringLiteral("MHz");
            return a;
        });
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        if (fault == QLatin1String("hang-up"))
            QTimer::singleShot(300, [&] { bench.Line().Counter()->HangUp(); });

        QStringList statusAtEntry;
        const auto usualEntry = [&](const ScriptedOperator::Seen &seen) {
            statusAtEntry << bench.Window()->Status();
            return std::optional<QString>(seen.preset);
        };
        if (reason.isEmpty())
            bench.op.Enter(usualEntry).Acknowledge().Enter(usualEntry).Acknowledge();
        else // the empty field is asked again: no counter reading, nothing typed
            bench.op.Enter(usualEntry).CancelInput().Enter(usualEntry).CancelInput();
        WakeCounter wakes;
        bench.Window()->Button3->click();

        // No port failure box, nothing unexpected; the usual entries.
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        QStringList presets;
        for (const ScriptedOperator::Seen &seen : bench.op.Shown)
            if (seen.kind == ScriptedOperator::Input)
                presets << seen.preset;
        const QStringList boxes = bench.op.Messages();
        if (reason.isEmpty()) {
            QCOMPARE(presets, QStringList({"40.300", "29.600"}));
            // The radio's line as with the defaults typed: nominal strings, twice each.
            QCOMPARE(bench.Commands(QStringLiteral("C_")), QStringList({Start40, Start40, Start29, Start29}));
            QCOMPARE(boxes.size(), 2);
            // Without a counter reason, the status line names the set.
            QCOMPARE(statusAtEntry.at(0), QStringLiteral("40 MHz set: type what the counter shows, in MHz"));
            QCOMPARE(statusAtEntry.at(1), QStringLiteral("29 MHz set: type what the counter shows, in MHz"));
            QCOMPARE(boxes, QStringList({Check40, Check29}));
            return;
        }
        const QString why = reason.arg(port);
        QVERIFY2(statusAtEntry.at(0).startsWith(why), qPrintable(statusAtEntry.at(0)));
        // Never the nominal offered as if measured: each set asks again, and
        // Cancel skips it with only its nominal string sent.
        QCOMPARE(presets, QStringList({QString(), QString(), QString(), QString()}));
        QCOMPARE(bench.Commands(QStringLiteral("C_")), QStringList({Start40, Start29}));
        QCOMPARE(boxes, QStringList());
        // The waits block: the loop wakes for the dialogs, the operator's poll and the counter.
        QVERIFY2(!wakes.Spun(), qPrintable(wakes.Text()));
        QVERIFY(bench.program->link->PortOpen());
    }

    // The counter's switches around the service word, which stays the first
    // plain argument; a bad value is reported, the rest still holds.
    void commandLine()
    {
        MapAllPortsAbsent();
        {
            Program p({"--counter", "/dev/ttyUSB3", "--counter-stream", ServiceWord}, false);
            QVERIFY(!p.window->R_EEP->isHidden());
            QCOMPARE(p.window->Counter->Settings().Address, QStringLiteral("/dev/ttyUSB3"));
            QVERIFY(p.window->Counter->Settings().Kind == CounterSettings::TKind::Stream);
            QCOMPARE(p.window->Status(), QString());
        }
        {
            Program p({"--counter-baud", "fast", ServiceWord}, false);
            QVERIFY(!p.window->R_EEP->isHidden());
            QVERIFY(!p.window->Counter->Configured());
            QCOMPARE(p.window->Status(), QStringLiteral("Counter: --counter-baud needs a baud rate, e.g. 9600"));
        }
        {
            Program p({ServiceWord, "--counter", "COM6"}, false);
            QVERIFY(!p.window->R_EEP->isHidden());
            QCOMPARE(p.window->Counter->Settings().Address, QStringLiteral("COM6"));
        }
        {
            Program p({"--counter", "COM6"}, false);
            QVERIFY(p.window->R_EEP->isHidden());
        }
    }

    // From the window's context menu: the setup, a trial reading, OK; the
    // next run restores it, with its own switches over it.
    void setupFromTheContextMenu()
    {
        EmulatorBench bench(WithCounter(0, false));
        QVERIFY(bench.activated);
        QVERIFY(!bench.Window()->Counter->Configured());
        const QString path = QString::fromStdString(bench.Line().CounterPath());

        QString tried;
        bool answered = false;
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                QCOMPARE(menu->actions().first()->text(), QStringLiteral("Frequency counter..."));
                menu->setActiveAction(menu->actions().first());
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            auto *setup = qobject_cast<TCounterSetup *>(QApplication::activeModalWidget());
            if (!setup || answered)
                return;
            if (tried.isEmpty()) {
                setup->AddressBox->setCurrentText(path);
                setup->GateBox->setValue(1.0);
                QVERIFY(setup->TryButton->isEnabled());
                tried = QStringLiteral("...");
                setup->TryButton->click(); // reads here, the driver paused meanwhile
                tried = setup->TryResult->text();
                return;
            }
            answered = true;
            setup->OkButton->click();
        });
        driver.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 100),
                                bench.Window()->mapToGlobal(QPoint(300, 100)));
        QApplication::sendEvent(bench.Window(), &event);
        QVERIFY(PumpUntil([&] { return answered && !bench.Window()->ProcedureRunning(); }, 10000));
        driver.stop();

        QVERIFY2(tried.startsWith(QLatin1String("40.2999")) || tried.startsWith(QLatin1String("40.3000")),
                 qPrintable(tried));
        // A query counter is also asked who it is; the answer stays with its link.
        QVERIFY2(tried.endsWith(QLatin1String("\nSIMCO,FC-1,SN04217,1.2.3")), qPrintable(tried));
        QCOMPARE(bench.Window()->Counter->Identity(), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
        QCOMPARE(bench.Window()->Counter->Settings().Address, path);
        QCOMPARE(bench.Window()->Status(), QStringLiteral("Counter: ") + path);
        const CounterSettings saved = LoadCounterSettings();
        QCOMPARE(saved.Address, path);
        QCOMPARE(saved.GateSeconds, 1.0);

        Program next({"--counter-baud", "19200", ServiceWord}, false);
        QVERIFY(!next.window->Counter->Configured()); // the tests' start-up reads nothing
        next.window->RestoreCounterSettings();
        QCOMPARE(next.window->Counter->Settings().Address, path);
        QCOMPARE(next.window->Counter->Settings().Baud, 19200);
        QVERIFY(!next.window->R_EEP->isHidden());
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestCounterCalibration)
#include "tst_countercalibration.moc"
