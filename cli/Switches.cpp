/*
 * Holds the command line's own switches as one table and builds the help text from it. An entry
 * pairs its help (name, value placeholder, description) with a small function that puts the typed
 * value into a TRun and answers with an empty string, or with the reason the value was refused.
 * Because the usage text walks the same table, a switch added there shows up in --help without a
 * second edit. The commands and exit statuses are fixed text in CliUsage and have to be kept in
 * step by hand.
 */
#include "cli/Switches.h"

#include "procedures/RecordChecks.h"

// The table is built on the first call and shared by later ones. Its order is also the order in
// which CliUsage hands the switches on for the help, so moving an entry moves its help.
const std::vector<TCliSwitch> &CliSwitches()
{
    // The setters capture nothing and work on the TRun they are given, so one constant table can
    // serve any number of runs.
    static const std::vector<TCliSwitch> switches = {
        {{QStringLiteral("--port"), QStringLiteral("COMn|DEVICE"),
          QStringLiteral("the radio's port (COM1); COMn as the window program maps it, SI571SETUP_COMn included")},
         [](TRun &run, const QString &v) {
             // Stored as typed, with no check here, so a wrong port name is not refused at this
             // point. An empty return means the value was accepted; a second call replaces the
             // first value.
             run.port = v;
             return QString();
         }},
        {{QStringLiteral("--service"), QStringLiteral("WORD"),
          QStringLiteral("the service word, as the window program takes it")},
         [](TRun &run, const QString &v) {
             run.serviceWord = v;
             return QString();
         }},
        {{QStringLiteral("--yes"), QString(),
          QStringLiteral("message boxes need no Enter; questions are answered yes")},
         [](TRun &run, const QString &) {
             // A switch without a value leaves its placeholder empty, and its setter ignores the
             // second argument. Setting the flag twice changes nothing more.
             run.yes = true;
             return QString();
         }},
        {{QStringLiteral("--no-record"), QString(),
          QStringLiteral("write the radio also when the record cannot be kept (else exit 4, nothing sent)")},
         [](TRun &run, const QString &) {
             run.noRecord = true;
             return QString();
         }},
        {{QStringLiteral("--require-pass"), QString(),
          QStringLiteral("exit 5 unless the write's verdict on the output is PASS")},
         [](TRun &run, const QString &) {
             // This just records the wish. The verdict does not exist yet while switches are being
             // read.
             run.requirePass = true;
             return QString();
         }},
        {{QStringLiteral("--radio-id"), QStringLiteral("TEXT"),
          QStringLiteral("the radio's ID, for the calibration record and its history")},
         [](TRun &run, const QString &v) {
             run.radioId = v;
             return QString();
         }},
        {{QStringLiteral("--json"), QStringLiteral("FILE"),
          QStringLiteral("the run's records as JSON too (an array, in order)")},
         [](TRun &run, const QString &v) {
             run.jsonFile = v;
             return QString();
         }},
        {{QStringLiteral("--record-folder"), QStringLiteral("DIR"),
          QStringLiteral("the log and the reports go there (one log for several benches) instead of the work "
                         "folder")},
         [](TRun &run, const QString &v) {
             // The folder is neither created nor looked for here; the text is kept as given.
             run.recordFolder = v;
             return QString();
         }},
        {{QStringLiteral("--operator"), QStringLiteral("NAME"),
          QStringLiteral("who calibrated, for the report; without it the window program's remembered one")},
         [](TRun &run, const QString &v) {
             run.operatorName = v;
             return QString();
         }},
        {{QStringLiteral("--shop"), QStringLiteral("NAME"), QStringLiteral("the shop the report names")},
         [](TRun &run, const QString &v) {
             run.shop = v;
             return QString();
         }},
        {{QStringLiteral("--reference-due"), QStringLiteral("DATE"),
          QStringLiteral("the reference's calibration due date, for the report")},
         [](TRun &run, const QString &v) {
             // The check comes before the assignment, so a refused date leaves run.referenceDue as
             // it was. The switch's name is put in front of the fault so that the message says
             // which argument to correct.
             if (const QString fault = ReferenceDueFault(v); !fault.isEmpty())
                 return QStringLiteral("--reference-due: ") + fault;
             run.referenceDue = v;
             return QString();
         }},
        {{QStringLiteral("--reference-uncertainty"), QStringLiteral("PPM"),
          QStringLiteral("the reference's expanded uncertainty (k = 2), above 0 and at most 1000; 1 ppm unless set")},
         [](TRun &run, const QString &v) {
             bool ok = false;
             const double ppm = v.toDouble(&ok);
             if (!ok)
                 return QStringLiteral("--reference-uncertainty: not a number of ppm: ") + v;
             // The limits are tested on the converted number, in a separate step, so that text
             // which is no number and a number that will not do get different messages.
             if (const QString fault = ReferenceUncertaintyFault(ppm); !fault.isEmpty())
                 return QStringLiteral("--reference-uncertainty: ") + fault;
             // Reached after both checks have passed; a refused value leaves the earlier
             // uncertainty in place.
             run.referenceUncertaintyPpm = ppm;
             return QString();
         }},
        {{QStringLiteral("--help"), QString(), QStringLiteral("this text")},
         [](TRun &, const QString &) { return QString(); }},
    };
    // The reference stays valid until the program ends, as the table is static and const.
    return switches;
}

QString CliUsage()
{
    // SwitchHelpText takes the help parts alone, so they are copied out of the table without their
    // setters. The counter's switches go through the same function, which keeps both lists in one
    // layout.
    std::vector<TSwitchHelp> own;
    for (const TCliSwitch &sw : CliSwitches())
        own.push_back(sw.Help);
    // The text is joined in four parts: usage and commands, this program's switches, the counter's
    // switches under their own heading, then output and exit statuses. The columns inside the
    // literals are aligned by hand with spaces.
    return QStringLiteral(
        "Usage: si571setup-cli [--port COMn|DEVICE] [--service WORD] [--yes] [counter switches] COMMAND...\n"
        "\n"
        "Commands, run in the order given on one connection:\n"
        "  calibrate [--measured40 MHZ] [--measured29 MHZ] [--check40 MHZ] [--check29 MHZ]\n"
        "                      frequency calibration of both sets; an entry not given is the\n"
        "                      counter's reading when a counter is set up, else asked here\n"
        "                      --check40/--check29: the check readings after the corrections,\n"
        "                      the sets as left (asked here when the Records setting asks)\n"
        "  write               write the calibration to the EEPROM and verify it\n"
        "  rssi                the RSSI calibration dialogue\n"
        "  dump [FILE]         read the EEPROM into FILE (EEPdata.txt)          needs --service\n"
        "  reset               back up, erase and write the factory contents   needs --service\n"
        "  restore FILE        write the EEPROM from a dump file               needs --service\n"
        "  history ID          the log's rows of radio ID, and how fast its crystal moves;\n"
        "                      alone, no port opened\n"
        "\n"
        "  find-counters [--timeout S] [--serial]\n"
        "                      on its own, no radio needed: lists the counters found within\n"
        "                      S seconds (3), one \"counter: ADDRESS IDENTITY\" line each, then\n"
        "                      \"status: N counters found\": LXI instruments on the LAN, USBTMC\n"
        "                      devices, VISA's resources when a VISA library is there, and with\n"
        "                      --serial the serial ports at --counter-baud, never --port's\n"
        "\n"
        "Switches:\n"
               )
        + SwitchHelpText(own) + QStringLiteral("\nThe counter's switches, over the remembered setup:\n")
        + SwitchHelpText(CounterSwitches())
        + QStringLiteral(
        "\n"
        "Standard output: \"status: \" + each status text, \"message: \" + each message box\n"
        "(lines joined by \" | \"), \"entry: \" + caption + \" = \" + the entry used.\n"
        "A write, a reset, a restore and an RSSI calibration each add a row to\n"
        "calibrations.csv in the work folder; a write also leaves its report\n"
        "si571setup-YYYYMMDD-HHMMSS.pdf there.\n"
        "When the radio's ID is known, \"history: \" lines say when it was last calibrated and\n"
        "how far its crystal moved since.\n"
        "Exit status: 0 every command ended as it should, 1 a command failed (the first ends\n"
        "the run), 2 bad usage, 3 a port failure, 4 the record could not be kept: checked\n"
        "before anything is sent (nothing written unless --no-record); lost after the write,\n"
        "the record is printed as one line of JSON on standard error.\n"
        );
}
