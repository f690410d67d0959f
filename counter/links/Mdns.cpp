// mDNS discovery through the Avahi daemon's client library: our own loop,
// bounded by the caller's time, and a context per search rather than a
// callback shared by all.
#include "counter/links/Mdns.h"

#include "counter/Failure.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <tuple>

namespace mdns {

namespace {

using Clock = std::chrono::steady_clock;

struct TSearch
{
    AvahiSimplePoll *poll = nullptr;
    const std::function<void(const TService &)> *onService = nullptr;
    std::set<std::tuple<std::string, std::string, std::uint16_t>> seen;
    bool running = false; // the client made: its failures from now on are the daemon's
    bool ended = false;
    std::exception_ptr thrown;
};

// A signal to this thread is no failure of the loop: it polls again.
int PollOnSignal(pollfd *fds, unsigned int count, int timeoutMs, void *)
{
    const int ready = ::poll(fds, count, timeoutMs);
    return ready < 0 && errno == EINTR ? 0 : ready;
}

void Resolved(AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char *name,
              const char *type, const char *, const char *, const AvahiAddress *address, std::uint16_t port,
              AvahiStringList *, AvahiLookupResultFlags, void *context)
{
    auto &search = *static_cast<TSearch *>(context);
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET && !search.ended) {
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        // Nothing may be thrown through Avahi's C.
        try {
            TService service{type, text, port};
            if (search.seen.emplace(service.Type, service.Address, service.Port).second)
                (*search.onService)(service);
        } catch (...) {
            search.thrown = std::current_exception();
            search.ended = true;
            avahi_simple_poll_quit(search.poll);
        }
    } else if (event == AVAHI_RESOLVER_FAILURE) {
        // A service that went or does not answer: routine on a LAN.
        qCDebug(lcCounter, "mDNS: cannot resolve %s (%s): %s", name, type,
                avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
    }
    avahi_service_resolver_free(resolver);
}

void Browsed(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *context)
{
    AvahiClient *client = avahi_service_browser_get_client(browser);
    if (event == AVAHI_BROWSER_NEW) {
        if (!avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                        AvahiLookupFlags(0), Resolved, context))
            qCWarning(lcCounter, "mDNS: cannot resolve %s (%s): %s", name, type,
                      avahi_strerror(avahi_client_errno(client)));
    } else if (event == AVAHI_BROWSER_FAILURE) {
        qCWarning(lcCounter, "mDNS: the search for %s failed: %s", type ? type : "services",
                  avahi_strerror(avahi_client_errno(client)));
    }
}

void ClientChanged(AvahiClient *client, AvahiClientState state, void *context)
{
    auto &search = *static_cast<TSearch *>(context);
    if (state != AVAHI_CLIENT_FAILURE)
        return;
    // At its making avahi_client_new answers the error itself.
    if (search.running)
        qCWarning(lcCounter, "mDNS: the Avahi daemon was lost: %s", avahi_strerror(avahi_client_errno(client)));
    search.ended = true;
    avahi_simple_poll_quit(search.poll);
}

int Left(Clock::time_point deadline)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? int(ms) : 0;
}

} // namespace

void Browse(const std::vector<std::string> &types, int timeoutMs,
            const std::function<void(const TService &)> &onService)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::unique_ptr<AvahiSimplePoll, void (*)(AvahiSimplePoll *)> poll(avahi_simple_poll_new(),
                                                                             avahi_simple_poll_free);
    if (!poll) {
        qCWarning(lcCounter, "mDNS: no loop for the Avahi client");
        return;
    }
    avahi_simple_poll_set_func(poll.get(), PollOnSignal, nullptr);
    TSearch search;
    search.poll = poll.get();
    search.onService = &onService;
    int error = 0;
    // Freeing the client frees its browsers and the resolvers still at work.
    const std::unique_ptr<AvahiClient, void (*)(AvahiClient *)> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), ClientChanged, &search, &error),
        avahi_client_free);
    if (!client) {
        // No daemon (or no system bus, which avahi answers alike) is a PC
        // without mDNS, not a fault.
        if (error == AVAHI_ERR_NO_DAEMON)
            qCDebug(lcCounter, "mDNS left out: %s", avahi_strerror(error));
        else
            qCWarning(lcCounter, "mDNS: no Avahi client: %s", avahi_strerror(error));
        return;
    }
    search.running = true;
    for (const std::string &type : types)
        if (!avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(), nullptr,
                                       AvahiLookupFlags(0), Browsed, &search))
            qCWarning(lcCounter, "mDNS: cannot search for %s: %s", type.c_str(),
                      avahi_strerror(avahi_client_errno(client.get())));
    while (!search.ended) {
        const int left = Left(deadline);
        if (left == 0)
            break;
        if (avahi_simple_poll_iterate(poll.get(), left) < 0) {
            qCWarning(lcCounter, "mDNS: the Avahi client's loop failed: %s", std::strerror(errno));
            break;
        }
    }
    if (search.thrown)
        std::rethrow_exception(search.thrown);
}

} // namespace mdns
