#pragma once

#include "counter/Failure.h"
#include "counter/address.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vxi11 {

// Why a host has no VXI-11 link for us, asked the way a client would: the
// name, the portmapper, the core channel's port, a link to the device.
enum class TReach { Reached, UnknownHost, NoPortmapper, Refused, NoAnswer, NoDevice, Failed };

// A link to a device over its core channel, our own client of the
// protocol (ONC RPC over TCP): create_link, device_write, device_read,
// device_clear, destroy_link. Each call answers the instrument's own
// error code (Device_ErrorCode: 11 locked, 15 I/O time-out, 17 I/O error,
// ...) or ChannelLost, each apart from the others. A read or a write
// waits for a lock another client holds as long as its own time.
class TCoreLink
{
public:
    static constexpr int ChannelLost = -1;
    static constexpr int Locked = 11, IoTimeout = 15, IoError = 17;
    // An instrument answers its own time-out a little after it.
    static constexpr int ReplyGraceMs = 2000;

    TCoreLink() = default;
    ~TCoreLink(); // destroy_link
    TCoreLink(const TCoreLink &) = delete;
    TCoreLink &operator=(const TCoreLink &) = delete;

    // The core channel, a link to device, and a device_clear, so the link
    // starts with nothing owed on it; within timeoutMs in all.
    TReach Open(const std::string &host, const std::string &device, int timeoutMs, std::string *why);
    // bytes as one message (END on its last piece).
    int Write(std::string_view bytes, int ioTimeoutMs);
    // What the instrument gives within ioTimeoutMs, appended to *bytes;
    // *ended when END or its termination character ended it.
    int Read(std::string *bytes, bool *ended, int ioTimeoutMs);

private:
    int core = -1;
    std::uint32_t link = 0;
    std::uint32_t maxSend = 1024;
    bool linked = false;
};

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

// mDNS through the Avahi daemon (when one runs; else it returns at once)
// for timeoutMs: each VXI-11 (inst0) and raw SCPI service it resolves to
// IPv4, with its "*IDN?" answer (within 1 s of being named), one at a time
// to onFound from threads of its own; it returns once every one is asked.
struct TFound
{
    std::string Address;
    std::string Identity;
};
void DiscoverMdns(int timeoutMs, const std::function<void(const TFound &)> &onFound);

} // namespace vxi11
