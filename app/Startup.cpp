#include "app/Startup.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

TStartup::TStartup(TApplication &application)
{
    ComU = new TComU;
    application.MainForm = ComU;
    PortValg = new TPortValg(ComU);
    ::PortValg = PortValg;
    ComUnit = new TComUnit;
    QObject::connect(ComUnit, &TComUnit::PortFailure, ComU, &TComU::ShowPortFailure);
}

TStartup::~TStartup()
{
    delete ComUnit;
    delete PortValg;
    ::PortValg = nullptr;
    delete ComU;
}
