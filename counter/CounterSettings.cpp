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
        if (!(v >= low && v <= high))
            return false;
        value = v;
        return true;
    } catch (const si57x::EConvertError &) {
        return false;
    }
}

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
    return QString::number(v, 'g', 12);
}

} // namespace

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
    if (store.contains(QStringLiteral("query")))
        s.Query = store.value(QStringLiteral("query")).toString().toUtf8();
    ReadUnit(store.value(QStringLiteral("unit")).toString(), s.BareUnit);
    ReadNumber(store.value(QStringLiteral("gate")).toString(), MinGateSeconds, MaxGateSeconds, s.GateSeconds);
    ReadNumber(store.value(QStringLiteral("tolerance")).toString(), MinTolerancePpm, MaxTolerancePpm, s.TolerancePpm);
    ReadNumber(store.value(QStringLiteral("settle")).toString(), 0, MaxSettleSeconds, s.SettleSeconds);
    ReadNumber(store.value(QStringLiteral("band")).toString(), MinBandPpm, MaxBandPpm, s.BandPpm);
    if (s.Query.isEmpty()) {
        s.Query = CounterSettings().Query;
        s.Kind = CounterSettings::TKind::Stream;
    }
    return s;
}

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
    store.setValue(QStringLiteral("tolerance"), NumberText(s.TolerancePpm));
    store.setValue(QStringLiteral("settle"), NumberText(s.SettleSeconds));
    store.setValue(QStringLiteral("band"), NumberText(s.BandPpm));
    store.sync();
}

QStringList TakeCounterArguments(const QStringList &arguments, CounterSettings &s, QStringList *errors)
{
    static const QStringList withValue = {
        QStringLiteral("--counter"),        QStringLiteral("--counter-baud"), QStringLiteral("--counter-query"),
        QStringLiteral("--counter-unit"),   QStringLiteral("--counter-gate"), QStringLiteral("--counter-tolerance"),
        QStringLiteral("--counter-visa"),   QStringLiteral("--counter-settle"), QStringLiteral("--counter-band"),
    };
    const auto fail = [&](const QString &text) {
        if (errors)
            *errors << text;
    };
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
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
