/*
 * Runs the shop's own commands, which list the reference instruments, register one, or list the
 * radios due, and hands back an exit status. RunShopCommand looks for its command word, loads the
 * policy, refuses switches the policy has fixed, reads the remaining words into local state and
 * only then touches the record folder. The switches of "references add" live in one table, which
 * both the parser and the help text read. TakeValue is the shared reader of a switch and its
 * value, also for TakeReferenceSwitch, which strips its switch from a list the caller goes on
 * using. Results go to standard output, problems and refusals to standard error.
 */
#include "cli/ShopCommands.h"

#include "counter/CounterSettings.h"
#include "record/Due.h"
#include "record/DueList.h"
#include "record/Keeper.h"
#include "record/ReferenceFile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Exit statuses: BadUsage answers what was typed, Failed a register or interval that could not be
// written.
constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadUsage = 2;

// One switch of "references add". The help and the action share a row, so a switch added to the
// table is parsed and documented at once.
struct TOption
{
    TSwitchHelp Help;
    // Takes the value into the asset; empty, or why it will not do.
    std::function<QString(record::Reference &r, const QString &v)> Apply;
};

// Stores the date as typed once DayNumber accepts it. On a refusal the target keeps its old value
// and the returned text names the switch.
QString Date(const QString &name, const QString &v, std::string &into)
{
    if (!record::DayNumber(v.toStdString()))
        return name + QStringLiteral(": not a date YYYY-MM-DD: ") + v;
    into = v.toStdString();
    return {};
}

const std::vector<TOption> &AddOptions()
{
    // Built on the first call and the same vector ever after. RunShopCommand takes begin() and
    // end() from separate calls and keeps an iterator, which would be invalid if each call
    // returned a fresh vector. The row order is also the order in the help.
    static const std::vector<TOption> options = {
        {{QStringLiteral("--asset"), QStringLiteral("NUMBER"), QStringLiteral("the shop's asset number")},
         [](record::Reference &r, const QString &v) {
             r.asset = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--identity"), QStringLiteral("IDN"),
          QStringLiteral("the counter's *IDN? answer: make, model, serial and firmware at once")},
         [](record::Reference &r, const QString &v) {
             // One answer fills four fields, replacing whatever they held.
             const record::Identity id = record::ParseIdentity(v.toStdString());
             r.make = id.make;
             r.model = id.model;
             r.serial = id.serial;
             r.firmware = id.firmware;
             return QString();
         }},
        {{QStringLiteral("--make"), QStringLiteral("TEXT"), QStringLiteral("over --identity's")},
         [](record::Reference &r, const QString &v) {
             r.make = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--model"), QStringLiteral("TEXT"), QStringLiteral("over --identity's")},
         [](record::Reference &r, const QString &v) {
             r.model = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--serial"), QStringLiteral("TEXT"), QStringLiteral("over --identity's")},
         [](record::Reference &r, const QString &v) {
             r.serial = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--firmware"), QStringLiteral("TEXT"), QStringLiteral("over --identity's")},
         [](record::Reference &r, const QString &v) {
             r.firmware = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--certificate"), QStringLiteral("NUMBER"), QStringLiteral("its calibration certificate")},
         [](record::Reference &r, const QString &v) {
             r.certificate = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--calibrated"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("when it was calibrated")},
         [](record::Reference &r, const QString &v) {
             return Date(QStringLiteral("--calibrated"), v, r.calibratedOn);
         }},
        {{QStringLiteral("--due"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("when its calibration is due")},
         [](record::Reference &r, const QString &v) { return Date(QStringLiteral("--due"), v, r.dueOn); }},
        {{QStringLiteral("--uncertainty"), QStringLiteral("PPM"),
          QStringLiteral("its expanded uncertainty (k = 2), above 0")},
         [](record::Reference &r, const QString &v) {
             bool ok = false;
             const double ppm = v.toDouble(&ok);
             if (!ok || !std::isfinite(ppm) || !(ppm > 0))
                 return QStringLiteral("--uncertainty: not a number of ppm above 0: ") + v;
             r.uncertaintyPpm = ppm;
             return QString();
         }},
        {{QStringLiteral("--notes"), QStringLiteral("TEXT"),
          QStringLiteral("free text: where it stands, what it is for")},
         [](record::Reference &r, const QString &v) {
             r.notes = v.toStdString();
             return QString();
         }},
        {{QStringLiteral("--retire"), QString(), QStringLiteral("the asset is retired (its rows are kept)")},
         [](record::Reference &r, const QString &) {
             // This row has an empty Help.Value, so TakeValue consumes no further word and the
             // value passed here is empty.
             r.retired = true;
             return QString();
         }},
        {{QStringLiteral("--operator"), QStringLiteral("NAME"), QStringLiteral("who enters it")},
         [](record::Reference &r, const QString &v) {
             r.enteredBy = v.toStdString();
             return QString();
         }},
    };
    return options;
}

// "--name VALUE" or "--name=VALUE" at i; i moves past it. False with error when it is no such switch.
bool TakeValue(const QStringList &arguments, int &i, const TSwitchHelp &help, QString &value, QString &error)
{
    const QString &word = arguments.at(i);
    // A switch without a value matches only as the whole word: "--retire" does, "--retire=yes"
    // does not.
    if (help.Value.isEmpty())
        return word == help.Name;
    // The "=" is part of the test, so a longer switch that merely begins with this name is not
    // taken for it. For "--due=2031-05-01" the name has 5 characters and the value starts at index
    // 6. "--due=" gives an empty value and no error.
    if (word.startsWith(help.Name + QLatin1Char('='))) {
        value = word.mid(help.Name.size() + 1);
        return true;
    }
    if (word != help.Name)
        return false;
    // A missing value still returns true, because the switch was recognised. Callers must
    // therefore look at error after a true result, before they use value.
    if (i + 1 >= arguments.size())
        error = help.Name + QStringLiteral(" needs a value");
    else
        value = arguments.at(++i);
    return true;
}

QString Text(const std::string &s)
{
    return QString::fromStdString(s);
}

QString OrNone(const std::string &s)
{
    return s.empty() ? QStringLiteral("never") : QString::fromStdString(s);
}

long long Today()
{
    // Days since 1970-01-01 by the machine's local calendar, so 2 January 1970 is 1. StatusOf and
    // DueWithin are given this count.
    return QDate(1970, 1, 1).daysTo(QDate::currentDate());
}

// Returns the status it was given, so that a caller can report and leave in one statement.
int Fail(const QString &why, int status)
{
    QTextStream(stderr) << "si571setup-cli: " << why << Qt::endl;
    return status;
}

} // namespace

QString FixedByTheShop(const QStringList &arguments, const TPolicy &policy)
{
    // A switch is barred when its flag here is true. For the folder and the tolerance it is enough
    // that the policy sets them; "--no-record" is barred only if the policy says records are kept,
    // not if it is silent or says false.
    const std::pair<QString, bool> fixed[] = {{QStringLiteral("--record-folder"), bool(policy.RecordFolder)},
                                              {QStringLiteral("--no-record"), policy.KeepRecord.value_or(false)},
                                              {QStringLiteral("--counter-tolerance"), bool(policy.TolerancePpm)}};
    // Returns at the first barred word, in the order typed, and names the policy file that fixed
    // it. An empty result means nothing was barred.
    for (const QString &word : arguments)
        for (const auto &[name, set] : fixed)
            if (set && (word == name || word.startsWith(name + QLatin1Char('='))))
                return name + QStringLiteral(": ") + TPolicy::SetByTheShop + QStringLiteral(" (")
                    + QDir::toNativeSeparators(policy.File) + QStringLiteral(")");
    return {};
}

// Removes each "--reference" with its value and leaves the last one's value in asset. Without the
// switch asset is untouched. If the value is missing, the reason is returned and that switch stays
// in the list.
QString TakeReferenceSwitch(QStringList &arguments, QString &asset)
{
    const TSwitchHelp help{QStringLiteral("--reference"), QStringLiteral("ASSET"), {}};
    for (int i = 0; i < arguments.size(); ++i) {
        // TakeValue moves i onto a value in a word of its own, so the switch's position has to be
        // kept for the removal.
        const int at = i;
        QString value, error;
        if (!TakeValue(arguments, i, help, value, error))
            continue;
        if (!error.isEmpty())
            return error;
        asset = value;
        // Removes one word for "--reference=A7" and two for "--reference A7", where i is at + 1.
        arguments.remove(at, i - at + 1);
        // The next word has moved into position at, and the loop's ++i brings i back there.
        // Without the step back that word would be skipped.
        i = at - 1;
    }
    return {};
}

QString ShopUsage()
{
    std::vector<TSwitchHelp> add;
    // Taken from the parser's own table, so the help lists exactly the switches that "references
    // add" accepts.
    for (const TOption &o : AddOptions())
        add.push_back(o.Help);
    return QStringLiteral("\nThe shop's register and the radios due, alone, no port opened (in the record folder,\n"
                          "or --record-folder DIR):\n"
                          "  references          the reference instruments of references.csv, each with its\n"
                          "                      status: valid, due within 30 days, overdue or retired\n"
                          "  references add --asset NUMBER --identity \"IDN\" --certificate NUMBER\n"
                          "                --due YYYY-MM-DD --uncertainty PPM [...]\n"
                          "                      registers a reference instrument, or a new row of one\n"
                          "  due [--within DAYS] [--radio ID --interval MONTHS]\n"
                          "                      the radios due within DAYS (0: today) or overdue: ID, last\n"
                          "                      calibrated, due, drift per year, interval, recommended interval;\n"
                          "                      --radio and --interval set that radio's own interval first\n"
                          "\nWith calibrate or write:\n"
                          "  --reference ASSET   the register's asset a typed calibration used as its reference\n"
                          "\nreferences add takes:\n")
        + SwitchHelpText(add)
        + QStringLiteral("\nSI571SETUP_POLICY names the shop's policy file instead of "
                         "/etc/xdg/si571setup/policy.conf\n(%ProgramData%\\si571setup\\policy.ini on Windows).\n");
}

// An empty optional means that no shop command was among the words and nothing was done; otherwise
// the value is the exit status.
std::optional<int> RunShopCommand(const QStringList &arguments)
{
    // The command need not come first: "--record-folder DIR due" works too. The first match
    // decides.
    const auto command = std::find_if(arguments.begin(), arguments.end(), [](const QString &w) {
        return w == QStringLiteral("references") || w == QStringLiteral("due");
    });
    if (command == arguments.end())
        return std::nullopt;
    const TPolicy policy = LoadPolicy();
    for (const QString &problem : policy.Problems)
        QTextStream(stderr) << "si571setup-cli: " << problem << Qt::endl;
    // Checked before the switches are parsed, so a barred switch is refused before anything is
    // written.
    if (const QString why = FixedByTheShop(arguments, policy); !why.isEmpty())
        return Fail(why, BadUsage);

    TRecordSettings settings = LoadRecordSettings();
    // Folder and Operator are read from settings below, so the policy has to be applied before
    // that.
    ApplyPolicy(policy, settings);
    // "add" counts only directly after "references". The end test must precede command[1], which
    // would otherwise read past the list.
    const bool adding = *command == QStringLiteral("references") && command + 1 != arguments.end()
        && command[1] == QStringLiteral("add");
    record::Reference reference;
    // A default only; "--operator" replaces it during parsing.
    reference.enteredBy = settings.Operator.toStdString();
    std::optional<long long> within;
    QString folder = settings.Folder;
    QString error;
    const TSwitchHelp folderSwitch{QStringLiteral("--record-folder"), QStringLiteral("DIR"), {}};
    const TSwitchHelp withinSwitch{QStringLiteral("--within"), QStringLiteral("DAYS"), {}};
    const TSwitchHelp radioSwitch{QStringLiteral("--radio"), QStringLiteral("ID"), {}};
    const TSwitchHelp intervalSwitch{QStringLiteral("--interval"), QStringLiteral("MONTHS"), {}};
    QString radio;
    std::optional<int> ownInterval;
    // Stops at the first error, so that one is reported and later words are not looked at.
    for (int i = 0; i < arguments.size() && error.isEmpty(); ++i) {
        const QString &word = arguments.at(i);
        // Skips the command word and, when adding, the "add" after it; they would otherwise be
        // refused as unknown switches.
        if (i == command - arguments.begin() || (adding && i == command - arguments.begin() + 1))
            continue;
        QString value;
        if (TakeValue(arguments, i, folderSwitch, value, error)) {
            folder = value;
            continue;
        }
        if (*command == QStringLiteral("due") && TakeValue(arguments, i, withinSwitch, value, error)) {
            bool ok = false;
            within = value.toLongLong(&ok);
            // With the value missing, error is already set and the conversion of the empty text
            // fails too. Testing error first keeps the "needs a value" message from being
            // overwritten.
            if (error.isEmpty() && (!ok || *within < 0))
                error = QStringLiteral("--within needs a number of days, 0 or more");
            continue;
        }
        if (*command == QStringLiteral("due") && TakeValue(arguments, i, radioSwitch, value, error)) {
            radio = value;
            continue;
        }
        if (*command == QStringLiteral("due") && TakeValue(arguments, i, intervalSwitch, value, error)) {
            bool ok = false;
            ownInterval = value.toInt(&ok);
            if (error.isEmpty() && (!ok || *ownInterval < 1 || *ownInterval > record::LongestIntervalMonths))
                error = QStringLiteral("--interval needs a number of months from 1 to %1")
                            .arg(record::LongestIntervalMonths);
            continue;
        }
        const auto option = std::find_if(AddOptions().begin(), AddOptions().end(), [&](const TOption &o) {
            return word == o.Help.Name || (!o.Help.Value.isEmpty() && word.startsWith(o.Help.Name + '='));
        });
        // Without "add" even a switch from the table is refused, and so is a stray word:
        // "references list" ends here.
        if (!adding || option == AddOptions().end()) {
            error = command->toStdString() == "due" || !adding ? *command + QStringLiteral(" does not take ") + word
                                                               : QStringLiteral("references add does not take ") + word;
            break;
        }
        // The result can be ignored, since the search above matched by the same rules. Only a
        // missing value can still go wrong, and then Apply must not run.
        TakeValue(arguments, i, option->Help, value, error);
        if (error.isEmpty())
            error = option->Apply(reference, value);
    }
    // True when just one of the two is there. With neither, both sides are true and nothing is
    // wrong; "--radio=" with an interval counts as no radio.
    if (error.isEmpty() && (radio.isEmpty() != !ownInterval))
        error = QStringLiteral("--radio and --interval go together");
    if (!error.isEmpty())
        return Fail(error + QStringLiteral("\nTry si571setup-cli --help"), BadUsage);

    TRecordKeeper keeper;
    keeper.RecordFolder = folder;
    QString fallback;
    // The folder in use may differ from the one asked for. The register, and the interval set
    // below, go to this one, and the reason for a fallback is printed on a single line.
    const QString inUse = keeper.FolderInUse(&fallback);
    if (!fallback.isEmpty())
        QTextStream(stderr) << "si571setup-cli: " << QString(fallback).replace('\n', ' ') << Qt::endl;
    TReferenceFile store(inUse);
    QTextStream out(stdout);

    if (adding) {
        // Qt writes an ISO date with its UTC offset only if the time carries a fixed one; a plain
        // local time would be stored without it, as 2031-05-01T10:00:00 instead of
        // 2031-05-01T10:00:00+02:00.
        reference.enteredAt = QDateTime::currentDateTime()
                                  .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                  .toString(Qt::ISODate)
                                  .toStdString();
        std::string why;
        // The same refusal has two statuses: if record::Invalid objects to the row, what was typed
        // is at fault and the status is 2; otherwise it is 1.
        if (!store.Add(reference, why))
            return Fail(QStringLiteral("cannot register ") + Text(reference.asset) + QStringLiteral(": ") + Text(why),
                        record::Invalid(reference).empty() ? Failed : BadUsage);
        out << "registered: " << Text(reference.asset) << " in " << QDir::toNativeSeparators(store.Path()) << Qt::endl;
        return Done;
    }
    if (*command == QStringLiteral("references")) {
        const record::RegisterContents contents = store.Load();
        // Problems in the register do not stop the listing or change the status; the assets that
        // were loaded still follow.
        for (const std::string &problem : contents.problems)
            QTextStream(stderr) << "si571setup-cli: " << Text(problem) << Qt::endl;
        const long long today = Today();
        for (const record::Reference &r : contents.assets)
            out << "reference: " << Text(r.asset) << " | " << Text(r.make + "," + r.model + "," + r.serial) << " | "
                << Text(r.certificate) << " | due " << Text(r.dueOn) << " | "
                << Text(record::Decimal(r.uncertaintyPpm, 3)) << " ppm | "
                << Text(record::StatusName(record::StatusOf(r, today))) << Qt::endl;
        out << "status: " << contents.assets.size() << (contents.assets.size() == 1 ? " reference" : " references")
            << " in " << QDir::toNativeSeparators(store.Path()) << Qt::endl;
        return Done;
    }
    // due
    if (ownInterval) {
        QString why;
        // Done before RadiosDue is called, so the list is worked out after the change. If it
        // fails, nothing is listed.
        if (!SetRadioInterval(inUse, radio, *ownInterval, settings.Operator, why))
            return Fail(QStringLiteral("cannot set the interval of ") + radio + QStringLiteral(": ") + why, Failed);
    }
    const long long today = Today();
    int listed = 0;
    std::vector<std::string> problems;
    const std::vector<record::Due> dues = RadiosDue(keeper, policy, &problems);
    for (const std::string &problem : problems)
        QTextStream(stderr) << "si571setup-cli: " << Text(problem) << Qt::endl;
    for (const record::Due &due : dues) {
        // A radio never passed is due now.
        if (due.due && !record::DueWithin(due, today, within.value_or(0)))
            continue;
        // Counts only the radios that pass the filter, so the closing line agrees with the rows
        // printed, and says 0 when there are none.
        ++listed;
        out << "due: " << Text(due.radioId) << " | last calibrated " << OrNone(due.lastCalibrated) << " | due "
            << (due.due ? Text(*due.due) : QStringLiteral("now (no passed calibration)")) << " | drift "
            << (due.driftPpmPerYear ? Text(record::SignedDecimal(*due.driftPpmPerYear, 3)) + " ppm/year"
                                    : QStringLiteral("unknown"))
            << " | interval " << due.intervalMonths << " months, recommended " << Text(record::RecommendedText(due))
            << Qt::endl;
    }
    out << "status: " << listed << (listed == 1 ? " radio" : " radios") << " due" << Qt::endl;
    return Done;
}
