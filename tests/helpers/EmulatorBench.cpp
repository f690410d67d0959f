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
