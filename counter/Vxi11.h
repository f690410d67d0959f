#pragma once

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
std::unique_ptr<TCounterLink> MakeVxi11Link(const QString &address, const std::string &host, const std::string &device,
                                            const CounterSettings &settings, QObject *owner);

namespace vxi11 {

// Why a host has no VXI-11 link for us, asked the way a client would: the
// name, the portmapper, the core channel's port, a link to the device
// (made and destroyed); within timeoutMs in all.
enum class TReach { Reached, UnknownHost, NoPortmapper, Refused, NoAnswer, NoDevice, Failed };
TReach Reach(const std::string &host, const std::string &device, int timeoutMs, std::string *why);

// The operator's words for one that is neither Reached nor NoDevice (Failed:
// why, the system's).
QString ReachText(TReach reach, const std::string &why);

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
