/*
 * Runs the program against an emulated controller and works out, from nominal register values,
 * what a default calibration should write. The bench starts the emulator, which sets the path
 * behind COM1 in the environment, and only then the program that opens that port. Tests then press
 * buttons while the scripted operator answers, and read back commands and messages, both counted
 * from baselines that SwitchTo moves.
 */
#include "EmulatorBench.h"

#include "PtyPeer.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "sim/EepromFile.h"

#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <optional>

// The old path is read in the initializer list, before the body changes directory.
ScopedCurrentDir::ScopedCurrentDir(const QString &path)
    : previous(QDir::currentPath())
{
    QDir::setCurrent(path);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    QDir::setCurrent(previous);
}

QByteArray DumpOf(const std::array<std::string, 160> &records)
{
    return QByteArray::fromStdString(sim::FormatEepromFile(records));
}

QByteArray NominalRfreqText(int set, long hz, int digits)
{
    // RFREQ of the nominal strings "E2C2E8BFA7D5" and "E3C2D9593B20" at their frequencies.
    const qint64 nominal = set == 40 ? 0x2E8BFA7D5 : 0x2D9593B20;
    const qint64 at = set == 40 ? 40300000 : 29600000;
    // Doubling both sides lets the added term be half the divisor: 10000 Hz of set 40 gives
    // 3100448.89, so 3100449, or 002F4F21 at 8 digits.
    const qint64 rfreq = (2 * nominal * hz + at) / (2 * at); // to nearest
    return QByteArray::number(rfreq, 16).toUpper().rightJustified(digits, '0');
}

QStringList DefaultWriteRecords()
{
    // Address, then a fixed value, or the set and frequency whose text it
    // takes: a step's whole, a frequency's characters 2 to 9.
    struct Row
    {
        const char *address;
        // When not null this is the whole value, and set, hz and step go unused.
        const char *fixed;
        int set;
        long hz;
        bool step;
    };
    const Row rows[] = {
        {"13", nullptr, 40, 10000, true},     {"14", nullptr, 40, 5000, true},
        {"15", nullptr, 40, 1000, true},      {"16", nullptr, 29, 10000, true},
        {"17", nullptr, 29, 5000, true},      {"18", nullptr, 29, 1000, true},
        {"19", nullptr, 29, 100000, true},    {"1A", nullptr, 40, 39700000, false},
        {"1B", nullptr, 40, 40400000, false}, {"1C", nullptr, 29, 29000000, false},
        {"1D", nullptr, 29, 29700000, false}, {"21", "02580258", 0, 0, false},
        {"22", nullptr, 40, 40300000, false}, {"23", nullptr, 29, 29600000, false},
        {"29", "02940230", 0, 0, false},      {"2A", nullptr, 40, 40360000, false},
        {"2B", nullptr, 29, 29660000, false}, {"31", "00000000", 0, 0, false},
        {"32", nullptr, 40, 39700000, false}, {"33", nullptr, 29, 29000000, false},
        {"39", "02BC02BC", 0, 0, false},      {"3A", nullptr, 40, 40400000, false},
        {"3B", nullptr, 29, 29700000, false}, {"41", "015E015E", 0, 0, false},
        {"42", nullptr, 40, 40050000, false}, {"43", nullptr, 29, 29350000, false},
        {"49", "015E015E", 0, 0, false},      {"4A", nullptr, 40, 40050000, false},
        {"4B", nullptr, 29, 29350000, false},
    };
    QStringList records;
    for (const Row &row : rows) {
        // Row 22, at the nominal 40300000 Hz, gives 2E8BFA7D5; mid(1) drops the leading 2, so the
        // record is _W22E8BFA7D5.
        const QByteArray value = row.fixed ? QByteArray(row.fixed)
            : row.step                     ? NominalRfreqText(row.set, row.hz, 8)
                                           : NominalRfreqText(row.set, row.hz, 9).mid(1);
        records << QStringLiteral("_W%1%2\r\n").arg(QLatin1String(row.address), QString::fromLatin1(value));
    }
    return records;
}

QStringList CommandsSent(const sim::Controller &controller, const TComUnit &link, std::uint64_t sentBefore,
                         const QString &prefix)
{
    // TxSent is read again on each check, so bytes sent during the wait count too. If the time
    // runs out, the list holds what has arrived by then.
    PumpUntil([&] { return controller.Received().size() >= link.TxSent - sentBefore || controller.HungUp(); }, 2000);
    QStringList list;
    for (const std::string &c : controller.Commands())
        if (QString::fromStdString(c).startsWith(prefix))
            list << QString::fromStdString(c);
    return list;
}

QStringList CaughtUpCommands(const sim::Controller &controller, int expected)
{
    PumpUntil([&] { return int(controller.Commands().size()) >= expected; }, 2000);
    // Negative: a surplus command would be on the line already; give it the
    // moment the emulator's thread needs to take it.
    PumpFor(30);
    QStringList list;
    for (const std::string &c : controller.Commands())
        list << QString::fromStdString(c);
    return list;
}

EmulatorBench::EmulatorBench(const sim::Options &options, const QStringList &arguments,
                             const CounterSwitches &counterArguments)
{
    MapAllPortsAbsent();
    line = Start(options);
    op.Choose(0);
    QStringList all = arguments;
    // The counter's path comes from the emulator started above, hence a callback instead of ready
    // arguments.
    if (counterArguments)
        all += counterArguments(QString::fromStdString(line->CounterPath()));
    program = std::make_unique<Program>(all);
    activated = program->WaitActivated() && program->link->PortOpen();
}

std::unique_ptr<sim::Controller> EmulatorBench::Start(const sim::Options &options)
{
    auto controller = std::make_unique<sim::Controller>(options);
    std::string error;
    if (!controller->Start(&error)) {
        qWarning("emulator: %s", error.c_str());
        // Nothing sets this back to true, so after one failed start SwitchTo returns false too.
        started = false;
    }
    qputenv("SI571SETUP_COM1", QByteArray::fromStdString(controller->SlavePath()));
    return controller;
}

QStringList EmulatorBench::Commands(const QString &prefix) const
{
    return CommandsSent(*line, *program->link, sentBefore, prefix);
}

void EmulatorBench::Press(QPushButton *button, int hangUpAtMs)
{
    // Armed before the click, which returns only when the procedure has ended. A delay of 0
    // counts; a negative one means no hang-up.
    if (hangUpAtMs >= 0)
        QTimer::singleShot(hangUpAtMs, Qt::PreciseTimer, [this] { line->HangUp(); });
    button->click();
}

bool EmulatorBench::SwitchTo(const sim::Options &options)
{
    // Keeps the old controller alive while the program's port is still open on it. A further
    // switch destroys it.
    earlier = std::move(line);
    line = Start(options);
    program->link->ClosePort();
    program->link->OpenPort(QStringLiteral("COM1"), 9600, 1, 8, 'N');
    program->link->ResetLink();
    // Taken after the reopening: with 500 here and 512 later, Commands waits until the new
    // controller has received 12 bytes.
    sentBefore = program->link->TxSent;
    messagesBefore = int(op.Messages().size());
    return started && program->link->PortOpen();
}

void EmulatorBench::CalibrateWithDefaults()
{
    auto preset = [](const ScriptedOperator::Seen &seen) { return std::optional<QString>(seen.preset); };
    // Two rounds of entry and OK, one for each set, scripted before the click because the whole
    // calibration runs inside it.
    op.Enter(preset).Acknowledge().Enter(preset).Acknowledge();
    Window()->Button3->click();
}
