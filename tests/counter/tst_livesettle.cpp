// The frequency entry with a counter that settles, against an emulator whose
// crystal warms up: the trend and the state line while the counter reads
// on, the entry offered once settled, the check after the correction, the
// operator's own entry, Cancel and EXIT, and a counter that fails.

#include "CounterSupport.h"

#include "counter/CounterSettings.h"
#include "console/LiveEntry.h"
#include "console/Trend.h"
#include "platform/Application.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cmath>
#include <mutex>

namespace {

struct Warming
{
    bool stream = false;
    double warmPpm = 0.5;
    double tau = 1.0;
    double noiseHz = 0;
    double gate = 0.2;
    double window = 2;
    double band = 0.05;
};

sim::Options WarmingOptions(const Warming &w)
{
    sim::Options o = WithCounter(23.5, w.stream);
    o.WarmupPpm = w.warmPpm;
    o.WarmupSeconds = w.tau;
    o.Counter.NoiseHz = w.noiseHz;
    o.Counter.GateS = w.gate;
    return o;
}

QStringList LiveArguments(const QString &path, const Warming &w)
{
    QStringList a{"--counter",        path,
                  "--counter-gate",   QString::number(w.gate),
                  "--counter-settle", QString::number(w.window),
                  "--counter-band",   QString::number(w.band)};
    if (w.stream)
        a << QStringLiteral("--counter-stream");
    return a;
}

// The program against the emulator, with the emulator's lines kept with
// the time they were made: a query counter's answer line is made at the
// gate's end.
struct LiveBench
{
    explicit LiveBench(const sim::Options &options, const QStringList &extra = {}, const Warming &w = Warming(),
                       bool counterArguments = true)
        : controller(options)
    {
        MapAllPortsAbsent();
        controller.OnLine = [this](const std::string &line) {
            std::lock_guard lock(mutex);
            lines.append({TApplication::TickCount(), QString::fromStdString(line)});
        };
        started = controller.Start(nullptr);
        qputenv("SI571SETUP_COM1", QByteArray::fromStdString(controller.SlavePath()));
        op.Choose(0);
        QStringList args{ServiceWord};
        if (counterArguments)
            args += LiveArguments(QString::fromStdString(controller.CounterPath()), w);
        program = std::make_unique<Program>(args + extra);
        activated = program->WaitActivated() && program->link->PortOpen();
    }
    TComU *Window() const { return program->window; }
    QStringList Commands(const QString &prefix) const { return CommandsSent(controller, *program->link, 0, prefix); }
    // When the emulator's counter made the answer that reads hz: the last
    // such answer made before the tick.
    std::uint64_t AnsweredAt(double hz, std::uint64_t before)
    {
        std::lock_guard lock(mutex);
        std::uint64_t made = 0;
        for (const auto &[tick, line] : lines) {
            static const QString head = QStringLiteral("counter answered \"");
            if (tick > before || !line.startsWith(head))
                continue;
            const double v = line.mid(head.size()).section(QLatin1Char('\\'), 0, 0).toDouble();
            if (std::fabs(v - hz) < 5e-4)
                made = tick;
        }
        return made;
    }

    sim::Controller controller;
    ScriptedOperator op;
    std::unique_ptr<Program> program;
    bool started = false;
    bool activated = false;
    std::mutex mutex;
    QList<QPair<std::uint64_t, QString>> lines;
};

// What one live entry showed, taken when it was answered.
struct EntrySeen
{
    QString preset;
    double outputHz = 0; // the emulator's output then
    QList<QPointF> points;
    QList<ScriptedOperator::StateSeen> states;
    double cpuMs = 0, wallMs = 0; // the program's thread, while it was up
};

// Spread of the readings of the last window among the first n points, and
// whether they cover the window.
double WindowSpread(const QList<QPointF> &points, qint64 n, double window, bool *covered)
{
    const double last = points[n - 1].x();
    double lo = points[n - 1].y(), hi = lo;
    for (qint64 i = n - 1; i >= 0 && points[i].x() >= last - window; --i) {
        lo = std::min(lo, points[i].y());
        hi = std::max(hi, points[i].y());
    }
    *covered = last - points[0].x() >= window;
    return hi - lo;
}

double ThreadCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool Settled(const TLiveEntry &live)
{
    return live.State->text().startsWith(QLatin1String("settled: "));
}

} // namespace

Q_DECLARE_METATYPE(Warming)

class TestLiveSettle : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path()); }

    // Both sets taken once settled: never settled while the window spans
    // more than the band; the entry then within the band of the output;
    // the check after the correction settled too; the bytes as typed.
    void settlesOnAWarmingCrystal_data()
    {
        QTest::addColumn<Warming>("w");
        QTest::newRow("query +0.5 ppm, 1 s") << Warming{false, 0.5, 1.0, 0, 0.2, 2, 0.05};
        QTest::newRow("query -1 ppm, 2 s") << Warming{false, -1.0, 2.0, 0, 0.2, 2, 0.05};
        QTest::newRow("query noisy, 0.1 s gate") << Warming{false, 0.5, 1.0, 0.2, 0.1, 1.5, 0.05};
        QTest::newRow("stream +0.5 ppm, 1 s") << Warming{true, 0.5, 1.0, 0, 0.2, 2, 0.05};
        QTest::newRow("stream noisy +0.8 ppm, 1.5 s") << Warming{true, 0.8, 1.5, 0.2, 0.2, 2, 0.05};
    }

    void settlesOnAWarmingCrystal()
    {
        QFETCH(Warming, w);
        auto liveBench = std::make_unique<LiveBench>(WarmingOptions(w), QStringList(), w);
        LiveBench &bench = *liveBench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);

        QList<EntrySeen> entries;
        double cpu0 = 0;
        std::uint64_t shown = 0;
        const auto ready = [&](const TLiveEntry &live) {
            if (shown == 0) {
                shown = TApplication::TickCount();
                cpu0 = ThreadCpuMs();
            }
            return Settled(live);
        };
        const int set[] = {40, 29};
        const auto take = [&](const ScriptedOperator::Seen &seen) {
            EntrySeen e;
            e.preset = seen.preset;
            e.outputHz = bench.controller.OutputHz(set[entries.size()]);
            e.points = ScriptedOperator::TrendPoints();
            e.states = bench.op.States;
            e.cpuMs = ThreadCpuMs() - cpu0;
            e.wallMs = double(TApplication::TickCount() - shown);
            bench.op.States.clear();
            shown = 0;
            entries << e;
            return std::optional<QString>(seen.preset);
        };
        bench.op.EnterWhen(ready, take).Acknowledge().EnterWhen(ready, take).Acknowledge();
        // What the scripted operator's own polling costs, with nothing on screen.
        const double idle0 = ThreadCpuMs();
        PumpFor(1000);
        const double idlePercent = (ThreadCpuMs() - idle0) / 10;
        bench.Window()->Button3->click();
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        QCOMPARE(entries.size(), 2);

        for (int k = 0; k < 2; ++k) {
            const EntrySeen &e = entries[k];
            const double nominal = k == 0 ? 40.3e6 : 29.6e6;
            QVERIFY(!e.points.isEmpty());
            // Every state line that said settled, against the readings it had then.
            int settledSeen = 0;
            for (const ScriptedOperator::StateSeen &s : e.states) {
                QVERIFY2(s.text.startsWith(QLatin1String("settling: "))
                             || s.text.startsWith(QLatin1String("settled: ")),
                         qPrintable(s.text));
                if (!s.text.startsWith(QLatin1String("settled: ")))
                    continue;
                ++settledSeen;
                bool covered = false;
                const double spread = WindowSpread(e.points, s.points, w.window, &covered);
                QVERIFY2(covered && spread <= w.band + 1e-9,
                         qPrintable(QStringLiteral("%1 with a spread of %2 ppm").arg(s.text).arg(spread)));
            }
            QVERIFY(settledSeen > 0);
            // The entry then: within the band of what the radio puts out.
            const double offered = e.preset.toDouble() * 1e6;
            const double off = (offered - e.outputHz) / nominal * 1e6;
            QVERIFY2(std::fabs(off) <= w.band,
                     qPrintable(QStringLiteral("%1 MHz is %2 ppm off the output %3 Hz")
                                    .arg(e.preset)
                                    .arg(off)
                                    .arg(e.outputHz, 0, 'f', 4)));
            QVERIFY2(e.preset.section(QLatin1Char('.'), 1).size() >= 6, qPrintable(e.preset));

            // Measures: from the reading that met the rule to settled on screen.
            const ScriptedOperator::StateSeen *first = nullptr;
            for (const ScriptedOperator::StateSeen &s : e.states)
                if (!first && s.text.startsWith(QLatin1String("settled: ")))
                    first = &s;
            const double hz = nominal * (1 + e.points[first->points - 1].y() / 1e6);
            if (const std::uint64_t made = bench.AnsweredAt(hz, first->tick); made != 0 && !w.stream)
                qInfo("%s, %d MHz set: settled on screen %lld ms after the counter's gate ended (gate %.0f ms); "
                      "CPU %.1f ms in %.0f ms (%.2f %%) while the entry was up, %.2f %% idle",
                      QTest::currentDataTag(), k == 0 ? 40 : 29, qint64(first->tick) - qint64(made), w.gate * 1000,
                      e.cpuMs, e.wallMs, 100 * e.cpuMs / e.wallMs, idlePercent);
            else
                qInfo("%s, %d MHz set: %lld readings, CPU %.1f ms in %.0f ms (%.2f %%) while the entry was up, "
                      "%.2f %% idle",
                      QTest::currentDataTag(), k == 0 ? 40 : 29, qint64(e.points.size()), e.cpuMs, e.wallMs,
                      100 * e.cpuMs / e.wallMs, idlePercent);
        }

        // The checks after the corrections: settled means of the corrected output.
        const QStringList boxes = bench.op.Messages();
        QCOMPARE(boxes.size(), 2);
        for (int k = 0; k < 2; ++k) {
            const QString head = k == 0 ? Check40 : Check29;
            QVERIFY2(boxes[k].startsWith(head + QLatin1Char('\n')), qPrintable(boxes[k]));
            double hz = 0, ppm = 0;
            QVERIFY2(ParseCheckLine(boxes[k].mid(head.size() + 1), hz, ppm), qPrintable(boxes[k]));
            const double out = bench.controller.OutputHz(k == 0 ? 40 : 29);
            QVERIFY2(std::fabs(hz - out) / out * 1e6 <= w.band, qPrintable(boxes[k]));
            QVERIFY2(std::fabs(ppm) < 0.2, qPrintable(boxes[k]));
        }
        const QStringList liveCommands = bench.Commands(QStringLiteral("C_"));
        liveBench.reset();

        // The same entries typed, without a counter: the same bytes.
        sim::Options typedOptions;
        typedOptions.Ppm = 23.5;
        LiveBench typed(typedOptions, {}, w, false);
        QVERIFY(typed.activated);
        typed.op.Enter(entries[0].preset).Acknowledge().Enter(entries[1].preset).Acknowledge();
        typed.Window()->Button3->click();
        QVERIFY2(typed.op.Done() && typed.op.Unexpected.isEmpty(), qPrintable(typed.op.Unexpected.join('|')));
        QCOMPARE(typed.op.Messages(), QStringList({Check40, Check29}));
        // The emulator's thread may lag behind a loaded machine: let it take them all.
        PumpUntil([&] { return typed.Commands(QStringLiteral("C_")).size() >= liveCommands.size(); }, 10000);
        QCOMPARE(typed.Commands(QStringLiteral("C_")), liveCommands);
    }

    // Once the operator types, the field is theirs; Cancel works while it
    // still settles, and with no factor yet the set is skipped as ever.
    void theOperatorsEntryAndCancel()
    {
        const Warming w{false, 0.5, 1.0, 0, 0.2, 2, 0.05};
        // Gone before the typed run: its operator would answer that one's dialogs too.
        auto liveBench = std::make_unique<LiveBench>(WarmingOptions(w), QStringList(), w);
        LiveBench &bench = *liveBench;
        QVERIFY(bench.activated);
        const QString typedText = QStringLiteral("40.3009");
        bool typed = false;
        QStringList followed; // the field while it followed
        bench.op
            .EnterWhen(
                [&](const TLiveEntry &live) {
                    const qsizetype n = live.Trend->Points().size();
                    if (!typed && n >= 3) {
                        followed << live.Edit->text();
                        QTest::keyClicks(const_cast<QLineEdit *>(live.Edit), QStringLiteral("9"));
                        const_cast<QLineEdit *>(live.Edit)->setText(typedText);
                        typed = true;
                    }
                    return typed && Settled(live);
                },
                [&](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); })
            .Acknowledge()
            .EnterWhen([](const TLiveEntry &live) { return live.Trend->Points().size() >= 1; },
                       [](const ScriptedOperator::Seen &) { return std::optional<QString>(); });
        bench.Window()->Button3->click();
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        // It followed the readings before: the latest one, well off 40.300.
        QCOMPARE(followed.size(), 1);
        QVERIFY2(std::fabs(followed[0].toDouble() * 1e6 - 40.3e6 * (1 + 23.5e-6)) < 40.3, qPrintable(followed[0]));
        const QList<ScriptedOperator::Seen> &shown = bench.op.Shown;
        QCOMPARE(shown[1].kind, ScriptedOperator::Input);
        // With a counter the field starts empty: only its readings fill it.
        QCOMPARE(shown[1].preset, QString());
        // OK took the typed text, as typing it would.
        QCOMPARE(bench.Window()->Status().left(7), QStringLiteral("Fosc : "));
        const QStringList sent = bench.Commands(QStringLiteral("C_"));
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[0], QStringLiteral("C_BE2C2E8BFA7D5"));
        QCOMPARE(sent[2], QStringLiteral("C_CE3C2D9593B20"));
        liveBench.reset();

        sim::Options typedOptions;
        LiveBench plain(typedOptions, {}, w, false);
        plain.op.Enter(typedText).Acknowledge().CancelInput();
        plain.Window()->Button3->click();
        QCOMPARE(plain.Commands(QStringLiteral("C_")), sent);
    }

    // OK before the reading settled takes the latest reading, which the
    // record notes as no settled mean: its set warns "accepted before it settled".
    void acceptedBeforeItSettled()
    {
        const Warming w{false, 0.5, 30.0, 0, 0.2, 2, 0.05};
        LiveBench bench(WarmingOptions(w), QStringList(), w);
        QVERIFY(bench.activated);
        bench.op
            .EnterWhen([](const TLiveEntry &live) { return live.Trend->Points().size() >= 2 && !Settled(live); },
                       [](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); })
            .Acknowledge()
            .EnterWhen([](const TLiveEntry &live) { return live.Trend->Points().size() >= 1; },
                       [](const ScriptedOperator::Seen &) { return std::optional<QString>(); });
        bench.Window()->Button3->click();
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        const std::optional<record::SetResult> &set = bench.Window()->Recording.Sets[protocol::Set40];
        QVERIFY(set);
        QVERIFY(set->acceptedUnsettled);
        QVERIFY(set->source == record::EntrySource::Counter);
        QVERIFY(!set->spreadPpm);
    }

    // A counter that fails: its reason on the state line, the field empty
    // (OK on it is refused as no frequency); EXIT ends the entry at once.
    void aFailingCounterAndExit()
    {
        const Warming w{false, 0.5, 1.0, 0, 0.2, 2, 0.05};
        sim::Options options = WarmingOptions(w);
        options.Counter.Silent = true;
        LiveBench bench(options, {}, w);
        QVERIFY(bench.activated);
        const QString path = QString::fromStdString(bench.controller.CounterPath());
        const QString reason = QStringLiteral("counter: no reading from ") + path;
        QString state, preset;
        std::uint64_t exitAt = 0;
        // The field as the failure leaves it, then EXIT while the entry waits.
        bench.op.EnterWhen(
            [&](const TLiveEntry &live) {
                if (live.State->text() == reason && exitAt == 0) {
                    state = ScriptedOperator::StateLine();
                    preset = live.Edit->text();
                    exitAt = TApplication::TickCount();
                    Application->Terminate();
                }
                return false;
            },
            [](const ScriptedOperator::Seen &) { return std::optional<QString>(); });
        bench.Window()->Button3->click();
        const std::uint64_t returned = TApplication::TickCount();
        QCOMPARE(state, reason);
        // A counter with no reading leaves the field empty, never the nominal.
        QCOMPARE(preset, QString());
        QVERIFY(bench.op.Messages().isEmpty());
        // The entry has no end of its own, the counter no reading: only EXIT returns the click.
        QVERIFY(exitAt != 0 && returned >= exitAt);
        QCOMPARE(bench.Commands(QStringLiteral("C_")), QStringList({"C_BE2C2E8BFA7D5"}));
    }

    // The two switches, with their limits; 0 seconds turns the rule off.
    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("settle");
        QTest::addColumn<double>("band");
        QTest::addColumn<int>("errors");
        QTest::newRow("defaults") << QStringList{"--counter", "COM6"} << 20.0 << 0.05 << 0;
        QTest::newRow("set") << QStringList{"--counter-settle", "5", "--counter-band=0.02"} << 5.0 << 0.02 << 0;
        QTest::newRow("off") << QStringList{"--counter-settle", "0"} << 0.0 << 0.05 << 0;
        QTest::newRow("bad") << QStringList{"--counter-settle", "-1", "--counter-band", "0", "--counter-band"} << 20.0
                             << 0.05 << 3;
    }

    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(double, settle);
        QFETCH(double, band);
        QFETCH(int, errors);
        CounterSettings s;
        QStringList reported;
        QVERIFY(TakeCounterArguments(arguments, s, &reported).isEmpty());
        QCOMPARE(s.SettleSeconds, settle);
        QCOMPARE(s.BandPpm, band);
        QVERIFY2(reported.size() == errors, qPrintable(reported.join(QLatin1Char('|'))));
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestLiveSettle)
#include "tst_livesettle.moc"
