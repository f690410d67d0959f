#pragma once

#include "counter/Failure.h"
#include "counter/address.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// VXI-11 instruments on the LAN, asked on every IPv4 interface at once (lo
// too): the portmapper's GETPORT for the core channel, sent to each
// interface's broadcast address (lo: its own address) from a socket of its
// own, and listened to for listenMs. onHost is called on this thread for
// each host the moment it first answers with a core channel.
struct THost
{
    std::string Address; // dotted IPv4
    std::uint16_t CorePort = 0;
};
void Broadcast(int listenMs, const std::function<void(const THost &)> &onHost);

// "*IDN?" to device on host's core channel, within timeoutMs in all: the
// answer's bytes up to END, nullopt when none came.
std::optional<std::string> Identify(const THost &host, const std::string &device, int timeoutMs);

// mDNS (when an Avahi daemon runs), through liblxi within timeoutMs (whole
// seconds, at least one): each service it names, as it names it, with its
// "*IDN?" answer.
struct TFound
{
    std::string Address;
    std::string Identity;
};
void DiscoverMdns(int timeoutMs, const std::function<void(const TFound &)> &onFound);

} // namespace vxi11
