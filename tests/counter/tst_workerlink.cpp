// The worker link over a scripted blocking session: what reaches the link,
// in which order, and what never does (a closed session's late results).

#include "Program.h"

#include "counter/CounterLink.h"
#include "counter/WorkerLink.h"
#include "platform/Application.h"

#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

using counter::Fail;
using counter::FailureKind;
using counter::TFailure;

namespace {

const QString Where = QStringLiteral("TCPIP0::bench::INSTR");

// One step of a session: it may first wait for the test to open its gate.
struct TStep
{
    enum class TWhat { Ok, Fail, Throw };
    TWhat What = TWhat::Ok;
    QByteArray Bytes; // a read's bytes
    TFailure Failure; // Fail
    int Gate = 0;     // 0: at once
};

// One session's part: how it opens, what its reads give.
struct TSessionScript
{
    TStep Open;
    std::deque<TStep> Reads;
    int ReadCalls = 0;
};

// What the sessions made for one link follow, the first session the first
// part; shared with the worker threads, which may outlive the test's link.
struct TScript
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TSessionScript> sessions;
    std::vector<int> opened; // gates
    QByteArray written;
    int made = 0;
    int ended = 0;

    void Open(int gate)
    {
        std::lock_guard guard(lock);
        opened.push_back(gate);
        changed.notify_all();
    }
    bool Shut(int gate) const { return gate != 0 && std::find(opened.begin(), opened.end(), gate) == opened.end(); }
    // Blocks the test's own thread, events and all, until the condition holds.
    bool Await(const std::function<bool()> &condition)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), condition);
    }
};

class TScriptedSession : public TBlockingSession
{
public:
    TScriptedSession(std::shared_ptr<TScript> script, std::size_t index)
        : script(std::move(script))
        , index(index)
    { }
    ~TScriptedSession() override
    {
        std::lock_guard guard(script->lock);
        ++script->ended;
        script->changed.notify_all();
    }

    bool Open(TFailure *failure) override
    {
        std::unique_lock guard(script->lock);
        const TStep step = Part().Open;
        // A blocking call: only the gate ends it.
        script->changed.wait(guard, [&] { return !script->Shut(step.Gate); });
        return Outcome(step, failure);
    }

    bool Write(const QByteArray &bytes, TFailure *) override
    {
        std::lock_guard guard(script->lock);
        script->written += bytes;
        return true;
    }

    bool Read(QByteArray *bytes, int timeoutMs, TFailure *failure) override
    {
        std::unique_lock guard(script->lock);
        TSessionScript &part = Part();
        ++part.ReadCalls;
        script->changed.notify_all();
        // Nothing scripted: nothing came within the read's time.
        if (part.Reads.empty()) {
            script->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs));
            return true;
        }
        const TStep step = part.Reads.front();
        part.Reads.pop_front();
        script->changed.wait(guard, [&] { return !script->Shut(step.Gate); });
        bytes->append(step.Bytes);
        return Outcome(step, failure);
    }

private:
    TSessionScript &Part()
    {
        if (script->sessions.size() <= index)
            script->sessions.resize(index + 1);
        return script->sessions[index];
    }

    static bool Outcome(const TStep &step, TFailure *failure)
    {
        switch (step.What) {
        case TStep::TWhat::Ok: return true;
        case TStep::TWhat::Fail: *failure = step.Failure; return false;
        case TStep::TWhat::Throw: throw std::runtime_error("the session broke");
        }
        return false;
    }

    std::shared_ptr<TScript> script;
    const std::size_t index;
};

TStep Ok(const QByteArray &bytes = {}, int gate = 0)
{
    return {TStep::TWhat::Ok, bytes, {}, gate};
}
TStep Failing(const TFailure &failure, const QByteArray &bytes = {})
{
    return {TStep::TWhat::Fail, bytes, failure, 0};
}
TStep Throwing()
{
    return {TStep::TWhat::Throw, {}, {}, 0};
}

// A link over the script, with what it received.
struct TBench
{
    std::shared_ptr<TScript> script = std::make_shared<TScript>();
    std::unique_ptr<TCounterLink> link;
    QByteArray received;

    explicit TBench(int openMs = 2000)
    {
        TWorkerLinkTimes times;
        times.OpenMs = openMs;
        times.ReadMs = 200;
        link = MakeWorkerLink(
            Where,
            [s = script] {
                std::lock_guard guard(s->lock);
                return std::make_unique<TScriptedSession>(s, std::size_t(s->made++));
            },
            times, Fail(FailureKind::NoAnswer, Where, QStringLiteral("2")), nullptr);
        link->Received = [this](const char *data, qint64 size) { received.append(data, size); };
    }
    ~TBench()
    {
        link.reset();
        // Every session ends, so no worker is left inside the script.
        for (int gate = 1; gate <= 9; ++gate)
            script->Open(gate);
        PumpUntil(
            [this] {
                std::lock_guard guard(script->lock);
                return script->ended == script->made;
            },
            5000);
    }
};

} // namespace

namespace counter {
char *toString(const TFailure &failure)
{
    return qstrdup(failure ? qPrintable(failure.Text()) : "no failure");
}
} // namespace counter

Q_DECLARE_METATYPE(TStep)
Q_DECLARE_METATYPE(TFailure)

class TestWorkerLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<TApplication> app;

private slots:
    void init() { app = std::make_unique<TApplication>(); }
    void cleanup() { app.reset(); }

    // One session: how it opens, what its reads give; what the link makes of it.
    void oneSession_data()
    {
        QTest::addColumn<TStep>("open");
        QTest::addColumn<QList<TStep>>("reads");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<TFailure>("failure"); // Open's, or the link's after the reads

        const TFailure hungUp = Fail(FailureKind::HungUp, Where);
        const TFailure refused = Fail(FailureKind::Refused, Where);
        const TFailure thrown = Fail(FailureKind::Failed, Where, QStringLiteral("the session broke"));
        QTest::newRow("reply") << Ok() << QList<TStep>{Ok("40.3"), Ok("00947\n")} << true << QByteArray("40.300947\n")
                               << TFailure();
        QTest::newRow("open refused") << Failing(refused) << QList<TStep>{} << false << QByteArray() << refused;
        QTest::newRow("open throws") << Throwing() << QList<TStep>{} << false << QByteArray() << thrown;
        // What came before the failure is delivered, then the failure.
        QTest::newRow("failure mid-read")
            << Ok() << QList<TStep>{Ok("40.3"), Failing(hungUp, "009")} << true << QByteArray("40.3009") << hungUp;
        QTest::newRow("throw mid-read") << Ok() << QList<TStep>{Ok("40."), Throwing()} << true << QByteArray("40.")
                                        << thrown;
    }

    void oneSession()
    {
        QFETCH(TStep, open);
        QFETCH(QList<TStep>, reads);
        QFETCH(bool, opens);
        QFETCH(QByteArray, received);
        QFETCH(TFailure, failure);

        TBench bench;
        bench.script->sessions = {{open, {reads.begin(), reads.end()}}};
        TFailure why;
        QCOMPARE(bench.link->Open(&why), opens);
        if (!opens) {
            QCOMPARE(why, failure);
            QVERIFY(!bench.link->IsOpen());
            return;
        }
        QVERIFY2(!why, qPrintable(why.Text()));
        QVERIFY(bench.link->Send("MEAS?\n", &why));
        QVERIFY(PumpUntil([&] { return bench.received == received && (!failure || bench.link->Failure); }, 5000));
        QCOMPARE(bench.link->Failure, failure);
        QCOMPARE(bench.link->IsOpen(), !failure);
        QCOMPARE(bench.script->written, QByteArray("MEAS?\n"));
        if (failure) {
            // A link that failed sends nothing more, and says why.
            QVERIFY(!bench.link->Send("MEAS?\n", &why));
            QCOMPARE(why, failure);
        }
    }

    // Closed while the session is still opening: Open gives up, and when
    // the session opens after all, that reaches nobody.
    void closeDuringOpen()
    {
        TBench bench;
        bench.script->sessions = {{Ok({}, 1), {Ok("late\n")}}, {Ok(), {Ok("2.5\n")}}};
        QTimer::singleShot(50, bench.link.get(), [&] { bench.link->Close(); });
        TFailure why;
        QVERIFY(!bench.link->Open(&why));
        QCOMPARE(why, Fail(FailureKind::NoAnswer, Where, QStringLiteral("2")));
        bench.script->Open(1);
        QVERIFY(PumpUntil(
            [&] {
                std::lock_guard guard(bench.script->lock);
                return bench.script->ended == 1;
            },
            5000));
        QVERIFY(!bench.link->IsOpen());
        QVERIFY(bench.received.isEmpty());
        // The next Open is a session of its own, and works.
        QVERIFY2(bench.link->Open(&why), qPrintable(why.Text()));
        QVERIFY(bench.link->Send("MEAS?\n", &why));
        QVERIFY(PumpUntil([&] { return bench.received == "2.5\n"; }, 5000));
    }

    // A closed session's reply already on its way to the window's thread
    // when the link opens anew is dropped; the new session's reply arrives.
    void staleSession()
    {
        TBench bench;
        // No line end: the worker reads on after posting it.
        bench.script->sessions = {{Ok(), {Ok("stale", 1)}}, {Ok(), {Ok("fresh\n")}}};
        TFailure why;
        QVERIFY2(bench.link->Open(&why), qPrintable(why.Text()));
        QVERIFY(bench.link->Send("MEAS?\n", &why));
        QVERIFY(PumpUntil(
            [&] {
                std::lock_guard guard(bench.script->lock);
                return bench.script->sessions[0].ReadCalls >= 1;
            },
            5000));
        // The stale reply is posted, and the worker reads on, before this
        // thread handles another event.
        bench.script->Open(1);
        QVERIFY(bench.script->Await([&] { return bench.script->sessions[0].ReadCalls >= 2; }));
        QVERIFY2(bench.link->Open(&why), qPrintable(why.Text()));
        QVERIFY(bench.link->Send("MEAS?\n", &why));
        QVERIFY(PumpUntil([&] { return bench.received.contains("fresh\n"); }, 5000));
        QCOMPARE(bench.received, QByteArray("fresh\n"));
        QVERIFY(bench.link->IsOpen());
    }
};

QTEST_MAIN(TestWorkerLink)
#include "tst_workerlink.moc"
