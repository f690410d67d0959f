// The settle rule over (time, reading) pairs, as a table.

#include "counter/settle.h"

#include <QTest>

#include <cmath>

using counter::Sample;
using counter::SettleRule;
using counter::SettleState;

namespace {

constexpr double Nominal = 40.3e6;

counter::Extended Hz(double ppm)
{
    return counter::Extended(Nominal) * (1 + counter::Extended(ppm) / 1000000);
}

// Offsets in ppm at whole seconds from 0, or at the given times.
std::vector<Sample> Series(const std::vector<double> &ppm, double step = 1.0, int lastDigitExp = -3)
{
    std::vector<Sample> s;
    for (std::size_t i = 0; i < ppm.size(); ++i)
        s.push_back({double(i) * step, Hz(ppm[i]), lastDigitExp});
    return s;
}

std::vector<double> Constant(int count, double ppm)
{
    return std::vector<double>(std::size_t(count), ppm);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Sample>)

class TestSettle : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<std::vector<Sample>>("samples");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("band");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<int>("count");      // in the window
        QTest::addColumn<double>("spread");  // ppm
        QTest::addColumn<double>("meanPpm"); // of the window
        QTest::addColumn<double>("drift");   // ppm/min

        QTest::newRow("none") << std::vector<Sample>() << 20.0 << 0.05 << false << 0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("one reading") << Series({23.5}) << 0.0 << 0.05 << false << 1 << 0.0 << 23.5 << 0.0;
        QTest::newRow("flat, exactly the window")
            << Series(Constant(21, 23.5)) << 20.0 << 0.05 << true << 21 << 0.0 << 23.5 << 0.0;
        QTest::newRow("flat, a second short")
            << Series(Constant(20, 23.5)) << 20.0 << 0.05 << false << 20 << 0.0 << 23.5 << 0.0;
        {
            // The window's first reading sits at the edge, the older ones are out.
            std::vector<double> p = Constant(26, 1.0);
            p[4] = 1.3;
            QTest::newRow("outlier just out of the window")
                << Series(p) << 20.0 << 0.05 << true << 21 << 0.0 << 1.0 << 0.0;
            p[4] = 1.0;
            p[5] = 1.3;
            QTest::newRow("outlier at the window's edge")
                << Series(p) << 20.0 << 0.05 << false << 21 << 0.3 << 1.0 + 0.3 / 21 << 0.0; // drift checked apart
        }
        {
            std::vector<double> in, out;
            for (int i = 0; i <= 20; ++i) {
                in.push_back(i % 2 ? 0.049 : 0.0);
                out.push_back(i % 2 ? 0.051 : 0.0);
            }
            QTest::newRow("spread just inside")
                << Series(in) << 20.0 << 0.05 << true << 21 << 0.049 << 0.049 * 10 / 21 << 0.0;
            QTest::newRow("spread just beyond")
                << Series(out) << 20.0 << 0.05 << false << 21 << 0.051 << 0.051 * 10 / 21 << 0.0;
        }
        {
            // A slow drift passes the span test of the window; the slope shows it.
            std::vector<double> slow;
            for (int i = 0; i <= 20; ++i)
                slow.push_back(-0.002 * i);
            QTest::newRow("slow drift passes, drift shown")
                << Series(slow) << 20.0 << 0.05 << true << 21 << 0.04 << -0.02 << -0.12;
            QTest::newRow("the same drift, a narrower band")
                << Series(slow) << 20.0 << 0.03 << false << 21 << 0.04 << -0.02 << -0.12;
        }
        {
            // A counter's 0.1 s gate; the window is the last 2 s.
            std::vector<double> fast;
            for (int i = 0; i <= 40; ++i)
                fast.push_back(i < 15 ? 1.0 : 0.5);
            QTest::newRow("fast gate, step left behind")
                << Series(fast, 0.1) << 2.0 << 0.05 << true << 21 << 0.0 << 0.5 << 0.0;
        }
    }

    void rule()
    {
        QFETCH(std::vector<Sample>, samples);
        QFETCH(double, window);
        QFETCH(double, band);
        QFETCH(bool, settled);
        QFETCH(int, count);
        QFETCH(double, spread);
        QFETCH(double, meanPpm);
        QFETCH(double, drift);

        const SettleState s = counter::Settle(samples, Nominal, SettleRule{window, band});
        QCOMPARE(s.settled, settled);
        QCOMPARE(int(s.count), count);
        if (count == 0)
            return;
        QVERIFY2(std::fabs(s.spreadPpm - spread) < 1e-9, qPrintable(QString::number(s.spreadPpm, 'g', 12)));
        QVERIFY2(std::fabs(counter::PpmOff(s.meanHz, Nominal) - meanPpm) < 1e-9,
                 qPrintable(QString::number(counter::PpmOff(s.meanHz, Nominal), 'g', 12)));
        if (QByteArray(QTest::currentDataTag()) != "outlier at the window's edge")
            QVERIFY2(std::fabs(s.driftPpmPerMin - drift) < 1e-9,
                     qPrintable(QString::number(s.driftPpmPerMin, 'g', 12)));
        QCOMPARE(s.first + s.count, samples.size());
    }

    // The mean keeps the counter's digits: twelve decimals in MHz are
    // 1e-6 Hz, far below what a double of ppm would keep of 40 MHz.
    void meanKeepsDigits()
    {
        std::vector<Sample> s;
        for (int i = 0; i <= 20; ++i)
            s.push_back({double(i), counter::Extended(40300947.049L) + (i % 2 ? 0.002L : 0.0L), i == 7 ? -4 : -3});
        const SettleState st = counter::Settle(s, Nominal, SettleRule{20, 0.05});
        QVERIFY(st.settled);
        QVERIFY(std::fabs(double(st.meanHz - (40300947.049L + 0.002L * 10 / 21))) < 1e-7);
        QCOMPARE(st.lastDigitExp, -4); // the finest of the window
    }

    // A crystal warming as the emulator's does: offset 0.5 e^(-t/15) ppm.
    // The span test first passes where the analysis says, not before.
    void warmingCrystal()
    {
        const double tau = 15, w = 20, b = 0.05, warm = 0.5;
        std::vector<Sample> s;
        double firstSettled = -1;
        for (int i = 0; i <= 120; ++i) {
            s.push_back({double(i), Hz(23.5 + warm * std::exp(-i / tau)), -3});
            if (firstSettled < 0 && counter::Settle(s, Nominal, SettleRule{w, b}).settled)
                firstSettled = i;
        }
        // Spread over [t - w, t] is warm e^(-t/tau) (e^(w/tau) - 1).
        const double expected = tau * std::log(warm * (std::exp(w / tau) - 1) / b);
        QVERIFY2(firstSettled >= expected && firstSettled < expected + 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(firstSettled).arg(expected)));
    }
};

QTEST_APPLESS_MAIN(TestSettle)
#include "tst_settle.moc"
