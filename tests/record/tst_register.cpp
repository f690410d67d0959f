// The shop's register of reference instruments, the match of a counter's
// identity to its asset, the radios' due dates and the shop's policy.

#include "record/Due.h"
#include "record/Policy.h"
#include "record/ReferenceFile.h"
#include "record/Register.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <memory>

#include <sys/stat.h>

namespace {

// Goes through ParseIdentity, so the fields take the same form as a counter's parsed identity. The
// certificate is made from the asset number: R-1 gets C-R-1, which the expected texts further down
// rely on. The other values are meant to be acceptable to Invalid, so a test need only spoil the
// one field it is about.
record::Reference Asset(const std::string &asset, const std::string &idn, const std::string &due = "2030-01-01")
{
    const record::Identity id = record::ParseIdentity(idn);
    record::Reference r;
    r.asset = asset;
    r.make = id.make;
    r.model = id.model;
    r.serial = id.serial;
    r.firmware = id.firmware;
    r.certificate = "C-" + asset;
    r.dueOn = due;
    r.uncertaintyPpm = 0.05;
    return r;
}

const std::string Header = record::CsvLine(record::RegisterColumns());

// A file that cannot be opened gives the same empty bytes as an empty file. The callers compare
// against content they expect, so a missing file still fails their test.
QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from the function it stands in, so a failed open marks the test as failed but
// ends only this helper; the caller carries on. The macro also needs a void function. The bytes
// reach the disk when the QFile closes at the end of the scope, before the caller goes on.
void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Dereferences the result without a check, so only real calendar dates may be passed here.
long long Day(const char *date)
{
    return *record::DayNumber(date);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The two are tied by name only, so renaming one without the other loses the rows.
// Columns are fetched by name and type, which must agree with addColumn.
class TestRegister : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheCounterToItsAsset_data()
    {
        QTest::addColumn<QString>("idn");
        QTest::addColumn<QString>("asset"); // empty: none
        QTest::newRow("exact identity") << "SIMCO,FC-1,SN04217,1.2.3"
                                        << "R-17";
        // Firmware is no part of the match: an instrument keeps its asset number through an
        // update.
        QTest::newRow("other firmware") << "SIMCO,FC-1,SN04217,2.0.0"
                                        << "R-17";
        QTest::newRow("vendor in another case") << "simco,FC-1,SN04217,1.2.3"
                                                << "R-17";
        QTest::newRow("blanks around the fields") << " SIMCO , FC-1 , SN04217 ,1.2.3\n"
                                                  << "R-17";
        QTest::newRow("same model, other serial") << "SIMCO,FC-1,SN04218,1.2.3"
                                                  << "";
        // R-9 and R-17 share the serial SN04217, so the model must decide between them.
        QTest::newRow("other model, same serial") << "SIMCO,FC-2,SN04217,1.2.3"
                                                  << "R-9";
        // An empty serial identifies no single instrument, even though vendor and model fit R-17.
        QTest::newRow("no serial") << "SIMCO,FC-1,,1.2.3"
                                   << "";
        // Here the reply ends after the model, so the serial field is absent altogether and not
        // just empty.
        QTest::newRow("serial only elsewhere") << "SIMCO,FC-1"
                                               << "";
        // The identity fits R-1 exactly; only the retired mark keeps it from being found.
        QTest::newRow("retired asset") << "OLDCO,X,1,0"
                                       << "";
    }
    void matchesTheCounterToItsAsset()
    {
        QFETCH(QString, idn);
        QFETCH(QString, asset);
        // R-9 stands before R-17 on purpose of the check: a match by serial alone would stop at
        // R-9 and fail the exact identity row.
        std::vector<record::Reference> assets
            = {Asset("R-9", "SIMCO,FC-2,SN04217,1"), Asset("R-17", "SIMCO,FC-1,SN04217,1.2.3"),
               Asset("R-1", "OLDCO,X,1,0")};
        // Marks R-1, the last in the list; another asset appended after it would be retired in its
        // place.
        assets.back().retired = true;
        // Match answers with a pointer, null when nothing fits. Null is turned into an empty
        // QString, which compares equal to the empty text in the rows.
        const record::Reference *found = record::Match(assets, record::ParseIdentity(idn.toStdString()));
        QCOMPARE(found ? QString::fromStdString(found->asset) : QString(), asset);
    }

    // What an asset must be before it is registered.
    void refusesBadAssets_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("why"); // empty: accepted
        // An empty field name changes nothing, which proves that the starting asset is accepted.
        // Without this row the refusals below could stem from some other fault in it.
        QTest::newRow("as given") << ""
                                  << ""
                                  << "";
        QTest::newRow("due: words") << "due"
                                    << "next year"
                                    << "due on is not a date";
        // 2027 is no leap year, so the text has the right form but names no day. The next row has
        // the same day in 2028, which exists.
        QTest::newRow("due: no such day") << "due"
                                          << "2027-02-29"
                                          << "due on is not a date";
        QTest::newRow("due: leap day") << "due"
                                       << "2028-02-29"
                                       << "";
        QTest::newRow("due: other form") << "due"
                                         << "01.02.2027"
                                         << "due on is not a date";
        QTest::newRow("due: month 13") << "due"
                                       << "2027-13-01"
                                       << "due on is not a date";
        // Later than the default due date of 2030-01-01, so both dates are valid alone and only
        // their order is wrong.
        QTest::newRow("calibrated after due") << "calibrated"
                                              << "2031-01-01"
                                              << "is before calibrated on";
        QTest::newRow("uncertainty 0") << "u"
                                       << "0"
                                       << "above 0";
        QTest::newRow("uncertainty negative") << "u"
                                              << "-0.1"
                                              << "above 0";
        // Infinity is above 0 in a plain comparison, so it needs a check of its own.
        QTest::newRow("uncertainty inf") << "u"
                                         << "inf"
                                         << "above 0";
        // Every ordered comparison with NaN is false, so a test for "0 or less" alone would let it
        // pass.
        QTest::newRow("uncertainty nan") << "u"
                                         << "nan"
                                         << "above 0";
        // A single blank counts as no asset number.
        QTest::newRow("no asset number") << "asset"
                                         << " "
                                         << "no asset number";
        QTest::newRow("no serial") << "serial"
                                   << ""
                                   << "make, model and serial";
    }
    void refusesBadAssets()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, why);
        record::Reference r = Asset("R-17", "SIMCO,FC-1,SN04217,1.2.3");
        // Gives the order check a date to compare with. The accepted leap day, 2028-02-29, lies
        // after it.
        r.calibratedOn = "2025-01-01";
        const std::string v = value.toStdString();
        // For the uncertainty, strtod reads the words inf and nan as the real floating-point
        // values, so those rows test the number and not its text.
        if (field == "due")
            r.dueOn = v;
        else if (field == "calibrated")
            r.calibratedOn = v;
        else if (field == "u")
            r.uncertaintyPpm = std::strtod(v.c_str(), nullptr);
        else if (field == "asset")
            r.asset = v;
        else if (field == "serial")
            r.serial = v;
        // Invalid returns the reason as text, and an empty text means accepted. Only part of the
        // reason is compared, so its wording may grow around that part.
        const QString said = QString::fromStdString(record::Invalid(r));
        if (why.isEmpty())
            QCOMPARE(said, QString());
        else
            QVERIFY2(said.contains(why), qPrintable(said));
    }

    // Rows read back: the latest row of an asset wins; a row that does not
    // parse is skipped with its line named and never becomes another asset.
    void readsTheRegister_data()
    {
        QTest::addColumn<QByteArray>("rows");    // after the header
        QTest::addColumn<QStringList>("assets"); // asset:certificate:retired
        QTest::addColumn<QStringList>("problems");
        // RegisterLine ends the row with its line end, so rows can be joined by plain addition.
        const std::string a = record::RegisterLine(Asset("R-1", "SIMCO,FC-1,SN1,1"));
        record::Reference newer = Asset("R-1", "SIMCO,FC-1,SN1,1");
        newer.certificate = "C-2027";
        // Copied from the newer row, so it carries certificate C-2027 as well as the mark; the
        // expected text R-1:C-2027:yes shows that the whole latest row is taken.
        record::Reference retired = newer;
        retired.retired = true;
        const std::string b = record::RegisterLine(Asset("R-2", "ACME,53230A,MY1,4"));
        // Twenty characters reach just past the comma after the serial MY1, and there is no line
        // end: what a write stopped halfway leaves behind.
        const std::string torn = b.substr(0, 20);
        QTest::newRow("one asset") << QByteArray::fromStdString(a) << QStringList{"R-1:C-R-1:no"} << QStringList{};
        QTest::newRow("the latest row wins") << QByteArray::fromStdString(a + record::RegisterLine(newer))
                                             << QStringList{"R-1:C-2027:no"} << QStringList{};
        // Retiring is one more row, not a removal, so the asset is still listed, now with yes.
        QTest::newRow("retired keeps its rows") << QByteArray::fromStdString(a + record::RegisterLine(retired))
                                                << QStringList{"R-1:C-2027:yes"} << QStringList{};
        QTest::newRow("torn last row") << QByteArray::fromStdString(a + torn) << QStringList{"R-1:C-R-1:no"}
                                       << QStringList{"references.csv line 3: cut short"};
        // The same fragment, now closed by a line end, is a whole line with fields missing, hence
        // the other message. The row after it must still be read.
        QTest::newRow("torn row then another")
            << QByteArray::fromStdString(a + torn + "\r\n" + b) << QStringList{"R-1:C-R-1:no", "R-2:C-R-2:no"}
            << QStringList{"references.csv line 3: too few fields"};
        // In ordinary CSV an open quote runs on over line ends and would swallow both rows below
        // it. Here a row ends with its line, so R-1 and R-2 survive.
        QTest::newRow("open quote costs its line only")
            << QByteArray::fromStdString("R-3,\"SIMCO,FC-1\r\n" + a + b) << QStringList{"R-1:C-R-1:no", "R-2:C-R-2:no"}
            << QStringList{"references.csv line 2: a quote left open"};
        QTest::newRow("due in words") << QByteArray("R-4,SIMCO,FC-1,SN4,1,C,,next year,0.1,,no,,\r\n") << QStringList{}
                                      << QStringList{
                                             "references.csv line 2: due on is not a date YYYY-MM-DD (next year)"};
        QTest::newRow("uncertainty not a number")
            << QByteArray("R-4,SIMCO,FC-1,SN4,1,C,,2030-01-01,abc,,no,,\r\n") << QStringList{}
            << QStringList{"references.csv line 2: the uncertainty must be"};
        // The serial differs, so this is not a newer row of R-1 but another instrument claiming
        // its number. The earlier row stands and the later one is reported.
        QTest::newRow("asset number of another instrument")
            << QByteArray::fromStdString(a + record::RegisterLine(Asset("R-1", "SIMCO,FC-1,SN9,1")))
            << QStringList{"R-1:C-R-1:no"} << QStringList{"references.csv line 3: asset R-1 is already SIMCO FC-1 SN1"};
        // The vendor is compared without regard to case, so this is the instrument of R-1 again.
        // The message keeps the spelling of the refused row.
        QTest::newRow("instrument under a second asset")
            << QByteArray::fromStdString(a + record::RegisterLine(Asset("R-5", "simco,FC-1,SN1,1")))
            << QStringList{"R-1:C-R-1:no"} << QStringList{"references.csv line 3: simco FC-1 SN1 is already asset R-1"};
        // A retired asset no longer holds its instrument, so the same identity may come back under
        // a new number. Both assets stay in the list, in file order.
        QTest::newRow("retired, then registered anew")
            << QByteArray::fromStdString(a + record::RegisterLine(retired)
                                         + record::RegisterLine(Asset("R-5", "SIMCO,FC-1,SN1,1")))
            << QStringList{"R-1:C-2027:yes", "R-5:C-R-5:no"} << QStringList{};
    }
    void readsTheRegister()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QStringList, assets);
        QFETCH(QStringList, problems);
        // The name given here is only the prefix of the problem texts; nothing is read from disk.
        const record::RegisterContents contents = record::ParseRegister(Header + rows.toStdString(), "references.csv");
        QStringList got;
        for (const record::Reference &r : contents.assets)
            got << QString::fromStdString(r.asset + ":" + r.certificate + ":" + (r.retired ? "yes" : "no"));
        QCOMPARE(got, assets);
        // Must come before the loop: a failed QCOMPARE leaves the test, so the indexing below
        // cannot run past the end of the problems.
        QCOMPARE(int(contents.problems.size()), problems.size());
        // Compared by their beginning, as some rows give only the start of a longer message.
        for (int i = 0; i < problems.size(); ++i)
            QVERIFY2(QString::fromStdString(contents.problems[std::size_t(i)]).startsWith(problems.at(i)),
                     contents.problems[std::size_t(i)].c_str());
        QVERIFY(!contents.foreign);
    }

    // A field is one line, behind the formula guard, and reads back as typed.
    void keepsTheFieldsAsTyped()
    {
        // The identity is split at every comma, quotes or not, so the serial becomes a quote mark
        // followed by SN. That lone quote then has to survive the CSV quoting.
        record::Reference r = Asset("=R-1", "SIMCO,FC-1,\"SN,1\",1");
        // Holds everything that could break a row at once: a formula sign in front, a line break,
        // a comma and quotes.
        r.notes = "@SUM(A1)\r\nsecond line, \"quoted\"";
        r.enteredAt = "2026-12-18T08:00:00+01:00";
        const std::string line = record::RegisterLine(r);
        // The only line feed is the one that ends the row, so the break inside the notes was
        // replaced before writing.
        QCOMPARE(std::count(line.begin(), line.end(), '\n'), 1);
        // rfind with position 0 tests the start of the text. The apostrophe keeps a spreadsheet
        // from taking the asset number as a formula; reading takes it off again, as the next
        // checks show.
        QVERIFY(line.rfind("'=R-1,", 0) == 0);
        const record::RegisterContents back = record::ParseRegister(Header + line, "references.csv");
        QCOMPARE(back.assets.size(), std::size_t(1));
        QCOMPARE(back.assets[0].asset, std::string("=R-1"));
        QCOMPARE(back.assets[0].serial, std::string("\"SN"));
        // CR and LF each became one blank, hence the two blanks. This is the one change a field
        // goes through; the guard and the quoting are undone.
        QCOMPARE(back.assets[0].notes, std::string("@SUM(A1)  second line, \"quoted\""));
        // QCOMPARE allows doubles a tiny relative difference, so this does not ask for identical
        // bits.
        QCOMPARE(back.assets[0].uncertaintyPpm, 0.05);
        QCOMPARE(back.assets[0].enteredAt, r.enteredAt);
        // Another header makes the whole file foreign, which is different from a register with bad
        // rows.
        QVERIFY(record::ParseRegister("time,kind,result\r\n", "references.csv").foreign);
    }

    void statusOnADay_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("status");
        QTest::newRow("far") << "2027-03-01"
                             << "2026-12-18"
                             << "valid";
        // From 2026-12-18 there are 13 days to the end of December and 18 in January, 31 in all,
        // one too many for the warning.
        QTest::newRow("31 days") << "2027-01-18"
                                 << "2026-12-18"
                                 << "valid";
        // 13 + 17 = 30 days: the limit itself already counts as due soon.
        QTest::newRow("30 days") << "2027-01-17"
                                 << "2026-12-18"
                                 << "due within 30 days";
        // The due day is the last day of validity; overdue starts the day after.
        QTest::newRow("due today") << "2026-12-18"
                                   << "2026-12-18"
                                   << "due within 30 days";
        QTest::newRow("a day past") << "2026-12-17"
                                    << "2026-12-18"
                                    << "overdue";
    }
    void statusOnADay()
    {
        QFETCH(QString, due);
        QFETCH(QString, today);
        QFETCH(QString, status);
        // Today is handed in as a day number, so the result does not hang on the clock of the
        // machine. The text behind qPrintable lives until the end of the full expression, long
        // enough for Day to read it.
        const record::Reference r = Asset("R-1", "SIMCO,FC-1,SN1,1", due.toStdString());
        QCOMPARE(QString::fromStdString(record::StatusName(record::StatusOf(r, Day(qPrintable(today))))), status);
    }

    // The file: a header once, CR LF rows, a torn end repaired by the next
    // append, a conflict refused under the lock, a foreign file untouched.
    void appendsToTheFile()
    {
        QTemporaryDir dir;
        // The folder is empty at first, so the first Add has to create the file and its header.
        TReferenceFile store(dir.path());
        std::string why;
        QVERIFY2(store.Add(Asset("R-1", "SIMCO,FC-1,SN1,1"), why), why.c_str());
        // The same number with another serial is a conflict and must not be written.
        QVERIFY(!store.Add(Asset("R-1", "SIMCO,FC-1,SN2,1"), why));
        // Same wording as the parser's problem, but without file and line, since the refused row
        // never got a line.
        QCOMPARE(QString::fromStdString(why), QStringLiteral("asset R-1 is already SIMCO FC-1 SN1"));
        // Invalid dates are refused on the way in, not only when the file is read back.
        QVERIFY(!store.Add(Asset("R-2", "SIMCO,FC-1,SN1,1", "2027-02-30"), why));
        QVERIFY(QString::fromStdString(why).contains("not a date"));
        // A write cut short by a crash: the next row starts a line of its own.
        QFile file(store.Path());
        // Goes past the store and leaves a fragment with no line end, so an append that did not
        // look at the end of the file would glue its row onto it.
        QVERIFY(file.open(QIODevice::Append));
        file.write("R-7,SIMCO,FC");
        file.close();
        // Uses R-2 and SN2, both from refused attempts above: had either left a row, this could
        // now conflict.
        QVERIFY2(store.Add(Asset("R-2", "SIMCO,FC-1,SN2,1"), why), why.c_str());
        const record::RegisterContents back = store.Load();
        QCOMPARE(back.assets.size(), std::size_t(2));
        QCOMPARE(back.assets[1].asset, std::string("R-2"));
        // The fragment stays in the file as a bad line of its own and is the only problem; the row
        // after it is whole.
        QCOMPARE(back.problems.size(), std::size_t(1));
        const QByteArray bytes = Read(store.Path());
        QCOMPARE(bytes.count(QByteArray::fromStdString(Header)), 1);
        // Equal counts mean that no line feed stands without its carriage return, including the
        // one that closed the fragment.
        QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));

        // Replaces the file under the same store object, so Add has to look at the file anew and
        // cannot rely on what it found earlier.
        Write(store.Path(), "time,kind,result\r\n");
        QVERIFY(!store.Add(Asset("R-3", "SIMCO,FC-1,SN3,1"), why));
        // The bytes are compared whole: a refusal must not even add a line end to a file that is
        // not a register.
        QCOMPARE(Read(store.Path()), QByteArray("time,kind,result\r\n"));
    }

    // Two benches on one shared folder registering at the same moment.
    void twoBenchesAppendAtOnce()
    {
        QTemporaryDir dir;
        constexpr int Processes = 2, Rows = 40;
        // Taken once, before either process starts, so both are given the same moment half a
        // second ahead.
        const qint64 start = QDateTime::currentMSecsSinceEpoch() + 500;
        // A QProcess can be neither copied nor moved, so the vector holds pointers. They also end
        // the processes if a check below leaves the test early.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int p = 0; p < Processes; ++p) {
            processes.push_back(std::make_unique<QProcess>());
            // The path of the helper program is a string literal that the build must define. Each
            // process gets the shared folder, its own prefix B0 or B1, the number of rows and the
            // common start.
            processes.back()->start(
                QStringLiteral(REFERENCE_APPENDER_PATH),
                {dir.path(), QStringLiteral("B%1").arg(p), QString::number(Rows), QString::number(start)});
        }
        // A loop of its own: waiting right after each start would run the two one after the other
        // and test no overlap. A process gets at most 60 seconds.
        for (auto &process : processes) {
            QVERIFY(process->waitForFinished(60000));
            QCOMPARE(process->exitCode(), 0);
        }
        const TReferenceFile store(dir.path());
        const record::RegisterContents back = store.Load();
        // Rows mixed into each other would show up here as problems.
        QVERIFY(back.problems.empty());
        QSet<QString> assets;
        for (const record::Reference &r : back.assets)
            assets << QString::fromStdString(r.asset);
        // Two processes with 40 rows each must leave 80 different assets; a row overwritten by the
        // other process lowers the number.
        QCOMPARE(assets.size(), Processes * Rows);
        // Both may find the folder empty at the start, yet only one may write the header.
        QCOMPARE(Read(store.Path()).count(QByteArray::fromStdString(Header)), 1);
    }

    void addsMonths_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("months");
        QTest::addColumn<QString>("result");
        QTest::newRow("a year") << "2026-03-15" << 12 << "2027-03-15";
        // 2025 has no 29 February, so the day falls back to the last one of the month.
        QTest::newRow("leap day, a year on") << "2024-02-29" << 12 << "2025-02-28";
        // The target year is a leap year again, so the day is kept.
        QTest::newRow("leap day, four years on") << "2024-02-29" << 48 << "2028-02-29";
        // The day number is kept where it exists: the last day of one February does not become the
        // last day of the next.
        QTest::newRow("into a leap February") << "2027-02-28" << 12 << "2028-02-28";
        QTest::newRow("month's end") << "2026-08-31" << 6 << "2027-02-28";
        // Month 11 + 3 = 14 is month 2 of the next year, and day 30 is then cut to 28.
        QTest::newRow("over the year's end") << "2026-11-30" << 3 << "2027-02-28";
        // A date that does not exist gives no result instead of being moved to a real one.
        QTest::newRow("no date") << "2026-02-30" << 12 << "";
    }
    void addsMonths()
    {
        QFETCH(QString, date);
        QFETCH(int, months);
        QFETCH(QString, result);
        // No result is shown as an empty text, which is what the last row expects.
        QCOMPARE(QString::fromStdString(record::AddMonths(date.toStdString(), months).value_or("")), result);
        // Takes the result to a day number and back, so DayNumber and DateText are checked as
        // inverses. Skipped for an empty result, which has no day number to dereference.
        if (!result.isEmpty())
            QCOMPARE(QString::fromStdString(record::DateText(*record::DayNumber(result.toStdString()))), result);
    }

    // The radio's due date and the interval its drift recommends.
    void dueAndRecommendedInterval_data()
    {
        QTest::addColumn<QStringList>("rows"); // time|kind|passed|fosc40|fosc29
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("due");   // empty: none
        QTest::addColumn<QString>("drift"); // ppm a year, 3 decimals; empty: none
        QTest::addColumn<QString>("recommended");
        // Exactly 365 days apart. Drift is scaled to a year slightly longer than that, so a change
        // of 2 ppm shows as 2.001 a year.
        const QString t1 = "2025-01-10T09:00:00+01:00", t2 = "2026-01-10T09:00:00+01:00";
        QTest::newRow("no history") << QStringList{} << 12 << ""
                                    << ""
                                    << "not enough history";
        QTest::newRow("one calibration") << QStringList{t1 + "|write|yes|10|11"} << 12 << "2026-01-10"
                                         << ""
                                         << "not enough history";
        // 10 January to 8 February is 29 days. The second write still moves the due date to
        // 2026-02-08, but the pair is too close to yield a drift.
        QTest::newRow("two under 30 days apart")
            << QStringList{t1 + "|write|yes|10|11", "2025-02-08T09:00:00+01:00|write|yes|12|11"} << 12 << "2026-02-08"
            << ""
            << "not enough history";
        // The due date stays a year after the first write, and the values 30 and 31 of the failed
        // one do not enter the drift.
        QTest::newRow("a failed write is no calibration")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|write|no|30|31"} << 12 << "2026-01-10"
            << ""
            << "not enough history";
        QTest::newRow("a reset is no calibration")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|reset|yes|30|31"} << 12 << "2026-01-10"
            << ""
            << "not enough history";
        QTest::newRow("an RSSI calibration is no calibration")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|rssi|yes|30|31"} << 12 << "2026-01-10"
            << ""
            << "not enough history";
        // No drift would mean dividing by 0; the answer is the ceiling of 36 months.
        QTest::newRow("drift 0") << QStringList{t1 + "|write|yes|10|11", t2 + "|write|yes|10|11"} << 12 << "2027-01-10"
                                 << "0.000"
                                 << "36 months";
        // 0.5 ppm in 365 days: 0.8 ppm lasts 19.2 months.
        QTest::newRow("slow drift, own interval")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|write|yes|10.5|11.1"} << 6 << "2026-07-10"
            << "0.500"
            << "19 months";
        // The first value rose by 0.1 and the second fell by 2, so size decides, while the sign is
        // kept for display. 0.8 / 2.001 * 12 = 4.8 months, cut to 4.
        QTest::newRow("the faster set counts, downwards")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|write|yes|10.1|9"} << 12 << "2027-01-10"
            << "-2.001"
            << "4 months";
        // 0.8 / 6.004 * 12 = 1.6 months, raised to the floor of 3.
        QTest::newRow("drift past the tolerance")
            << QStringList{t1 + "|write|yes|10|11", t2 + "|write|yes|16|11"} << 12 << "2027-01-10"
            << "6.004"
            << "3 months";
        // These dates are 365 days apart as well, across a year's end. The due date falls back to
        // 28 February, and 0.8 / 0.366 * 12 = 26.2 gives 26 months.
        QTest::newRow("leap year: a calibration on the leap day")
            << QStringList{"2023-03-01T09:00:00Z|write|yes|0|0", "2024-02-29T09:00:00Z|write|yes|0.366|0"} << 12
            << "2025-02-28"
            << "0.366"
            << "26 months";
    }
    void dueAndRecommendedInterval()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, interval);
        QFETCH(QString, due);
        QFETCH(QString, drift);
        QFETCH(QString, recommended);
        std::vector<record::LogRow> log;
        for (const QString &row : rows) {
            const QStringList f = row.split('|');
            record::LogRow r;
            r.time = f[0].toStdString();
            r.kind = f[1].toStdString();
            r.passed = f[2] == "yes";
            // The two frequencies stand in fields 3 and 4 of the row. Text that is no number
            // leaves the value unset instead of making it 0, which would count as a measurement.
            for (int s = 0; s < 2; ++s) {
                bool ok = false;
                const double ppm = f[3 + s].toDouble(&ok);
                if (ok)
                    r.foscPpm[s] = ppm;
            }
            log.push_back(r);
        }
        // The tolerance is fixed at 1 ppm, so the expected months follow from the 0.8 ppm usable
        // share of it.
        const record::Due d = record::DueOf("radio", log, interval, 1.0);
        QCOMPARE(QString::fromStdString(d.due.value_or("")), due);
        // Rounded to three decimals before comparing; a missing drift becomes an empty text and so
        // differs from a drift of 0.000.
        QCOMPARE(d.driftPpmPerYear ? QString::number(*d.driftPpmPerYear, 'f', 3) : QString(), drift);
        QCOMPARE(QString::fromStdString(record::RecommendedText(d)), recommended);
    }

    // A radio's own interval: the latest row of it wins; a bad row costs itself only.
    void readsTheRadiosIntervals_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QString>("months"); // id=months, joined by ;
        QTest::addColumn<int>("problems");
        const std::string a = record::IntervalLine("TX-1", 6, "K. Jensen", "2026-12-18T09:00:00+01:00");
        // An ID that starts with a formula sign, so the guard must be put on in writing and taken
        // off in reading here too.
        const std::string b = record::IntervalLine("=TX-2", 24, "", "");
        // The radios come in the order of the file: sorted by ID, the one with the equals sign
        // would be first.
        QTest::newRow("two radios") << QByteArray::fromStdString(a + b) << "TX-1=6;=TX-2=24" << 0;
        // The new row replaces the months but leaves TX-1 in its first place.
        QTest::newRow("the latest wins") << QByteArray::fromStdString(a + b + record::IntervalLine("TX-1", 9, "", ""))
                                         << "TX-1=9;=TX-2=24" << 0;
        // One below the range, one above it and one that is no whole number; each is counted as a
        // problem of its own.
        QTest::newRow("months out of range") << QByteArray("TX-3,0,,\r\nTX-4,121,,\r\nTX-5,12.5,,\r\n") << "" << 3;
        // The first six characters are TX-1,6, which already look like an ID with its months. The
        // row is still refused, because the fields after them are missing.
        QTest::newRow("a torn row then another")
            << QByteArray::fromStdString(a.substr(0, 6) + "\r\n" + b) << "=TX-2=24" << 1;
        // The fragment ends inside the ID, so taking it would invent a radio with a shortened
        // name.
        QTest::newRow("cut short at the end") << QByteArray::fromStdString(a + b.substr(0, 5)) << "TX-1=6" << 1;
    }
    void readsTheRadiosIntervals()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QString, months);
        QFETCH(int, problems);
        const record::Intervals got = record::ParseIntervals(
            record::CsvLine(record::IntervalColumns()) + rows.toStdString(), "radio-intervals.csv");
        QStringList said;
        for (const auto &[id, m] : got.months)
            said << QString::fromStdString(id) + "=" + QString::number(m);
        QCOMPARE(said.join(';'), months);
        QCOMPARE(int(got.problems.size()), problems);
    }

    // The radios of every log that is a file; a named pipe in a log's place
    // is passed over, never opened (an open would wait for a writer).
    void radioIdsOfTheLogs()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("calibrations.csv"));
        // TX-1 appears twice but is listed once, in order of first appearance, and the apostrophe
        // guard is removed from the second ID.
        Write(log, "time,radio_id,kind\r\n2026-12-18T09:00:00+01:00,TX-1,write\r\n"
                   "2026-12-18T10:00:00+01:00,'=TX-2,write\r\n2026-12-18T11:00:00+01:00,TX-1,write\r\n");
        const QString pipe = dir.filePath(QStringLiteral("calibrations-2.csv"));
        // Nothing opens the other end of the pipe, so an ordinary open for reading would block
        // here and the test would hang instead of failing.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // encodeName gives the path in the bytes the file system uses, the form in which RadioIds
        // takes it.
        const std::vector<std::string> ids
            = record::RadioIds({QFile::encodeName(log).toStdString(), QFile::encodeName(pipe).toStdString()});
        // The extra parentheses are needed: the macro would otherwise split its arguments at the
        // comma inside the braces.
        QCOMPARE(ids, (std::vector<std::string>{"TX-1", "=TX-2"}));
    }

    void recommendedMonthsClamped_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<int>("months");
        // 0.8 * 2 / 1 * 12 = 19.2 months, cut to 19: only four fifths of the tolerance are used
        // up.
        QTest::newRow("tolerance 2 ppm, 1 ppm a year") << 1.0 << 2.0 << 19;
        // The rate is worked back from 3.5 months, so the row tells rounding down, 3, from
        // rounding to the nearest, 4.
        QTest::newRow("three and a half months") << 0.8 / 3.5 * 12 << 1.0 << 3;
        // 0.8 / 4 * 12 = 2.4 months, below the floor of 3.
        QTest::newRow("under the floor") << 4.0 << 1.0 << 3;
        // 0.8 / 0.2 * 12 = 48 months, above the ceiling of 36.
        QTest::newRow("over the ceiling") << 0.2 << 1.0 << 36;
        // The rate is negative, so its size must be used; the sign would otherwise give a negative
        // number of months.
        QTest::newRow("a huge drift") << -1e6 << 1.0 << 3;
        // Works out at 9.6 thousand million months, more than a 32-bit int holds, so the limit has
        // to be applied before the conversion to int.
        QTest::newRow("a tiny drift") << 1e-9 << 1.0 << 36;
    }
    void recommendedMonthsClamped()
    {
        QFETCH(double, rate);
        QFETCH(double, tolerance);
        QFETCH(int, months);
        // No recommendation would show as -1, which no row expects.
        QCOMPARE(record::RecommendedMonths(rate, tolerance).value_or(-1), months);
    }

    // The policy file: each key fixes its setting; an absent key leaves it,
    // an unknown key or a bad value is named with the file and ignored.
    void readsThePolicy_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("fixed"); // key=value of what it fixes, joined by ;
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("empty group") << QByteArray("[policy]\n") << "" << QStringList{};
        // The expected text follows the order of the checks in the test, not that of the file. The
        // registered=false in it shows that a key set to false still fixes its setting.
        QTest::newRow("every key")
            << QByteArray("[policy]\nkeepRecord=true\nrequireRadioId=true\nrequireRegisteredReference=false\n"
                          "blockOverdueReference=true\ntolerancePpm=0.5\ndecisionRule=guard band\nintervalMonths=6\n"
                          "recordFolder=/srv/benches\n")
            << "keep=true;radioId=true;registered=false;block=true;tolerance=0.5;rule=guard band;interval=6;"
               "folder=/srv/benches"
            << QStringList{};
        // Only the words true and false count. The good key after the bad ones is still taken.
        QTest::newRow("bad booleans") << QByteArray(
            "[policy]\nkeepRecord=yes\nrequireRadioId=1\nblockOverdueReference=false\n")
                                      << "block=false"
                                      << QStringList{"policy.conf: keepRecord is neither true nor false, ignored",
                                                     "policy.conf: requireRadioId is neither true nor false, ignored"};
        QTest::newRow("bad numbers") << QByteArray("[policy]\ntolerancePpm=0\nintervalMonths=12.5\n") << ""
                                     << QStringList{
                                            "policy.conf: intervalMonths is no number of months from 1 to 120, ignored",
                                            "policy.conf: tolerancePpm is no tolerance in ppm above 0, ignored"};
        // The value is dropped whole and is read neither as 1 nor as 1.5.
        QTest::newRow("tolerance with a comma")
            << QByteArray("[policy]\ntolerancePpm=1,5\n") << ""
            << QStringList{"policy.conf: tolerancePpm is no tolerance in ppm above 0, ignored"};
        QTest::newRow("tolerance inf") << QByteArray("[policy]\ntolerancePpm=inf\n") << ""
                                       << QStringList{
                                              "policy.conf: tolerancePpm is no tolerance in ppm above 0, ignored"};
        QTest::newRow("bad rule") << QByteArray("[policy]\ndecisionRule=strict\n") << ""
                                  << QStringList{"policy.conf: decisionRule is neither simple nor guard band, ignored"};
        // One letter too many makes the key unknown. It is reported, so a misspelt rule does not
        // vanish unnoticed, and the valid key beside it still counts.
        QTest::newRow("unknown key") << QByteArray("[policy]\nkeepRecords=true\nintervalMonths=24\n") << "interval=24"
                                     << QStringList{"policy.conf: keepRecords is not a key of the policy, ignored"};
        // The name is right but stands before the group's heading, so it gets a message of its own
        // and fixes nothing.
        QTest::newRow("a key outside the group") << QByteArray("keepRecord=false\n[policy]\n") << ""
                                                 << QStringList{"policy.conf: keepRecord is not in [policy], ignored"};
    }
    void readsThePolicy()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, fixed);
        QFETCH(QStringList, problems);
        QTemporaryDir dir;
        const QString path = dir.filePath("policy.conf");
        Write(path, ini);
        const TPolicy p = ReadPolicy(path);
        QVERIFY(p.Present);
        QStringList got;
        const auto b = [](bool v) { return QString(v ? "true" : "false"); };
        // Tests whether the setting is fixed at all, not whether it is true; the value comes from
        // the dereference. The same holds for the checks below.
        if (p.KeepRecord)
            got << "keep=" + b(*p.KeepRecord);
        if (p.RequireRadioId)
            got << "radioId=" + b(*p.RequireRadioId);
        if (p.RequireRegisteredReference)
            got << "registered=" + b(*p.RequireRegisteredReference);
        if (p.BlockOverdueReference)
            got << "block=" + b(*p.BlockOverdueReference);
        if (p.TolerancePpm)
            got << "tolerance=" + QString::number(*p.TolerancePpm);
        if (p.DecisionRule)
            got << "rule=" + *p.DecisionRule;
        if (p.IntervalMonths)
            got << "interval=" + QString::number(*p.IntervalMonths);
        if (p.RecordFolder)
            got << "folder=" + *p.RecordFolder;
        QCOMPARE(got.join(';'), fixed);
        QStringList said = p.Problems;
        // Both lists are sorted, so the order in which the keys are visited does not matter.
        said.sort();
        QStringList expected = problems;
        expected.sort();
        QCOMPARE(said, expected);
        // The hash covers the raw bytes of the file, ignored keys included, so any change to the
        // file changes it. It is written in lower-case hex.
        QCOMPARE(p.Sha256, QString::fromLatin1(QCryptographicHash::hash(ini, QCryptographicHash::Sha256).toHex()));
    }

    void policyFileFromTheEnvironment()
    {
        // The variable replaces the default path as it stands; the file need not exist for this.
        qputenv("SI571SETUP_POLICY", "/somewhere/else.ini");
        QCOMPARE(PolicyFile(), QStringLiteral("/somewhere/else.ini"));
        // Must go before the default path is checked, and the environment is shared by the whole
        // process, so later tests would see it too.
        qunsetenv("SI571SETUP_POLICY");
        if (QSysInfo::kernelType() == QStringLiteral("winnt"))
            QCOMPARE(PolicyFile(), QDir(qEnvironmentVariable("ProgramData")).filePath("si571setup/policy.ini"));
        else
            QCOMPARE(PolicyFile(), QStringLiteral("/etc/xdg/si571setup/policy.conf"));
        // A missing file is the normal case of a shop without a policy: not present, but no
        // problem to report either.
        const TPolicy none = ReadPolicy(QStringLiteral("/no/such/policy.conf"));
        QVERIFY(!none.Present);
        QVERIFY(none.Problems.isEmpty());
        // Both values are set by hand so that a policy overwriting them with its own defaults
        // would show.
        TRecordSettings settings;
        settings.Keep = false;
        settings.Folder = "mine";
        ApplyPolicy(none, settings);
        QCOMPARE(settings.Keep, false);
        QCOMPARE(settings.Folder, QStringLiteral("mine"));
    }

    // What the policy fixes overrides the bench's choice, and only that.
    void policyFixesTheSettings()
    {
        TPolicy p;
        TRecordSettings settings;
        settings.Keep = false;
        settings.Folder = "mine";
        settings.AskRadioId = false;
        // The only setting fixed so far, so the folder and the radio ID question must keep the
        // bench's values.
        p.KeepRecord = true;
        ApplyPolicy(p, settings);
        QCOMPARE(settings.Keep, true);
        QCOMPARE(settings.Folder, QStringLiteral("mine"));
        QCOMPARE(settings.AskRadioId, false);
        // Added to the same policy and applied to the same settings again, so the second call also
        // shows that applying twice does no harm.
        p.RecordFolder = "/srv/benches";
        p.RequireRadioId = true;
        ApplyPolicy(p, settings);
        QCOMPARE(settings.Folder, QStringLiteral("/srv/benches"));
        // Requiring a radio ID also switches on the question for it, or the bench would be refused
        // without being asked.
        QCOMPARE(settings.AskRadioId, true);
    }

    // Refused before anything is sent, the message naming what is missing.
    void refusesWhatThePolicyRequires_data()
    {
        QTest::addColumn<QString>("policy"); // radioId, registered, block
        QTest::addColumn<QString>("radioId");
        QTest::addColumn<QString>("counter"); // "known", "overdue", "unknown", "none"
        QTest::addColumn<QString>("refusal"); // empty: none
        QTest::newRow("no policy, unknown counter") << ""
                                                    << ""
                                                    << "unknown"
                                                    << "";
        // A blank ID counts as none.
        QTest::newRow("radio ID required, none") << "radioId"
                                                 << " "
                                                 << "known"
                                                 << "requires a radio ID";
        QTest::newRow("radio ID required, given") << "radioId"
                                                  << "R1"
                                                  << "known"
                                                  << "";
        QTest::newRow("registered required, unknown") << "registered"
                                                      << ""
                                                      << "unknown"
                                                      << "register: SIMCO,FC-1,SN99,1.2.3 is not in it";
        QTest::newRow("registered required, no counter") << "registered"
                                                         << ""
                                                         << "none"
                                                         << "no counter identified";
        // Being registered and being in date are separate demands: this policy accepts an overdue
        // counter.
        QTest::newRow("registered required, overdue is registered") << "registered"
                                                                    << ""
                                                                    << "overdue"
                                                                    << "";
        QTest::newRow("block, overdue") << "block"
                                        << ""
                                        << "overdue"
                                        << "asset R-17 (SIMCO FC-1 SN04217) was due on 2026-01-01";
        // Blocking overdue counters also refuses an unknown one, since it has no due date to go
        // by.
        QTest::newRow("block, unknown") << "block"
                                        << ""
                                        << "unknown"
                                        << "is not in it";
        QTest::newRow("block, valid") << "block"
                                      << ""
                                      << "known"
                                      << "";
    }
    void refusesWhatThePolicyRequires()
    {
        QFETCH(QString, policy);
        QFETCH(QString, radioId);
        QFETCH(QString, counter);
        QFETCH(QString, refusal);
        TPolicy p;
        // Set by hand because no file is read here; each refusal must end with this path, so the
        // bench can see where the rule comes from.
        p.File = "/etc/xdg/si571setup/policy.conf";
        // At most one rule is set per row, so a refusal can be traced to it; an empty text leaves
        // all of them unset.
        if (policy == "radioId")
            p.RequireRadioId = true;
        if (policy == "registered")
            p.RequireRegisteredReference = true;
        if (policy == "block")
            p.BlockOverdueReference = true;
        // Due more than 30 days after 2026-12-18, so it must not raise a warning either.
        const record::Reference known = Asset("R-17", "SIMCO,FC-1,SN04217,1.2.3", "2027-06-01");
        const record::Reference overdue = Asset("R-17", "SIMCO,FC-1,SN04217,1.2.3", "2026-01-01");
        // Null stands for both "unknown" and "none"; only the identity below tells them apart,
        // filled in for the first and empty for the second.
        const record::Reference *reference = counter == "known" ? &known : counter == "overdue" ? &overdue : nullptr;
        const QString idn = counter == "none" ? QString()
            : counter == "unknown"            ? "SIMCO,FC-1,SN99,1.2.3"
                                              : "SIMCO,FC-1,SN04217,1.2.3";
        const QString said = Refusal(p, radioId, idn, reference, Day("2026-12-18"));
        if (refusal.isEmpty()) {
            QCOMPARE(said, QString());
        } else {
            QVERIFY2(said.contains(refusal), qPrintable(said));
            QVERIFY2(said.endsWith("(/etc/xdg/si571setup/policy.conf)"), qPrintable(said));
        }
        // Without the policy, the same run only warns.
        const QStringList warnings = ReferenceWarnings(idn, reference, Day("2026-12-18"));
        // An unknown or overdue counter gives one warning each. With no counter identified there
        // is nothing to warn about, although the reference is null there as well.
        QCOMPARE(warnings.size(), counter == "unknown" || counter == "overdue" ? 1 : 0);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class lives in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRegister)
#include "tst_register.moc"
