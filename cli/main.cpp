// si571setup-cli: the window program's procedures on one connection, from
// the command line, for scripts and production lines.

#include "cli/ShopCommands.h"
#include "cli/Switches.h"
#include "cli/Terminal.h"

#include "procedures/RecordChecks.h"
#include "procedures/procedures.h"
#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "counter/Find.h"
#include "link/DataCom.h"
#include "platform/Application.h"
#include "platform/Comm.h"
#include "platform/Signals.h"
#include "record/History.h"
#include "record/Due.h"
#include "record/Keeper.h"
#include "record/ReferenceFile.h"

#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Exit statuses.
constexpr int Passed = 0;
constexpr int Failed = 1;
constexpr int BadUsage = 2;
constexpr int PortFailed = 3;
constexpr int RecordLost = 4;
constexpr int NotPassed = 5;

// The run's exit status, from how its last command ended, the verdict of
// its calibration write (none without one) and what became of the record;
// the one place that decides it.
int ExitStatus(const TEnding &end, std::optional<record::Conformity> verdict, bool recordLost, bool requirePass)
{
    // The order of the tests ranks the outcomes: a failed command comes before a lost record, and
    // a lost record before a missing PASS. With a last command that passed, a record lost and
    // requirePass unmet, the status is 4, not 5.
    switch (end.Kind) {
    case TEnding::TKind::PortFailed: return PortFailed;
    case TEnding::TKind::Unkept: return RecordLost;
    case TEnding::TKind::Failed:
    case TEnding::TKind::Ended: return Failed;
    case TEnding::TKind::Passed: break;
    }
    if (recordLost)
        return RecordLost;
    // An empty optional is unequal to Pass, so requirePass in a run that brought no verdict gives
    // 5 too.
    if (requirePass && verdict != record::Conformity::Pass)
        return NotPassed;
    return Passed;
}

// What a command takes after its name.
enum class TOperand { None, Entries, RadioId, OptionalFile, File };

// What a command runs with.
struct TCommandContext
{
    // Plain references to locals of Run(), which must outlive the command loop.
    TProcedures &procedures;
    TTerminal &terminal;
    TRecording &recording;
    const TRecordSettings &recordSettings;
};

// A command of the console program: what follows it, whether it needs the
// service word, whether the record's and the shop's checks run before it,
// and what it does on the radio (none: it runs without the radio).
struct TCliCommand
{
    QString Name;
    TOperand Operand = TOperand::None;
    bool Service = false;
    bool Calibration = false;
    std::function<TEnding(TCommandContext &context, const TCommand &command)> Run;
};

const std::vector<TCliCommand> &CliCommands()
{
    // Built once, on the first call, and never changed after that: FindCommand() hands out
    // pointers into it.
    static const std::vector<TCliCommand> commands{
        {QStringLiteral("calibrate"), TOperand::Entries, false, true,
         [](TCommandContext &c, const TCommand &command) {
             // Both slots are copied even when empty, so that a second calibrate on the same line
             // does not take up the readings of the first.
             for (int s = 0; s < 2; ++s) {
                 c.terminal.Measured[s] = command.measured[s];
                 c.terminal.Checked[s] = command.checked[s];
             }
             // A check reading on the command line turns the question on for this calibrate alone.
             // The value is worked out from the settings again each time, so it does not carry
             // over to the next one.
             c.recording.AskCheckReading
                 = c.recordSettings.AskCheckReading || command.checked[0] || command.checked[1];
             // InputQuery() counts on from here, so the first entry of each calibrate is again
             // matched with Measured[0].
             c.terminal.NextEntry = 0;
             return c.procedures.FrequencyCalibration();
         }},
        {QStringLiteral("write"), TOperand::None, false, true,
         [](TCommandContext &c, const TCommand &) { return c.procedures.CalibrationWrite(); }},
        {QStringLiteral("rssi"), TOperand::None, false, false,
         [](TCommandContext &c, const TCommand &) { return c.procedures.RssiCalibration(); }},
        {QStringLiteral("dump"), TOperand::OptionalFile, true, false,
         [](TCommandContext &c, const TCommand &command) { return c.procedures.Dump(command.file); }},
        {QStringLiteral("reset"), TOperand::None, true, false,
         [](TCommandContext &c, const TCommand &) { return c.procedures.Reset(); }},
        {QStringLiteral("restore"), TOperand::File, true, false,
         [](TCommandContext &c, const TCommand &command) {
             // Also left with the terminal, whose OpenFileName() answers with it should the
             // procedure ask for a file.
             c.terminal.RestoreFile = command.file;
             return c.procedures.Restore(command.file);
         }},
        {QStringLiteral("history"), TOperand::RadioId, false, false, {}},
    };
    return commands;
}

const TCliCommand *FindCommand(const QString &word)
{
    for (const TCliCommand &command : CliCommands())
        if (command.Name == word)
            return &command;
    return nullptr;
}

bool Calibrates(const TCommand &command)
{
    // The pointer is not tested: the name must come from a TCommand that Parse() stored, and
    // Parse() stores known names only. The flag is set for calibrate and write. Run() uses it from
    // the back of the list as well: "calibrate write" ends in write and needs no reminder, while
    // "write calibrate" leaves a calibration that was not stored.
    return FindCommand(command.name)->Calibration;
}

// "--name VALUE" or "--name=VALUE" at arguments[i]; i moves past it.
std::optional<QString> Value(const QStringList &arguments, int &i, const QString &name, QString &error)
{
    // There are three outcomes. "--port=COM3" gives COM3 and leaves i alone; "--port COM3" gives
    // COM3 and moves i on by one; another word gives nullopt. A name with nothing after it sets
    // error but still returns an empty text, so a caller must look at error before it trusts the
    // value.
    const QString &word = arguments.at(i);
    if (word.startsWith(name + QLatin1Char('=')))
        return word.mid(name.size() + 1);
    if (word != name)
        return std::nullopt;
    if (i + 1 >= arguments.size()) {
        error = name + QStringLiteral(" needs a value");
        return QString();
    }
    return arguments.at(++i);
}


// The switch that word is, "--name" or "--name=VALUE"; none when it is no switch.
const TCliSwitch *FindSwitch(const QString &word)
{
    // The form with "=" is matched only for switches that take a value; one without a value must
    // be given by its bare name.
    for (const TCliSwitch &sw : CliSwitches())
        if (word == sw.Help.Name || (!sw.Help.Value.isEmpty() && word.startsWith(sw.Help.Name + QLatin1Char('='))))
            return &sw;
    return nullptr;
}

// The switches and commands; an empty text when they make sense, else why not.
QString Parse(const QStringList &arguments, TRun &run)
{
    QString error;
    // Words are taken from left to right. A switch changes the run as a whole, wherever it stands
    // among the commands; only the readings that directly follow calibrate belong to that one
    // command.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (const TCliSwitch *sw = FindSwitch(word)) {
            QString value;
            if (!sw->Help.Value.isEmpty()) {
                const std::optional<QString> given = Value(arguments, i, sw->Help.Name, error);
                // FindSwitch() matched one of the two forms Value() accepts, so given holds a text
                // here; error tells whether it is a real one.
                if (!error.isEmpty())
                    return error;
                value = *given;
            }
            if (const QString why = sw->Apply(run, value); !why.isEmpty())
                return why;
        } else if (const TCliCommand *known = FindCommand(word)) {
            TCommand command{word, {}, {}, {}};
            // What may follow: a switch or a command is never taken as a file.
            const bool operandNext = i + 1 < arguments.size() && !FindCommand(arguments.at(i + 1))
                && !arguments.at(i + 1).startsWith(QStringLiteral("--"));
            switch (known->Operand) {
            case TOperand::None: break;
            case TOperand::Entries:
                // Value() works on the copy next, and i follows only when one of the four names
                // matched. For "calibrate --measured40 A --measured29 B" i moves by two in each
                // round. The first other word ends the loop and is left for the outer one. The
                // four may come in any order, and a repeated one replaces the earlier reading.
                while (i + 1 < arguments.size()) {
                    int next = i + 1;
                    if (std::optional<QString> m40 = Value(arguments, next, QStringLiteral("--measured40"), error))
                        command.measured[0] = *m40;
                    else if (std::optional<QString> m29 = Value(arguments, next, QStringLiteral("--measured29"), error))
                        command.measured[1] = *m29;
                    else if (std::optional<QString> c40 = Value(arguments, next, QStringLiteral("--check40"), error))
                        command.checked[0] = *c40;
                    else if (std::optional<QString> c29 = Value(arguments, next, QStringLiteral("--check29"), error))
                        command.checked[1] = *c29;
                    else
                        break;
                    i = next;
                }
                break;
            case TOperand::RadioId:
                // Any word but a switch: a radio may be called "write".
                if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QStringLiteral("--")))
                    return word + QStringLiteral(" needs a radio ID");
                // The ID travels in the file field; the log listing in Run() reads it from there.
                command.file = arguments.at(++i);
                break;
            case TOperand::OptionalFile:
            case TOperand::File:
                // "dump write" is therefore two commands, a dump without a file and then a write.
                // A restore in the same place is refused, since its file is not optional.
                if (operandNext)
                    command.file = arguments.at(++i);
                else if (known->Operand == TOperand::File)
                    return word + QStringLiteral(" needs a FILE");
                break;
            }
            run.commands.push_back(command);
        } else {
            return QStringLiteral("unknown command or switch: ") + word;
        }
        // Catches a reading after calibrate whose value is missing: the loop above only notes the
        // error, and the command is already in the list by then.
        if (!error.isEmpty())
            return error;
    }
    if (run.commands.empty())
        return QStringLiteral("no command given");
    // A command without a Run function works on the log alone, and Run() returns after it without
    // opening the port, so nothing could follow it.
    if (run.commands.size() > 1
        && std::any_of(run.commands.begin(), run.commands.end(),
                       [](const TCommand &command) { return !FindCommand(command.name)->Run; }))
        return QStringLiteral("history goes alone");
    // Checked once the whole line is read, so --service may stand before or after the command that
    // needs it.
    for (const TCommand &command : run.commands) {
        if (!FindCommand(command.name)->Service)
            continue;
        if (!run.serviceWord)
            return command.name + QStringLiteral(" needs --service with the service word");
        // Compared byte for byte, as the window program compares it.
        if (run.serviceWord->toLocal8Bit() != QByteArray(SI571_SERVICE_WORD))
            return QStringLiteral("--service: not the service word");
    }
    return {};
}

// find-counters and its switches; --port names the radio's port, never probed.
int FindCounters(const QStringList &arguments, const CounterSettings &settings)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    TSearchOptions options;
    options.Baud = settings.Baud;
    options.VisaLibrary = settings.VisaLibrary;
    options.RadioPort = QStringLiteral("COM1");
    QString error;
    for (int i = 0; i < arguments.size() && error.isEmpty(); ++i) {
        // The word may stand anywhere among its switches, so it is skipped rather than expected
        // first.
        if (arguments.at(i) == QStringLiteral("find-counters"))
            continue;
        if (arguments.at(i) == QStringLiteral("--serial")) {
            options.Serial = true;
        } else if (std::optional<QString> port = Value(arguments, i, QStringLiteral("--port"), error)) {
            options.RadioPort = *port;
        } else if (std::optional<QString> timeout = Value(arguments, i, QStringLiteral("--timeout"), error)) {
            bool ok = false;
            const double seconds = timeout->toDouble(&ok);
            // Written as a negated range so that a NaN, for which every comparison is false, is
            // refused as well. An accepted 1.5 becomes 1500 ms.
            if (!ok || !(seconds > 0 && seconds <= 60))
                error = QStringLiteral("--timeout needs seconds, above 0 and up to 60");
            else
                options.TimeoutMs = int(seconds * 1000);
        } else if (error.isEmpty()) {
            error = QStringLiteral("find-counters does not take ") + arguments.at(i);
        }
    }
    if (!error.isEmpty()) {
        err << "si571setup-cli: " << error << "\nTry si571setup-cli --help" << Qt::endl;
        return BadUsage;
    }
    // The handlers are connected before Start() so that they miss no signal, and the event loop
    // then runs until Finished ends it. They refer to the locals of this function, which stay
    // alive because exec() returns only here.
    TCounterSearch search;
    QEventLoop loop;
    QObject::connect(&search, &TCounterSearch::CounterFound, [&](const TFoundCounter &counter) {
        out << "counter: " << counter.Address << ' ' << FoundText(counter) << Qt::endl;
    });
    QObject::connect(&search, &TCounterSearch::SourceFailed,
                     [&](const QString &text) { err << "si571setup-cli: search: " << text << Qt::endl; });
    int count = 0;
    QObject::connect(&search, &TCounterSearch::Finished, [&](int n) {
        count = n;
        loop.quit();
    });
    search.Start(options);
    loop.exec();
    out << "status: " << count << (count == 1 ? " counter found" : " counters found") << Qt::endl;
    // Finding no counter is not a failure: the line says 0 and the status is still 0.
    return Passed;
}

} // namespace

namespace {
int Run(int argc, char *argv[]);
} // namespace

// A run a signal ended reports it, as a shell expects.
int main(int argc, char *argv[])
{
    // Run() has returned by now and its locals are gone, so the port and the streams are finished
    // with before the status is settled.
    const int status = Run(argc, argv);
    return TEndSignals::ExitStatus(status);
}

namespace {
int Run(int argc, char *argv[])
{
    // Only a write leaves a report, whose fonts need Qt Gui; any other run
    // stays a plain core application, silent on standard error.
    const bool reports = std::any_of(argv + 1, argv + argc, [](const char *a) { return std::strcmp(a, "write") == 0; })
        && (LoadRecordSettings().Keep || LoadPolicy().KeepRecord.value_or(false));
#ifndef Q_OS_WIN
    // This program shows no window: it runs where no display is.
    if (reports && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable above
    // must be set first. The choice rests on the raw words, as nothing is parsed yet: a radio ID
    // or a file called "write" counts too, and merely brings in Qt Gui.
    std::unique_ptr<QCoreApplication> qtApplication = reports ? std::make_unique<QGuiApplication>(argc, argv)
                                                              : std::make_unique<QCoreApplication>(argc, argv);
    // The window program's name: its remembered setups are this one's too.
    QCoreApplication::setApplicationName(QStringLiteral("si571setup"));
    // Declared ahead of endSignals, whose callback refers to it, so that it is destroyed after it.
    TApplication application;
    // Ctrl-C, a kill, a closed terminal: EXIT, so the record says what was written.
    const TEndSignals endSignals([&application] { application.Terminate(); });
    QTextStream err(stderr);

    QStringList arguments = application.Params.mid(1);
    // Found anywhere on the line, this wins over everything else, before a setting is loaded or a
    // port opened.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        QTextStream(stdout) << CliUsage() << ShopUsage();
        return Passed;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        QTextStream(stdout) << "si571setup-cli " SI571_VERSION << Qt::endl;
        return Passed;
    }
    // As given, the counter's switches too: the policy may fix one of them.
    const QStringList given = arguments;
    // The remembered setup is loaded first and the command line is laid over it. The steps below
    // work on the list that comes back, while given keeps the full one.
    CounterSettings counterSettings = LoadCounterSettings();
    QStringList counterErrors;
    arguments = TakeCounterArguments(arguments, counterSettings, &counterErrors);
    if (!counterErrors.isEmpty()) {
        err << "si571setup-cli: " << counterErrors.join(QStringLiteral("; ")) << Qt::endl;
        return BadUsage;
    }
    // This word is not in CliCommands(), so it has to be caught before Parse(), which would call
    // it unknown.
    if (arguments.contains(QStringLiteral("find-counters")))
        return FindCounters(arguments, counterSettings);
    // The shop's register and its policy.
    if (const std::optional<int> status = RunShopCommand(arguments))
        return *status;
    const TPolicy policy = LoadPolicy();
    for (const QString &problem : policy.Problems)
        err << "si571setup-cli: " << problem << Qt::endl;
    QString referenceAsset;
    // One text serves two checks. TakeReferenceSwitch() runs only when FixedByTheShop() had
    // nothing to say, and a text from either ends the run before the rest is parsed.
    if (QString why = FixedByTheShop(given, policy); !why.isEmpty()
        || !(why = TakeReferenceSwitch(arguments, referenceAsset)).isEmpty()) {
        err << "si571setup-cli: " << why << Qt::endl;
        return BadUsage;
    }
    TRun run;
    if (const QString why = Parse(arguments, run); !why.isEmpty()) {
        err << "si571setup-cli: " << why << "\nTry si571setup-cli --help" << Qt::endl;
        return BadUsage;
    }

    // Loaded first and then adjusted by the policy, so whatever reads recordSettings below must
    // come after both calls.
    TRecordSettings recordSettings = LoadRecordSettings();
    ApplyPolicy(policy, recordSettings);
    // What the window remembered is checked as a switch is: before the port opens.
    if (std::any_of(run.commands.begin(), run.commands.end(), Calibrates)) {
        // A value given by switch replaces the remembered one, so the remembered one is then not
        // looked at. The uncertainty is reached only when the due date raised no fault, so one
        // fault is reported at a time.
        QString fault;
        if (!run.referenceDue && !(fault = ReferenceDueFault(recordSettings.ReferenceDue)).isEmpty())
            fault += QStringLiteral(" (remembered in Records...; give --reference-due)");
        else if (!run.referenceUncertaintyPpm
                 && !(fault = ReferenceUncertaintyFault(recordSettings.ReferenceUncertaintyPpm)).isEmpty())
            fault += QStringLiteral(" (remembered in Records...; give --reference-uncertainty)");
        if (!fault.isEmpty()) {
            err << "si571setup-cli: " << fault << Qt::endl;
            return BadUsage;
        }
    }
    TRecordKeeper keeper;
    keeper.Enabled = recordSettings.Keep;
    keeper.JsonFile = run.jsonFile;
    keeper.RecordFolder = run.recordFolder.value_or(recordSettings.Folder);

    // Looking at the first command is enough, because Parse() refuses a command without a Run
    // function next to others.
    if (!FindCommand(run.commands.front().name)->Run) {
        // The log only: no port, no radio.
        QString fallback;
        keeper.FolderInUse(&fallback);
        if (!fallback.isEmpty())
            err << "si571setup-cli: " << QString(fallback).replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
        const QString id = run.commands.front().file;
        record::LogSkips skips;
        const std::vector<std::string> lines = record::Listing(keeper.RowsOf(id, &skips));
        QTextStream out(stdout);
        for (const std::string &line : lines)
            out << QString::fromStdString(line) << Qt::endl;
        // The note on skipped rows is printed even when no row is listed, so an empty answer can
        // be told from an unreadable log.
        if (const std::string note = record::SkipNote(skips); !note.empty())
            out << QString::fromStdString(note) << Qt::endl;
        if (lines.empty()) {
            err << "si571setup-cli: no calibration of " << id << " in " << QDir::toNativeSeparators(keeper.LogFile())
                << Qt::endl;
            return Failed;
        }
        return Passed;
    }

    TTerminal terminal;
    terminal.Yes = run.yes;
    terminal.NoRecord = run.noRecord;
    TComUnit link;
    application.SetOnException([&link](QObject *sender, const std::exception &failure) {
        link.CommException(sender, failure);
    });
    // A port failure arrives as a signal and not as a return value. The handler keeps its text
    // here, and the code tests it after opening the port and again after every command.
    std::optional<QString> portFailure;
    QObject::connect(&link, &TComUnit::PortFailure, [&](const QString &text) {
        portFailure = text;
        terminal.Error(text);
    });
    application.Guard(&link, [&] {
        link.ResetLink();
        link.OpenPort(run.port, 9600, 1, 8, 'N');
    });
    if (portFailure)
        return ExitStatus(TEnding::PortFailed(*portFailure), {}, false, false);

    TCounter counter;
    counter.Configure(counterSettings);
    // A counter that cannot be reached does not end the run; the reason becomes a status line.
    // CounterEntries follows whether a counter is set up, not whether it answered.
    if (counter::TFailure failure; counter.Configured() && !counter.Connect(&failure))
        terminal.SetStatus(failure.Text());
    terminal.CounterEntries = counter.Configured();

    TRecording recording;
    // For these fields a switch comes before the remembered setting.
    recording.Shop = run.shop.value_or(recordSettings.Shop);
    recording.Operator = run.operatorName.value_or(recordSettings.Operator);
    recording.ReferenceDue = run.referenceDue.value_or(recordSettings.ReferenceDue);
    recording.ReferenceUncertaintyPpm = run.referenceUncertaintyPpm.value_or(recordSettings.ReferenceUncertaintyPpm);
    // This tests whether the switch was given, not its value, so an uncertainty of 0 on the
    // command line still counts as set.
    recording.ReferenceUncertaintySet = run.referenceUncertaintyPpm || recordSettings.ReferenceUncertaintySet;
    recording.MoveLimitPpmPerYear = recordSettings.MoveLimitPpmPerYear;
    recording.AskCheckReading = recordSettings.AskCheckReading;
    recording.DecisionRule = recordSettings.DecisionRule;
    recording.TolerancePpm = policy.TolerancePpm;
    // Only the address is passed on, so keeper must outlive the procedures; it also gathers the
    // paths and the count of lost records that are read below.
    recording.Keeper = &keeper;
    recording.RadioId = run.radioId;
    recording.Program = QStringLiteral("si571setup-cli");
    recording.IntervalMonths = policy.IntervalMonths.value_or(record::DefaultIntervalMonths);
    if (policy.Present) {
        recording.PolicyFile = QDir::toNativeSeparators(policy.File);
        recording.PolicySha256 = policy.Sha256;
    }

    // Before anything is sent to the radio: what the shop's register and policy say of a calibration.
    if (std::any_of(run.commands.begin(), run.commands.end(), Calibrates)) {
        const QString folder = keeper.FolderInUse();
        // The counter is asked for its identity only when that can matter: none is known yet, it
        // is connected, no asset was named on the command line, and there is a policy or a
        // reference register to compare with.
        QString identity = counter.Identity();
        if (identity.isEmpty() && counter.Connected() && referenceAsset.isEmpty()
            && (policy.Present || QFileInfo::exists(TReferenceFile(folder).Path())))
            identity = counter.AskIdentity(nullptr);
        const TShopGate shop = CheckShop(policy, folder, run.radioId, identity, referenceAsset);
        for (const QString &warning : shop.Warnings)
            err << "si571setup-cli: warning: " << warning << Qt::endl;
        // Stored as well as printed, so the recording carries what the operator was told.
        recording.ShopWarnings = shop.Warnings;
        if (!shop.Refusal.isEmpty()) {
            err << "si571setup-cli: " << shop.Refusal << Qt::endl;
            return BadUsage;
        }
        // The register's entry replaces the due date and the uncertainty set above from switches
        // or settings, so this must stay after those assignments.
        if (shop.Reference) {
            recording.ReferenceAsset = QString::fromStdString(shop.Reference->asset);
            recording.ReferenceCertificate = QString::fromStdString(shop.Reference->certificate);
            recording.ReferenceDue = QString::fromStdString(shop.Reference->dueOn);
            recording.ReferenceUncertaintyPpm = shop.Reference->uncertaintyPpm;
            recording.ReferenceUncertaintySet = true;
        }
    }

    protocol::Calibration calibration;
    TProcedures procedures(terminal, link, calibration, &counter);
    // Handed over as a pointer, so what calibrate changes in recording through the context reaches
    // the procedures without a second call.
    procedures.SetRecording(&recording);
    TCommandContext context{procedures, terminal, recording, recordSettings};
    TEnding end = TEnding::Passed();
    std::optional<record::Conformity> verdict;
    qsizetype printedRecords = 0;
    for (const TCommand &command : run.commands) {
        // Set before each command in case the guarded call is left by an exception: the assignment
        // inside is then never made, and the command counts as failed instead of inheriting the
        // Passed of the one before.
        end = TEnding::Ended();
        application.Guard(&link, [&] { end = FindCommand(command.name)->Run(context, command); });
        // The counter runs on across commands, so a path is printed once: with two printed after
        // the first command, the next round starts at index 2. It comes before the failure tests
        // so that a record kept by a failing command is still named.
        for (; printedRecords < keeper.Written.size(); ++printedRecords)
            terminal.Print(QStringLiteral("record: ") + QDir::toNativeSeparators(keeper.Written.at(printedRecords)));
        // Kept across commands, so a later one that brings no verdict leaves the earlier one
        // standing for --require-pass.
        if (end.Verdict) {
            verdict = end.Verdict;
            terminal.Print(QStringLiteral("verdict: ") + QString::fromStdString(record::ConformityName(*verdict)));
        }
        // Tested before the command's own ending, so a lost port gives status 3 whatever the
        // command returned.
        if (portFailure)
            return ExitStatus(TEnding::PortFailed(*portFailure), verdict, false, false);
        // The first failure ends the sequence; the commands after it are not run.
        if (!end.Ok()) {
            terminal.Error(QStringLiteral("si571setup-cli: ") + command.name + QStringLiteral(" failed"));
            return ExitStatus(end, verdict, false, false);
        }
    }
    // A calibration lives in the radio's RAM only until a write stores it.
    if (const auto last = std::find_if(run.commands.rbegin(), run.commands.rend(), Calibrates);
        last != run.commands.rend() && last->name == QStringLiteral("calibrate"))
        terminal.Note(QStringLiteral("calibrated, nothing stored in the radio: run write to store it"));
    // The sequence did its work, but what a lab must show for it is missing.
    const bool recordLost = keeper.NotKept > 0;
    // Looked at only after the loop, so a record that could not be kept does not by itself stop
    // the remaining commands.
    if (recordLost)
        terminal.Error(QStringLiteral("si571setup-cli: the record could not be kept"));
    // Reached only when every command passed, so the last ending speaks for all of them and only
    // the record and the verdict can still change the status.
    return ExitStatus(end, verdict, recordLost, run.requirePass);
}
} // namespace
