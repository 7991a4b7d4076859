#include "sourcechoice.h"

#include "agentoptions.h"
#include "datagramsender.h"
#include "interfacereader.h"
#include "interfacesource.h"
#include "printable.h"
#ifdef TOBRIX_HAVE_UPNP
#include "miniupnpcgateway.h"
#include "upnpsource.h"
#endif

#include <cstdint>

namespace {

std::optional<SourceChoice> interfaceSource(const AgentOptions &options, std::string &error, SourceCheck check)
{
    const InterfaceReader reader(options.root);
    std::string interface = options.interface;
    if (interface.empty()) {
        const auto route = reader.defaultRouteInterface();
        if (!route) {
            error = "no default IPv4 route; name the interface with --interface (here: " + reader.interfaceList() + ")";
            return std::nullopt;
        }
        interface = *route;
    }
    if (check == SourceCheck::Present && !reader.exists(interface)) {
        error = "unknown interface " + printable(interface) + "; the interfaces here are " + reader.interfaceList();
        return std::nullopt;
    }
    SourceChoice choice;
    choice.kind = SourceChoice::Kind::Interface;
    choice.interface = interface;
    choice.stateName = interface;
    return choice;
}

#ifdef TOBRIX_HAVE_UPNP
SourceChoice gatewaySource()
{
    SourceChoice choice;
    choice.kind = SourceChoice::Kind::Gateway;
    choice.stateName = "upnp";
    // See UpnpSource::fileName().
    choice.laterFilePrefix = "upnp-";
    // miniupnpc's discovery says each socket error it meets (perror), once
    // a search while no gateway is found (no route for the multicast).
    choice.noisyLibrary = true;
    return choice;
}
#endif

} // namespace

std::optional<SourceChoice> chooseSource(const AgentOptions &options, std::string &error, SourceCheck check)
{
#ifdef TOBRIX_HAVE_UPNP
    if (!options.upnp.empty())
        return gatewaySource();
#endif
    // Without UPnP built in, --upnp is refused by the options already.
    return interfaceSource(options, error, check);
}

std::unique_ptr<ReportSource> makeSource(const SourceChoice &choice, const AgentOptions &options, FaultLog &log,
                                         DatagramSender &sender)
{
#ifdef TOBRIX_HAVE_UPNP
    if (choice.kind == SourceChoice::Kind::Gateway) {
        // A read waits for the gateway half an interval, so that the
        // reports keep their pace; --once waits for what the gateway says,
        // discovery included, within a bound all the same.
        const auto wait = options.once ? std::int64_t(15) * 1000000000 : std::int64_t(options.intervalMs) * 500000;
        return std::make_unique<UpnpSource>(std::make_unique<MiniupnpcGateway>(options.upnp), options.upnp, log, wait);
    }
#endif
    return std::make_unique<InterfaceSource>(options.root, choice.interface, log,
                                             [&sender] { return sender.descriptor(); });
}
