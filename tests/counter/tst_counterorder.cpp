// The counter in step with an instrument that answers one message at a
// time, in order: OK, Cancel, Read now and EXIT while a reading is on its
// way, and a streaming counter, on the serial line, a raw SCPI socket and
// a VISA session (the tests' stand-in). Every reply is taken for the
// request it answers.

#include "CounterSupport.h"

#include "console/CounterSetup.h"
#include "console/LiveEntry.h"
#include "console/Trend.h"
#include "counter/Counter.h"
#include "platform/Application.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

const QString Usb = QStringLiteral("USB0::0x0957::0x1807::MY12345678::INSTR");
const QString CounterIdentity = QString::fromLatin1(sim::Identity);
constexpr double GateS = 0.3;

enum class Step { OkInFlight, CancelInFlight, ReadNowTwice, ExitInFlight, Stream };

QStringList Switches(const QString &transport, const QString &path, bool stream)
{
    QStringList a{QStringLiteral("--counter-gate"), QString::number(GateS), QStringLiteral("--counter-settle"),
                  QStringLiteral("1")};
    if (transport == QLatin1String("visa")) {
        // The stand-in reaches the emulator's socket whatever the resource.
        qputenv("SI571_VISA_STANDIN_PORT", path.section(QStringLiteral("::"), 2, 2).toLatin1());
        a << QStringLiteral("--counter") << Usb << QStringLiteral("--counter-visa") << QStringLiteral(VISA_STANDIN);
    } else {
        a << QStringLiteral("--counter") << path;
    }
    if (stream)
        a << QStringLiteral("--counter-stream");
    return a;
}

// Ready once the trend has two readings and the next one is on its way:
// a gate's third after the last came, the next query went with it.
ScriptedOperator::LiveReady InFlight()
{
    auto count = std::make_shared<qsizetype>(0);
    auto since = std::make_shared<std::uint64_t>(0);
    return [count, since](const TLiveEntry &live) {
        const qsizetype n = live.Trend->Points().size();
        if (n != *count) {
            *count = n;
            *since = TApplication::TickCount();
        }
        return n >= 2 && TApplication::TickCount() - *since >= std::uint64_t(GateS * 1000 / 3);
    };
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestCounterOrder : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path()); }

    void interleavings_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("transport");
        // EXIT last: once the application has been told to quit, Qt ends
        // every modal box of the process at once.
        const std::pair<const char *, Step> steps[] = {
            {"ok-in-flight", Step::OkInFlight},     {"cancel-in-flight", Step::CancelInFlight},
            {"read-now-twice", Step::ReadNowTwice}, {"stream", Step::Stream},
            {"exit-in-flight", Step::ExitInFlight},
        };
        for (const auto &[name, step] : steps)
            for (const char *transport : {"serial", "tcp", "visa"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(name), QLatin1String(transport))))
                    << step << QString::fromLatin1(transport);
    }

    void interleavings()
    {
        QFETCH(Step, step);
        QFETCH(QString, transport);
        const bool stream = step == Step::Stream;

        sim::Options options = WithCounter(23.5, stream);
        options.Counter.GateS = GateS;
        options.Counter.Tcp = transport != QLatin1String("serial");
        auto liveBench = std::make_unique<EmulatorBench>(
            options, QStringList{ServiceWord},
            EmulatorBench::CounterSwitches([&](const QString &path) { return Switches(transport, path, stream); }));
        EmulatorBench &bench = *liveBench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        TComU &window = *bench.Window();
        QVERIFY(window.Counter->Configured());
        // Records kept, so an entry from the counter asks who it is.
        QTemporaryDir records;
        window.RecordKeeper.Folder = records.path();
        window.RecordKeeper.Enabled = true;
        const double before40 = bench.Line().OutputHz(40);
        const double before29 = bench.Line().OutputHz(29);

        if (step == Step::ReadNowTwice) {
            QStringList results;
            bool pressed = false, pressedInFlight = false;
            QTimer driver;
            driver.setInterval(10);
            connect(&driver, &QTimer::timeout, [&] {
                auto *setup = qobject_cast<TCounterSetup *>(QApplication::activeModalWidget());
                if (!setup || pressed)
                    return;
                pressed = true;
                // A second press while the first reads, as a quick hand would.
                QTimer::singleShot(int(GateS * 1000 / 2), setup, [&, setup] {
                    pressedInFlight = !setup->TryButton->isEnabled();
                    QTest::mouseClick(setup->TryButton, Qt::LeftButton);
                });
                setup->TryButton->click();
                results << setup->TryResult->text();
                setup->TryButton->click();
                results << setup->TryResult->text();
                setup->OkButton->click();
            });
            driver.start();
            window.CounterSetupClick();
            driver.stop();
            QVERIFY(pressedInFlight);
            QCOMPARE(results.size(), 2);
            for (const QString &result : results) {
                // "40.300947... MHz, from "..."" and the identity on the next line.
                const QStringList lines = result.split(QLatin1Char('\n'));
                QCOMPARE(lines.size(), 2);
                const double hz = lines[0].section(QLatin1Char(' '), 0, 0).toDouble() * 1e6;
                QVERIFY2(std::fabs(hz - before40) < 1.0, qPrintable(result));
                QCOMPARE(lines[1], CounterIdentity);
            }
            QCOMPARE(window.Counter->Identity(), CounterIdentity);
            // Each press a reading and the identity, the press in between none.
            QCOMPARE(bench.Line().Counter()->QueryCount(), 2);
            QCOMPARE(bench.Commands(QStringLiteral("C_")), QStringList());
            return;
        }

        QStringList entries;
        const auto take = [&](const ScriptedOperator::Seen &seen) {
            entries << seen.preset;
            return std::optional<QString>(seen.preset);
        };
        const auto cancel = [](const ScriptedOperator::Seen &) { return std::optional<QString>(); };
        int queriesAtExit = -1;
        switch (step) {
        case Step::OkInFlight:
        case Step::Stream:
            bench.op.EnterWhen(InFlight(), take).Acknowledge().EnterWhen(InFlight(), take).Acknowledge();
            break;
        case Step::CancelInFlight:
            bench.op.EnterWhen(InFlight(), cancel).EnterWhen(InFlight(), take).Acknowledge();
            break;
        case Step::ExitInFlight:
            bench.op.EnterWhen(
                [&, inFlight = InFlight()](const TLiveEntry &live) {
                    if (queriesAtExit < 0 && inFlight(live)) {
                        queriesAtExit = bench.Line().Counter()->QueryCount();
                        Application->Terminate();
                    }
                    return false;
                },
                cancel);
            break;
        case Step::ReadNowTwice: break;
        }
        window.Button3->click();

        // Never a counter's failure on the state line: no reply was taken for another request.
        for (const ScriptedOperator::StateSeen &state : bench.op.States)
            QVERIFY2(!state.text.startsWith(QLatin1String("counter: ")), qPrintable(state.text));

        if (step == Step::ExitInFlight) {
            QVERIFY(queriesAtExit > 0);
            // Nothing asked after EXIT within a gate and more, nothing more sent to the radio, no box.
            QVERIFY(!PumpUntil([&] { return bench.Line().Counter()->QueryCount() != queriesAtExit; },
                               int(GateS * 1000) + 200));
            QVERIFY(window.Counter->Identity().isEmpty());
            QCOMPARE(bench.Commands(QStringLiteral("C_")), QStringList({Start40}));
            QCOMPARE(bench.op.Messages(), QStringList());
            return;
        }
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));

        // The entries: readings of the outputs before the correction.
        const bool cancelled = step == Step::CancelInFlight;
        QCOMPARE(entries.size(), cancelled ? 1 : 2);
        if (!cancelled)
            QVERIFY2(std::fabs(entries[0].toDouble() * 1e6 - before40) < 1.0, qPrintable(entries[0]));
        QVERIFY2(std::fabs(entries.last().toDouble() * 1e6 - before29) < 1.0, qPrintable(entries.last()));

        // The identity in the record: the counter's, whole; a stream is not asked.
        for (int set = cancelled ? 1 : 0; set < 2; ++set) {
            QVERIFY(window.Recording.Sets[set]);
            QCOMPARE(QString::fromStdString(window.Recording.Sets[set]->counterIdentity),
                     stream ? QString() : CounterIdentity);
        }

        // Each check: a reading of the corrected output.
        const QStringList boxes = bench.op.Messages();
        QCOMPARE(boxes.size(), cancelled ? 1 : 2);
        for (qsizetype k = 0; k < boxes.size(); ++k) {
            const int set = cancelled || k == 1 ? 29 : 40;
            const QString head = set == 40 ? Check40 : Check29;
            QVERIFY2(boxes[k].startsWith(head + QLatin1Char('\n')), qPrintable(boxes[k]));
            double hz = 0, ppm = 0;
            QVERIFY2(ParseCheckLine(boxes[k].mid(head.size() + 1), hz, ppm), qPrintable(boxes[k]));
            QVERIFY2(std::fabs(hz - bench.Line().OutputHz(set)) < 1.0, qPrintable(boxes[k]));
        }
        const QStringList sent = bench.Commands(QStringLiteral("C_"));
        liveBench.reset();

        // The same entries typed, without a counter: the same bytes to the radio.
        sim::Options typedOptions;
        typedOptions.Ppm = 23.5;
        EmulatorBench typed(typedOptions);
        QVERIFY(typed.activated);
        if (cancelled)
            typed.op.CancelInput().Enter(entries[0]).Acknowledge();
        else
            typed.op.Enter(entries[0]).Acknowledge().Enter(entries[1]).Acknowledge();
        typed.Window()->Button3->click();
        QVERIFY2(typed.op.Done() && typed.op.Unexpected.isEmpty(), qPrintable(typed.op.Unexpected.join('|')));
        QCOMPARE(typed.Commands(QStringLiteral("C_")), sent);
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestCounterOrder)
#include "tst_counterorder.moc"
