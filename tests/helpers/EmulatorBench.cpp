#include "EmulatorBench.h"

#include "PtyPeer.h"

#include "link/DataCom.h"

#include <QDir>

ScopedCurrentDir::ScopedCurrentDir(const QString &path)
    : previous(QDir::currentPath())
{
    QDir::setCurrent(path);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    QDir::setCurrent(previous);
}

QByteArray NominalRfreqText(int set, long hz, int digits)
{
    // RFREQ of the nominal strings "E2C2E8BFA7D5" and "E3C2D9593B20" at their frequencies.
    const qint64 nominal = set == 40 ? 0x2E8BFA7D5 : 0x2D9593B20;
    const qint64 at = set == 40 ? 40300000 : 29600000;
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
        const QByteArray value = row.fixed ? QByteArray(row.fixed)
            : row.step                     ? NominalRfreqText(row.set, row.hz, 8)
                                           : NominalRfreqText(row.set, row.hz, 9).mid(1);
        records << QStringLiteral("_W%1%2\r\n").arg(QLatin1String(row.address), QString::fromLatin1(value));
    }
    return records;
}

QStringList CaughtUpCommands(const sim::Controller &controller, int expected)
{
    PumpUntil([&] { return int(controller.Commands().size()) >= expected; }, 2000);
    PumpUntil([] { return false; }, 30);
    QStringList list;
    for (const std::string &c : controller.Commands())
        list << QString::fromStdString(c);
    return list;
}

EmulatorBench::EmulatorBench(sim::Options options, const QStringList &arguments)
    : controller(options)
{
    MapAllPortsAbsent();
    std::string error;
    started = controller.Start(&error);
    if (!started)
        qWarning("emulator: %s", error.c_str());
    qputenv("SI571SETUP_COM1", QByteArray::fromStdString(controller.SlavePath()));
    op.Choose(0);
    program = std::make_unique<Program>(arguments);
    activated = program->WaitActivated() && program->link->PortOpen();
}
