/*
 * Finds the transport for a counter's address and has it build the link. Both lookups read one
 * constant table of pointers to the transports' entries, so the search and the opening of links
 * work from the same list.
 */
#include "counter/CounterLink.h"

#include "counter/CounterSettings.h"
#include "counter/links/Links.h"

TCounterLink::TCounterLink(QString address, QObject *owner)
    : QObject(owner)
    , address(std::move(address))
{ }

namespace {

// The registry: every transport once.
constexpr const TCounterTransport *Transports[] = {
    &counter::links::Serial, &counter::links::Socket, &counter::links::Vxi11,
    &counter::links::Usbtmc, &counter::links::Visa,
};

} // namespace

const TCounterTransport *CounterTransport(counter::Transport transport)
{
    for (const TCounterTransport *t : Transports)
        if (t->Transport == transport)
            return t;
    // Not in the table: callers must check for null before using the entry.
    return nullptr;
}

std::span<const TCounterTransport *const> CounterTransports()
{
    // The span views static storage, so it stays valid after the return.
    return Transports;
}

std::unique_ptr<TCounterLink> MakeCounterLink(const counter::Address &where, const CounterSettings &settings,
                                              counter::TFailure *failure, QObject *owner)
{
    // A VISA library named in the setup serves every resource string.
    if (!settings.VisaLibrary.isEmpty() && !where.resource.empty())
        return counter::links::Visa.Make(where, settings, failure, owner);
    // Reached when no library is named or the address has no resource string.
    if (const TCounterTransport *t = CounterTransport(where.transport))
        return t->Make(where, settings, failure, owner);
    return nullptr;
}
