#pragma once

#include "counter/Failure.h"
#include "counter/address.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QObject;
class TCounterLink;
struct CounterSettings;

// A counter through a VISA library, loaded when first needed and never
// linked: the file named in the settings, else the name every VISA installs
// (visa64.dll on Windows; libvisa.so.0, librsvisa.so, libiovisa.so on
// Linux). where.resource is what the session opens, the settings' address
// what the failures name. nullptr with *failure when none can be loaded.
std::unique_ptr<TCounterLink> MakeVisaLink(const counter::Address &where, const CounterSettings &settings,
                                           counter::TFailure *failure, QObject *owner);

// VISA's resource search for "?*INSTR", each resource found asked "*IDN?"
// within timeoutMs: address and answer. Blocks; nothing without a library.
QList<QPair<QString, QString>> FindVisaCounters(const QString &library, int timeoutMs);
