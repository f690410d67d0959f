/*
 * Carries the counter's setup between the settings store, the command line and a CounterSettings
 * value. Loading and argument parsing share the same readers, which write to their target only
 * when the text is good, so a bad value leaves what was there: the default when loading, the
 * setting so far when parsing. Saving writes numbers in the form those readers take. One table of
 * switches feeds both the help text and the parser.
 */
#include "counter/CounterSettings.h"

#include "platform/Settings.h"

#include <cmath>

namespace {

QString UnitText(counter::Unit unit)
{
    const std::string_view name = counter::UnitName(unit);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

bool ReadUnit(const QString &text, counter::Unit &unit)
{
    const QByteArray bytes = text.toLatin1();
    const auto parsed = counter::UnitFromName(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (parsed)
        unit = *parsed;
    return parsed.has_value();
}

// Numbers on the command line and in the settings are read with ".",
// whatever the locale.
bool ReadNumber(const QString &text, double low, double high, double &value)
{
    const QByteArray bytes = text.toLatin1();
    try {
        const double v
            = double(si57x::ParseDecimal(std::string_view(bytes.constData(), std::size_t(bytes.size())), '.'));
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // refused too. The limits themselves are allowed: a gate of 100 passes, 100.5 does not.
        if (!(v >= low && v <= high))
            return false;
        value = v;
        return true;
    } catch (const si57x::EConvertError &) {
        return false;
    }
}

// Takes 1 to MaxCounterBaud, blanks around it ignored. Empty text fails toInt, so a store without
// a baud rate keeps the default 9600; "0", "-9600" and "9600.5" are refused the same way.
bool ReadBaud(const QString &text, int &baud)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v <= 0 || v > MaxCounterBaud)
        return false;
    baud = v;
    return true;
}

QString NumberText(double v)
{
    // QString::number writes "." in any locale, which is what ReadNumber expects. Twelve
    // significant digits drop the binary tail: 0.05 is stored as "0.05".
    return QString::number(v, 'g', 12);
}

} // namespace

// Starts from the defaults and lets each good stored value replace one. A stored gate of "500" is
// above MaxGateSeconds, so GateSeconds stays 2.0; the readers' results are ignored because keeping
// the default is the whole handling.
CounterSettings LoadCounterSettings()
{
    QSettings store = ProgramSettings();
    store.beginGroup(QStringLiteral("counter"));
    CounterSettings s;
    // "port" since the counter was serial only; it holds any address now.
    s.Address = store.value(QStringLiteral("port")).toString();
    s.VisaLibrary = store.value(QStringLiteral("visa")).toString();
    ReadBaud(store.value(QStringLiteral("baud")).toString(), s.Baud);
    if (store.value(QStringLiteral("kind")).toString() == QLatin1String("stream"))
        s.Kind = CounterSettings::TKind::Stream;
    // An absent key keeps "READ?", while a key stored empty does overwrite it and is dealt with at
    // the end.
    if (store.contains(QStringLiteral("query")))
        s.Query = store.value(QStringLiteral("query")).toString().toUtf8();
    ReadUnit(store.value(QStringLiteral("unit")).toString(), s.BareUnit);
    ReadNumber(store.value(QStringLiteral("gate")).toString(), MinGateSeconds, MaxGateSeconds, s.GateSeconds);
    ReadNumber(store.value(QStringLiteral("margin")).toString(), 0, MaxReplyMarginSeconds, s.ReplyMarginSeconds);
    ReadNumber(store.value(QStringLiteral("tolerance")).toString(), MinTolerancePpm, MaxTolerancePpm, s.TolerancePpm);
    ReadNumber(store.value(QStringLiteral("settle")).toString(), 0, MaxSettleSeconds, s.SettleSeconds);
    ReadNumber(store.value(QStringLiteral("band")).toString(), MinBandPpm, MaxBandPpm, s.BandPpm);
    // An empty query means streaming, even when the stored kind says "query". The default text is
    // put back so that a later change to Query has something to send.
    if (s.Query.isEmpty()) {
        s.Query = CounterSettings().Query;
        s.Kind = CounterSettings::TKind::Stream;
    }
    return s;
}

// Uses the keys LoadCounterSettings reads, so the two have to change together. Ranges are not
// checked here but when the values are loaded again.
void SaveCounterSettings(const CounterSettings &s)
{
    QSettings store = ProgramSettings();
    store.beginGroup(QStringLiteral("counter"));
    store.setValue(QStringLiteral("port"), s.Address);
    store.setValue(QStringLiteral("visa"), s.VisaLibrary);
    store.setValue(QStringLiteral("baud"), s.Baud);
    store.setValue(QStringLiteral("kind"),
                   s.Kind == CounterSettings::TKind::Stream ? QStringLiteral("stream") : QStringLiteral("query"));
    store.setValue(QStringLiteral("query"), QString::fromUtf8(s.Query));
    store.setValue(QStringLiteral("unit"), UnitText(s.BareUnit));
    store.setValue(QStringLiteral("gate"), NumberText(s.GateSeconds));
    store.setValue(QStringLiteral("margin"), NumberText(s.ReplyMarginSeconds));
    store.setValue(QStringLiteral("tolerance"), NumberText(s.TolerancePpm));
    store.setValue(QStringLiteral("settle"), NumberText(s.SettleSeconds));
    store.setValue(QStringLiteral("band"), NumberText(s.BandPpm));
    store.sync();
}

// Built on the first call and kept for the program's life, so the reference stays valid.
// TakeCounterArguments takes a value for every switch whose Value is not empty, so one added here
// needs its branch there too, or its value is consumed without effect. The limits in the help are
// plain text and have to follow the Min and Max constants by hand.
const std::vector<TSwitchHelp> &CounterSwitches()
{
    static const std::vector<TSwitchHelp> switches = {
        {QStringLiteral("--counter"), QStringLiteral("ADDRESS"),
         QStringLiteral("the frequency counter (COMn, device, TCPIP0::HOST::PORT::SOCKET, TCPIP0::HOST::INSTR, "
                        "USB0::VID::PID::SERIAL::INSTR, other VISA resource; \"none\": none); without it the "
                        "remembered setup")},
        {QStringLiteral("--counter-baud"), QStringLiteral("N"), QStringLiteral("a serial counter's baud rate")},
        {QStringLiteral("--counter-query"), QStringLiteral("TEXT"),
         QStringLiteral("what a query counter is sent (READ?); empty: a streaming counter")},
        {QStringLiteral("--counter-stream"), QString(), QStringLiteral("a counter that prints a line per gate")},
        {QStringLiteral("--counter-unit"), QStringLiteral("Hz|kHz|MHz|GHz"),
         QStringLiteral("the unit of a bare number in the counter's line")},
        {QStringLiteral("--counter-gate"), QStringLiteral("S"), QStringLiteral("the counter's gate, 0.1 to 100 s")},
        {QStringLiteral("--counter-margin"), QStringLiteral("S"),
         QStringLiteral("how much later than its gate a reply may come, 0 to 10 s (1)")},
        {QStringLiteral("--counter-tolerance"), QStringLiteral("PPM"),
         QStringLiteral("the check's warning limit after a correction, 0.001 to 2000 ppm")},
        {QStringLiteral("--counter-visa"), QStringLiteral("FILE"),
         QStringLiteral("the VISA library that serves every address given")},
        {QStringLiteral("--counter-settle"), QStringLiteral("S"),
         QStringLiteral("settle over the last S seconds of readings (0: off), up to 3600")},
        {QStringLiteral("--counter-band"), QStringLiteral("PPM"),
         QStringLiteral("settled when those readings lie within PPM, 0.0001 to 100")},
    };
    return switches;
}

// Lays out the head of each switch, then its help word by word. "  --counter ADDRESS" has 19
// characters and is padded to 22, with the help beside it; "  --counter-query TEXT" has 22, more
// than the 20 that leave two blanks, so it stands alone and the help starts below.
QString SwitchHelpText(const std::vector<TSwitchHelp> &switches)
{
    constexpr int column = 22;
    constexpr int width = 90;
    QString text;
    for (const TSwitchHelp &s : switches) {
        QString head = QStringLiteral("  ") + s.Name;
        if (!s.Value.isEmpty())
            head += QLatin1Char(' ') + s.Value;
        // Two blanks at least between a switch and its help, else a line of its own.
        const bool own = head.size() > column - 2;
        QString line = own ? head : head.leftJustified(column);
        if (own) {
            text += line + QLatin1Char('\n');
            line = QString(column, QLatin1Char(' '));
        }
        // This is 22 in both cases, padded head or blank line, so used > column below means that a
        // word already stands on this line.
        int used = int(line.size());
        for (const QString &word : s.Help.split(QLatin1Char(' '))) {
            // With 85 used, a word of 4 still fits with its blank (85 + 1 + 4 = 90) and one of 5
            // wraps. The first word on a line is placed whatever its length.
            if (used > column && used + 1 + word.size() > width) {
                text += line + QLatin1Char('\n');
                line = QString(column, QLatin1Char(' '));
                used = column;
            }
            if (used > column) {
                line += QLatin1Char(' ');
                ++used;
            }
            line += word;
            used += int(word.size());
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

// Settings are applied as they are met, so the last one wins: "--counter-stream --counter-query
// FETC?" ends as Query, the other way round as Stream with FETC? kept as the text. After an error
// the loop goes on, so several bad values give several lines.
QStringList TakeCounterArguments(const QStringList &arguments, CounterSettings &s, QStringList *errors)
{
    static const QStringList withValue = [] {
        QStringList names;
        for (const TSwitchHelp &sw : CounterSwitches())
            if (!sw.Value.isEmpty())
                names << sw.Name;
        return names;
    }();
    const auto fail = [&](const QString &text) {
        if (errors)
            *errors << text;
    };
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        // Only the first "=" splits, so "--counter-query=A=B" has the value "A=B". Arguments that
        // do not start with "--counter" are not split and reach rest whole.
        if (const qsizetype eq = name.indexOf(QLatin1Char('='));
            eq > 0 && name.startsWith(QLatin1String("--counter"))) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QLatin1String("--counter-stream") && !hasValue) {
            s.Kind = CounterSettings::TKind::Stream;
            continue;
        }
        // By now name may have lost its "=value", so rest gets the original argument:
        // "--counter-stream=x" comes out as it went in.
        if (!withValue.contains(name)) {
            // Not ours, even when it looks like it: it stays a plain argument.
            rest << arguments.at(i);
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                fail(name + QStringLiteral(" needs a value"));
                continue;
            }
            // The next argument is the value whatever it looks like, even if it starts with "--";
            // stepping i keeps it out of rest.
            value = arguments.at(++i);
        }
        if (name == QLatin1String("--counter")) {
            s.Address = value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value.trimmed();
        } else if (name == QLatin1String("--counter-visa")) {
            s.VisaLibrary = value.trimmed();
        } else if (name == QLatin1String("--counter-baud")) {
            if (!ReadBaud(value, s.Baud))
                fail(name + QStringLiteral(" needs a baud rate, e.g. 9600"));
        } else if (name == QLatin1String("--counter-query")) {
            // An empty query means a counter that streams; the query text stays for later.
            if (value.isEmpty()) {
                s.Kind = CounterSettings::TKind::Stream;
            } else {
                s.Query = value.toUtf8();
                s.Kind = CounterSettings::TKind::Query;
            }
        } else if (name == QLatin1String("--counter-unit")) {
            if (!ReadUnit(value, s.BareUnit))
                fail(name + QStringLiteral(" needs Hz, kHz, MHz or GHz"));
        } else if (name == QLatin1String("--counter-gate")) {
            if (!ReadNumber(value, MinGateSeconds, MaxGateSeconds, s.GateSeconds))
                fail(name + QStringLiteral(" needs seconds, 0.1 to 100"));
        } else if (name == QLatin1String("--counter-margin")) {
            if (!ReadNumber(value, 0, MaxReplyMarginSeconds, s.ReplyMarginSeconds))
                fail(name + QStringLiteral(" needs seconds, 0 to 10"));
        } else if (name == QLatin1String("--counter-tolerance")) {
            if (!ReadNumber(value, MinTolerancePpm, MaxTolerancePpm, s.TolerancePpm))
                fail(name + QStringLiteral(" needs ppm, 0.001 to 2000"));
        } else if (name == QLatin1String("--counter-settle")) {
            if (!ReadNumber(value, 0, MaxSettleSeconds, s.SettleSeconds))
                fail(name + QStringLiteral(" needs seconds, 0 (off) to 3600"));
        } else if (name == QLatin1String("--counter-band")) {
            if (!ReadNumber(value, MinBandPpm, MaxBandPpm, s.BandPpm))
                fail(name + QStringLiteral(" needs ppm, 0.0001 to 100"));
        }
    }
    return rest;
}
