#include "app/Startup.h"

#include "console/SI57xCom.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

TStartup::TStartup(TApplication &application)
{
    // The system's three instances, set here and nowhere else.
    ComU = new TComU;
    ::ComU = ComU;
    TDialogs::MainForm = ComU;
    PortValg = new TPortValg(ComU);
    ::PortValg = PortValg;
    ComUnit = new TComUnit;
    ::ComUnit = ComUnit;
    ComU->Link = ComUnit;
    ComU->Chooser = PortValg;
    QObject::connect(ComUnit, &TComUnit::PortFailure, ComU, &TComU::ShowPortFailure);
    // Every guarded handler's failure is the link's to word: a port failure
    // becomes its message, anything else ends the handler without one.
    application.SetOnException([link = ComUnit](QObject *sender, const std::exception &failure) {
        link->CommException(sender, failure);
    });
    this->application = &application;
}

TStartup::~TStartup()
{
    application->SetOnException(nullptr);
    delete ComUnit;
    ::ComUnit = nullptr;
    delete PortValg;
    ::PortValg = nullptr;
    delete ComU;
    ::ComU = nullptr;
}
