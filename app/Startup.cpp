#include "app/Startup.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

TStartup::TStartup(TApplication &application)
{
    // The system's three instances, set here and nowhere else.
    ComU = new TComU;
    ::ComU = ComU;
    application.MainForm = ComU;
    PortValg = new TPortValg(ComU);
    ::PortValg = PortValg;
    ComUnit = new TComUnit;
    ::ComUnit = ComUnit;
    QObject::connect(ComUnit, &TComUnit::PortFailure, ComU, &TComU::ShowPortFailure);
}

TStartup::~TStartup()
{
    delete ComUnit;
    ::ComUnit = nullptr;
    delete PortValg;
    ::PortValg = nullptr;
    delete ComU;
    ::ComU = nullptr;
}
