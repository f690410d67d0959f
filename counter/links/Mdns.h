#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mdns {

// A service the LAN announces, resolved: its type ("_vxi-11._tcp"), its
// host's dotted IPv4 address and its port.
struct TService
{
    std::string Type;
    std::string Address;
    std::uint16_t Port = 0;
};

// The services of these types that the Avahi daemon finds within timeoutMs
// (Linux), each resolved to IPv4: onService on this thread as each is,
// once per type, address and port. Without a daemon it returns at once.
// Each call has a client and a loop of its own, so several may run at
// once; Avahi's failures go to the counter's logging category, none to
// standard error. What onService throws ends the browse and is thrown on.
void Browse(const std::vector<std::string> &types, int timeoutMs,
            const std::function<void(const TService &)> &onService);

} // namespace mdns
