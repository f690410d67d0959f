// The calibration record: the log's rows and the report, from the
// procedures on a controller in memory, checked against values worked out
// here from the Si57x formulas.

#include "TableLine.h"

#include "EmulatorBench.h"
#include "ScopedFolders.h"

#include "console/HistoryDialog.h"
#include "console/SI57xCom.h"
#include "procedures/procedures.h"
#include "platform/Application.h"
#include "record/Keeper.h"
#include "record/History.h"
#include "record/Record.h"
#include "record/Sha256.h"
#include "record/Uncertainty.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// RFC 4180 read back by hand: rows of fields, CR LF between rows.
QList<QStringList> ParseCsv(const QByteArray &bytes)
{
    // The text is walked one character at a time, with row and field as the parts still being
    // built and quoted as the one state. For a,"b,c" the first comma ends a field, while the
    // second lies between quotes and goes into the field, so the row reads as a and b,c.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote has to be looked for before the closing one, since both start with
            // the same character. For "Shop ""A""" the pair adds a single quote and the extra ++i
            // steps over its second half; tested the other way round, the field would end at the
            // first half of the pair.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            // A quote switches the state wherever it stands in a field, not just at its start, and
            // is itself not kept.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            // Only CR followed by LF ends a row here. A lone CR or a lone LF falls to the last
            // branch and becomes part of the field, so a log with other line ends shows up in the
            // tests as wrong fields instead of being read kindly.
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Text after the last CR LF is kept as a row, so a torn end stays visible to the tests. A file
    // that ends in CR LF leaves both row and field empty here and gets no extra row.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// The log as header and rows, each row by column name.
struct Log
{
    // The column names in file order. ReadLog leaves the list empty when the file can't be opened
    // or holds nothing.
    QStringList header;
    // Looked up by column name, a row gives an empty string both for an empty field and for a
    // column it doesn't have. Tests that need to tell the two apart look at the header or at the
    // "#fields" key.
    QList<QMap<QString, QString>> rows;
};

// The first row read becomes the header and the others are keyed by it. A file that is missing or
// empty gives an empty Log and no error, so a test compares rows.size() before it calls first() or
// at().
Log ReadLog(const QString &path)
{
    QFile file(path);
    Log log;
    if (!file.open(QIODevice::ReadOnly))
        return log;
    const QList<QStringList> rows = ParseCsv(file.readAll());
    if (rows.isEmpty())
        return log;
    log.header = rows.first();
    for (int r = 1; r < rows.size(); ++r) {
        QMap<QString, QString> row;
        // Both limits are needed: a row shorter than the header leaves its last columns out of the
        // map, and a longer one has its surplus fields dropped, which would otherwise read past
        // the header.
        for (int c = 0; c < rows.at(r).size() && c < log.header.size(); ++c)
            row[log.header.at(c)] = rows.at(r).at(c);
        // A row whose field count differs from the header's gets the extra key "#fields" with the
        // count it had. No column has that name, so a test can require the key's absence to show
        // that the row came back whole.
        if (rows.at(r).size() != log.header.size())
            row[QStringLiteral("#fields")] = QString::number(rows.at(r).size());
        // A row of the wrong length is still added, so the row count a test compares is the number
        // of rows in the file.
        log.rows << row;
    }
    return log;
}

// One set worked out from its register string: HS_DIV is table[char 1 / 2],
// N1 bits 8..2 of chars 1 to 3 rounded up to even, RFREQ the two low bits of
// char 4 and chars 5 to 12 over 2^28.
struct Expected
{
    // In extended precision, since the log keeps 15 significant digits and the value worked out
    // here must not lose any of them before it is compared.
    long double crystalHz;
    // The distance of crystalHz from 114285000 Hz in parts per million, positive when the crystal
    // runs fast.
    double ppm;
    // Twelve hex digits in the same layout as the nominal string: its first three characters as
    // they were, then nine digits of the corrected RFREQ.
    QString registers;
};

// A plain decimal text as the nearest extended: its digits over a power of
// ten, both exact, rounded once.
long double Mhz(const QString &text)
{
    // For "40.300512" the point is at index 2 of 9 characters, so decimals is 9 - 2 - 1 = 6 and
    // scale becomes 1000000. A text without a point has no decimals and is divided by 1.
    const int point = text.indexOf(QLatin1Char('.'));
    const int decimals = point < 0 ? 0 : int(text.size()) - point - 1;
    long double scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // The digits are read as one integer once the point is gone, 40300512 for "40.300512", and
    // divided once. Adding up decimal fractions instead would round at each step.
    return (long double)(QString(text).remove(QLatin1Char('.')).toLongLong()) / scale;
}

// Works a set out in two steps: the crystal's frequency from the measured output and the registers
// that were in force, then the RFREQ which gives outputHz with that crystal. An entry above
// nominal means a fast crystal, so its new RFREQ comes out lower than the nominal one. The
// dividers stay as they are.
Expected WorkedOut(const QString &nominal, const QString &entry, long outputHz)
{
    const long double measuredMhz = Mhz(entry);
    static const int hsDivTable[] = {4, 5, 6, 7, 0, 9, 0, 11};
    // For both nominal strings used in these tests the first character is E, 14, so the index is 7
    // and HS_DIV is 11. The zeros at 4 and 6 fill codes without a divider; a string with one of
    // them would give a crystal of 0 Hz and then a division by zero.
    const int hsDiv = hsDivTable[nominal.left(1).toInt(nullptr, 16) / 2];
    // For E2C the mask leaves 2C, shifted right by two that is 11, and the next line makes it 12.
    // For E3C it is 3C, then 15, then 16. The mask has to drop the top three bits, which belong to
    // HS_DIV.
    int n1 = (nominal.left(3).toInt(nullptr, 16) & 0x1FC) >> 2;
    n1 += n1 % 2;
    // In E2C2E8BFA7D5 the fourth character gives 2 and the next eight give E8BFA7D5, together hex
    // 2E8BFA7D5. Over 2^28 that is about 46.547. The cast to qint64 comes before the shift by 32,
    // which an int couldn't hold.
    const long double rfreq = (long double)((qint64(nominal.mid(3, 1).toInt(nullptr, 16) & 3) << 32)
                                            | nominal.mid(4, 8).toLongLong(nullptr, 16))
        / 268435456.0L;
    // The output is the crystal times RFREQ over both dividers, solved here for the crystal. With
    // 40.3 MHz, 11 x 12 = 132 and 46.547 the result is close to the 114.285 MHz that the ppm are
    // counted from.
    const long double fxtal = measuredMhz * 1000000.0L * hsDiv * n1 / rfreq;
    // k is the RFREQ needed per hertz of output with this crystal, so k times outputHz is the new
    // RFREQ before it is scaled by 2^28 and rounded to a whole number.
    const long double k = (long double)n1 * hsDiv / fxtal;
    const long double value = std::nearbyint(k * outputHz * 268435456.0L);
    // Padding to nine digits keeps the string at twelve characters even when the leading hex digit
    // is zero. Upper case matters as well, since the tests compare the text with the bytes sent.
    const QString hex9 = QString::number(qint64(value), 16).toUpper().rightJustified(9, QLatin1Char('0'));
    return {fxtal, double((fxtal - 114285000.0L) / 114285000.0L * 1000000.0L), nominal.left(3) + hex9};
}

// The page's text as one line with single blanks. Without poppler's program, after 20 seconds or
// on its failure the result is empty, so a test that wants some phrase in the report fails there
// and prints what little it got.
QString Pdftotext(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {};
    // With -layout, fields of a table row stay on one line in their order, which lets the tests
    // look for a label followed by its values.
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    // Ligatures as the font may set them, and runs of blanks as one.
    text.replace(QChar(0xFB01), QStringLiteral("fi")).replace(QChar(0xFB02), QStringLiteral("fl"));
    text.replace(QChar(0xFB00), QStringLiteral("ff")).replace(QChar(0xFB03), QStringLiteral("ffi"));
    // Line ends and page breaks count as blanks too, so a phrase is found even where the page
    // wraps it. The expected strings must therefore use single blanks themselves.
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// The page count from pdfinfo's "Pages:" line. A result of -1 stands for a run that failed or an
// output without that line and can't be mistaken for a count.
int PdfPages(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return -1;
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// File names without their folder, so a caller joins them to the folder again before opening one.
// A folder without reports, or one that doesn't exist, gives an empty list.
QStringList Reports(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("si571setup-*.pdf")}, QDir::Files);
}

// The procedures on a table controller, recording into a folder of their own.
struct TableBench
{
    // Members are destroyed in the reverse of this order, so the folder goes last, after the
    // objects that may still refer to files in it.
    QTemporaryDir dir;
    TTableLine line;
    TTableOperator op;
    protocol::Calibration calibration;
    TRecordKeeper keeper;
    TRecording recording;
    // Built from references to op, line and calibration, so it has to be declared after them.
    // recording comes before it too, because SetRecording is given its address in the constructor.
    TProcedures procedures{op, line, calibration, nullptr};

    TableBench()
    {
        // Lets the line see the scripted EXIT: once op.Exited is set, a wait on the line can end.
        // The lambda holds this, so a bench must stay where it was built and not be moved.
        line.Terminated = [this] { return op.Exited; };
        keeper.Folder = dir.path();
        recording.Keeper = &keeper;
        recording.Program = QStringLiteral("si571setup");
        // Keeper, folder and program name are filled in before the recording is handed over. The
        // tests change its other fields later through bench.recording, which works because the
        // address was given and not a copy.
        procedures.SetRecording(&recording);
    }
    // Where the log is expected as long as neither keeper.Folder nor keeper.RecordFolder has been
    // changed by the test.
    QString LogPath() const { return QDir(dir.path()).filePath(QStringLiteral("calibrations.csv")); }
};

// The console program in folder, COM1 on the controller, no remembered setup.
int RunCli(const QStringList &arguments, const sim::Controller &controller, const QString &folder, QString &output)
{
    // Runs the program to its end and returns its exit code, or -1 when it had to be killed after
    // 90 seconds and -2 when it crashed. Neither value can be an exit code, so comparisons with 0,
    // 1, 4 or 5 fail in both cases.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The settings and the home both point into the test's folder. Without this the program would
    // read the settings of whoever runs the tests, and a remembered radio or reference would
    // change the results.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), folder);
    // Maps the port name COM1 to the emulator's pseudo terminal. The log's device column then
    // holds this path, while its port column still says COM1.
    environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller.SlavePath()));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // An unexpected question meets the end of the input at once instead of waiting for a keyboard
    // until the time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(CLI_PATH), arguments);
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        output = QStringLiteral("did not end");
        return -1;
    }
    // Standard output comes first and standard error behind it, not in the order they were
    // written. A test may compare positions only between lines of the same stream.
    output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// ISO 8601 with the UTC offset, as the log keeps its times.
std::string Iso(const QDateTime &when)
{
    // Qt prints an offset with ISODate only for a time that carries one; a plain local time would
    // come out without it, and the log's reader couldn't turn it into UTC. At an offset of zero Qt
    // writes Z.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

// An earlier write of radio id, daysAgo days ago, its crystal ppm off
// nominal in both sets.
record::Record EarlierWrite(const QString &id, double daysAgo, double ppm, bool passed, std::optional<double> ppm29 = {})
{
    // Builds a record as if a write had been made daysAgo days ago, without going through the
    // procedures. The tests put it into a log with AppendLog or Keep, to stand there as the
    // radio's past. Without ppm29 both sets get the same ppm.
    record::Record r;
    r.kind = record::Kind::Write;
    // Counted in seconds, so a part of a day works too; 365 days are 31536000 seconds. The time of
    // day stays that of the test run.
    r.time = Iso(QDateTime::currentDateTime().addSecs(qint64(-daysAgo * 86400)));
    r.radioId = id.toStdString();
    r.recordsWritten = 29;
    r.verification = record::Verification::Verified;
    // The failure text is what makes the write count as failed. The verification remains Verified
    // in both cases, so a reader that looked at that alone would take the row for a passed one.
    if (!passed)
        r.failure = "2 time outs";
    for (const char *name : {"40 MHz", "29 MHz"}) {
        record::SetResult set;
        set.name = name;
        // sets is empty only in the loop's first pass, which makes that test tell 40 MHz from 29
        // MHz. It must be asked before push_back at the end of the pass, here and for the nominal
        // below.
        const double setPpm = r.sets.empty() ? ppm : ppm29.value_or(ppm);
        // For ppm = 10 this is 114285000 x 1.00001 = 114286142.85 Hz. The log is expected to work
        // the ppm back out of it, so 10 reads as +10.000 in the listing.
        set.crystalHz = 114285000.0L * (1.0L + (long double)setPpm / 1000000.0L);
        set.nominalHz = r.sets.empty() ? 40300000 : 29600000;
        r.sets.push_back(set);
    }
    return r;
}

QString SignedPpm(double v, int decimals)
{
    // A rounded zero keeps the sign of the value: 0 gives +0.000, while a tiny negative number
    // gives -0.000 since the text already starts with a minus.
    const QString text = QString::number(v, 'f', decimals);
    return text.startsWith(QLatin1Char('-')) ? text : QStringLiteral("+") + text;
}

// The console program with no radio at all, in folder.
int RunCliAlone(const QStringList &arguments, const QString &folder, QString &out, QString &err)
{
    // Unlike RunCli this sets no SI571SETUP_COM1 and keeps the two output streams apart, so a test
    // can require that a message went to standard error and nothing to standard output. After a
    // time out it returns -1 and leaves out and err as the caller had them.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("HOME"), folder);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(CLI_PATH), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    out = QString::fromLocal8Bit(process.readAllStandardOutput());
    err = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// The first layout's header, which must stay as it is at the start of every log.
const QByteArray FirstHeader
    = "time,kind,result,passed,program,version,port,device,radio_id,records_written,time_outs,verification,"
      "differences,backup_file,restored_file,set40_nominal_mhz,set40_entry_mhz,set40_source,set40_counter_identity,"
      "set40_settled_spread_ppm,set40_fosc_mhz,set40_fosc_ppm,set40_registers,set40_check_mhz,set40_check_offset_hz,"
      "set40_check_ppm,set29_nominal_mhz,set29_entry_mhz,set29_source,set29_counter_identity,"
      "set29_settled_spread_ppm,set29_fosc_mhz,set29_fosc_ppm,set29_registers,set29_check_mhz,set29_check_offset_hz,"
      "set29_check_ppm";

} // namespace

// Takes the URLs the program hands to the desktop.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // In the order they arrived. The window test compares the whole list, so a second opening
    // would be noticed as well.
    QList<QUrl> Opened;
public slots:
    // QDesktopServices finds this by the name "Open" given to setUrlHandler, through Qt's
    // meta-object. It has to remain a slot with one QUrl parameter; after a change of the name the
    // compiler would say nothing and the URLs would no longer arrive.
    void Open(const QUrl &url) { Opened << url; }
};

// Qt Test runs the private slots one after another, and a slot ending in _data first fills the
// table of rows for the test of the same name. What the tests share is the TApplication in
// application. Files go into a temporary folder made by the test itself, so no test depends on
// another's log.
class TestRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Made before the first test, since the procedures, the keeper's wait and the dialogs run
        // with it present. Without pdftotext the whole run stops here with one clear message
        // instead of failing later in each test that reads a report.
        application = std::make_unique<TApplication>();
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(), "poppler-utils missing");
    }
    // Destroyed here while the QApplication of the test program still exists, not later with the
    // test object.
    void cleanupTestCase() { application.reset(); }

    // A field with a comma, quotes or a line break is quoted, and the
    // header goes only into a new log.
    void csvQuotingAndHeaderOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        // Only the time and the ID are filled in. The other columns must still be there, and the
        // header's length is compared with CsvColumns() below for that reason.
        record::Record r;
        r.time = "2026-12-17T10:47:33+01:00";
        r.radioId = "Shop \"A\", bay 3";
        std::string why;
        QVERIFY(record::AppendLog(path.toStdString(), r, why));
        // The same record with a plain ID goes in as the second row, which also shows that the
        // second call finds the header and adds none.
        r.radioId = "plain";
        QVERIFY(record::AppendLog(path.toStdString(), r, why));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Looked for in the raw bytes, commas included, because reading the file back with
        // ParseCsv would hide whether the quotes were doubled in the file or merely understood.
        QVERIFY(bytes.contains(",\"Shop \"\"A\"\", bay 3\","));
        QVERIFY(bytes.endsWith("\r\n"));
        QCOMPARE(bytes.count("time,kind,result"), 1);
        QVERIFY(bytes.startsWith("time,kind,result"));
        const Log log = ReadLog(path);
        QCOMPARE(log.header.size(), int(record::CsvColumns().size()));
        QCOMPARE(log.rows.size(), 2);
        QCOMPARE(log.rows.at(0).value(QStringLiteral("radio_id")), QStringLiteral("Shop \"A\", bay 3"));
        QCOMPARE(log.rows.at(1).value(QStringLiteral("radio_id")), QStringLiteral("plain"));
        QVERIFY(!log.rows.at(0).contains(QStringLiteral("#fields")));
        // A line break is quoted too.
        QCOMPARE(QByteArray::fromStdString(record::CsvLine({"a\r\nb", "c"})), QByteArray("\"a\r\nb\",c\r\n"));
    }

    // A calibration write with measured entries, as the log and the report
    // keep it, and how each way it can end is told.
    void write_data()
    {
        // entry40 and entry29 are typed as text and not as numbers, since the digits typed are
        // themselves recorded in the entry_mhz columns and must come back unchanged.
        QTest::addColumn<QString>("entry40");
        QTest::addColumn<QString>("entry29");
        // Record numbers for which the controller in memory gives no "=", each of them expected to
        // count as one time out.
        QTest::addColumn<QSet<int>>("unacknowledged");
        // Record numbers that don't take what is written to them, so that the read-back finds a
        // difference.
        QTest::addColumn<QSet<int>>("stuck");
        // With this the controller says nothing when the EEPROM is read back. The write itself
        // went well, so the result is neither a success nor a failure and the row must say "not
        // verified".
        QTest::addColumn<bool>("silentReadBack");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("verification");
        QTest::addColumn<int>("timeOuts");
        QTest::addColumn<QString>("status");
        // The report's headline and its EEPROM line: nobody measured the
        // output after these corrections, so no row may read as checked.
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("eeprom");
        const QString unmeasured = QStringLiteral("Written and read back, output not measured");
        QTest::newRow("verified") << "40.300512"
                                  << "29.599870" << QSet<int>() << QSet<int>() << false << unmeasured << "verified" << 0
                                  << "Write OK"
                                  << "Output not measured"
                                  << "EEPROM written and read back";
        // The two sets err in opposite directions here: 40.29871 is about 32.0 ppm below 40.3 and
        // 29.6001 about 3.4 ppm above 29.6. A sign lost in one of them would show in fosc_ppm and
        // in the registers.
        QTest::newRow("below nominal") << "40.29871"
                                       << "29.6001" << QSet<int>() << QSet<int>() << false << unmeasured << "verified"
                                       << 0 << "Write OK"
                                       << "Output not measured"
                                       << "EEPROM written and read back";
        // Still NOT MEASURED in the verdict and not FAIL, but the passed column says no and the
        // write's ending isn't Ok, since nobody knows what the EEPROM holds.
        QTest::newRow("not verified") << "40.300512"
                                      << "29.599870" << QSet<int>() << QSet<int>() << true << "Written, not verified"
                                      << "not verified" << 0 << "Write OK, not verified"
                                      << "Output not measured"
                                      << "EEPROM written, not read back";
        // Two records without an answer make the write fail although the read-back afterwards
        // finds the right contents. So verification is "verified" beside a failed result, and the
        // two columns have to be kept apart.
        QTest::newRow("time outs") << "40.300512"
                                   << "29.599870" << QSet<int>{0x13, 0x43} << QSet<int>() << false
                                   << "Write failed: 2 time outs"
                                   << "verified" << 2 << "Write failed: 2 time outs"
                                   << "Write failed"
                                   << "EEPROM write failed: 2 time outs";
        // The texts end at "wrote " because the test compares only the beginning; the value
        // written depends on the calibration and is left open.
        QTest::newRow("differs") << "40.300512"
                                 << "29.599870" << QSet<int>() << QSet<int>{0x22} << false
                                 << "Write failed: verify: record 22 reads FFFFFFFF, wrote "
                                 << "differs" << 0 << "Write failed: verify: record 22 reads FFFFFFFF, wrote "
                                 << "Write failed"
                                 << "EEPROM write failed: verify: record 22 reads FFFFFFFF";
    }
    void write()
    {
        QFETCH(QString, entry40);
        QFETCH(QString, entry29);
        TableBench bench;
        bench.op.Entries = {entry40, entry29};
        // The calibration runs before any fault is switched on, so its bytes can be compared with
        // the worked-out ones in every row. The faults then meet nothing but the write.
        QVERIFY(bench.procedures.FrequencyCalibration());
        // Copied now, since the write adds its own commands to the same Sent.
        const QByteArray calibrationSent = bench.line.Sent;
        QFETCH(QSet<int>, unacknowledged);
        QFETCH(QSet<int>, stuck);
        QFETCH(bool, silentReadBack);
        bench.line.Unacknowledged = unacknowledged;
        bench.line.Stuck = stuck;
        bench.line.SilentDump = silentReadBack;
        // Empties what the calibration showed, so that last() and the filter below speak of the
        // write alone.
        bench.op.Shown.clear();
        QFETCH(QString, status);
        const bool ok = bench.procedures.CalibrationWrite().Ok();
        // Only the plain "Write OK" may count as success. "Write OK, not verified" begins the same
        // way and must not be Ok, which is why the whole text is compared and not its beginning.
        QCOMPARE(ok, status == QStringLiteral("Write OK"));
        // The write's own texts, and nothing of the record's.
        QVERIFY2(bench.op.Shown.last().startsWith(QStringLiteral("status: ") + status),
                 qPrintable(bench.op.Shown.last()));
        QVERIFY(bench.op.Shown.filter(QStringLiteral("Cannot write")).isEmpty());

        // Worked out from the nominal strings and the typed entries alone, without the program's
        // own arithmetic. The C_B and C_C commands, the log and the report are then measured
        // against these two values.
        const Expected e40 = WorkedOut(QStringLiteral("E2C2E8BFA7D5"), entry40, 40300000);
        const Expected e29 = WorkedOut(QStringLiteral("E3C2D9593B20"), entry29, 29600000);
        // The corrections sent are the register strings worked out here.
        QCOMPARE(calibrationSent,
                 QByteArray("C_BE2C2E8BFA7D5\r\nC_B" + e40.registers.toLatin1() + "\r\nC_CE3C2D9593B20\r\nC_C"
                            + e29.registers.toLatin1() + "\r\n"));
        // Exactly one row: the calibration by itself leaves none, and the write leaves one whether
        // it passed or failed.
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        const QMap<QString, QString> &row = log.rows.first();
        QFETCH(QString, result);
        QFETCH(QString, verification);
        QFETCH(int, timeOuts);
        QVERIFY2(row.value("result").startsWith(result), qPrintable(row.value("result")));
        // "passed": the EEPROM took the calibration; the output's verdict is its own column.
        QCOMPARE(row.value("passed"), QString(status == "Write OK" ? "yes" : "no"));
        // A write that failed is FAIL at once. One that went through, read back or not, is NOT
        // MEASURED, because no check reading was given in this test.
        QCOMPARE(row.value("verdict"), QString(status == "Write OK" || status.endsWith("not verified") ? "NOT MEASURED" : "FAIL"));
        QCOMPARE(row.value("kind"), QStringLiteral("write"));
        QCOMPARE(row.value("verification"), verification);
        // The count is of records sent. With two of them unanswered it is still 29, and time_outs
        // tells how many got no answer.
        QCOMPARE(row.value("records_written"), QStringLiteral("29"));
        QCOMPARE(row.value("time_outs"), QString::number(timeOuts));
        QCOMPARE(row.value("port"), QStringLiteral("COM1"));
        QCOMPARE(row.value("device"), QStringLiteral("/dev/ttyS0"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                    .match(row.value("time"))
                    .hasMatch());
        if (verification == "differs")
            QVERIFY(row.value("differences").startsWith("record 22 reads FFFFFFFF, wrote "));
        // Both sets go through the same checks under their column prefix. A mix-up of the sets
        // would be caught, since their entries and registers differ.
        for (const auto &[prefix, entry, expected] :
             {std::tuple{QStringLiteral("set40_"), entry40, e40}, std::tuple{QStringLiteral("set29_"), entry29, e29}}) {
            QCOMPARE(row.value(prefix + "entry_mhz"), entry);
            QCOMPARE(row.value(prefix + "source"), QStringLiteral("typed"));
            QCOMPARE(row.value(prefix + "registers"), expected.registers);
            // 15 significant digits: within half of the last one.
            bool okNumber = false;
            // A frequency of 114 MHz written with 15 significant digits has 12 decimals. Rounding
            // the last one errs by at most 0.5e-12, and 0.6e-12 leaves room for turning the text
            // into a double.
            const double fosc = row.value(prefix + "fosc_mhz").toDouble(&okNumber);
            QVERIFY(okNumber);
            QVERIFY2(std::fabs(fosc - double(expected.crystalHz / 1000000.0L)) < 0.6e-12,
                     qPrintable(row.value(prefix + "fosc_mhz")));
            // Three decimals err by at most half a unit, 0.0005 ppm; the 1e-9 covers the
            // conversion.
            QVERIFY2(std::fabs(row.value(prefix + "fosc_ppm").toDouble() - expected.ppm) <= 0.0005 + 1e-9,
                     qPrintable(row.value(prefix + "fosc_ppm") + " vs " + QString::number(expected.ppm, 'f', 6)));
        }

        // A failed write gets its report as well, so the count is one in every row of the table.
        const QStringList reports = Reports(bench.dir.path());
        QCOMPARE(reports.size(), 1);
        QVERIFY(
            QRegularExpression(QStringLiteral("^si571setup-\\d{8}-\\d{6}\\.pdf$")).match(reports.first()).hasMatch());
        const QString pdf = bench.dir.filePath(reports.first());
        QCOMPARE(PdfPages(pdf), 1);
        const QString text = Pdftotext(pdf);
        QFETCH(QString, headline);
        QFETCH(QString, eeprom);
        QVERIFY2(text.contains(headline), qPrintable(text.left(300)));
        QVERIFY2(text.contains(eeprom), qPrintable(text.left(300)));
        // That headline belongs to a calibration whose output was checked afterwards. With no
        // check reading it must not appear, not even where the EEPROM read back perfectly.
        QVERIFY(!text.contains(QStringLiteral("Calibrated and verified")));
        QVERIFY(!text.contains(QStringLiteral("Status line")));
        // Fosc to 0.1 Hz (0.001 ppm) on the page, every digit in the log.
        QVERIFY2(text.contains(QString::number(row.value("set40_fosc_mhz").toDouble(), 'f', 7)), qPrintable(text));
        QVERIFY(text.contains(QString::number(row.value("set29_fosc_mhz").toDouble(), 'f', 7)));
        // The log's text with all its digits would suggest more than a page should claim, so the
        // full number must be missing while the rounded one is there.
        QVERIFY(!text.contains(row.value("set29_fosc_mhz")));
        QVERIFY(text.contains(e40.registers));
    }

    // The ID asked before the first set goes into the row, quoted; the line
    // sees the same bytes as without the question.
    void radioIdAsked_data()
    {
        // An optional, because a cancelled question is something else than an empty answer.
        // Without a value the scripted operator cancels.
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("logged");
        QTest::newRow("comma and quote") << std::optional<QString>(QStringLiteral("Shop \"A\", bay 3"))
                                         << QStringLiteral("Shop \"A\", bay 3");
        QTest::newRow("cancelled") << std::optional<QString>() << QString();
    }
    void radioIdAsked()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, logged);
        TableBench bench;
        bench.recording.AskRadioId = true;
        // The operator gives these out in the order of the questions, so the ID's answer has to
        // come first. Were the ID asked later, it would be typed in as the 40 MHz reading.
        bench.op.Entries = {answer, QStringLiteral("40.3005"), QStringLiteral("29.6")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        QCOMPARE(bench.op.Shown.first(),
                 QStringLiteral("entry: Radio ID -> ") + (answer ? *answer : QStringLiteral("cancelled")));
        // Asked before the first set: the same bytes as without the question.
        const Expected e40 = WorkedOut(QStringLiteral("E2C2E8BFA7D5"), QStringLiteral("40.3005"), 40300000);
        const Expected e29 = WorkedOut(QStringLiteral("E3C2D9593B20"), QStringLiteral("29.6"), 29600000);
        QCOMPARE(bench.line.Sent,
                 QByteArray("C_BE2C2E8BFA7D5\r\nC_B" + e40.registers.toLatin1() + "\r\nC_CE3C2D9593B20\r\nC_C"
                            + e29.registers.toLatin1() + "\r\n"));
        // A cancelled ID stops neither the calibration nor the write; the row is simply logged
        // with an empty radio_id.
        QVERIFY(bench.procedures.CalibrationWrite());
        QFile file(bench.LogPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The raw bytes are looked at only when there is an ID to be quoted. The row read back by
        // name is checked in both cases.
        if (answer)
            QVERIFY(bytes.contains(",\"Shop \"\"A\"\", bay 3\","));
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        QCOMPARE(log.rows.first().value("radio_id"), logged);
        QVERIFY(!log.rows.first().contains(QStringLiteral("#fields")));
    }

    // A reset, a restore and an RSSI calibration each add a row (no
    // report); the header stays one. Of the RSSI nothing is read back, and
    // its row says so.
    void resetRestoreAndRssiLogged()
    {
        QTemporaryDir here;
        // Declared after the temporary folder, so it is undone first and the process has left the
        // folder before that is deleted.
        const ScopedCurrentDir current(here.path());
        TableBench bench;
        bench.keeper.Folder.clear(); // the work folder: here
        // Fills the memory with one pattern that differs from the factory contents. The reset then
        // really changes it, and the restore has the whole backup to write back, which gives the
        // count checked further down.
        bench.line.Eeprom.fill("12345678");
        // One yes is waiting for the reset's question. No answer is queued for the restore or the
        // RSSI calibration.
        bench.op.Answers = {true};
        QVERIFY(bench.procedures.Reset());
        // The reset saves the contents first, and that one file is what the restore reads. Its
        // name is found in the folder since it carries a time the test can't foresee.
        const QStringList backups = QDir(here.path()).entryList({QStringLiteral("EEPdata-*.txt")});
        QCOMPARE(backups.size(), 1);
        QVERIFY(bench.procedures.Restore(here.filePath(backups.first())));
        // What the radio says during an RSSI calibration, step by step. Emptied further down, the
        // list stands for a radio that doesn't answer, which must end as a time out and still
        // leave a row.
        bench.line.RssiTexts
            = {QStringLiteral("#Set RSSI low"), QStringLiteral("Set RSSI high"), QStringLiteral("RSSI done")};
        // The bytes sent by the reset and the restore are already in Sent, so its length now marks
        // where the RSSI dialogue begins.
        const QByteArray beforeRssi = bench.line.Sent;
        QVERIFY(bench.procedures.RssiCalibration());
        // The dialogue's bytes as without the record.
        QCOMPARE(bench.line.Sent.mid(beforeRssi.size()), QByteArray("C_S\r\n\r\r"));
        bench.line.RssiTexts = {};
        QVERIFY(!bench.procedures.RssiCalibration());
        const Log log = ReadLog(here.filePath(QStringLiteral("calibrations.csv")));
        // One row each for the reset, the restore, the RSSI calibration that worked and the one
        // that timed out, in that order. The checks below go by these positions.
        QCOMPARE(log.rows.size(), 4);
        const QMap<QString, QString> &reset = log.rows.at(0);
        QCOMPARE(reset.value("kind"), QStringLiteral("reset"));
        QCOMPARE(reset.value("result"), QStringLiteral("Reset and verified"));
        QCOMPARE(reset.value("passed"), QStringLiteral("yes"));
        QCOMPARE(reset.value("records_written"), QStringLiteral("198"));
        // The backup is logged by its bare name, while the restored file further down is logged
        // with its full native path. A restored file may lie in another folder.
        QCOMPARE(reset.value("backup_file"), backups.first());
        // The crystal's columns belong to a calibration write and stay empty in the other kinds of
        // row, so they can't be taken for a frequency of 0.
        QCOMPARE(reset.value("set40_fosc_mhz"), QString());
        const QMap<QString, QString> &restore = log.rows.at(1);
        QCOMPARE(restore.value("kind"), QStringLiteral("restore"));
        QCOMPARE(restore.value("result"), QStringLiteral("Restored and verified"));
        // All 160 differ from the factory contents the reset left.
        QCOMPARE(restore.value("records_written"), QStringLiteral("160"));
        QCOMPARE(restore.value("restored_file"), QDir::toNativeSeparators(here.filePath(backups.first())));
        const QMap<QString, QString> &rssi = log.rows.at(2);
        QCOMPARE(rssi.value("kind"), QStringLiteral("rssi"));
        QCOMPARE(rssi.value("result"), QStringLiteral("RSSI calibration done, not read back"));
        // The procedure ended well, yet the row says no: a passed row requires that the EEPROM was
        // read back, and here nothing is.
        QCOMPARE(rssi.value("passed"), QStringLiteral("no"));
        QCOMPARE(rssi.value("verification"), QStringLiteral("not read"));
        QCOMPARE(rssi.value("records_written"), QStringLiteral("0"));
        QCOMPARE(rssi.value("port"), QStringLiteral("COM1"));
        QCOMPARE(rssi.value("verdict"), QString());
        const QMap<QString, QString> &silent = log.rows.at(3);
        QCOMPARE(silent.value("kind"), QStringLiteral("rssi"));
        QCOMPARE(silent.value("result"), QStringLiteral("RSSI calibration failed: time out"));
        QVERIFY(Reports(here.path()).isEmpty());
    }

    // A log that cannot be written (a folder in its place) or a folder that
    // cannot be made is found before the write: the operator is asked, and
    // No sends nothing; Yes writes without a record, and none is attempted.
    void unwritable_data()
    {
        // Chooses the obstacle: true puts a folder where the log should be, false puts a plain
        // file where a parent folder would have to be made.
        QTest::addColumn<bool>("folderMade");
        QTest::addColumn<bool>("writeWithout");
        QTest::newRow("log is a folder, No") << true << false;
        QTest::newRow("log is a folder, Yes") << true << true;
        QTest::newRow("folder cannot be made, No") << false << false;
        QTest::newRow("folder cannot be made, Yes") << false << true;
    }
    void unwritable()
    {
        QFETCH(bool, folderMade);
        QFETCH(bool, writeWithout);
        TableBench bench;
        if (folderMade) {
            QVERIFY(QDir(bench.dir.path()).mkdir(QStringLiteral("calibrations.csv")));
        } else {
            // A folder can't be created beneath a file, whatever rights the user has. This makes
            // the test independent of permissions, which would not hold back an administrator.
            QFile plain(bench.dir.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            bench.keeper.Folder = bench.dir.filePath(QStringLiteral("plain/records"));
        }
        bench.op.Entries = {QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        // The calibration itself isn't held up by the missing record. The question comes with the
        // write, the step that changes the EEPROM.
        QVERIFY(bench.procedures.FrequencyCalibration());
        bench.op.Shown.clear();
        bench.op.Answers = {writeWithout};
        const QByteArray before = bench.line.Sent;
        const TEnding end = bench.procedures.CalibrationWrite();
        // Asked exactly once, and the text must name what is in the way so that the operator can
        // remove it.
        const QStringList asked = bench.op.Shown.filter(QStringLiteral("question: The calibration record cannot be kept: "));
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(folderMade ? QStringLiteral("calibrations.csv") : QStringLiteral("plain")),
                 qPrintable(asked.first()));
        if (!writeWithout) {
            // An ending of its own, apart from a failed write, since nothing was sent. The
            // unchanged Sent and a display that shows nothing after the question both confirm it.
            QVERIFY(end.Kind == TEnding::TKind::Unkept);
            QCOMPARE(bench.line.Sent, before);
            QCOMPARE(bench.op.Shown, asked);
        } else {
            QVERIFY(end.Ok());
            QVERIFY(bench.line.Sent.contains("C_W"));
            QCOMPARE(bench.op.Shown, asked + QStringList({QStringLiteral("status: Writing to 563 EEPROM"),
                                                          QStringLiteral("status: Write OK")}));
            // Counted as a record not kept, so the console program still says so (exit 4).
            QCOMPARE(bench.keeper.NotKept, 1);
        }
        // No report, reserved or written, either way.
        QCOMPARE(Reports(bench.dir.path()), QStringList());
    }

    // EXIT during the write still leaves its row, as a failure.
    void exitLogged()
    {
        TableBench bench;
        bench.op.Entries = {QStringLiteral("40.300"), QStringLiteral("29.600")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        // The fourth record gets no answer, and the message about its time out is the moment at
        // which the operator presses EXIT. The record in ExitOn is number 3 counted from zero, so
        // both lines mean the same record.
        bench.line.Unacknowledged = {0x16};
        bench.op.ExitOn = QStringLiteral("message: Time out ") + DefaultWriteRecords().at(3);
        QVERIFY(!bench.procedures.CalibrationWrite());
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        QCOMPARE(log.rows.first().value("result"), QStringLiteral("Write failed: ended by EXIT"));
        // Once EXIT has ended the write there is no read-back, so the row can't tell what the
        // EEPROM holds now.
        QCOMPARE(log.rows.first().value("verification"), QStringLiteral("not read"));
        // Three records, then the fourth, whose time out ended it.
        QCOMPARE(log.rows.first().value("records_written"), QStringLiteral("4"));
        QCOMPARE(log.rows.first().value("time_outs"), QStringLiteral("1"));
    }

    // EXIT while a sent record waits for its "=": no "=" came, so it is not
    // counted as acknowledged.
    void exitDuringAnAcknowledgementIsNoAcknowledgement()
    {
        TableBench bench;
        bench.op.Entries = {QStringLiteral("40.300"), QStringLiteral("29.600")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        // Counts the C_W commands as they go out. At the fourth, Exited is set from inside the
        // sending, so the procedure is already waiting for the "=" when it learns of the EXIT.
        int records = 0;
        bench.line.OnCommand = [&](const QByteArray &command) {
            if (command.startsWith("C_W") && ++records == 4)
                bench.op.Exited = true;
        };
        QVERIFY(!bench.procedures.CalibrationWrite());
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        QCOMPARE(log.rows.first().value("result"), QStringLiteral("Write failed: ended by EXIT"));
        // The fourth record was sent and so counts as written, and its missing answer counts as
        // one time out. A wait broken off by EXIT must not look like an answer that came.
        QCOMPARE(log.rows.first().value("records_written"), QStringLiteral("4"));
        QCOMPARE(log.rows.first().value("time_outs"), QStringLiteral("1"));
    }

    // The console program hands-free with the emulator's counter: the
    // entries' source is the counter, with its identity, its settled spread
    // and its trend, in the log, the report and the JSON alike.
    void cliHandsFree()
    {
        sim::Options options;
        // The emulated crystal is 23.5 ppm fast. The log's fosc_ppm must come out within 0.1 ppm
        // of that, measured by the program through the counter and not typed in.
        options.Ppm = 23.5;
        options.Pacing = false;
        options.Counter.Enabled = true;
        options.Counter.GateS = 0.2;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const QString counterPath = QString::fromStdString(controller.CounterPath());
        QString output;
        // The gate given here is the same 0.2 seconds the emulated counter uses. The file name
        // run.json is relative and so lands in the program's work folder, which RunCli sets to the
        // test's folder.
        const int status = RunCli({"--counter", counterPath, "--counter-gate", "0.2", "--counter-settle", "1", "--yes",
                                   "--radio-id", "TX29-0417", "--json", "run.json", "calibrate", "write"},
                                  controller, dir.path(), output);
        QVERIFY2(status == 0, qPrintable(output));
        QVERIFY(output.contains(QStringLiteral("status: Write OK")));
        QVERIFY(!output.contains(QStringLiteral("Cannot write")));

        const Log log = ReadLog(dir.filePath(QStringLiteral("calibrations.csv")));
        QCOMPARE(log.rows.size(), 1);
        const QMap<QString, QString> &row = log.rows.first();
        QCOMPARE(row.value("program"), QStringLiteral("si571setup-cli"));
        QCOMPARE(row.value("radio_id"), QStringLiteral("TX29-0417"));
        QCOMPARE(row.value("device"), QString::fromStdString(controller.SlavePath()));
        QFile file(dir.filePath(QStringLiteral("run.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray records = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(records.size(), 1);
        // The JSON names the log's row by its hash, and says whose the uncertainty is.
        QCOMPARE(records.at(0).toObject().value("row_sha256").toString(), row.value("row_sha256"));
        // No switch gave the reference's uncertainty, so the 1 ppm in the record is the program's
        // own assumption, and the JSON has to say so just as the report does with "(default)".
        QCOMPARE(records.at(0).toObject().value("reference_uncertainty_default").toBool(), true);
        const QJsonArray sets = records.at(0).toObject().value("sets").toArray();
        QCOMPARE(sets.size(), 2);
        // The JSON's sets come in the same order as the log's columns, 40 MHz first, and are
        // compared with the log field by field.
        for (int i = 0; i < 2; ++i) {
            const QString prefix = i == 0 ? QStringLiteral("set40_") : QStringLiteral("set29_");
            const QJsonObject set = sets.at(i).toObject();
            QCOMPARE(row.value(prefix + "source"), counterPath);
            QCOMPARE(row.value(prefix + "counter_identity"), QStringLiteral("SIMCO,FC-1,SN04217,1.2.3"));
            // Settled within the band, and the crystal the emulator has.
            QVERIFY2(row.value(prefix + "settled_spread_ppm").toDouble() <= 0.05,
                     qPrintable(row.value(prefix + "settled_spread_ppm")));
            // An empty text converts to 0 and would satisfy the limit of 0.05 above, so that the
            // field is filled must be asked separately. The check reading below is treated the
            // same way.
            QVERIFY(!row.value(prefix + "settled_spread_ppm").isEmpty());
            QVERIFY2(std::fabs(row.value(prefix + "fosc_ppm").toDouble() - 23.5) < 0.1,
                     qPrintable(row.value(prefix + "fosc_ppm")));
            // The check after the correction reads the nominal output.
            QVERIFY2(std::fabs(row.value(prefix + "check_ppm").toDouble()) < 0.1,
                     qPrintable(row.value(prefix + "check_ppm")));
            QVERIFY(!row.value(prefix + "check_mhz").isEmpty());
            QCOMPARE(set.value("fosc_mhz").toString(), row.value(prefix + "fosc_mhz"));
            QCOMPARE(set.value("source").toString(), counterPath);
            // A settled value takes at least two readings to compare, so a trend with fewer would
            // mean that the entry was taken without waiting.
            QVERIFY(set.value("trend").toArray().size() >= 2);
        }
        const QStringList reports = Reports(dir.path());
        QCOMPARE(reports.size(), 1);
        const QString text = Pdftotext(dir.filePath(reports.first()));
        // Checked by the counter after the correction, within 1 ppm: the output passed.
        QVERIFY2(text.contains(QStringLiteral("Within tolerance (PASS)")), qPrintable(text.left(300)));
        QVERIFY(text.contains(QStringLiteral("EEPROM written and read back")));
        // PASS needs the check after the correction as well as the write. The same sequence with
        // typed entries and no check gives NOT MEASURED in the tests above.
        QCOMPARE(row.value("verdict"), QStringLiteral("PASS"));
        QCOMPARE(row.value("result"), QStringLiteral("Calibrated and verified"));
        QVERIFY(output.contains(QStringLiteral("verdict: PASS")));
        QVERIFY(output.contains(QStringLiteral("record: ") + QDir::toNativeSeparators(dir.filePath(reports.first()))));
        QVERIFY(text.contains(QStringLiteral("counter readings before the entry")));
        QVERIFY(text.contains(QString::number(row.value("set29_fosc_mhz").toDouble(), 'f', 7)));
        QVERIFY2(text.contains(QStringLiteral("Reference uncertainty ± 1.000 ppm, k = 2 (default)")), qPrintable(text));
    }

    // "Ask for the check reading": a second, empty input after each
    // " Check frq " box; the line carries the same bytes as without it, and
    // the typed readings are the sets as left. Off, nothing more is asked.
    void checkReadingAsked_data()
    {
        QTest::addColumn<bool>("ask");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void checkReadingAsked()
    {
        QFETCH(bool, ask);
        TableBench bench;
        bench.recording.AskCheckReading = ask;
        // With the question on, the check reading of a set comes before the entry of the next one,
        // so the four answers alternate: entry and check for 40 MHz, then entry and check for 29
        // MHz.
        bench.op.Entries = ask ? QList<std::optional<QString>>{QStringLiteral("40.300512"), QStringLiteral("40.300121"),
                                                               QStringLiteral("29.599870"), QStringLiteral("29.600001")}
                               : QList<std::optional<QString>>{QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        // Empty means that each queued answer was asked for; the count of inputs shown then makes
        // sure that no more was asked than that.
        QVERIFY(bench.op.Entries.isEmpty());
        // Off: the two entries only, no third input shown (not even cancelled).
        QCOMPARE(bench.op.Shown.filter(QStringLiteral("entry: ")).size(), ask ? 4 : 2);
        if (!ask)
            return;
        // A second bench without the question gives the bytes to compare with. A typed check
        // reading is for the record and must not reach the radio.
        TableBench plain;
        plain.op.Entries = {QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        QVERIFY(plain.procedures.FrequencyCalibration());
        QCOMPARE(bench.line.Sent, plain.line.Sent);
        // The check's input comes right after its set's box, with nothing preset.
        const int box = int(bench.op.Shown.indexOf(QStringLiteral("message:  Check frq \n40.300 MHz ")));
        QVERIFY2(box >= 0, qPrintable(bench.op.Shown.join('|')));
        QVERIFY2(bench.op.Shown.at(box + 1).startsWith(QStringLiteral("entry: ") + TProcedures::CheckCaption + " -> "),
                 qPrintable(bench.op.Shown.at(box + 1)));
        QVERIFY(bench.procedures.CalibrationWrite());
        const Log log = ReadLog(bench.LogPath());
        // 40.300121 is 121 Hz above 40300000 Hz, and 121 / 40.3 is 3.0025 ppm, beyond the
        // tolerance of 1 ppm. The other set is 1 Hz high, 0.03 ppm, and passes. One set that fails
        // is enough for the verdict of the whole calibration to be FAIL.
        QCOMPARE(log.rows.first().value("set40_as_left_ppm"), QStringLiteral("3.0025"));
        QCOMPARE(log.rows.first().value("set40_verdict"), QStringLiteral("FAIL"));
        QCOMPARE(log.rows.first().value("set29_verdict"), QStringLiteral("PASS"));
        QCOMPARE(log.rows.first().value("verdict"), QStringLiteral("FAIL"));
    }

    // What the technician should know of a write goes into its record: the
    // log's warnings column and the report's Notes; a clean write has none.
    void warningsKept_data()
    {
        QTest::addColumn<QString>("radioId");
        QTest::addColumn<QString>("due");
        QTest::addColumn<double>("referencePpm");
        QTest::addColumn<QString>("entry40");
        QTest::addColumn<QStringList>("warnings");
        // The row that must stay without a warning needs a radio ID, a due date far ahead, an
        // entry that isn't the default and a reference good enough for a ratio above 4. With 0.1
        // ppm and entries to the hertz, U is about 0.1 ppm and the ratio near 10.
        QTest::newRow("none") << "TX1" << "2999-01-01" << 0.1 << "40.300512" << QStringList();
        // As the live entry notes a settling counter's reading taken before it settled.
        QTest::newRow("accepted before it settled") << "TX1" << "" << 0.1 << "unsettled 40.300512"
                                                   << QStringList{"40 MHz set: accepted before it settled"};
        QTest::newRow("radio without ID") << "" << "" << 0.1 << "40.300512" << QStringList{"radio without ID"};
        QTest::newRow("past due") << "TX1" << "2020-01-01" << 0.1 << "40.300512"
                                  << QStringList{"reference past its calibration due date 2020-01-01"};
        // A reference of 0.5 ppm gives U of about 0.5 ppm, and the tolerance of 1 ppm over that is
        // 2.0. Both sets share the reference, so the warning comes once for each of them.
        QTest::newRow("ratio below 4") << "TX1" << "" << 0.5 << "40.300512"
                                       << QStringList{"40 MHz set: test uncertainty ratio 2.0 (tolerance / U) below 4",
                                                      "29 MHz set: test uncertainty ratio 2.0 (tolerance / U) below 4"};
        // "40.300" is as fine as 1 kHz: U is far beyond the tolerance too.
        QTest::newRow("default entry") << "TX1" << "" << 0.1 << "40.300"
                                       << QStringList{"40 MHz set: the default entry taken unchanged",
                                                      "40 MHz set: test uncertainty ratio 0.1 (tolerance / U) below 4"};
    }
    void warningsKept()
    {
        QFETCH(QString, radioId);
        QFETCH(QString, due);
        QFETCH(double, referencePpm);
        QFETCH(QString, entry40);
        QFETCH(QStringList, warnings);
        TableBench bench;
        bench.recording.RadioId = radioId;
        bench.recording.ReferenceDue = due;
        bench.recording.ReferenceUncertaintyPpm = referencePpm;
        // The word in front is a mark for this test and never reaches the entry: its ten
        // characters are cut off and the flag is set by hand instead, as the typed entry has no
        // counter that could be unsettled.
        const bool unsettled = entry40.startsWith(QStringLiteral("unsettled "));
        if (unsettled)
            entry40 = entry40.mid(10);
        // Entries to the Hz: the resolution adds next to nothing to U.
        bench.op.Entries = {entry40, QStringLiteral("29.599870")};
        // The sets in the recording exist only after this step, and the record is made by the
        // write. The flag therefore has to be set between the two, or it would be missing from the
        // row.
        QVERIFY(bench.procedures.FrequencyCalibration());
        if (unsettled)
            bench.recording.Sets[0]->acceptedUnsettled = true;
        QVERIFY(bench.procedures.CalibrationWrite());
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        // Several warnings share the one column, joined by "; ". Their order is compared too: the
        // 40 MHz set before the 29 MHz set, and the default entry before the ratio.
        QCOMPARE(log.rows.first().value("warnings"), warnings.join(QStringLiteral("; ")));
        const QString text = Pdftotext(bench.dir.filePath(Reports(bench.dir.path()).first()));
        // The heading itself must be missing when there is nothing to note, so that a reader
        // doesn't take an empty section for a lost one.
        QCOMPARE(text.contains(QStringLiteral("Notes")), !warnings.isEmpty());
        for (const QString &w : warnings)
            QVERIFY2(text.simplified().contains(w), qPrintable(w + "\n" + text));
    }

    // A due date that is no date, or an uncertainty no reference has: the
    // calibration is refused before anything is sent, in both programs (the
    // console program before it opens the port: exit 2).
    void referenceRefused_data()
    {
        // due and referencePpm are put straight into the recording, past the program's switches
        // and dialogs, so this tests the check made by the calibration itself.
        QTest::addColumn<QString>("due");
        QTest::addColumn<double>("referencePpm");
        QTest::addColumn<QString>("says"); // empty: taken
        const QString notADate = QStringLiteral("the reference's due date is not a date YYYY-MM-DD: ");
        QTest::newRow("not a date") << "next year" << 1.0 << notADate + "next year";
        // Written like a date but not in the calendar, so a check of the pattern alone would let
        // it through.
        QTest::newRow("no such day") << "2027-02-31" << 1.0 << notADate + "2027-02-31";
        QTest::newRow("a date and more") << "2027-02-01 noon" << 1.0 << notADate + "2027-02-01 noon";
        QTest::newRow("zero") << "" << 0.0 << "the reference's uncertainty must be above 0 ppm";
        QTest::newRow("negative") << "" << -0.5 << "the reference's uncertainty must be above 0 ppm";
        // Neither infinity nor a NaN is caught by comparing with a lower limit the way 0 and -0.5
        // are, hence a message of their own.
        QTest::newRow("infinite") << "" << qInf() << "the reference's uncertainty is not a number of ppm";
        QTest::newRow("not a number") << "" << qQNaN() << "the reference's uncertainty is not a number of ppm";
        QTest::newRow("over 1000") << "" << 1000.5 << "the reference's uncertainty must be at most 1000 ppm";
        // The upper limit is itself allowed. A due date in the past is no reason to refuse either;
        // it becomes a warning in the record, as the test of the warnings shows.
        QTest::newRow("1000, a past date") << "2020-01-01" << 1000.0 << "";
    }
    void referenceRefused()
    {
        QFETCH(QString, due);
        QFETCH(double, referencePpm);
        QFETCH(QString, says);
        TableBench bench;
        bench.recording.ReferenceDue = due;
        bench.recording.ReferenceUncertaintyPpm = referencePpm;
        bench.op.Entries = {QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        const TEnding end = bench.procedures.FrequencyCalibration();
        // Without a message expected the calibration has to go through, and there is nothing more
        // to check.
        if (says.isEmpty()) {
            QVERIFY(end.Ok());
            return;
        }
        QVERIFY(!end.Ok());
        // The refusal comes before the first command and before the first entry: nothing was sent,
        // and the message is the one thing shown.
        QCOMPARE(bench.line.Sent, QByteArray());
        QCOMPARE(bench.op.Shown.size(), 1);
        QVERIFY2(bench.op.Shown.first().startsWith(QStringLiteral("message: Cannot calibrate: ") + says),
                 qPrintable(bench.op.Shown.first()));
    }
    void cliReferenceRefused_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QByteArray>("remembered"); // the window's Records settings
        QTest::addColumn<QString>("says");
        // Stands for no remembered settings; the settings file is then not made at all.
        const QByteArray none;
        QTest::newRow("due not a date") << QStringList{"--reference-due", "next year"} << none
                                        << "--reference-due: the reference's due date is not a date YYYY-MM-DD: next year";
        // These values fail for different reasons, being zero, negative, not finite or too large,
        // so the expected text stops where their messages part. The value itself names the row in
        // the test's output.
        for (const char *ppm : {"0", "-0.5", "inf", "nan", "1001", "1e60"})
            QTest::newRow(ppm) << QStringList{"--reference-uncertainty", ppm} << none
                               << "--reference-uncertainty: the reference's uncertainty ";
        // The same check applies to what the window remembered earlier. The message then has to
        // name the switch that overrides it, because the user gave no switch on this call and
        // wouldn't know where the value came from.
        QTest::newRow("remembered due not a date")
            << QStringList() << QByteArray("[record]\nreferenceDue=next year\n")
            << "the reference's due date is not a date YYYY-MM-DD: next year (remembered in Records...; give "
               "--reference-due)";
        QTest::newRow("remembered uncertainty 0")
            << QStringList() << QByteArray("[record]\nreferenceUncertaintyPpm=0\n")
            << "the reference's uncertainty must be above 0 ppm (no reference is perfect): 0 (remembered in "
               "Records...; give --reference-uncertainty)";
    }
    void cliReferenceRefused()
    {
        QFETCH(QStringList, switches);
        QFETCH(QByteArray, remembered);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // Written where RunCliAlone lets the program look for its settings, below config in the
        // test's folder. It must be there before the program starts.
        if (!remembered.isEmpty()) {
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("config/si571setup"))));
            QFile settings(dir.filePath(QStringLiteral("config/si571setup/si571setup.conf")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(remembered);
        }
        QString out, err;
        // No port is named: the refusal comes before it would be opened.
        const int status = RunCliAlone(switches + QStringList{"--yes", "calibrate", "--measured40", "40.300512",
                                                              "--measured29", "29.599870", "write"},
                                       dir.path(), out, err);
        // Exit 2 is for a call that can't be carried out as given. A run that began would print
        // its "step: " lines, so their absence shows that it stopped before the first one.
        QVERIFY2(status == 2, qPrintable(QString::number(status) + "\n" + out + err));
        QVERIFY2(err.contains(QStringLiteral("si571setup-cli: ") + says), qPrintable(err));
        QVERIFY2(!out.contains(QStringLiteral("step: ")), qPrintable(out));
    }

    // The crystal's warning before anything is stored: Stop ends the
    // calibration there, not stored (nothing to write), with a record that
    // says why and keeps the warning; Go on goes on as before.
    void crystalWarningStops_data()
    {
        // The answer to the question about the crystal: yes stops, no goes on.
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("go on") << false;
    }
    void crystalWarningStops()
    {
        QFETCH(bool, stop);
        TableBench bench;
        const QString entry40 = QStringLiteral("40.300512"), entry29 = QStringLiteral("29.599870");
        const Expected e40 = WorkedOut(QStringLiteral("E2C2E8BFA7D5"), entry40, 40300000);
        const Expected e29 = WorkedOut(QStringLiteral("E3C2D9593B20"), entry29, 29600000);
        std::string why;
        // An earlier write 365 days ago with both crystals 6 ppm lower than they will be found
        // now. That is 6 ppm a year, over the limit of 5, so the warning must come. The ppm found
        // now are worked out first so that the difference is exactly 6.
        QVERIFY(record::AppendLog(bench.LogPath().toStdString(),
                                  EarlierWrite(QStringLiteral("TX1"), 365, e40.ppm - 6, true, e29.ppm - 6), why));
        bench.recording.RadioId = QStringLiteral("TX1");
        bench.recording.ReferenceUncertaintyPpm = 0.1; // no other warning
        bench.op.Entries = {entry40, entry29};
        bench.op.Answers = {stop};
        const TEnding end = bench.procedures.FrequencyCalibration();
        QCOMPARE(bench.op.Shown.filter(QStringLiteral("question: The crystal moved more than expected")).size(), 1);
        // Read right after the calibration and before any write, so it shows what the calibration
        // by itself adds to the log: nothing when it goes on, one row when it was stopped.
        const Log log = ReadLog(bench.LogPath());
        const QString warning = QStringLiteral("crystal moved more than 5 ppm a year since its last calibration: "
                                               "40 MHz set: +6.000 ppm in 365 days (+6.0 ppm/year); 29 MHz set: "
                                               "+6.000 ppm in 365 days (+6.0 ppm/year)");
        // After going on, the one row is still the earlier one. The new row is made by the write,
        // and the warning has to have been carried along until then.
        if (!stop) {
            QVERIFY(end.Ok());
            QCOMPARE(log.rows.size(), 1);
            QVERIFY(bench.procedures.CalibrationWrite());
            const Log written = ReadLog(bench.LogPath());
            QCOMPARE(written.rows.last().value("warnings"), warning);
            return;
        }
        QVERIFY(!end.Ok());
        QCOMPARE(bench.op.Shown.last(), QStringLiteral("status: Stopped: the crystal moved more than expected; nothing stored"));
        // The stopped calibration is logged although no write took place. Its row has kind "write"
        // with zero records, so the log tells why this radio went without a calibration that day.
        QCOMPARE(log.rows.size(), 2);
        const QMap<QString, QString> &row = log.rows.last();
        QCOMPARE(row.value("kind"), QStringLiteral("write"));
        QCOMPARE(row.value("result"),
                 QStringLiteral("Write failed: stopped before the write: the crystal moved more than expected"));
        QCOMPARE(row.value("records_written"), QStringLiteral("0"));
        QCOMPARE(row.value("warnings"), warning);
        QCOMPARE(row.value("verdict"), QStringLiteral("FAIL"));
        // The crystal was measured before the stop, so what was found is kept even though nothing
        // was corrected in the radio.
        QVERIFY(!row.value("set40_as_found_ppm").isEmpty());
        // Nothing to write: the write says so and sends nothing.
        bench.line.Sent.clear();
        // The stop must also clear what was prepared; a write pressed afterwards would otherwise
        // store the very values the operator had refused.
        QVERIFY(!bench.procedures.CalibrationWrite());
        QCOMPARE(bench.line.Sent, QByteArray());
        QCOMPARE(bench.op.Shown.last(), QStringLiteral("message: No calibration to write"));
    }

    // The console program with typed check readings: the sets as left are
    // judged against the 1 ppm tolerance, and --require-pass makes all but
    // a PASS exit 5; the verdict is printed, and the log's columns agree.
    void cliCheckReadings_data()
    {
        QTest::addColumn<QString>("check40");
        QTest::addColumn<bool>("requirePass");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict");
        // 40.300121 MHz is 3.0 ppm above 40.300 MHz.
        QTest::newRow("within") << "40.300010" << true << 0 << "PASS";
        QTest::newRow("3 ppm off") << "40.300121" << true << 5 << "FAIL";
        // Without --require-pass the same FAIL is printed and logged, but the exit code stays 0
        // because the write itself succeeded.
        QTest::newRow("3 ppm off, not required") << "40.300121" << false << 0 << "FAIL";
        // A set without a reading can't be judged. The 29 MHz set passes, and yet the whole is NOT
        // MEASURED and so doesn't satisfy --require-pass.
        QTest::newRow("no check of one set") << QString() << true << 5 << "NOT MEASURED";
    }
    void cliCheckReadings()
    {
        QFETCH(QString, check40);
        QFETCH(bool, requirePass);
        sim::Options options;
        options.Pacing = false;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        QStringList arguments{"--yes", "calibrate", "--measured40", "40.300512", "--measured29", "29.599870"};
        if (!check40.isEmpty())
            arguments << "--check40" << check40;
        // The 29 MHz reading is 1 Hz high in every row and passes, so that the verdict hangs on
        // the 40 MHz reading alone.
        arguments << "--check29" << "29.600001" << "write";
        if (requirePass)
            arguments << "--require-pass";
        QString output;
        const int exited = RunCli(arguments, controller, dir.path(), output);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        // The exit code is compared before the output is looked at in detail, but the write has to
        // be reported as OK in every row: the verdict judges the output afterwards and doesn't
        // undo the write.
        QVERIFY2(exited == status, qPrintable(QString::number(exited) + "\n" + output));
        QVERIFY2(output.contains(QStringLiteral("status: Write OK")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("verdict: ") + verdict + QLatin1Char('\n')), qPrintable(output));
        const Log log = ReadLog(dir.filePath(QStringLiteral("calibrations.csv")));
        QCOMPARE(log.rows.size(), 1);
        QCOMPARE(log.rows.first().value("verdict"), verdict);
        QCOMPARE(log.rows.first().value("set29_verdict"), QStringLiteral("PASS"));
        // As found comes from the entry and not from the check: 512 Hz above 40.3 MHz, 512 / 40.3
        // = 12.7047 ppm.
        QCOMPARE(log.rows.first().value("set40_as_found_ppm"), QStringLiteral("12.7047"));
        QVERIFY(output.contains(QStringLiteral("record: ") + QDir::toNativeSeparators(dir.filePath("calibrations.csv"))));
    }

    // No folder where the record could go (the work folder is the program's
    // own, Documents cannot be made): the write is refused before one record
    // goes out, exit 4; --no-record writes all the same, without a record.
    void cliRecordCheckedFirst_data()
    {
        QTest::addColumn<bool>("noRecord");
        QTest::newRow("refused") << false;
        QTest::newRow("--no-record") << true;
    }
    void cliRecordCheckedFirst()
    {
        QFETCH(bool, noRecord);
        sim::Options options;
        options.Pacing = false;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir home;
        // A plain file with the name of the folder keeps the program from creating Documents in
        // this home.
        QFile documents(home.filePath(QStringLiteral("Documents")));
        QVERIFY(documents.open(QIODevice::WriteOnly));
        documents.close();
        // Started by hand and not through RunCli, which would make the test's folder the work
        // folder and so give the record a place to go.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("SI571SETUP_COM1"), QString::fromStdString(controller.SlavePath()));
        process.setProcessEnvironment(environment);
        // The program's own folder as work folder is the case in which the record must go
        // elsewhere. With Documents blocked as well there is no place left.
        process.setWorkingDirectory(QFileInfo(QStringLiteral(CLI_PATH)).absolutePath());
        process.setStandardInputFile(QProcess::nullDevice());
        QStringList arguments{"--yes", "calibrate", "--measured40", "40.300512", "--measured29", "29.599870", "write"};
        if (noRecord)
            arguments << "--no-record";
        process.start(QStringLiteral(CLI_PATH), arguments);
        QVERIFY(process.waitForFinished(90000));
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Said in both rows: --no-record lets the write go on but doesn't silence the message.
        QVERIFY2(output.contains(QStringLiteral("the record cannot be kept")), qPrintable(output));
        const QByteArray sent = QByteArray::fromStdString(controller.Received());
        // The exit code is 4 either way, so it can't tell the two cases apart. Whether a write
        // command reached the emulator can, and that is taken from its own list of bytes received
        // and not from the program's word.
        if (noRecord) {
            QVERIFY2(process.exitCode() == 4, qPrintable(output)); // written, and the record still lost
            QVERIFY(output.contains(QStringLiteral("status: Write OK")));
            QVERIFY(sent.contains("C_W"));
        } else {
            QVERIFY2(process.exitCode() == 4, qPrintable(output));
            QVERIFY(!output.contains(QStringLiteral("Writing to 563 EEPROM")));
            QVERIFY2(!sent.contains("_W"), sent.constData());
            // The calibration itself went out as ever.
            QVERIFY(sent.startsWith("C_BE2C2E8BFA7D5\r\n"));
        }
    }

    // A counter that never answers leaves the entry empty, not the nominal:
    // with nothing typed there is no calibration, no write, no verdict.
    void cliDeadCounter()
    {
        sim::Options options;
        options.Pacing = false;
        options.Counter.Enabled = true;
        // The counter's port is there and opens, but no reading ever comes. That is harder to
        // notice than a missing port, since the program has to give up by itself.
        options.Counter.Silent = true;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        QString output;
        const int status = RunCli({"--counter", QString::fromStdString(controller.CounterPath()), "--counter-gate",
                                   "0.2", "--yes", "calibrate", "write", "--require-pass"},
                                  controller, dir.path(), output);
        QVERIFY2(status == 1, qPrintable(output));
        // The brackets hold the suggested value. Empty ones show that the nominal wasn't offered,
        // which would have turned a dead counter into a calibration with a perfect reading.
        QVERIFY2(output.contains(TProcedures::EntryCaption + QStringLiteral("[]: ")), qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("verdict: ")));
        // Standard input is at its end, so the entry stays empty and the run ends with exit 1
        // before the write. The emulator's bytes confirm that no record was sent.
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("C_W"));
    }

    // The window: the question "Radio ID" before the first set, the write's
    // own texts, the log and the report in the work folder.
    void window()
    {
        // here serves as work folder and as home alike, so the log, the report and the remembered
        // settings can all be found below it.
        QTemporaryDir here;
        const ScopedCurrentDir current(here.path());
        // The remembered choice goes to a home of the test's own.
        const ScopedHome home(here.path());
        sim::Options options;
        options.Ppm = -12.0;
        // The program brings its own application object.
        struct TOwnApplication
        {
            // Gives the other tests their TApplication back. It happens in a destructor because a
            // failing QVERIFY leaves the function at once; own is declared before the bench, so
            // the bench and its application are gone by the time the new one is made.
            std::unique_ptr<TApplication> &suite;
            ~TOwnApplication() { suite = std::make_unique<TApplication>(); }
        } own{application};
        // The suite's object has to go before the bench starts the program, as the two would
        // otherwise exist side by side.
        application.reset();
        EmulatorBench bench(options);
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        TComU *w = bench.Window();
        TRecordSettings settings;
        settings.AskRadioId = true;
        // Set through the window's own method and not in the recording, so that the path from the
        // dialog's settings to the question is tested too.
        w->ApplyRecordSettings(settings);
        bench.op.Enter(QStringLiteral("TX29-0417, \"bay 2\""));
        bench.CalibrateWithDefaults();
        QStringList inputs;
        // Only the inputs count here; messages and questions are left out. The titles must show
        // the ID first and then one entry for each set.
        for (const ScriptedOperator::Seen &seen : bench.op.Shown)
            if (seen.kind == ScriptedOperator::Input)
                inputs << seen.title;
        QCOMPARE(inputs,
                 QStringList({QStringLiteral("Radio ID"), TProcedures::EntryCaption, TProcedures::EntryCaption}));
        // The first command is still the start of the 40 MHz set: the question before it sent
        // nothing.
        QCOMPARE(bench.Commands().value(0), Start40);
        bench.Press(w->WREEP);
        QCOMPARE(w->Status(), QStringLiteral("Write OK"));
        QVERIFY2(bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        const Log log = ReadLog(here.filePath(QStringLiteral("calibrations.csv")));
        QCOMPARE(log.rows.size(), 1);
        QCOMPARE(log.rows.first().value("radio_id"), QStringLiteral("TX29-0417, \"bay 2\""));
        // The window and the console program log under different names, though the records come
        // from the same code.
        QCOMPARE(log.rows.first().value("program"), QStringLiteral("si571setup"));
        // The defaults taken as they stood: no measurement, and the record says so.
        QCOMPARE(log.rows.first().value("set40_source"), QStringLiteral("default"));
        QCOMPARE(log.rows.first().value("set40_verdict"), QStringLiteral("NOT MEASURED"));
        QCOMPARE(log.rows.first().value("set40_entry_mhz"), QStringLiteral("40.300"));
        // The keeper's last report is the very file in the work folder. "Open last report" in the
        // menu depends on this path being right.
        QCOMPARE(w->RecordKeeper.LastReport(), here.filePath(Reports(here.path()).value(0)));
        QCOMPARE(PdfPages(w->RecordKeeper.LastReport()), 1);
        // Nobody set the reference's uncertainty: the report says it is the default.
        QVERIFY(Pdftotext(w->RecordKeeper.LastReport()).contains(QStringLiteral("± 1.000 ppm, k = 2 (default)")));
        // The RSSI calibration leaves its row as well, and no report.
        bench.op.Acknowledge(3);
        // The RSSI calibration needs the operator to confirm along the way; the three
        // confirmations were queued just before. Its device column is compared with the emulator's
        // path below.
        bench.Press(w->Button2);
        QCOMPARE(w->Status(), QStringLiteral("RSSI calibration done: the radio stored it"));
        const Log withRssi = ReadLog(here.filePath(QStringLiteral("calibrations.csv")));
        QCOMPARE(withRssi.rows.size(), 2);
        QCOMPARE(withRssi.rows.at(1).value("kind"), QStringLiteral("rssi"));
        QCOMPARE(withRssi.rows.at(1).value("program"), QStringLiteral("si571setup"));
        QCOMPARE(withRssi.rows.at(1).value("port"), QStringLiteral("COM1"));
        QCOMPARE(withRssi.rows.at(1).value("device"), QString::fromStdString(bench.Line().SlavePath()));
        // Still the one report of the write, now that the RSSI row is in the log.
        QCOMPARE(Reports(here.path()).size(), 1);

        // The context menu's entries; the log opens on the desktop.
        TUrlCatcher catcher;
        // From here on Qt passes file URLs to the catcher instead of the desktop, so that no
        // program opens on the machine running the tests.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        QStringList entries;
        QTimer driver;
        driver.setInterval(10);
        // An open menu runs its own event loop and sendEvent below doesn't return until the menu
        // closes, so the choice has to come from a timer. Ticks that find no menu yet do nothing.
        connect(&driver, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction *log = nullptr;
            for (QAction *action : menu->actions()) {
                entries << action->text();
                if (action->text() == QStringLiteral("Open calibration log"))
                    log = action;
            }
            // The entry is made current and Return pressed, the way a user would choose it by
            // keyboard. Closing the menu lets sendEvent return.
            menu->setActiveAction(log);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        driver.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 100), w->mapToGlobal(QPoint(300, 100)));
        QApplication::sendEvent(w, &event);
        driver.stop();
        // Taken away before the catcher goes out of scope; the handler would otherwise point to a
        // destroyed object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(entries,
                 QStringList({"Frequency counter...", "Records...", "History of this radio...", "Open work folder",
                              "Open last report", "Open calibration log"}));
        QCOMPARE(catcher.Opened, QList<QUrl>{QUrl::fromLocalFile(here.filePath(QStringLiteral("calibrations.csv")))});

        // "Records...": the log and report switched off, and remembered.
        bool answered = false;
        // Fires inside the dialog's own event loop, since RecordsClick below blocks until the
        // dialog is closed. The check boxes and fields are found by object name, so these names in
        // the dialog are part of what the test relies on.
        QTimer::singleShot(50, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QCheckBox *keep = dialog ? dialog->findChild<QCheckBox *>(QStringLiteral("Keep")) : nullptr;
            QCheckBox *ask = dialog ? dialog->findChild<QCheckBox *>(QStringLiteral("AskRadioId")) : nullptr;
            // Without the expected boxes the dialog is rejected so that RecordsClick returns.
            // answered is still false then, and the test fails instead of hanging.
            if (!keep || !ask)
                return dialog ? dialog->reject() : void();
            // The dialog has to open with the settings in force: the question was switched on
            // above and keeping records is on from the start.
            answered = ask->isChecked() && keep->isChecked();
            keep->setChecked(false);
            // The report's fields, the operator among them, remembered too.
            auto *operatorName = dialog->findChild<QLineEdit *>(QStringLiteral("Operator"));
            auto *folder = dialog->findChild<QLineEdit *>(QStringLiteral("Folder"));
            auto *uncertainty = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("ReferenceUncertainty"));
            if (operatorName && folder && uncertainty) {
                // 1 ppm is what the dialog offers when nobody has set an uncertainty, the same
                // value that the report marked as the default.
                answered = answered && uncertainty->value() == 1.0;
                operatorName->setText(QStringLiteral("K. Jensen"));
                folder->setText(here.filePath(QStringLiteral("shared")));
                uncertainty->setValue(0.02);
            }
            dialog->accept();
        });
        w->RecordsClick();
        QVERIFY(answered);
        QVERIFY(!w->RecordKeeper.Enabled);
        QVERIFY(w->Recording.AskRadioId);
        QCOMPARE(w->Recording.Operator, QStringLiteral("K. Jensen"));
        QCOMPARE(w->RecordKeeper.RecordFolder, here.filePath(QStringLiteral("shared")));
        // Read back from the settings file and not from the window, so this shows what the next
        // start would find.
        const TRecordSettings remembered = LoadRecordSettings();
        QVERIFY(remembered.AskRadioId);
        QVERIFY(!remembered.Keep);
        QCOMPARE(remembered.Operator, QStringLiteral("K. Jensen"));
        QCOMPARE(remembered.ReferenceUncertaintyPpm, 0.02);
        // A value entered in the dialog counts as the shop's own from now on, both in the file and
        // in the running window, and a report would no longer call it the default.
        QVERIFY(remembered.ReferenceUncertaintySet);
        QVERIFY(w->Recording.ReferenceUncertaintySet);
        QCOMPARE(remembered.MoveLimitPpmPerYear, 5.0);
        QVERIFY(QFileInfo::exists(here.filePath(QStringLiteral(".config/si571setup/si571setup.conf"))));
    }

    // Text a spreadsheet would run is stored behind a ', wherever it came
    // from; numbers keep their sign; the history finds the ID unguarded.
    void formulaGuard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("=") << "=HYPERLINK(\"http://x\")" << true;
        QTest::newRow("+") << "+1+2" << true;
        QTest::newRow("-") << "-1+2" << true;
        QTest::newRow("@") << "@SUM(A1)" << true;
        QTest::newRow("tab") << "\t=1" << true;
        QTest::newRow("CR") << "\r=1" << true;
        // A leading ' is the text's own: it is guarded too, so it comes back.
        QTest::newRow("' before +") << "'+1" << true;
        QTest::newRow("' before text") << "'TX1" << true;
        QTest::newRow("' alone") << "'" << true;
        QTest::newRow("inside") << "TX=29" << false;
        QTest::newRow("plain") << "TX29-0417" << false;
        QTest::newRow("empty") << "" << false;
    }
    void formulaGuard()
    {
        QFETCH(QString, text);
        QFETCH(bool, guarded);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        // The ppm are negative on purpose: a number may begin with a minus and must stay a number
        // for the spreadsheet, while a text such as -1+2 is guarded.
        record::Record r = EarlierWrite(text, 30, -12.5, true);
        // The same text goes into several columns, as the ID, the operator, the shop and the
        // counter's identity come into the record by different ways.
        r.operatorName = text.toStdString();
        r.shop = text.toStdString();
        r.status = text.toStdString();
        r.sets[0].counterIdentity = text.toStdString();
        r.sets[0].entryMhz = "-0.5"; // a number: never guarded
        std::string why;
        QVERIFY2(record::AppendLog(path.toStdString(), r, why), why.c_str());
        const Log log = ReadLog(path);
        QCOMPARE(log.rows.size(), 1);
        const QMap<QString, QString> &row = log.rows.first();
        QVERIFY(!row.contains(QStringLiteral("#fields")));
        // The guard is one ' put in front of the unchanged text, so '+1 is stored as ''+1.
        const QString stored = guarded ? QStringLiteral("'") + text : text;
        for (const char *column : {"radio_id", "operator", "shop", "set40_counter_identity"})
            QCOMPARE(row.value(column), stored);
        QCOMPARE(row.value("set40_fosc_ppm"), QStringLiteral("-12.500"));
        QCOMPARE(row.value("set40_entry_mhz"), QStringLiteral("-0.5"));
        // Searched for by the ID as the user types it. RowsOf has to take the guard off before it
        // compares, and the ID it hands back must be without it as well. The row with the empty ID
        // is found by an empty text.
        const std::vector<record::LogRow> found = record::RowsOf({path.toStdString()}, text.toStdString());
        QCOMPARE(int(found.size()), 1);
        QCOMPARE(QString::fromStdString(found.front().radioId), text);
        QCOMPARE(found.front().foscPpm[0].value_or(0), -12.5);
    }

    // What logs already hold reads as before: older versions wrote a text
    // that began with ' as it stood, and a spreadsheet may save one so.
    void guardOfOlderLogs_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        // The ' is taken off only in front of a character that would have been guarded, so '=TX1
        // becomes =TX1 but 'TX1 remains. Of two ' one is removed, which is how a text with a ' of
        // its own comes back.
        QTest::newRow("guarded formula") << "'=TX1" << "=TX1";
        QTest::newRow("guarded minus") << "'-12" << "-12";
        QTest::newRow("own ' before text") << "'TX1" << "'TX1";
        QTest::newRow("' alone") << "'" << "'";
        QTest::newRow("guarded '") << "''+1" << "'+1";
        QTest::newRow("plain") << "TX1" << "TX1";
    }
    void guardOfOlderLogs()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        QCOMPARE(QString::fromStdString(record::Unguarded(stored.toStdString())), read);
    }

    // The first layout's columns stay first and in order; the new ones follow.
    void newColumnsAtTheEnd()
    {
        const std::string header = record::CsvLine(record::CsvColumns());
        // The comma after the first header belongs to the check: it shows that the last old column
        // ends there and wasn't merely extended to a longer name.
        QVERIFY(QByteArray::fromStdString(header).startsWith(FirstHeader + ","));
        // The position has to lie behind the first layout. A column that is missing gives -1 and
        // fails here too.
        for (const char *column : {"report_number", "shop", "operator", "reference_due", "reference_uncertainty_ppm",
                                   "set40_expanded_uncertainty_hz", "set29_expanded_uncertainty_ppm"})
            QVERIFY2(QByteArray::fromStdString(header).indexOf(column) > FirstHeader.size(), column);
    }

    // A log headed by anything but the program's own header is never
    // appended to: the row goes to the next free calibrations-N.csv, and a
    // message names both.
    void foreignHeader_data()
    {
        QTest::addColumn<QByteArray>("foreign");
        QTest::addColumn<bool>("secondForeign");
        QTest::addColumn<QString>("used");
        QTest::newRow("another tool's") << QByteArray("Date,Frequency\r\n2026-01-02,40.3\r\n") << false
                                        << "calibrations-2.csv";
        // Even the program's own first layout counts as foreign. Rows with more columns under that
        // shorter header would no longer match it.
        QTest::newRow("older layout") << FirstHeader + "\r\n" << false << "calibrations-2.csv";
        QTest::newRow("no line end") << QByteArray("time,kind") << false << "calibrations-2.csv";
        // The search goes on past a second file that doesn't fit, so the row ends up in
        // calibrations-3.csv.
        QTest::newRow("-2 foreign too") << QByteArray("x\r\n") << true << "calibrations-3.csv";
    }
    void foreignHeader()
    {
        QFETCH(QByteArray, foreign);
        QFETCH(bool, secondForeign);
        QFETCH(QString, used);
        QTemporaryDir dir;
        const auto write = [&dir](const QString &name, const QByteArray &bytes) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write(QStringLiteral("calibrations.csv"), foreign));
        if (secondForeign)
            QVERIFY(write(QStringLiteral("calibrations-2.csv"), foreign));
        TRecordKeeper keeper;
        keeper.Folder = dir.path();
        // Twice, so that the second row finds the file begun by the first and joins it instead of
        // opening yet another. The message comes again each time.
        for (int i = 0; i < 2; ++i) {
            record::Record r = EarlierWrite(QStringLiteral("TX1"), 1, 3, true);
            r.kind = record::Kind::Reset;
            const QStringList faults = keeper.Keep(r);
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults.first().contains(QStringLiteral("calibrations.csv")) && faults.first().contains(used),
                     qPrintable(faults.first()));
        }
        // A row that went to another file is kept, so the message must not count as a record lost;
        // exit codes depend on that counter.
        QCOMPARE(keeper.NotKept, 0);
        QFile original(dir.filePath(QStringLiteral("calibrations.csv")));
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Compared byte for byte, since even a line end added to someone else's file would be a
        // change.
        QCOMPARE(original.readAll(), foreign);
        const Log log = ReadLog(dir.filePath(used));
        QCOMPARE(log.header.size(), int(record::CsvColumns().size()));
        QCOMPARE(log.rows.size(), 2);
        // The history reads every log of the folder.
        QVERIFY(keeper.LogFiles().contains(dir.filePath(used)));
    }

    // Several programs appending to one log at once lose no row, tear none,
    // and write one header.
    void concurrentAppends()
    {
        QTemporaryDir dir;
        constexpr int Processes = 4, Rows = 40;
        // A moment 1.5 seconds ahead, given to all of the processes. Starting a process takes a
        // varying time, and without a common start the first could be done before the last begins,
        // so that nothing would overlap.
        const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
        // Held by pointer because a QProcess can be neither copied nor moved as the vector grows.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int p = 0; p < Processes; ++p) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            processes.back()->start(QStringLiteral(APPENDER_PATH),
                                    {dir.path(), QStringLiteral("P%1").arg(p), QString::number(Rows),
                                     QString::number(start)});
        }
        for (auto &process : processes) {
            // The appender returns 0 only when its keeper lost no row, so a lock that wasn't
            // obtained in time would show here already. Its messages appear in the test's own
            // output.
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
        }
        QFile file(dir.filePath(QStringLiteral("calibrations.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.count("time,kind,result"), 1);
        const Log log = ReadLog(file.fileName());
        // 4 processes with 40 rows each make 160.
        QCOMPARE(log.rows.size(), Processes * Rows);
        QSet<QString> ids;
        for (const QMap<QString, QString> &row : log.rows) {
            QVERIFY(!row.contains(QStringLiteral("#fields")));
            ids << row.value("radio_id");
        }
        // The IDs run from P0-0 to P3-39 and are all different, so 160 distinct ones mean that
        // none was lost and none written twice. The count of rows alone couldn't tell that.
        QCOMPARE(ids.size(), Processes * Rows);
    }

    // The radio's history after the entries: the last passed write of its
    // ID before now, and the move since; a move too fast adds a box.
    void history_data()
    {
        QTest::addColumn<QString>("radioId");
        // Earlier rows: radio ID, days ago, ppm below the ppm found now, passed.
        QTest::addColumn<QList<QVariantList>>("earlier");
        // The age of the row that the history should choose, as text. It is used below to find
        // that row again and to work out the date.
        QTest::addColumn<QString>("lastDaysAgo"); // empty: no history line
        QTest::addColumn<QString>("tail");        // the line's end
        QTest::addColumn<bool>("warned");
        // below is how much lower the crystal was then than it is found now, so below = 3 reads as
        // moved +3.000 ppm.
        const auto row = [](const char *id, double days, double below, bool passed, const char *kind = "write") {
            return QVariantList{QString::fromLatin1(id), days, below, passed, QString::fromLatin1(kind)};
        };
        QTest::newRow("no earlier row") << "TX1" << QList<QVariantList>{} << QString() << QString() << false;
        QTest::newRow("one a year ago") << "TX1" << QList<QVariantList>{row("TX1", 365, 3, true)} << "365"
                                        << "moved +3.000 ppm in 365 days (+3.0 ppm/year)" << false;
        QTest::newRow("moved too fast") << "TX1" << QList<QVariantList>{row("TX1", 365, 6, true)} << "365"
                                        << "moved +6.000 ppm in 365 days (+6.0 ppm/year)" << true;
        // 2 ppm is little, but within 100 days it comes to 7.3 ppm a year, and the limit is set on
        // the rate and not on the move.
        QTest::newRow("over 100 days") << "TX1" << QList<QVariantList>{row("TX1", 100, 2, true)} << "100"
                                     << "moved +2.000 ppm in 100 days (+7.3 ppm/year)" << true;
        // The nearest row is taken and not the oldest. Over 3 days the 20 ppm would make an
        // enormous yearly rate out of mere scatter, so below ten days there is no rate and no
        // warning.
        QTest::newRow("two within ten days")
            << "TX1" << QList<QVariantList>{row("TX1", 400, 0, true), row("TX1", 3, 20, true)} << "3"
            << "moved +20.000 ppm in 3 days" << false;
        // IDs have to match as a whole, so TX10 isn't a row of TX1 although it begins the same.
        QTest::newRow("another radio's rows")
            << "TX1" << QList<QVariantList>{row("TX2", 365, 20, true), row("TX10", 20, 20, true)} << QString()
            << QString() << false;
        // The failed write is more recent and 30 ppm off, yet the comparison goes back to the
        // passed one before it.
        QTest::newRow("a failed write not counted")
            << "TX1" << QList<QVariantList>{row("TX1", 365, 1, true), row("TX1", 20, 30, false)} << "365"
            << "moved +1.000 ppm in 365 days (+1.0 ppm/year)" << false;
        // Even read back and with the crystal's numbers, an RSSI row is no calibration.
        QTest::newRow("an RSSI calibration not counted")
            << "TX1" << QList<QVariantList>{row("TX1", 365, 1, true), row("TX1", 20, 30, true, "rssi")} << "365"
            << "moved +1.000 ppm in 365 days (+1.0 ppm/year)" << false;
        QTest::newRow("guarded ID") << "=TX1" << QList<QVariantList>{row("=TX1", 30, 0.1, true)} << "30"
                                    << "moved +0.100 ppm in 30 days (+1.2 ppm/year)" << false;
    }
    void history()
    {
        QFETCH(QString, radioId);
        QFETCH(QList<QVariantList>, earlier);
        QFETCH(QString, lastDaysAgo);
        QFETCH(QString, tail);
        QFETCH(bool, warned);
        TableBench bench;
        const QString entry40 = QStringLiteral("40.300512"), entry29 = QStringLiteral("29.599870");
        const Expected e40 = WorkedOut(QStringLiteral("E2C2E8BFA7D5"), entry40, 40300000);
        const Expected e29 = WorkedOut(QStringLiteral("E3C2D9593B20"), entry29, 29600000);
        std::string why;
        // The earlier rows go straight into the log this bench will use. They must be there before
        // the calibration starts, which reads the past as it measures.
        for (const QVariantList &r : earlier) {
            // The ppm are taken from the values worked out for this test's entries, so the move to
            // be found is exactly the number in the table, for both sets.
            record::Record earlierRecord = EarlierWrite(r.at(0).toString(), r.at(1).toDouble(),
                                                        e40.ppm - r.at(2).toDouble(), r.at(3).toBool(),
                                                        e29.ppm - r.at(2).toDouble());
            if (r.at(4).toString() == QStringLiteral("rssi"))
                earlierRecord.kind = record::Kind::Rssi;
            QVERIFY(record::AppendLog(bench.LogPath().toStdString(), earlierRecord, why));
        }
        bench.recording.RadioId = radioId;
        bench.op.Entries = {entry40, entry29};
        QVERIFY(bench.procedures.FrequencyCalibration());
        // Nothing of the history reaches the line.
        QCOMPARE(bench.line.Sent,
                 QByteArray("C_BE2C2E8BFA7D5\r\nC_B" + e40.registers.toLatin1() + "\r\nC_CE3C2D9593B20\r\nC_C"
                            + e29.registers.toLatin1() + "\r\n"));
        // The crystal's warning before anything is stored; no answer goes on.
        QCOMPARE(bench.op.Shown.filter(QStringLiteral("question: The crystal moved more than expected")).size(),
                 warned ? 1 : 0);
        // The history lines only once the write has stored the calibration, after its end.
        QCOMPARE(bench.op.Shown.filter(QStringLiteral("history: ")), QStringList());
        // In the rows with a warning no answer was queued, and the calibration still went on and
        // can be written.
        QVERIFY(bench.procedures.CalibrationWrite());
        const QStringList lines = bench.op.Shown.filter(QStringLiteral("status: history: "));
        if (lastDaysAgo.isEmpty()) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 2);
        // The history's first line stands directly behind "Write OK", so it can't be taken for
        // part of the write's own progress.
        QCOMPARE(bench.op.Shown.indexOf(lines.first()), bench.op.Shown.indexOf(QStringLiteral("status: Write OK")) + 1);
        // Counted back in calendar days from today, as the rows were dated with the same distance
        // from the present moment.
        const QDate last = QDate::currentDate().addDays(-lastDaysAgo.toInt());
        // Finds the expected row again by its age and takes its difference from the ppm found now.
        // For the row of 365 days with 3 ppm that gives the present value less 3.
        const double earlierPpm = e40.ppm - [&] {
            for (const QVariantList &r : earlier)
                if (r.at(1).toString() == lastDaysAgo)
                    return r.at(2).toDouble();
            return 0.0;
        }();
        // The 40 MHz set's line in full; the 29 MHz set's from its own entry.
        const QString line = QStringLiteral("last calibrated ") + last.toString(Qt::ISODate)
            + QStringLiteral(" (Fosc ") + SignedPpm(earlierPpm, 3) + QStringLiteral(" ppm); now ")
            + SignedPpm(e40.ppm, 3) + QStringLiteral(" ppm, ") + tail;
        QCOMPARE(lines.at(0), QStringLiteral("status: history: 40 MHz set: ") + line);
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("status: history: 29 MHz set: "))
                     && lines.at(1).contains(QStringLiteral("now ") + SignedPpm(e29.ppm, 3) + QStringLiteral(" ppm, ") + tail),
                 qPrintable(lines.at(1)));

        // The report says the same in its own rows, both sets side by side,
        // never as the screen's "history: " lines.
        const QString text = Pdftotext(bench.keeper.LastReport());
        // Takes the expected line apart into move, days and rate, so that the report's rows can be
        // put together from the same table. The rate is optional, as the line has none below ten
        // days.
        const QRegularExpressionMatch moved
            = QRegularExpression(QStringLiteral("^moved (\\S+) ppm in (\\d+) days(?: \\((\\S+) ppm/year\\))?$")).match(tail);
        QVERIFY2(moved.hasMatch(), qPrintable(tail));
        const QString twice = QStringLiteral("%1 %1");
        // e40.ppm - earlierPpm is the table's difference again, here taken off the 29 MHz value.
        const QString earlier29 = SignedPpm(e29.ppm - (e40.ppm - earlierPpm), 3);
        // The report puts the two sets in columns, so a row reads as a label and two values. Date,
        // move and rate are equal for both sets; only the earlier Fosc differs. Where there is no
        // rate the report says why instead of leaving a gap.
        for (const QString &row :
             {QStringLiteral("Last calibrated ") + twice.arg(last.toString(Qt::ISODate)),
              QStringLiteral("Fosc then (ppm) ") + SignedPpm(earlierPpm, 3) + QLatin1Char(' ') + earlier29,
              QStringLiteral("Fosc moved since (ppm) ") + twice.arg(moved.captured(1) + " in " + moved.captured(2) + " days"),
              QStringLiteral("Move rate (ppm/year) ")
                  + twice.arg(moved.captured(3).isEmpty() ? QStringLiteral("- (under 10 days)") : moved.captured(3))})
            QVERIFY2(text.contains(row), qPrintable(row + QStringLiteral("\n") + text));
        QVERIFY2(!text.contains(QStringLiteral("history:")), qPrintable(text));
    }

    // The report a lab signs: who, where, with what reference, the number,
    // and each set's expanded uncertainty from its budget.
    void reportFields_data()
    {
        QTest::addColumn<QString>("entry40");
        QTest::addColumn<QString>("entry29");
        QTest::addColumn<double>("referencePpm");
        QTest::addColumn<QString>("u40");
        QTest::addColumn<QString>("u29");
        // U = 2 sqrt((ref/2 f)^2 + (digit/(2 sqrt 3))^2), worked out by hand.
        QTest::newRow("counter's timebase, 1 Hz digits")
            << "40.300512" << "29.599870" << 1.0 << QStringLiteral("± 40.3 Hz (± 1.00 ppm), k = 2")
            << QStringLiteral("± 29.6 Hz (± 1.00 ppm), k = 2");
        QTest::newRow("house standard, 0.1 Hz digit")
            << "40.3005120" << "29.5998700" << 0.01 << QStringLiteral("± 0.4 Hz (± 0.01 ppm), k = 2")
            << QStringLiteral("± 0.3 Hz (± 0.01 ppm), k = 2");
        // Here the last digit is worth 100 Hz and adds 28.9 Hz, more than the reference's 20.15
        // Hz. Twice the root of the squares is 70.4 Hz, which is 1.75 ppm of 40.3 MHz.
        QTest::newRow("100 Hz digit") << "40.3005" << "29.5999" << 1.0 << QStringLiteral("± 70.4 Hz (± 1.75 ppm), k = 2")
                                      << QStringLiteral("± 64.9 Hz (± 2.19 ppm), k = 2");
    }
    void reportFields()
    {
        QFETCH(QString, entry40);
        QFETCH(QString, entry29);
        QFETCH(double, referencePpm);
        QFETCH(QString, u40);
        QFETCH(QString, u29);
        TableBench bench;
        bench.recording.Shop = QStringLiteral("Nordic Radio Service");
        bench.recording.Operator = QStringLiteral("K. Jensen");
        bench.recording.ReferenceDue = QStringLiteral("2027-03-01");
        bench.recording.ReferenceUncertaintyPpm = referencePpm;
        // Marks the uncertainty as the shop's own. Even the row with 1 ppm, the same number as the
        // default, must then come without "(default)" in the report.
        bench.recording.ReferenceUncertaintySet = true;
        bench.op.Entries = {entry40, entry29};
        QVERIFY(bench.procedures.FrequencyCalibration());
        QVERIFY(bench.procedures.CalibrationWrite());
        const QString text = Pdftotext(bench.keeper.LastReport());
        for (const QString &field : {QStringLiteral("Shop Nordic Radio Service"), QStringLiteral("Operator K. Jensen"),
                                     QStringLiteral("Reference calibration due 2027-03-01"),
                                     QStringLiteral("Expanded uncertainty ") + u40 + QLatin1Char(' ') + u29,
                                     QStringLiteral("Reference uncertainty ± ") + QString::number(referencePpm, 'f', 3)
                                         + QStringLiteral(" ppm, k = 2 ")})
            QVERIFY2(text.contains(field), qPrintable(field + QStringLiteral("\n") + text));
        QVERIFY(!text.contains(QStringLiteral("(default)")));
        const QRegularExpressionMatch number
            = QRegularExpression(QStringLiteral("Report number (\\d{8}-\\d{6}-\\S+)")).match(text);
        QVERIFY2(number.hasMatch(), qPrintable(text));
        // The number ends in the computer's name, so two benches that write a report in the same
        // second still get different numbers.
        QVERIFY(number.captured(1).endsWith(QSysInfo::machineHostName()));
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        // The report's number is found again in the log, which ties the paper to its row.
        QCOMPARE(log.rows.first().value("report_number"), number.captured(1));
        QCOMPARE(log.rows.first().value("operator"), QStringLiteral("K. Jensen"));
        // The log holds the uncertainty with more digits than the page; rounded to one decimal it
        // has to give the same hertz.
        QVERIFY2(u40.contains(QStringLiteral("± ") + QString::number(log.rows.first().value("set40_expanded_uncertainty_hz").toDouble(), 'f', 1) + " Hz"),
                 qPrintable(log.rows.first().value("set40_expanded_uncertainty_hz")));
    }

    // The report a lab signs, over as many pages as it takes: page N of M,
    // the row's hash and the procedure on every page, the lines to sign
    // once, after everything else; the Fosc to 0.001 ppm; no screen texts.
    void reportPages_data()
    {
        // Warnings put in by the test itself to make the notes long; 120 of them are far more than
        // one page holds.
        QTest::addColumn<int>("extraWarnings");
        QTest::addColumn<bool>("uncertaintySet");
        QTest::addColumn<bool>("morePages");
        QTest::newRow("one page, the default uncertainty") << 0 << false << false;
        QTest::newRow("notes over pages") << 120 << true << true;
    }
    void reportPages()
    {
        QFETCH(int, extraWarnings);
        QFETCH(bool, uncertaintySet);
        QFETCH(bool, morePages);
        TableBench bench;
        bench.recording.RadioId = QStringLiteral("TX1");
        bench.recording.Operator = QStringLiteral("K. Jensen");
        bench.recording.ReferenceUncertaintyPpm = uncertaintySet ? 0.05 : 1;
        bench.recording.ReferenceUncertaintySet = uncertaintySet;
        for (int i = 1; i <= extraWarnings; ++i)
            bench.recording.ShopWarnings << QStringLiteral("warning number %1 of the shop").arg(i);
        bench.op.Entries = {QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        QVERIFY(bench.procedures.CalibrationWrite());
        const Log log = ReadLog(bench.LogPath());
        QCOMPARE(log.rows.size(), 1);
        const QString hash = log.rows.first().value("row_sha256");
        // SHA-256 has 32 bytes, 64 hex digits. An empty hash would make the counts below
        // meaningless, so its length is checked first.
        QCOMPARE(hash.size(), 64);
        const QString pdf = bench.keeper.LastReport();
        const int pages = PdfPages(pdf);
        QVERIFY2(morePages ? pages > 1 : pages == 1, qPrintable(QString::number(pages)));
        const QString text = Pdftotext(pdf);
        // Each page has to name its own number and the total, and the next number after the last
        // must not appear.
        for (int page = 1; page <= pages; ++page)
            QVERIFY2(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages)), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Page %1 of").arg(pages + 1)));
        // The count has to equal the number of pages, so a page without the hash and one that
        // prints it twice both fail, unless the two happen together.
        QCOMPARE(text.count(hash), pages);
        QCOMPARE(text.count(QStringLiteral("row_sha256")), pages);
        QCOMPARE(text.count(QStringLiteral("Calibrated by")), 1);
        QCOMPARE(text.count(QStringLiteral("Reviewed by")), 1);
        // Two signatures need two dates. The expression leaves out "Date and time", the label of
        // another field, which would otherwise be counted too.
        QCOMPARE(text.count(QRegularExpression(QStringLiteral("\\bDate\\b(?! and time)"))), 2);
        QVERIFY(text.contains(QStringLiteral("K. Jensen, signature")));
        // The signatures after the last note, on the last page.
        QVERIFY(text.indexOf(QStringLiteral("Calibrated by"))
                > text.indexOf(QStringLiteral("warning number %1 of the shop").arg(std::max(1, extraWarnings))));
        // The signatures must come after the last mention of the page before the last. With a
        // single page that text would be "Page 0 of", which isn't there, and the -1 returned lets
        // the check pass.
        QVERIFY(text.indexOf(QStringLiteral("Calibrated by")) > text.lastIndexOf(QStringLiteral("Page %1 of").arg(pages - 1)));
        for (int i = 1; i <= extraWarnings; ++i)
            QVERIFY2(text.contains(QStringLiteral("warning number %1 of the shop ").arg(i)), qPrintable(QString::number(i)));
        QVERIFY(text.contains(QStringLiteral("Procedure si571setup ") + log.rows.first().value("version")
                              + QStringLiteral(": Frequency calibration, then Calibration write to EEPROM")));
        // Shows both ways of the mark: there when nobody set the uncertainty, gone when somebody
        // did.
        QCOMPARE(text.contains(QStringLiteral("k = 2 (default)")), !uncertaintySet);
        // The crystal to 0.1 Hz, under 0.001 ppm: 7 decimals of MHz, never the 15 digits of the log.
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Crystal Fosc \\(MHz\\) 114\\.\\d{7} 114\\.\\d{7} Fosc"))),
                 qPrintable(text));
        QVERIFY(text.contains(log.rows.first().value("set40_fosc_ppm")));
        // Texts meant for the screen or for the console's lines. A customer's report describes the
        // result in its own words.
        for (const char *screen : {"Status line", "status:", "history:", "Write OK"})
            QVERIFY2(!text.contains(QLatin1String(screen)), screen);
    }

    // The log's row_sha256: SHA-256 over the row's bytes before the comma
    // ahead of it, without the CR LF; the hash itself against Qt's.
    void rowHash_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("abc") << QByteArray("abc");
        // The padding's edges: one block or two.
        QTest::newRow("55") << QByteArray(55, 'a');
        // The padding adds one byte and eight bytes of length. 55 + 9 = 64 just fits one block,
        // while 56 needs a second; 119 = 64 + 55 is the same edge one block further on.
        QTest::newRow("56") << QByteArray(56, 'a');
        QTest::newRow("64") << QByteArray(64, 'a');
        QTest::newRow("119") << QByteArray(119, 'a');
        QTest::newRow("UTF-8, long") << QString(700, QChar(0xF8)).toUtf8();
    }
    void rowHash()
    {
        QFETCH(QByteArray, bytes);
        // Qt's implementation serves as the measure for the program's own, on the same bytes. Only
        // after this agrees does the check of a row's hash below say anything about the row.
        QCOMPARE(QString::fromStdString(record::Sha256Hex(bytes.toStdString())),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        // A row that holds the bytes as its operator, a quoted field among them.
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("calibrations.csv")).toStdString();
        record::Record r = EarlierWrite(QStringLiteral("TX1"), 1, 3, true);
        r.operatorName = bytes.toStdString() + ", \"bay 2\"";
        std::string why;
        QVERIFY2(record::AppendLog(path, r, why), why.c_str());
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        // The file holds the header and this one row, so the row begins behind the first CR LF.
        const QByteArray row = all.mid(all.indexOf("\r\n") + 2);
        QVERIFY(row.endsWith("\r\n"));
        // The last 66 bytes are the 64 digits and CR LF. The byte before them must be the comma
        // that separates the hash from what it covers.
        const QByteArray hash = row.right(2 + 64).left(64);
        QCOMPARE(row.at(row.size() - 2 - 64 - 1), ',');
        QCOMPARE(hash, QCryptographicHash::hash(row.left(row.size() - 2 - 64 - 1), QCryptographicHash::Sha256).toHex());
        QCOMPARE(ReadLog(QString::fromStdString(path)).header.last(), QStringLiteral("row_sha256"));
        // The hash can also be had from the record alone. The report and the JSON name the row in
        // this way, so it must agree with what stands in the file.
        QCOMPARE(QString::fromStdString(record::RowSha256(r)), QString::fromLatin1(hash));
    }

    // A row edited after it was written is listed marked "changed since it
    // was written", by the console program's history and the window's
    // dialog alike; it is not dropped. A row of an older layout, without
    // the column, is never marked.
    void changedMark_data()
    {
        QTest::addColumn<QByteArray>("from"); // in the row as written; empty: nothing edited
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("oldLayout");
        QTest::addColumn<bool>("changed");
        QTest::newRow("as written") << QByteArray() << QByteArray() << false << false;
        QTest::newRow("result made better by hand")
            << QByteArray("\"Written and read back, output not measured\"") << QByteArray("Calibrated and verified")
            << false << true;
        QTest::newRow("Fosc edited") << QByteArray(",3.000,") << QByteArray(",2.000,") << false << true;
        QTest::newRow("hash emptied") << QByteArray("HASH") << QByteArray() << false << true;
        // Only the way a field is written, not what it holds.
        QTest::newRow("quoted as a spreadsheet may") << QByteArray(",TX1,") << QByteArray(",\"TX1\",") << false << false;
        QTest::newRow("older layout") << QByteArray() << QByteArray() << true << false;
        QTest::newRow("older layout, edited") << QByteArray(",3.000,") << QByteArray(",2.000,") << true << false;
    }
    void changedMark()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, oldLayout);
        QFETCH(bool, changed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        const record::Record r = EarlierWrite(QStringLiteral("TX1"), 30, 3, true);
        // The last value is the row's hash, worked out over the values as they are before the test
        // changes any of them.
        std::vector<std::string> values = record::CsvValues(r);
        // Cut to the number of columns in the first layout, commas plus one. This removes the hash
        // as well, as a log of that time has none.
        if (oldLayout)
            values.resize(std::size_t(FirstHeader.count(',') + 1));
        QByteArray row = QByteArray::fromStdString(record::CsvLine(values));
        // The word HASH in the table stands for the row's real hash, which isn't known until the
        // row has been made.
        if (from == "HASH")
            from = QByteArray::fromStdString(values.back());
        if (!from.isEmpty()) {
            // Makes sure that there is something to change; otherwise a row of the table could
            // pass without having edited anything. Only the first occurrence is replaced.
            QVERIFY2(row.contains(from), row.constData());
            row.replace(row.indexOf(from), from.size(), to);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written by hand and not with AppendLog, which would put its own, unchanged row into the
        // file.
        file.write((oldLayout ? FirstHeader + "\r\n" : QByteArray::fromStdString(record::CsvLine(record::CsvColumns())))
                   + row);
        file.close();
        const std::vector<record::LogRow> rows = record::RowsOf({path.toStdString()}, "TX1");
        // A changed row is found like any other, so an edit can't make a row vanish from the
        // radio's history.
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(rows.front().changed, changed);
        // The console's lines and the dialog's table are built from the same rows, and both must
        // carry the mark in the same words.
        const std::vector<std::string> listing = record::Listing(rows);
        QVERIFY(!listing.empty());
        QCOMPARE(QString::fromStdString(listing.front()).endsWith(QStringLiteral(", changed since it was written")), changed);
        THistoryDialog dialog(QStringLiteral("TX1"), rows);
        auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("HistoryTable"));
        QVERIFY(table);
        QCOMPARE(table->item(0, 2)->text().endsWith(QStringLiteral(", changed since it was written")), changed);
    }

    // A settled reading adds the standard uncertainty of the window's mean,
    // s / sqrt n, to the budget.
    void settledMean()
    {
        // For 1, 2, 3, 4 the mean is 2.5 and the squares of the deviations add up to 5. Over n - 1
        // = 3 that gives s = 1.291, and divided by the root of 4 it is 0.645.
        const std::optional<double> mean = record::MeanUncertaintyHz({1, 2, 3, 4});
        QVERIFY(mean);
        QVERIFY(std::fabs(*mean - std::sqrt(5.0 / 3.0) / 2) < 1e-12);
        // A single reading has no spread to estimate from, so there is no value at all rather than
        // a zero that would look like perfect certainty.
        QVERIFY(!record::MeanUncertaintyHz({7}));
        record::Record r = EarlierWrite(QStringLiteral("TX1"), 0, 0, true);
        // With the reference at zero and a resolution of 0.001 Hz almost nothing but the mean's 3
        // Hz is left. U is then twice that, 6.0 Hz, or 0.15 ppm of 40.3 MHz.
        r.referenceUncertaintyPpm = 0;
        r.sets[0].entryMhz = "40.300000";
        r.sets[0].entryHz = 40300000;
        r.sets[0].resolutionHz = 0.001;
        r.sets[0].meanUncertaintyHz = 3.0;
        const std::optional<record::Expanded> u = record::ExpandedUncertainty(r, r.sets[0]);
        QVERIFY(u);
        QVERIFY(std::fabs(u->hz - 2 * std::sqrt(9 + 0.001 * 0.001 / 12)) < 1e-9);
        QCOMPARE(QString::fromStdString(record::UncertaintyText(*u)), QStringLiteral("± 6.0 Hz (± 0.15 ppm), k = 2"));
    }

    // --- the log read back, whatever befell it ---

    // One bad row costs that row only: the reader goes on at the next line
    // that begins a row (a time stamp in the first column).
    void logReaderResynchronises_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QStringList>("found"); // radio IDs, in order
        // Four counts in this fixed order. A row of the table that expects nothing skipped has
        // zeros in all four.
        QTest::addColumn<QList<int>>("skips");  // torn, unbalanced, overlong, stray
        const QByteArray header = QByteArray::fromStdString(record::CsvLine(record::CsvColumns()));
        // Makes the bytes of a whole, valid row, so that the damage done to it below is the only
        // thing wrong with it.
        const auto row = [](const char *id, double daysAgo) {
            return QByteArray::fromStdString(
                record::CsvLine(record::CsvValues(EarlierWrite(QString::fromLatin1(id), daysAgo, 1, true))));
        };
        const QByteArray a = row("TX1", 30), b = row("TX2", 20), c = row("TX3", 10);
        // A field with a comma is quoted: a tear inside it leaves a quote open.
        const QByteArray quoted = row("TX,4", 15);
        // Ends the piece just behind "TX, so the quote has been opened and the comma and the
        // closing quote are cut away.
        const int inQuote = int(quoted.indexOf("\"TX,") + 3);
        QTest::newRow("sound") << header + a + b + c << QStringList{"TX1", "TX2", "TX3"} << QList<int>{0, 0, 0, 0};
        QTest::newRow("a torn row, ended")
            << header + a + b.left(b.size() / 2) + "\r\n" + c << QStringList{"TX1", "TX3"} << QList<int>{1, 0, 0, 0};
        // Torn before its first quoted field: a row cut short, not a quote left open.
        const qsizetype beforeQuote = c.indexOf('"') > 0 ? qMin<qsizetype>(c.indexOf('"'), 40) : 40;
        QTest::newRow("a torn row at the end")
            << header + a + b + c.left(beforeQuote) << QStringList{"TX1", "TX2"} << QList<int>{1, 0, 0, 0};
        // The open quote would swallow the following rows up to the next quote. The reader has to
        // notice the time stamp at the start of the next line and begin again there, so that TX2
        // and TX3 are both found.
        QTest::newRow("a tear inside a quoted field") << header + a + quoted.left(inQuote) + "\r\n" + b + c
                                                      << QStringList{"TX1", "TX2", "TX3"} << QList<int>{0, 1, 0, 0};
        QTest::newRow("an unbalanced quote") << header + a + "2026-01-01T00:00:00Z,\"write\r\n" + b + c
                                             << QStringList{"TX1", "TX2", "TX3"} << QList<int>{0, 1, 0, 0};
        // The opposite case: here the line end belongs to the quoted field, and the next line
        // doesn't begin with a time. The two lines must be joined to one row with nothing skipped.
        QTest::newRow("a whole row over two lines")
            << header + a + row("TX\r\n5", 12) + c << QStringList{"TX1", "TX\r\n5", "TX3"} << QList<int>{0, 0, 0, 0};
        QTest::newRow("a stray line") << header + a + "garbage\r\n" + b << QStringList{"TX1", "TX2"}
                                      << QList<int>{0, 0, 0, 1};
        // The CR LF is taken off and one more field put on, so the row has a field too many and is
        // left out as a whole.
        QTest::newRow("too many fields") << header + a + b.chopped(2) + ",x\r\n" + c << QStringList{"TX1", "TX3"}
                                         << QList<int>{0, 0, 1, 0};
        // A log saved with LF alone is still read in full, as an editor or a spreadsheet may have
        // changed the line ends.
        QTest::newRow("LF line ends") << QByteArray(header + a + b).replace("\r\n", "\n") << QStringList{"TX1", "TX2"}
                                      << QList<int>{0, 0, 0, 0};
    }
    void logReaderResynchronises()
    {
        QFETCH(QByteArray, log);
        QFETCH(QList<int>, skips);
        const record::LogText read = record::ReadLogText(log.toStdString());
        QCOMPARE(read.header, record::CsvColumns());
        QStringList found;
        // The column is looked up by name in the header that was read, so the test doesn't depend
        // on its position.
        const int id = int(std::find(read.header.begin(), read.header.end(), "radio_id") - read.header.begin());
        for (const std::vector<std::string> &fields : read.rows)
            found << QString::fromStdString(record::Unguarded(fields[std::size_t(id)]));
        // QTEST compares with the column "found" of the current row of the table. The IDs are
        // compared in order, so a row read twice or out of place fails as well.
        QTEST(found, "found");
        QCOMPARE((QList<int>{read.skips.torn, read.skips.unbalanced, read.skips.overlong, read.skips.stray}), skips);
        // The history finds the rows and says what it skipped.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(log) == log.size());
        file.close();
        record::LogSkips counted;
        // Either one row or none, according to whether the table expects TX3 among the rows found.
        // The counts of skipped rows must be the same by this way as by reading the text directly.
        QCOMPARE(record::RowsOf({path.toStdString()}, "TX3", &counted).size(), std::size_t(found.contains("TX3")));
        QCOMPARE(counted.Total(), read.skips.Total());
        // A log without damage gives no note at all, so the user isn't told of zero skipped rows.
        QCOMPARE(record::SkipNote(counted).empty(), counted.Total() == 0);
    }

    void skipNote()
    {
        // Kinds that didn't occur are left out of the brackets, and the number in front is their
        // sum. The second case checks the singular, "1 row" and "1 line that begins".
        record::LogSkips skips;
        skips.torn = 1;
        skips.unbalanced = 2;
        QCOMPARE(record::SkipNote(skips), "history: 3 rows of the log skipped (1 torn, 2 with an unbalanced quote)");
        skips = {};
        skips.stray = 1;
        QCOMPARE(record::SkipNote(skips), "history: 1 row of the log skipped (1 line that begins no row)");
    }

    // A row torn by a full disk is ended before the next row goes on:
    // the next row is not glued onto it, and a message says so.
    void tornRowEndedBeforeAppending_data()
    {
        QTest::addColumn<QByteArray>("tail"); // what the log ends in after its first row
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("torn mid-row") << QByteArray("2026-01-01T00:00:00Z,wri") << QByteArray("\r\n")
                                      << QStringList{"TX1", "TX3"};
        // The empty tail is a sign for the test to put in a complete row without its last byte.
        // The row has its CR already, so a single LF finishes it and TX2 is saved; a row torn in
        // the middle gets CR LF and is lost.
        QTest::newRow("torn between CR and LF") << QByteArray() << QByteArray("\n") << QStringList{"TX1", "TX2", "TX3"};
    }
    void tornRowEndedBeforeAppending()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, ending);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        QByteArray log
            = QByteArray::fromStdString(record::CsvLine(record::CsvColumns())
                                        + record::CsvLine(record::CsvValues(EarlierWrite("TX1", 30, 1, true))));
        // Can be made only here, since the row's bytes come from EarlierWrite and the time of the
        // test run.
        if (tail.isEmpty())
            tail = QByteArray::fromStdString(record::CsvLine(record::CsvValues(EarlierWrite("TX2", 20, 1, true))))
                       .chopped(1);
        log += tail;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(log) == log.size());
        file.close();
        TRecordKeeper keeper;
        keeper.Folder = dir.path();
        record::Record next = EarlierWrite("TX3", 1, 1, true);
        next.kind = record::Kind::Reset; // no report
        const QStringList faults = keeper.Keep(next);
        // Just the message about the torn end. The row itself was kept, as NotKept says below.
        QCOMPARE(faults.size(), 1);
        QVERIFY2(faults[0].startsWith(QStringLiteral("calibrations.csv ended in a torn row")), qPrintable(faults[0]));
        QCOMPARE(keeper.NotKept, 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        // What was in the file stays as it was, the torn piece included; only the line end is
        // added before the new row.
        QCOMPARE(now.left(log.size() + ending.size()), log + ending);
        QVERIFY(now.endsWith("\r\n"));
        // Opened as binary so that the CR LF reach the reader unchanged on every platform.
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const record::LogText read = record::ReadLogText(text.str());
        QStringList ids;
        // Index 8 is radio_id, the ninth column of the first layout. The IDs here are plain and
        // need no guard taken off.
        for (const std::vector<std::string> &fields : read.rows)
            ids << QString::fromStdString(fields[8]);
        QTEST(ids, "found");
        // A second row goes on without a word.
        QCOMPARE(keeper.Keep(next), QStringList{});
    }

    // Another bench holds the log's lock: the caller's events go on while
    // the record waits for it (the window stays live), and EXIT ends the
    // wait with the record not kept rather than after the whole wait.
    void heldLock()
    {
        QTemporaryDir dir;
        // The lock file's name is the log's with .lock added. A second QLockFile on the same path
        // is refused even within one process, so the test can play the other bench itself.
        QLockFile other(dir.filePath(QStringLiteral("calibrations.csv.lock")));
        QVERIFY(other.tryLock(0));
        TRecordKeeper keeper;
        keeper.Folder = dir.path();
        record::Record r = EarlierWrite(QStringLiteral("TX1"), 1, 1, true);
        r.kind = record::Kind::Reset; // no report
        int ticks = 0;
        QTimer tick;
        // These ticks can come only if Keep lets events through while it waits. The third one,
        // after about 150 ms, asks the application to end, as EXIT would.
        connect(&tick, &QTimer::timeout, this, [&ticks] {
            if (++ticks == 3)
                Application->Terminate();
        });
        tick.start(50);
        const QStringList faults = keeper.Keep(r);
        tick.stop();
        QCOMPARE(faults,
                 QStringList{QStringLiteral("Cannot write calibrations.csv: ended by EXIT while another "
                                            "program held calibrations.csv.lock")});
        // Fewer ticks would mean that Keep came back before the EXIT, for some other reason than
        // the one under test.
        QVERIFY(ticks >= 3);
        QCOMPARE(keeper.NotKept, 1);
        // Without the lock nothing may be written, not even the header of a new log.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("calibrations.csv"))));
        // The application has been told to terminate and would make the next wait end at once. It
        // is destroyed first and then made anew, so that two never exist together.
        application.reset();
        application = std::make_unique<TApplication>();
        // Once the other bench lets go, the row goes in.
        other.unlock();
        QCOMPARE(keeper.Keep(r), QStringList{});
        QCOMPARE(keeper.RowsOf(QStringLiteral("TX1")).size(), std::size_t(1));
    }

    // Calendar dates only, and a row from the future kept out of the rate.
    void dates_data()
    {
        // time is the text of the log's first column and date says whether it names a real moment.
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("date");
        QTest::newRow("ordinary") << "2026-12-17T10:47:33+01:00" << true;
        QTest::newRow("UTC") << "2026-12-17T09:47:33Z" << true;
        QTest::newRow("leap day") << "2024-02-29T12:00:00Z" << true;
        // 2000 can be divided by 400 and is a leap year, 1900 only by 100 and is not. Both are
        // here because a rule of every fourth year gets 1900 wrong.
        QTest::newRow("leap day of 2000") << "2000-02-29T12:00:00Z" << true;
        QTest::newRow("no leap day in 2023") << "2023-02-29T12:00:00Z" << false;
        QTest::newRow("no leap day in 1900") << "1900-02-29T12:00:00Z" << false;
        QTest::newRow("February 31") << "2025-02-31T12:00:00Z" << false;
        QTest::newRow("April 31") << "2026-04-31T12:00:00Z" << false;
        QTest::newRow("month 13") << "2026-13-01T12:00:00Z" << false;
        QTest::newRow("day 0") << "2026-12-00T12:00:00Z" << false;
        // Hours run from 0 to 23 here, although some readers take 24:00 for the end of a day.
        QTest::newRow("hour 24") << "2026-12-17T24:00:00Z" << false;
        QTest::newRow("offset of 24 hours") << "2026-12-17T10:00:00+24:00" << false;
        QTest::newRow("offset minutes 60") << "2026-12-17T10:00:00+01:60" << false;
    }
    void dates()
    {
        QFETCH(QString, time);
        QFETCH(bool, date);
        const std::optional<long long> seconds = record::UtcSeconds(time.toStdString());
        // A text that isn't a date has no value, rather than 0, which would be a day in 1970. For
        // the valid ones Qt's own reading has to give the same seconds, offset included.
        QCOMPARE(seconds.has_value(), date);
        if (date)
            QCOMPARE(*seconds, QDateTime::fromString(time, Qt::ISODate).toSecsSinceEpoch());
    }
    void futureRowLeftOutOfTheRate()
    {
        // Makes a passed write with just a time and one ppm for both sets, without a file, so that
        // dates can be used which no log would normally hold.
        const auto row = [](const char *time, double ppm) {
            record::LogRow r;
            r.time = time;
            r.kind = "write";
            r.result = "Calibrated and verified";
            r.passed = true;
            r.foscPpm[0] = r.foscPpm[1] = ppm;
            return r;
        };
        // A fixed present, so the result doesn't change with the day on which the test is run.
        const long long now = *record::UtcSeconds("2026-12-18T00:00:00Z");
        // Two good rows a year apart, 10 and 14 ppm, then one far in the future and one on a day
        // that doesn't exist. If either of the last two took part, the rate would be far from 4
        // ppm a year.
        const std::vector<record::LogRow> rows{row("2025-12-17T00:00:00Z", 10), row("2026-12-17T00:00:00Z", 14),
                                               row("2099-01-01T00:00:00Z", 90), row("2025-02-31T00:00:00Z", 50)};
        const std::vector<std::string> lines = record::Listing(rows, now);
        // Four lines for the rows, two for those left out of the rate and two for the rates of the
        // sets. The bad rows are still listed.
        QCOMPARE(lines.size(), std::size_t(4 + 2 + 2));
        QCOMPARE(lines[4], "history: 2099-01-01T00:00:00Z: dated in the future, left out of the rate");
        QCOMPARE(lines[5], "history: 2025-02-31T00:00:00Z: not a date, left out of the rate");
        QCOMPARE(lines[6], "history: 40 MHz set: +4.000 ppm in 365 days from 2025-12-17 to 2026-12-17 (+4.0 ppm/year)");
        // Asked for the last calibration before the given moment, it must go back to 2026-12-17
        // and pass over the row of 2099, although that is the latest by its date.
        const std::optional<record::Move> move = record::LastMove(rows, 0, "2026-12-18T00:00:00Z", 15);
        QVERIFY(move);
        QCOMPARE(move->lastDate, "2026-12-17");
    }

    // si571setup-cli history ID: a line per row of that ID, then each set's
    // rate when two passed writes are 10 days or more apart; no port needed.
    void cliHistory()
    {
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        const std::string log = QDir(shared).filePath(QStringLiteral("calibrations.csv")).toStdString();
        std::string why;
        // The passed rows of TX1 lie 400 and 35 days back, 365 days apart, and go from 10 to 14
        // ppm. The row of TX2 and the failed write at 90 ppm are there to spoil the result if they
        // were counted.
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 400, 10, true), why));
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX2"), 300, 50, true), why));
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 200, 90, false), why));
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 35, 14, true), why));
        QString out, err;
        QCOMPARE(RunCliAlone({"--record-folder", shared, "history", "TX1"}, dir.path(), out, err), 0);
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Three rows of TX1, the failed one among them, and then a rate for each of the two sets.
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("history: ")) && lines.at(0).contains(", write, Written and read back, output not measured, ")
                     && lines.at(0).endsWith(QStringLiteral("Fosc 40 MHz set +10.000 ppm, 29 MHz set +10.000 ppm")),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("Write failed: 2 time outs")), qPrintable(lines.at(1)));
        // 4 ppm in 365 days, the failed write left out.
        for (int set = 0; set < 2; ++set)
            QVERIFY2(lines.at(3 + set).startsWith(set == 0 ? QStringLiteral("history: 40 MHz set: +4.000 ppm in 365 days")
                                                           : QStringLiteral("history: 29 MHz set: +4.000 ppm in 365 days"))
                         && lines.at(3 + set).endsWith(QStringLiteral("(+4.0 ppm/year)")),
                     qPrintable(lines.at(3 + set)));
        // An ID without rows is told by exit code 1 and a message on standard error, so that a
        // script reading standard output gets nothing instead of a sentence.
        QCOMPARE(RunCliAlone({"--record-folder", shared, "history", "TX3"}, dir.path(), out, err), 1);
        QVERIFY(out.isEmpty());
        QVERIFY2(err.contains(QStringLiteral("no calibration of TX3")), qPrintable(err));
    }

    // The record folder: the log and the report go there; a folder that
    // cannot be written falls back to the work folder, with a message.
    void recordFolder_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("shared folder") << true;
        QTest::newRow("cannot be written") << false;
    }
    void recordFolder()
    {
        QFETCH(bool, writable);
        TableBench bench;
        QTemporaryDir other;
        // This folder doesn't exist yet; the keeper has to make it when it is the writable case.
        QString folder = other.filePath(QStringLiteral("benches"));
        if (!writable) {
            QFile plain(other.filePath(QStringLiteral("plain")));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            // Below a plain file no folder can be made, so the record folder is of no use here
            // whatever the user's rights.
            folder = other.filePath(QStringLiteral("plain/benches"));
        }
        bench.keeper.RecordFolder = folder;
        bench.op.Entries = {QStringLiteral("40.300512"), QStringLiteral("29.599870")};
        QVERIFY(bench.procedures.FrequencyCalibration());
        QVERIFY(bench.procedures.CalibrationWrite());
        const QStringList fallback = bench.op.Shown.filter(QStringLiteral("message: Cannot write to the record folder"));
        // The record landed in the work folder instead of the one chosen, which is worth a message
        // but is no loss.
        QCOMPARE(bench.keeper.NotKept, 0);
        // The work folder is the bench's own dir, set as keeper.Folder in the constructor.
        const QString used = writable ? folder : bench.dir.path();
        QCOMPARE(fallback.size(), writable ? 0 : 1);
        if (!writable)
            QVERIFY2(fallback.first().contains(QDir::toNativeSeparators(bench.dir.path())), qPrintable(fallback.first()));
        QCOMPARE(ReadLog(QDir(used).filePath(QStringLiteral("calibrations.csv"))).rows.size(), 1);
        QCOMPARE(Reports(used).size(), 1);
        // The other folder must stay without a log in the good case: a record is kept in one place
        // and not in both.
        QCOMPARE(QFileInfo::exists(bench.LogPath()), !writable);
    }

    // A log that is a folder is found before the write: exit 4, nothing
    // written to the EEPROM.
    void cliLogIsAFolder()
    {
        sim::Options options;
        options.Pacing = false;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        // A folder under the log's own name can't be opened for writing, even by an administrator.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("calibrations.csv")));
        QString output;
        const int status = RunCli({"--yes", "calibrate", "--measured40", "40.300512", "--measured29", "29.599870",
                                   "write"},
                                  controller, dir.path(), output);
        QVERIFY2(status == 4, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("the record cannot be kept, nothing sent: "))
                     && output.contains(QStringLiteral("calibrations.csv")),
                 qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("Writing to 563 EEPROM")));
        // Taken from what the emulator received, so it holds even if the program's output were
        // wrong. Commands of the calibration are there, but none that writes.
        QVERIFY(!QByteArray::fromStdString(controller.Received()).contains("_W"));
    }

    // "History of this radio...": a row of the table for each of the log's
    // rows of the radio, the plot with the passed writes only.
    void historyDialog()
    {
        QTemporaryDir dir;
        const std::string log = dir.filePath(QStringLiteral("calibrations.csv")).toStdString();
        std::string why;
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 400, 10, true), why));
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 200, 90, false), why));
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX2"), 100, 50, true), why));
        // The last row has different ppm for the two sets, 14 and 13, so a table or plot that
        // mixed up the columns would be noticed.
        QVERIFY(record::AppendLog(log, EarlierWrite(QStringLiteral("TX1"), 35, 14, true, 13), why));
        THistoryDialog dialog(QStringLiteral("TX1"), record::RowsOf({log}, "TX1"));
        auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("HistoryTable"));
        auto *plot = dialog.findChild<TFoscPlot *>(QStringLiteral("FoscPlot"));
        auto *rates = dialog.findChild<QLabel *>(QStringLiteral("HistoryRates"));
        QVERIFY(table && plot && rates);
        // The failed write has its row in the table; the one of TX2 is missing because RowsOf was
        // asked for TX1.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("Write failed: 2 time outs"));
        // Column 3 holds the 40 MHz set's ppm and column 4 the 29 MHz set's, with their sign;
        // column 2 is the result.
        QCOMPARE(table->item(2, 3)->text(), QStringLiteral("+14.000"));
        QCOMPARE(table->item(2, 4)->text(), QStringLiteral("+13.000"));
        // Two points out of three rows: the failed write at 90 ppm would bend the line and is left
        // out.
        QCOMPARE(plot->Points(0), 2);
        QCOMPARE(plot->Points(1), 2);
        QVERIFY2(rates->text().contains(QStringLiteral("40 MHz set: +4.000 ppm in 365 days"))
                     && rates->text().contains(QStringLiteral("29 MHz set: +3.000 ppm in 365 days")),
                 qPrintable(rates->text()));
        // It paints, rows or none.
        dialog.show();
        QVERIFY(!plot->grab().isNull());
        // Without rows there is no rate to show, and the same label says that nothing was found
        // instead of staying blank.
        THistoryDialog none(QStringLiteral("TX9"), {});
        QVERIFY(none.findChild<QLabel *>(QStringLiteral("HistoryRates"))->text().startsWith(QStringLiteral("No calibration of TX9")));
    }

    // The console program's "history: " lines after the entries, from the
    // log of the record folder it is given.
    void cliHistoryLines()
    {
        sim::Options options;
        options.Pacing = false;
        sim::Controller controller(options);
        std::string error;
        QVERIFY2(controller.Start(&error), error.c_str());
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        std::string why;
        // An earlier write exactly on nominal, so the line must show +0.000, and the present
        // entries, about 12.7 ppm above and 4.4 ppm below, give the move.
        QVERIFY(record::AppendLog(QDir(shared).filePath(QStringLiteral("calibrations.csv")).toStdString(),
                                  EarlierWrite(QStringLiteral("TX29-0417"), 365, 0, true), why));
        QString output;
        const int status
            = RunCli({"--yes", "--radio-id", "TX29-0417", "--record-folder", shared, "--operator", "K. Jensen",
                      "calibrate", "--measured40", "40.300512", "--measured29", "29.599870", "write"},
                     controller, dir.path(), output);
        QVERIFY2(status == 0, qPrintable(output));
        // Only lines that begin with the word count. The console prints them bare, whereas the
        // window's operator gets them as status lines.
        const QStringList lines = output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^history: ")));
        QCOMPARE(lines.size(), 2);
        const QString date = QDate::currentDate().addDays(-365).toString(Qt::ISODate);
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral(" set: last calibrated ") + date + QStringLiteral(" (Fosc +0.000 ppm); now "))
                         && line.contains(QStringLiteral(" in 365 days (")),
                     qPrintable(line));
        // Each names its set, after the write's end.
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("history: 40 MHz set: ")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("history: 29 MHz set: ")), qPrintable(lines.at(1)));
        QVERIFY(output.indexOf(lines.first()) > output.indexOf(QStringLiteral("status: Write OK")));
        const Log log = ReadLog(QDir(shared).filePath(QStringLiteral("calibrations.csv")));
        // The earlier row and the new one, both in the record folder given by the switch; the work
        // folder must have no log of its own.
        QCOMPARE(log.rows.size(), 2);
        QCOMPARE(log.rows.last().value("operator"), QStringLiteral("K. Jensen"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("calibrations.csv"))));
    }

private:
    // Owned here and not made on the stack, because two tests have to replace it: window, where
    // the program brings its own, and heldLock, which ends it.
    std::unique_ptr<TApplication> application;
};

// The classes with Q_OBJECT stand in this source file and not in a header, so the generated moc
// code has to be included below them, where they are already complete.
QTEST_MAIN(TestRecord)
#include "tst_record.moc"
