// The emulator's frequency counter: the engine on its own, and radio-sim
// with --counter.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <chrono>

#include "sim/Counter.h"
#include "sim/Engine.h"
#include "sim/Pty.h"

using namespace std::chrono_literals;

namespace {

const sim::TimePoint T0 = sim::TimePoint{} + 1h;

QByteArray Bytes(const std::vector<sim::OutByte>& out) {
  QByteArray b;
  for (const auto& o : out) b += o.Byte;
  return b;
}

// The radio's output: 40.3 MHz until T0 + 500 ms, then 29.6 MHz.
double Output(sim::TimePoint from, sim::TimePoint to) {
  const sim::TimePoint change = T0 + 500ms;
  const auto seconds = [](sim::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
  };
  if (to <= change) return 40.3e6;
  if (from >= change) return 29.6e6;
  return (40.3e6 * seconds(change - from) + 29.6e6 * seconds(to - change)) / seconds(to - from);
}

}  // namespace

class TestSimCounter : public QObject {
  Q_OBJECT

 private slots:
  // What the counter sends, and when, for each mode and fault.
  void engineReadings_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("query");  // sent at T0 + 600 ms
    QTest::addColumn<int>("atMs");          // Advance(T0 + atMs)
    QTest::addColumn<QByteArray>("sent");

    // A query starts a gate of its own: after the change, so the new output.
    QTest::newRow("query") << false << "" << QByteArray("READ?\n") << 1600
                           << QByteArray("+2.9600000000E+07\n");
    QTest::newRow("query, any case, CR LF")
        << false << "" << QByteArray("read?\r\n") << 1600 << QByteArray("+2.9600000000E+07\n");
    QTest::newRow("query, gate not over")
        << false << "" << QByteArray("READ?\n") << 1599 << QByteArray();
    QTest::newRow("unknown query")
        << false << "" << QByteArray("MEAS:VOLT?\n") << 1600 << QByteArray();
    // Its identity at once when nothing is in hand, in either kind; not a measurement.
    QTest::newRow("identity") << false << "" << QByteArray("*idn?\n") << 600
                              << QByteArray("SIMCO,FC-1,SN04217,1.2.3\n");
    QTest::newRow("identity, stream") << true << "" << QByteArray("*IDN?\r\n") << 600
                                      << QByteArray("SIMCO,FC-1,SN04217,1.2.3\n");
    // One message at a time: the identity asked during a gate comes after its reading.
    QTest::newRow("identity behind a reading")
        << false << "" << QByteArray("READ?\n*IDN?\n") << 1599 << QByteArray();
    QTest::newRow("reading, then identity")
        << false << "" << QByteArray("READ?\n*IDN?\n") << 1600
        << QByteArray("+2.9600000000E+07\nSIMCO,FC-1,SN04217,1.2.3\n");
    QTest::newRow("second query, gate of its own")
        << false << "" << QByteArray("READ?\nMEAS:FREQ?\n") << 2599
        << QByteArray("+2.9600000000E+07\n");
    // Gates back to back from T0: the second one, [1 s, 2 s), read the new output.
    QTest::newRow("stream") << true << "" << QByteArray() << 2000
                            << QByteArray("34.950000000 MHz\r\n29.600000000 MHz\r\n");
    QTest::newRow("silent query") << false << "silent" << QByteArray("READ?\n") << 5000
                                  << QByteArray();
    QTest::newRow("silent stream") << true << "silent" << QByteArray() << 5000 << QByteArray();
    QTest::newRow("garbage query")
        << false << "garbage" << QByteArray("READ?\n") << 1600 << QByteArray("OVERFLOW\n");
    QTest::newRow("garbage stream") << true << "garbage" << QByteArray() << 2000
                                    << QByteArray("OVERFLOW\r\n---.------ MHz\r\n");
    QTest::newRow("period query") << false << "wrong-unit" << QByteArray("READ?\n") << 1600
                                  << QByteArray("+3.378378378E-08\n");
    QTest::newRow("period stream")
        << true << "wrong-unit" << QByteArray() << 1000 << QByteArray("2.861230329E-08 s\r\n");
  }

  void engineReadings() {
    QFETCH(bool, stream);
    QFETCH(QString, fault);
    QFETCH(QByteArray, query);
    QFETCH(int, atMs);
    QFETCH(QByteArray, sent);

    sim::CounterOptions o;
    o.Enabled = true;
    o.Stream = stream;
    o.Silent = fault == "silent";
    o.Garbage = fault == "garbage";
    o.WrongUnit = fault == "wrong-unit";
    sim::CounterEngine engine(o, Output, false, T0);
    engine.Feed(std::string_view(query.constData(), static_cast<std::size_t>(query.size())),
                T0 + 600ms);
    QCOMPARE(Bytes(engine.Advance(T0 + std::chrono::milliseconds(atMs))), sent);
  }

  void pacedLineAndNoise() {
    sim::CounterOptions o;
    o.Enabled = true;
    o.NoiseHz = 2.0;
    sim::CounterEngine engine(
        o, [](sim::TimePoint, sim::TimePoint) { return 40.3e6; }, true, T0);
    double sum = 0, sumSquares = 0;
    constexpr int N = 400;
    sim::TimePoint at = T0;
    for (int i = 0; i < N; ++i) {
      engine.Feed("READ?\n", at);
      at += 1s;
      const auto out = engine.Advance(at + 1s);
      QCOMPARE(out.size(), std::size_t(18));
      // Paced at 9600 baud from the end of the gate.
      QVERIFY(out.front().Due == at + sim::ByteTime);
      QVERIFY(out.back().Due == at + sim::ByteTime * 18);
      const double hz = Bytes(out).trimmed().toDouble();
      sum += hz - 40.3e6;
      sumSquares += (hz - 40.3e6) * (hz - 40.3e6);
      at += 1s;
    }
    const double mean = sum / N;
    const double sd = std::sqrt(sumSquares / N - mean * mean);
    QVERIFY2(std::fabs(mean) < 0.4 && sd > 1.7 && sd < 2.3,
             qPrintable(QString("mean %1 sd %2").arg(mean).arg(sd)));
  }

  void engineMeanOutputFollowsTheSetLastProgrammed() {
    sim::Options o;
    o.Ppm = 100;
    sim::Engine engine(o);
    QCOMPARE(engine.ActiveSet(), 40);
    const double f40 = engine.OutputHz(40);
    engine.Feed("C_CE3C2D9593B20\r\n", T0 + 1s);
    const double f29 = engine.OutputHz(29);
    QCOMPARE(engine.ActiveSet(), 29);
    QCOMPARE(engine.MeanOutputHz(T0, T0 + 1s), f40);
    QCOMPARE(engine.MeanOutputHz(T0 + 1s, T0 + 2s), f29);
    QVERIFY(std::fabs(engine.MeanOutputHz(T0 + 500ms, T0 + 1500ms) - (f40 + f29) / 2) < 1e-6);
    // A malformed command sets nothing.
    engine.Feed("C_BE2C2E8BFA7D\r\n", T0 + 3s);
    QCOMPARE(engine.ActiveSet(), 29);
    engine.Feed("C_BE2C2E8BFA7D5\r\n", T0 + 4s);
    QCOMPARE(engine.ActiveSet(), 40);
    QCOMPARE(engine.MeanOutputHz(T0 + 4s, T0 + 5s), f40);
  }

  // A warming crystal: PPM away at the start, e^-1 of it after one time
  // constant, and a gate's mean is the exponential's mean over the gate,
  // across a change of set too.
  void engineWarmsUp() {
    sim::Options o;
    o.Ppm = 23.5;
    o.WarmupPpm = -0.8;
    o.WarmupSeconds = 15;
    sim::Engine engine(o);
    engine.SetWarmupStart(T0);
    const auto ppm = [](double hz, double nominal) { return (hz / nominal - 1) * 1e6; };
    const double warm40 = engine.OutputHz(40, T0 + 1000s);
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0), sim::NominalXtalHz) - 22.7) < 1e-6);
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 15s), sim::NominalXtalHz) -
                      (23.5 - 0.8 / std::exp(1.0))) < 1e-6);
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 1000s), sim::NominalXtalHz) - 23.5) < 1e-9);
    // The output moves with the crystal, in proportion.
    QVERIFY(std::fabs(engine.OutputHz(40, T0) / warm40 - engine.XtalHz(T0) / engine.XtalHz()) <
            1e-15);
    // Mean over [10 s, 12 s): the exponential's mean beside the warm offset.
    const double expected = 23.5 - 0.8 * 15 * (std::exp(-10.0 / 15) - std::exp(-12.0 / 15)) / 2;
    const double nominal40 = warm40 / (1 + 23.5e-6);
    const double mean = engine.MeanOutputHz(T0 + 10s, T0 + 12s);
    QVERIFY2(std::fabs(ppm(mean, nominal40) - expected) < 1e-6,
             qPrintable(QString::number(ppm(mean, nominal40), 'f', 9)));
    // Half a gate on each set.
    engine.Feed("C_CE3C2D9593B20\r\n", T0 + 11s);
    const double half = engine.MeanOutputHz(T0 + 10s, T0 + 12s);
    const double by40 = engine.MeanOutputHz(T0 + 10s, T0 + 11s);
    const double by29 = engine.MeanOutputHz(T0 + 11s, T0 + 12s);
    QVERIFY(std::fabs(half - (by40 + by29) / 2) < 1e-6);
    QVERIFY(std::fabs(by29 / engine.OutputHz(29, T0 + 11500ms) - 1) < 1e-9);
    // Without a warm-up, the crystal never moves.
    sim::Engine cold(sim::Options{});
    QCOMPARE(cold.XtalHz(T0), cold.XtalHz());
  }

  // A crystal that jumps as the second oscillator command takes effect:
  // the output before it on the old crystal, from it on 3 ppm further off
  // (a gate across it reads the mean), and no second jump after.
  void engineCrystalJumps() {
    sim::Options o;
    o.Ppm = 10;
    o.JumpAfter = 2;
    o.JumpPpm = 3;
    sim::Engine engine(o);
    const auto ppm = [](double hz) { return (hz / sim::NominalXtalHz - 1) * 1e6; };
    const double f40 = engine.OutputHz(40);
    engine.Feed("C_BE2C2E8BFA7D5\r\n", T0 + 1s);
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 2s)) - 10) < 1e-9);
    const auto jumped = [](const std::vector<std::string>& lines) {
      return std::find(lines.begin(), lines.end(), "crystal jumped +3.000 ppm") != lines.end();
    };
    QVERIFY(!jumped(engine.TakeLines()));
    engine.Feed("C_BE2C2E8BFA7D5\r\n", T0 + 2s);
    QVERIFY(jumped(engine.TakeLines()));
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 1999ms)) - 10) < 1e-9);
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 2s)) - 13) < 1e-9);
    const auto off = [f40](double hz) { return (hz / f40 - 1) * 1e6; };
    QVERIFY(std::fabs(off(engine.MeanOutputHz(T0 + 1s, T0 + 2s))) < 1e-6);
    QVERIFY(std::fabs(off(engine.MeanOutputHz(T0 + 2s, T0 + 3s)) - 3 / 1.00001) < 1e-6);
    QVERIFY(std::fabs(off(engine.MeanOutputHz(T0 + 1500ms, T0 + 2500ms)) - 1.5 / 1.00001) < 1e-6);
    QVERIFY(std::fabs(off(engine.MeanOutputHz(T0 + 5s, T0 + 5s)) - 3 / 1.00001) < 1e-6);
    engine.Feed("C_CE3C2D9593B20\r\n", T0 + 4s);
    QVERIFY(!jumped(engine.TakeLines()));
    QVERIFY(std::fabs(ppm(engine.XtalHz(T0 + 10s)) - 13) < 1e-9);
    QVERIFY(std::fabs(engine.OutputHz(29, T0 + 10s) / engine.OutputHz(29, T0) - 1.000013 / 1.00001) < 1e-12);
  }

  void programPrintsBothPathsAndStreams() {
    QProcess p;
    p.start(RADIO_SIM_PATH, {"--counter-stream", "--counter-gate", "0.2"});
    QStringList lines;
    QElapsedTimer t;
    t.start();
    while (lines.size() < 2 && t.elapsed() < 5000) {
      if (p.canReadLine())
        lines << QString::fromUtf8(p.readLine()).trimmed();
      else
        p.waitForReadyRead(100);
    }
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("/dev/") && lines[1].startsWith("/dev/") && lines[0] != lines[1],
             qPrintable(lines.join('|')));
    QVERIFY(QFileInfo::exists(lines[1]));

    const int fd = sim::OpenRaw(lines[1].toStdString(), O_NONBLOCK);
    QVERIFY(fd >= 0);
    QByteArray got;
    while (got.count('\n') < 2 && t.elapsed() < 5000) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 500) > 0) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<int>(n));
      }
    }
    ::close(fd);
    // The 40 MHz set at its nominal registers, before anything was programmed.
    const QByteArray last = got.split('\n').at(1).trimmed();
    QVERIFY2(last.startsWith("40.29999") || last.startsWith("40.30000"), last.constData());
    QVERIFY2(last.endsWith(" MHz"), last.constData());

    p.terminate();
    QVERIFY(p.waitForFinished(3000));
    QCOMPARE(p.exitCode(), 0);
  }

  void programRefusesBadValues_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("negative noise") << QStringList{"--counter-noise", "-1"}
                                    << QByteArray("radio-sim: --counter-noise needs hertz");
    const QByteArray jump("radio-sim: --crystal-jump needs N,PPM");
    QTest::newRow("jump at command 0") << QStringList{"--crystal-jump", "0,3"} << jump;
    QTest::newRow("jump without ppm") << QStringList{"--crystal-jump", "2"} << jump;
    QTest::newRow("jump of 3000 ppm") << QStringList{"--crystal-jump", "2,3000"} << jump;
  }
  void programRefusesBadValues() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, says);
    QProcess p;
    p.start(RADIO_SIM_PATH, arguments);
    QVERIFY(p.waitForFinished(3000));
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.startsWith(says), err.constData());
  }
};

QTEST_GUILESS_MAIN(TestSimCounter)
#include "tst_simcounter.moc"
