// The dump reply to file text, the dump file as a restore reads it, and the
// read-back comparison.

#include "core/protocol.h"

#include <QByteArray>
#include <QTest>

namespace {

// A record for each address that tells the lines apart.
QByteArray Value(int j)
{
    // The low two bytes both hold the address: j = 0x22 gives E8BF2222 and j = 0x9F gives
    // E8BF9F9F. The high half is constant, so the result has eight digits over the whole range 0
    // to 159. The arithmetic is unsigned because the base does not fit a signed 32-bit int.
    return QByteArray::number(0xE8BF0000u + unsigned(j) * 0x101u, 16).toUpper();
}

// A full dump without line ends, from "00H E8BF0000" to "9FH E8BF9F9F". Tests add, drop or replace
// single lines before Join turns the list into file text.
QList<QByteArray> Lines()
{
    QList<QByteArray> lines;
    for (int j = 0; j < 160; ++j)
        lines << QByteArray::number(j, 16).toUpper().rightJustified(2, '0') + "H " + Value(j);
    return lines;
}

// The end goes after the last line as well, so a test of an unfinished last line has to chop it
// off again.
QByteArray Join(const QList<QByteArray> &lines, const QByteArray &end = "\r\n")
{
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + end;
    return text;
}

QByteArray With(int index, const QByteArray &line)
{
    QList<QByteArray> lines = Lines();
    lines[index] = line;
    return Join(lines);
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls its partner once for each row, which
// QFETCH and QTEST read by column name. A column renamed in one slot must be renamed in the other.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The reply as read up to its LF, its two lead characters first.
    void dumpTextLines_data()
    {
        QByteArray numbered;
        // Eight digits for each record, 1280 characters in all. The step of 0x111 makes
        // neighbouring records differ, so a reply cut at the wrong offset cannot match by
        // accident.
        for (int j = 0; j < 160; ++j)
            numbered += QByteArray::number(0x10000000 + j * 0x111, 16).toUpper();
        QByteArray garbled = numbered;
        // Character 3 of record 0x2A: 8 * 42 + 3 = 339, and 339 / 8 gives 42 again. The garbled
        // row expects that record number back.
        garbled[8 * 0x2A + 3] = '\x7F';
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("records"); // whole records received, when incomplete
        QTest::addColumn<int>("badRecord");
        const int ok = protocol::DumpResult::Ok;
        const int incomplete = protocol::DumpResult::Incomplete;
        QTest::newRow("exact") << "_R" + numbered + '\n' << ok << 0 << -1;
        // The records without their line end: the stream never stopped.
        QTest::newRow("no line end") << "_R" + numbered << int(protocol::DumpResult::Garbled) << 0 << -1;
        // Far more than the 1280 digits of a dump and still no LF. As with the row before, no
        // single record is to blame, so badRecord stays -1.
        QTest::newRow("a flood of hex digits")
            << QByteArray(100000, 'A') << int(protocol::DumpResult::Garbled) << 0 << -1;
        QTest::newRow("with the closing LF") << "_R" + numbered + '\n' << ok << 0 << -1;
        QTest::newRow("CR LF ending") << "_R" + numbered + "\r\n" << ok << 0 << -1;
        QTest::newRow("noise ahead") << "x?_R" + numbered + '\n' << ok << 0 << -1;
        // The explicit length is needed because the noise starts with a NUL, at which a plain C
        // string would end.
        QTest::newRow("noise ahead, CR LF") << QByteArray("\0x_R", 4) + numbered + "\r\n" << ok << 0 << -1;
        // 1279 characters are 159 whole records and 7 digits over; the started record is not
        // counted.
        QTest::newRow("one short") << "_R" + numbered.left(1279) + '\n' << incomplete << 159 << -1;
        QTest::newRow("one short, CR LF") << "_R" + numbered.left(1279) + "\r\n" << incomplete << 159 << -1;
        QTest::newRow("100 records") << "_R" + numbered.left(800) + '\n' << incomplete << 100 << -1;
        QTest::newRow("lead only") << QByteArray("_R\n") << incomplete << 0 << -1;
        QTest::newRow("one character") << QByteArray("_") << incomplete << 0 << -1;
        // The first two characters are taken as the lead whatever they are, so 1278 of the 1280
        // remain: 159 whole records and 6 digits.
        QTest::newRow("no lead: two characters short") << numbered + '\n' << incomplete << 159 << -1;
        // One CR belongs to the line end. The other makes up the count to 1280 and so stands as
        // the last digit of record 159, which is why this is a bad record and not a short reply.
        QTest::newRow("two CRs: the record before is short") << "_R" + numbered.left(1279) + "\r\r\n"
                                                             << int(protocol::DumpResult::Garbled) << 0 << 159;
        QTest::newRow("garbled record") << "_R" + garbled + '\n' << int(protocol::DumpResult::Garbled) << 0 << 0x2A;
    }
    void dumpTextLines()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        const protocol::DumpResult dump = protocol::DumpFile(reply);
        QCOMPARE(int(dump.kind), kind);
        QTEST(dump.badRecord, "badRecord");
        // A reply that is not whole must give no text at all, so a caller cannot save part of a
        // dump.
        if (dump.kind != protocol::DumpResult::Ok) {
            QTEST(dump.records, "records");
            QVERIFY(dump.text.isEmpty());
            return;
        }
        // 160 lines of 14 characters: address and "H " make 4, the record 8, CR LF 2.
        QCOMPARE(dump.text.size(), 2240);
        QByteArray records = reply;
        // The expected digits are taken from the end of the reply: once the line end is off, the
        // last 1280 characters are the records, whatever noise or lead stood before them.
        while (!records.isEmpty() && (records.endsWith('\n') || records.endsWith('\r')))
            records.chop(1);
        records = records.right(1280);
        // Splitting at LF leaves the CR on each line and one empty piece after the last LF, hence
        // 161 pieces for 160 lines.
        const QList<QByteArray> lines = dump.text.split('\n');
        QCOMPARE(lines.size(), 161);
        for (int j = 0; j < 160; ++j)
            QCOMPARE(lines[j],
                     QByteArray::number(j, 16).toUpper().rightJustified(2, '0') + "H " + records.mid(8 * j, 8) + '\r');
        QVERIFY(lines[160].isEmpty());
    }

    void checkDumpFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault"); // empty: accepted

        // Lower-case digits are accepted in a record, and checkDumpFile compares the result with
        // the upper-case Value(0x22), so the check must also hand them back in upper case.
        QByteArray lowerCase = With(0x22, "22H " + Value(0x22).toLower());
        // The literal is split after \x7F because the E that follows is a hex digit and would be
        // drawn into the escape. The length is given because of the NULs.
        QByteArray binary("\x7F"
                          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0",
                          24);
        binary += QByteArray(3000, '\0');

        QTest::newRow("CR LF") << Join(Lines()) << "";
        QTest::newRow("LF") << Join(Lines(), "\n") << "";
        QTest::newRow("last line without its end") << Join(Lines()).chopped(2) << "";
        QTest::newRow("lower-case record") << lowerCase << "";

        QTest::newRow("159 lines") << Join(Lines().mid(0, 159)) << "line 160: missing, the file ends after 159 lines";
        QTest::newRow("161 lines") << Join(Lines() << "A0H 00000000") << "line 161: a dump has only 160 lines";
        QTest::newRow("blank line at the end") << Join(Lines()) + "\r\n"
                                               << "line 161: a dump has only 160 lines";
        QTest::newRow("empty file") << QByteArray() << "line 1: missing, the file is empty";
        QTest::newRow("binary file") << binary << "line 1: does not begin with the address 00";
        // Characters count from 1 and include the address: "16H " takes 1 to 4, the record starts
        // at 5, and the G is the 11th.
        QTest::newRow("non-hex digit") << With(22, "16H E8BFA7G5") << "line 23: character 11 is not a hex digit";
        // The literal is split so that the zeros after the NUL are not read as part of its octal
        // escape. Four characters of address and four digits put the NUL at character 9.
        QTest::newRow("NUL in a record") << With(5,
                                                 QByteArray("05H 0000\0"
                                                            "000",
                                                            12))
                                         << "line 6: character 9 is not a hex digit";
        QTest::newRow("wrong address") << With(10, "0BH 00000000") << "line 11: address 0B, expected 0A";
        // The address must match in upper case, unlike the digits of the record.
        QTest::newRow("lower-case address") << With(10, "0aH 00000000") << "line 11: address 0a, expected 0A";
        QTest::newRow("address missing") << With(7, "H 00000000") << "line 8: does not begin with the address 07";
        QTest::newRow("missing \"H \"") << With(4, "04 12345678") << "line 5: \"H \" missing after the address";
        QTest::newRow("missing blank") << With(4, "04H12345678") << "line 5: \"H \" missing after the address";
        QTest::newRow("7 digits") << With(2, "02H 1234567") << "line 3: the record has 7 hex digits, expected 8";
        QTest::newRow("9 digits") << With(2, "02H 123456789")
                                  << "line 3: more than 8 hex digits, or something after them";
        QTest::newRow("trailing blank") << With(159, "9FH 12345678 ")
                                        << "line 160: more than 8 hex digits, or something after them";
        // Old Mac line ends: the whole file is one line.
        QTest::newRow("CR line ends") << Join(Lines(), "\r")
                                      << "line 1: more than 8 hex digits, or something after them";
    }
    void checkDumpFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fault);
        const protocol::DumpFileCheck check = protocol::CheckDumpFile(text);
        QCOMPARE(QString::fromStdString(check.fault), fault);
        QCOMPARE(check.records.has_value(), fault.isEmpty());
        if (!fault.isEmpty()) {
            QCOMPARE(QStringLiteral("line %1: ").arg(check.line), fault.section(QLatin1Char(' '), 0, 1) + ' ');
            return;
        }
        QCOMPARE(check.line, 0);
        for (int j = 0; j < 160; ++j)
            QCOMPARE((*check.records)[std::size_t(j)], Value(j));
    }

    void readBackComparesWhatWasWrittenLast()
    {
        protocol::Records readBack;
        readBack.fill("FFFFFFFF");
        readBack[0x22] = "E8BFA7D5";
        // Lower case here and upper case in what is written below: the comparison must ignore the
        // case of the digits.
        readBack[0x4B] = "d33042d7";

        protocol::ExpectedContents expected;
        QCOMPARE(expected.Count(), 0);
        QVERIFY(protocol::CompareReadBack(expected, readBack).empty());

        // An erase followed by the factory record: the later write counts.
        for (int a = 0; a < 160; ++a)
            expected.Wrote(a, "FFFFFFFF");
        expected.Wrote(0x22, "E8BFA7D6");
        expected.Wrote(0x4B, "D33042D7");
        expected.Wrote(0x13, "ffffffff");
        // Addresses end at 159. This one must be dropped, which the count of 160 right after
        // shows.
        expected.Wrote(160, "00000000");
        QCOMPARE(expected.Count(), 160);

        std::vector<protocol::Mismatch> differ = protocol::CompareReadBack(expected, readBack);
        // Of the 160 records compared, 0x22 alone differs. 0x4B and 0x13 differ in case alone, and
        // the rest still hold the erased value.
        QCOMPARE(int(differ.size()), 1);
        QCOMPARE(differ[0].address, 0x22);
        QCOMPARE(differ[0].read, QByteArray("E8BFA7D5"));
        QCOMPARE(differ[0].wrote, QByteArray("E8BFA7D6"));

        // Records nobody wrote are not compared; the order is the address order.
        protocol::ExpectedContents some;
        // Written in the order 9F, 00, 50 but expected back as 00, 9F. 50 drops out because
        // FFFFFFFF is what the read-back holds there.
        some.Wrote(0x9F, "00000001");
        some.Wrote(0x00, "00000002");
        some.Wrote(0x50, "FFFFFFFF");
        differ = protocol::CompareReadBack(some, readBack);
        QCOMPARE(int(differ.size()), 2);
        QCOMPARE(differ[0].address, 0x00);
        QCOMPARE(differ[1].address, 0x9F);
        // A value that never was 8 hex digits cannot match what the EEPROM holds.
        protocol::ExpectedContents empty;
        // An empty value still counts as written, so it is reported as a mismatch and not passed
        // over like an address nobody wrote.
        empty.Wrote(0x13, "");
        QCOMPARE(int(protocol::CompareReadBack(empty, readBack).size()), 1);
    }
};

// No application object is created: the tests work on byte arrays and strings and need no event
// loop.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
