// Frequency entries a keyboard, a paste or another locale can produce: each
// refused with a clear message and nothing sent beyond the start command
// (one that is no number at all is asked again, its text kept), or, when it
// is a true reading of 40.3 MHz in another form, accepted.

#include "EmulatorBench.h"
#include "Program.h"
#include "PtyPeer.h"
#include "ScriptedOperator.h"

#include "console/SI57xCom.h"
#include "procedures/Operator.h"
#include "core/protocol.h"
#include "link/DataCom.h"
#include "sim/Controller.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QByteArray Nominal40 = "2E8BFA7D5"; // RFREQ text of 40.300 MHz on the nominal crystal
const QString NotANumber = QStringLiteral("Not a decimal number");
const QString OutOfRange = QStringLiteral("Number out of range");
const QString NotAbove0 = QStringLiteral("The frequency must be above 0 MHz");

// No service word: the calibration needs none.
struct Bench : EmulatorBench
{
    Bench() : EmulatorBench({}, {}) {}

    // The 40 MHz set gets the entry, the 29 MHz set its preset.
    void Calibrate(const QString &entry)
    {
        op.Enter(entry);
        op.AcceptAnyMessage(true);
        op.Enter([](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); });
        Window()->Button3->click();
    }
};

// The entry as the dialog's edit field holds it: it keeps control
// characters but takes no more than its maximum length.
QString AsEdited(const QString &entry)
{
    QLineEdit edit;
    edit.setText(entry);
    return edit.text();
}

QString SystemSeparator() { return QLocale::system().decimalPoint(); }
// The program writes numbers with the system's separator when it is one
// ASCII character (here the comma), else with a point.
QString WrittenSeparator()
{
    return SystemSeparator() == QStringLiteral(",") ? SystemSeparator() : QStringLiteral(".");
}

} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

    // One entry refused: the message names it and says why; nothing was
    // sent after the start command and nothing of the set was kept.
    void CheckRefused(const QString &entry, const QString &reason)
    {
        // What does not read as a number at all is asked again; a number
        // that reads but will not do ends the procedure with its box.
        if (!ReadsAsDecimal(entry)) {
            CheckAskedAgain(entry);
            return;
        }
        START_BENCH(bench);
        QElapsedTimer clock;
        clock.start();
        bench.Calibrate(entry);
        const qint64 took = clock.elapsed();
        const QString held = AsEdited(entry);
        const QStringList messages = bench.op.Messages();
        QCOMPARE(messages.size(), 1);
        const QString expected = QStringLiteral("Invalid frequency: ") + held + QLatin1Char('\n');
        QVERIFY2(messages[0].startsWith(expected), qPrintable(messages[0].left(200)));
        const QString why = messages[0].mid(expected.size());
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reason)).match(why).hasMatch(),
                 qPrintable(why));
        QCOMPARE(bench.Commands(), QStringList {Start40});
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].factor, si57x::Extended(0));
        QVERIFY(bench.Window()->Calibration[protocol::Set40].frequencies[0].isEmpty() && !bench.Window()->Calibration[protocol::Set40].complete);
        QVERIFY(bench.Window()->Status().isEmpty());
        QCOMPARE(bench.Line().MalformedCount(), 0);
        // The second input dialog was never shown: the procedure ended there.
        QVERIFY(!bench.op.Done());
        QVERIFY(bench.op.Unexpected.isEmpty());
        QVERIFY(!bench.Window()->ProcedureRunning() && bench.Window()->Button3->isEnabled());
        if (entry.size() > 1000)
            qInfo("%lld characters: refused in %lld ms", qlonglong(entry.size()), took);
    }

    // No number at all: the entry comes again holding what was typed, the
    // status line says why; Cancel then ends the set as any Cancel does
    // (nothing of it sent or kept), and the next set runs.
    void CheckAskedAgain(const QString &entry)
    {
        START_BENCH(bench);
        QString status;
        bench.op.Enter(entry).Enter([&](const ScriptedOperator::Seen &) {
            status = bench.Window()->Status();
            return std::optional<QString>();
        });
        bench.op.Enter([](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); })
            .Acknowledge();
        bench.Window()->Button3->click();
        QVERIFY(bench.op.Done());
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        const QString held = AsEdited(entry);
        // After the chooser and the first entry, the second is the same set's.
        QCOMPARE(bench.op.Shown.value(2).kind, ScriptedOperator::Input);
        QCOMPARE(bench.op.Shown.value(2).preset, held);
        QVERIFY2(status.startsWith(QStringLiteral("40 MHz set: \"")) && status.endsWith(QStringLiteral("is not a decimal number; correct it")),
                 qPrintable(status.left(200)));
        QCOMPARE(bench.op.Messages(), QStringList{Check29});
        QCOMPARE(bench.Commands(), QStringList({Start40, Start29, Start29}));
        QCOMPARE(bench.Window()->Calibration[protocol::Set40].factor, si57x::Extended(0));
        QVERIFY(!bench.Window()->Calibration[protocol::Set40].complete);
        QCOMPARE(bench.Line().MalformedCount(), 0);
    }

    // One entry accepted as a reading: both sets calibrated, the 40 MHz
    // correction built from it.
    void CheckAccepted(const QString &entry, bool nominal)
    {
        START_BENCH(bench);
        // The last crystal shown, before the line turns to the write's reminder.
        QString fosc;
        const QMetaObject::Connection watch = connect(bench.Window(), &TComU::StatusShown, this, [&](const QString &text) {
            if (text.startsWith(QStringLiteral("Fosc")))
                fosc = text;
        });
        bench.Calibrate(entry);
        disconnect(watch);
        QVERIFY(bench.op.Done());
        QCOMPARE(bench.op.Messages(), QStringList({Check40, Check29}));
        TComU *w = bench.Window();
        QVERIFY(w->Calibration[protocol::Set40].factor > 0 && w->Calibration[protocol::Set29].factor > 0);
        QVERIFY(w->Calibration[protocol::Set40].complete && w->Calibration[protocol::Set29].complete);
        if (nominal) {
            QCOMPARE(w->Calibration[protocol::Set40].frequencies[0], Nominal40);
            QCOMPARE(w->Calibration[protocol::Set40].steps[2], QByteArray("0004BB1D"));
        } else {
            QVERIFY(w->Calibration[protocol::Set40].frequencies[0] != Nominal40);
        }
        QCOMPARE(bench.Commands(), QStringList({Start40, QStringLiteral("C_BE2C") + QString::fromLatin1(w->Calibration[protocol::Set40].frequencies[0]),
                                                 Start29, Start29}));
        // The status line shows the 29 MHz set's crystal with the program's separator.
        QCOMPARE(fosc, QStringLiteral("Fosc : 114") + WrittenSeparator() + QStringLiteral("285000000405 MHz"));
        QCOMPARE(w->Status(), QStringLiteral("Calibrated, not yet stored: press Write to EEPROM"));
        QCOMPARE(bench.Line().MalformedCount(), 0);
    }

private slots:
    void refusedEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason"); // a pattern for the second line
        // Typos and misreadings.
        QTest::newRow("unreadable") << QStringLiteral("forty") << NotANumber;
        QTest::newRow("comma in a dot locale") << QStringLiteral("40,300") << NotANumber;
        QTest::newRow("zero") << QStringLiteral("0") << NotAbove0;
        QTest::newRow("negative") << QStringLiteral("-40.300") << NotAbove0;
        QTest::newRow("nan") << QStringLiteral("nan") << NotANumber;
        QTest::newRow("tiny") << QStringLiteral("1E-20") << QStringLiteral("Crystal would be .* ppm below .*");
        QTest::newRow("off by ten") << QStringLiteral("4.0300") << QStringLiteral("Crystal would be .* ppm below .*");
        QTest::newRow("2500 ppm off") << QStringLiteral("40.19925")
                                      << QStringLiteral("Crystal would be .*, 2500 ppm below .*");
        QTest::newRow("empty") << QString() << NotANumber;
        QTest::newRow("huge") << QStringLiteral("1E4000") << QStringLiteral("Crystal would be .* ppm above .*");
        // Long texts; the edit field holds at most 32767 characters.
        QTest::newRow("10000 digits") << QString(10000, QLatin1Char('4')) << OutOfRange;
        QTest::newRow("10000 digits after the point") << QStringLiteral("40.") + QString(9997, QLatin1Char('9'))
                                                      << QStringLiteral("Crystal would be .*");
        QTest::newRow("100000 digits") << QString(100000, QLatin1Char('4')) << OutOfRange;
        QTest::newRow("100000 letters") << QString(100000, QLatin1Char('x')) << NotANumber;
        // Control characters, as a paste brings them.
        QTest::newRow("tab inside") << QStringLiteral("40.3\t00") << NotANumber;
        QTest::newRow("tab before") << QStringLiteral("\t40.300") << NotANumber;
        QTest::newRow("tab after") << QStringLiteral("40.300\t") << NotANumber;
        QTest::newRow("CR after") << QStringLiteral("40.300\r") << NotANumber;
        QTest::newRow("LF after") << QStringLiteral("40.300\n") << NotANumber;
        QTest::newRow("LF inside") << QStringLiteral("40\n.300") << NotANumber;
        QTest::newRow("NUL inside") << QString::fromLatin1("40.3\0" "00", 7) << NotANumber;
        QTest::newRow("NUL before") << QString::fromLatin1("\0" "40.300", 7) << NotANumber;
        QTest::newRow("ESC sequence") << QStringLiteral("\x1b[2J40.300") << NotANumber;
        QTest::newRow("ESC after") << QStringLiteral("40.300\x1b") << NotANumber;
        QTest::newRow("DEL inside") << QStringLiteral("40.3\x7f" "00") << NotANumber;
        QTest::newRow("no-break space after") << QStringLiteral("40.300\u00a0") << NotANumber;
        // Separators of other locales, read in this one.
        QTest::newRow("arabic separator") << QStringLiteral("40\u066b300") << NotANumber;
        QTest::newRow("middle dot") << QStringLiteral("40\u00b7300") << NotANumber;
        QTest::newRow("swiss grouping") << QStringLiteral("40'300'000") << NotANumber;
        QTest::newRow("thin space grouping") << QStringLiteral("40\u2009300") << NotANumber;
        QTest::newRow("fullwidth digits") << QStringLiteral("\uff14\uff10.\uff13") << NotANumber;
        QTest::newRow("point and comma") << QStringLiteral("40.300,0") << NotANumber;
        QTest::newRow("two points") << QStringLiteral("40..300") << NotANumber;
        // Exponents at the limits of the extended format.
        QTest::newRow("1E4932") << QStringLiteral("1E4932") << OutOfRange;  // reads, overflows in Hz
        QTest::newRow("1E4933") << QStringLiteral("1E4933") << OutOfRange;  // past the largest
        QTest::newRow("1E-4951") << QStringLiteral("1E-4951") << OutOfRange; // subnormal
        QTest::newRow("1E-4952") << QStringLiteral("1E-4952") << OutOfRange; // rounds to 0
        QTest::newRow("huge exponent") << QStringLiteral("4.03E99999999999999999999") << OutOfRange;
        QTest::newRow("huge negative exponent") << QStringLiteral("4.03E-99999999999999999999") << OutOfRange;
        QTest::newRow("two exponents") << QStringLiteral("4.03E1E1") << NotANumber;
        QTest::newRow("exponent without digits") << QStringLiteral("4.03E+") << NotANumber;
        QTest::newRow("fraction in the exponent") << QStringLiteral("4.03E0.5") << NotANumber;
        QTest::newRow("exponent alone") << QStringLiteral("E1") << NotANumber;
        QTest::newRow("hex float") << QStringLiteral("0x1.426p5") << NotANumber;
        QTest::newRow("infinity") << QStringLiteral("inf") << NotANumber;
        QTest::newRow("zero with an exponent") << QStringLiteral("0E9") << NotAbove0;
        QTest::newRow("negative zero") << QStringLiteral("-0") << NotAbove0;
        // Just past the crystal's 2000 ppm, on either side.
        QTest::newRow("2000 ppm high") << QStringLiteral("40.3806")
                                       << QStringLiteral("Crystal would be 114\\.5135700\\d* MHz, 2000 ppm above "
                                                         "114\\.285 MHz \\(limit 2000 ppm\\)");
        QTest::newRow("2000.2 ppm low") << QStringLiteral("40.21939")
                                        << QStringLiteral("Crystal would be 114\\.0564\\d* MHz, 2000\\.2 ppm below "
                                                          "114\\.285 MHz \\(limit 2000 ppm\\)");
    }
    void refusedEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, reason);
        QVERIFY2(SystemSeparator() == QStringLiteral("."), "run in a locale with a decimal point");
        CheckRefused(entry, reason);
    }

    void acceptedEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("nominal"); // the very value of the preset 40.300
        QTest::newRow("4.03E1") << QStringLiteral("4.03E1") << true;
        QTest::newRow("403E-1") << QStringLiteral("403E-1") << true;
        QTest::newRow("4.03e+0001") << QStringLiteral("4.03e+0001") << true;
        QTest::newRow("40300000E-6") << QStringLiteral("40300000E-6") << true;
        QTest::newRow(".403E2") << QStringLiteral(".403E2") << true;
        QTest::newRow("plus sign") << QStringLiteral("+40.3") << true;
        QTest::newRow("blanks around") << QStringLiteral("  40.300  ") << true;
        QTest::newRow("10000 zeros after") << QStringLiteral("40.3") + QString(10000, QLatin1Char('0')) << true;
        QTest::newRow("100000 zeros after") << QStringLiteral("40.3") + QString(100000, QLatin1Char('0')) << true;
        QTest::newRow("10000 zeros before") << QString(10000, QLatin1Char('0')) + QStringLiteral("40.3") << true;
        // Inside the crystal's 2000 ppm by a few hertz.
        QTest::newRow("2000 ppm low") << QStringLiteral("40.2194") << false;
    }
    void acceptedEntries()
    {
        QFETCH(QString, entry);
        QFETCH(bool, nominal);
        QVERIFY2(SystemSeparator() == QStringLiteral("."), "run in a locale with a decimal point");
        CheckAccepted(entry, nominal);
    }

    // Run with LC_ALL set to a locale with another separator (CTest does);
    // Qt reads the variable itself, so no system locale files are needed.
    void entriesInAnotherLocale_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reason");
        const QString sep = SystemSeparator();
        if (sep == QStringLiteral(",")) {
            QTest::newRow("comma") << QStringLiteral("40,300") << true << QString();
            QTest::newRow("point, as the preset has it") << QStringLiteral("40.300") << true << QString();
            QTest::newRow("comma with exponent") << QStringLiteral("4,03E1") << true << QString();
            QTest::newRow("grouped with point") << QStringLiteral("40.300,0") << false << NotANumber;
            QTest::newRow("grouped with comma") << QStringLiteral("40,300.0") << false << NotANumber;
            QTest::newRow("two commas") << QStringLiteral("40,3,00") << false << NotANumber;
            QTest::newRow("2000 ppm high") << QStringLiteral("40,3806") << false
                                           << QStringLiteral("Crystal would be 114,5135700\\d* MHz, 2000 ppm above "
                                                             "114,285 MHz \\(limit 2000 ppm\\)");
        } else if (sep == QStringLiteral("\u066b")) {
            // Not a byte of the entry's 8-bit text: only "." is read.
            QTest::newRow("arabic separator") << QStringLiteral("40\u066b300") << false << NotANumber;
            QTest::newRow("point") << QStringLiteral("40.300") << true << QString();
            QTest::newRow("comma") << QStringLiteral("40,300") << false << NotANumber;
        } else {
            QTest::newRow("point locale") << QString() << false << QString();
        }
    }
    void entriesInAnotherLocale()
    {
        QFETCH(QString, entry);
        QFETCH(bool, accepted);
        QFETCH(QString, reason);
        if (SystemSeparator() == QStringLiteral("."))
            QSKIP("needs LC_ALL with a decimal comma or the arabic separator");
        if (accepted)
            CheckAccepted(entry, true);
        else
            CheckRefused(entry, reason);
    }
};

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
