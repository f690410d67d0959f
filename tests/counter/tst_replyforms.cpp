// The forms a counter's reply takes: SCPI's no-signal value and error
// replies are no reading and say which; the replies a query asks for,
// however its commands are joined; the line ends, whole or in pieces.

#include "counter/reading.h"

#include <QTest>

#include <string>

// Lets the enum be a column type for addColumn and QFETCH; the macro has to stand outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(counter::LineFault)

class TestReplyForms : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before parsed(), which then runs once per row. The values of a row must
    // follow the order and types of the columns.
    void parsed_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<counter::LineFault>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        using F = counter::LineFault;
        QTest::newRow("no signal") << QByteArray("9.91E37") << F::NoSignal << 0 << "";
        // The sign and the trailing zeros make no difference: the value decides, not the spelling.
        QTest::newRow("no signal, signed") << QByteArray("+9.91000000E+37") << F::NoSignal << 0 << "";
        QTest::newRow("no signal, with unit") << QByteArray("9.91E+37 Hz") << F::NoSignal << 0 << "";
        // 9.91E31 MHz comes to 9.91E37 Hz, yet the row expects no fault: the no-signal value
        // counts as the number written in the line, not as the result of scaling.
        QTest::newRow("no signal, in MHz") << QByteArray("9.91E31 MHz") << F::None << 0 << "";
        QTest::newRow("error") << QByteArray("-113,\"Undefined header\"") << F::ErrorReply << -113
                               << "Undefined header";
        // Blanks around the code and after the closing quote are dropped, while the semicolon
        // inside the quotes stays part of the text.
        QTest::newRow("error, blanks") << QByteArray("  -222 , \"Data out of range;FREQ\"  ") << F::ErrorReply
                                       << -222 << "Data out of range;FREQ";
        // A code above zero is an error too, and its plus sign is accepted; the zero of the "no
        // error" row is not.
        QTest::newRow("error, device's own") << QByteArray("+301,\"Input overload\"") << F::ErrorReply << 301
                                             << "Input overload";
        // A doubled quote inside the quoted text stands for one, so ""FRQ"" is expected back as
        // "FRQ".
        QTest::newRow("error, quote inside") << QByteArray("-100,\"Command error; \"\"FRQ\"\"\"") << F::ErrorReply
                                             << -100 << "Command error; \"FRQ\"";
        // Near misses stay what they were: a number, or not a frequency.
        QTest::newRow("no error") << QByteArray("0,\"No error\"") << F::None << 0 << "";
        QTest::newRow("unclosed quote") << QByteArray("-113,\"Undefined header") << F::None << 0 << "";
        QTest::newRow("words after") << QByteArray("-113,\"Undefined header\" x") << F::None << 0 << "";
        QTest::newRow("two values") << QByteArray("+4.03E+07,+1.0E-03") << F::None << 0 << "";
        QTest::newRow("reading") << QByteArray("+4.030094712E+07") << F::None << 0 << "";
    }

    void parsed()
    {
        QFETCH(QByteArray, line);
        QFETCH(counter::LineFault, fault);
        QFETCH(int, code);
        QFETCH(QString, text);
        const counter::ParsedLine parsed
            = counter::ParseReading(std::string_view(line.constData(), std::size_t(line.size())), counter::Unit::Hz);
        QCOMPARE(parsed.fault, fault);
        // A reading and a fault exclude each other: a None row must yield a value, a NoSignal or
        // ErrorReply row must not.
        QCOMPARE(parsed.reading.has_value(), fault == counter::LineFault::None);
        QCOMPARE(parsed.errorCode, code);
        QCOMPARE(QString::fromStdString(parsed.errorText), text);
    }

    void repliesAsked_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("replies");
        QTest::newRow("query") << QByteArray("READ?\n") << 1;
        QTest::newRow("two lines, one query") << QByteArray(":INIT\n:FETC?\n") << 1;
        QTest::newRow("joined") << QByteArray(":INIT;:FETC?\n") << 1;
        // Replies go by line, not by question mark: two queries joined by a semicolon owe one
        // reply, the same two on separate lines owe two.
        QTest::newRow("joined queries") << QByteArray("*IDN?;READ?\n") << 1;
        QTest::newRow("two queries") << QByteArray("*IDN?\nREAD?\n") << 2;
        QTest::newRow("command") << QByteArray("*RST\n") << 0;
        // A question mark inside quotes is text and asks for nothing.
        QTest::newRow("quoted") << QByteArray(":DISP:TEXT \"ready?\"\n") << 0;
        QTest::newRow("no line feed") << QByteArray("READ?") << 1;
        QTest::newRow("blank lines") << QByteArray("\n\nREAD?\n\n") << 1;
    }

    void repliesAsked()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, replies);
        QCOMPARE(counter::RepliesAskedBy(std::string_view(sent.constData(), std::size_t(sent.size()))), replies);
    }

    void lineEnds_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QList<int>>("ended"); // after each piece
        QTest::newRow("LF") << QByteArrayList{"4.03E7\n"} << QList<int>{1};
        QTest::newRow("CR alone") << QByteArrayList{"4.03E7\r"} << QList<int>{1};
        QTest::newRow("CR LF") << QByteArrayList{"4.03E7\r\n"} << QList<int>{1};
        // The LF that opens the second piece belongs to the CR before it and adds nothing, so that
        // piece counts 1 for its own CR and the last LF counts 0.
        QTest::newRow("CR LF split") << QByteArrayList{"4.03E7\r", "\n4.03E7\r", "\n"} << QList<int>{1, 1, 0};
        QTest::newRow("in pieces") << QByteArrayList{"4.0", "3E", "7\n"} << QList<int>{0, 0, 1};
        QTest::newRow("two in one") << QByteArrayList{"A\rB\n"} << QList<int>{2};
        // The explicit size keeps the NUL, at which a plain C string would end. Lines that are
        // empty or hold just a NUL count as no reply.
        QTest::newRow("blank and NUL lines") << QByteArrayList{"\n\r\n", QByteArray("\0\n", 2), "A\n"} << QList<int>{0, 0, 1};
    }

    void lineEnds()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QList<int>, ended);
        // One object takes all the pieces in order, as a link would deliver them; each call
        // returns the lines ended by that piece, not a running total.
        counter::LineEnds ends;
        QList<int> counted;
        for (const QByteArray &piece : pieces)
            counted << ends.Count(std::string_view(piece.constData(), std::size_t(piece.size())));
        QCOMPARE(counted, ended);
    }
};

QTEST_APPLESS_MAIN(TestReplyForms)
#include "tst_replyforms.moc"
