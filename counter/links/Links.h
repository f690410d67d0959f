#pragma once

#include "counter/CounterLink.h"

// The transports' entries, one per file of this folder; the registry in
// counter/CounterLink.cpp lists them. Without the native links (Windows)
// VXI-11 and USBTMC are entries of Visa.cpp, through a VISA library.
namespace counter::links {

extern const TCounterTransport Serial;
extern const TCounterTransport Socket;
extern const TCounterTransport Vxi11;
extern const TCounterTransport Usbtmc;
extern const TCounterTransport Visa;

} // namespace counter::links
