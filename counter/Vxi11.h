#pragma once

#include "counter/Failure.h"
#include "counter/address.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;
class TCounterLink;
struct CounterSettings;

// A counter at TCPIP::HOST[::DEVICE]::INSTR over VXI-11, through liblxi
// (Linux). Every liblxi call blocks, so they run off the window's thread.
// nullptr with *failure for an IPv6 host (liblxi has none) or a gate
// longer than liblxi can wait.
std::unique_ptr<TCounterLink> MakeVxi11Link(const counter::Address &where, const CounterSettings &settings,
                                            counter::TFailure *failure, QObject *owner);

namespace vxi11 {

// liblxi's RPC calls give up at 25 s whatever the read's own time-out, so a
// read waits less; a query's gate and its reply margin must fit in it.
inline constexpr int LongestReadMs = 24000;

// Why a host has no VXI-11 link for us, asked the way a client would: the
// name, the portmapper, the core channel's port, a link to the device
// (made and destroyed); within timeoutMs in all.
enum class TReach { Reached, UnknownHost, NoPortmapper, Refused, NoAnswer, NoDevice, Failed };
TReach Reach(const std::string &host, const std::string &device, int timeoutMs, std::string *why);

// The failure for one that is not Reached (Failed: why, the system's).
counter::TFailure ReachFailure(TReach reach, const QString &address, const std::string &device, const std::string &why);

// LXI instruments on the LAN, found by liblxi within timeoutMs (whole
// seconds, at least one): a VXI-11 broadcast on every interface, or mDNS
// (when an Avahi daemon runs); each with its address and its "*IDN?" answer.
enum class TDiscovery { Broadcast, Mdns };
struct TFound
{
    std::string Address;
    std::string Identity;
};
std::vector<TFound> Discover(int timeoutMs, TDiscovery kind);

} // namespace vxi11
