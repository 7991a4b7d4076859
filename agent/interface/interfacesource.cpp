#include "interfacesource.h"

#include "faultlog.h"
#include "printable.h"
#include "statewords.h"
#include "wifilink.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

InterfaceSource::InterfaceSource(const std::string &root, std::string interface, FaultLog &log,
                                 std::function<int()> addressSocket)
    : reader(root)
    , interface(std::move(interface))
    , interfaceKind("interface " + printable(this->interface))
    , log(log)
    , addressSocket(std::move(addressSocket))
{ }

std::string InterfaceSource::bootId() const
{
    // The counters start from zero with each boot, and with each device
    // created under the name: one removed and created again while the
    // agent did not run is new, as after a reboot, whatever index it got.
    const std::string boot = reader.bootId();
    const std::string device = reader.deviceInstance(interface);
    return boot.empty() || device.empty() ? boot : boot + "/" + device;
}

std::time_t InterfaceSource::countersSince() const
{
    const std::uint32_t uptime = reader.uptime();
    return uptime > 0 ? std::time(nullptr) - std::time_t(uptime) : 0;
}

std::array<std::uint8_t, 4> InterfaceSource::address()
{
    if (const auto known = reader.address())
        return *known;
    std::array<std::uint8_t, 4> address {};
    // A fake tree's interface: ask the host by its name.
    ifreq request {};
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    const int fd = addressSocket ? addressSocket() : -1;
    if (fd >= 0 && ioctl(fd, SIOCGIFADDR, &request) == 0) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&request.ifr_addr);
        std::memcpy(address.data(), &ipv4->sin_addr.s_addr, 4);
    }
    return address;
}

SourceReading InterfaceSource::read(StatusReport &report)
{
    SourceReading reading;
    report.uptime = reader.uptime();
    const std::optional<InterfaceSample> sample = reader.read(interface);
    if (sample) {
        log.clear(interfaceKind);
        CounterSample counters;
        counters.rxBytes = sample->rxBytes;
        counters.txBytes = sample->txBytes;
        counters.up = sample->up;
        counters.carrier = sample->carrier;
        counters.series = sample->ifindex;
        counters.replaced = sample->replaced;
        reading.counters = counters;
    } else {
        log.fail(interfaceKind, interfaceKind + " cannot be read; reporting it disconnected");
    }
    // What the outage log says of a link that is down. The routes are
    // asked only while the link itself is fine, and then only after the
    // kernel announced a change of them.
    if (!sample)
        reading.cause = LinkCause::Gone;
    else if (!sample->up)
        reading.cause = LinkCause::AdminDown;
    else if (!sample->carrier)
        reading.cause = LinkCause::CarrierLost;
    else if (!reader.defaultRouteThrough(interface))
        reading.cause = LinkCause::NoDefaultRoute;

    if (sample && sample->wireless) {
        WifiLink link;
        std::string error;
        if (wifi.read(sample->ifindex, link, &error)) {
            log.clear("nl80211");
            report.ssid = latin1FromUtf8(link.ssid);
            report.bssid = link.bssid;
            report.channel = std::uint8_t(channelOf(link.frequency));
            report.rssi = std::int8_t(link.signal);
            report.noise = std::int8_t(link.noise);
            report.rate = rateByte(link.bitrate);
            // An access point is up and running without a single client;
            // "Verbunden" would claim a peer that is not there.
            if (link.mode == WifiLink::Mode::AccessPoint && link.clients == 0 && sample->up && sample->carrier)
                reading.state = noClientsState;
        } else {
            log.fail("nl80211", "the Wi-Fi link of " + printable(interface) + " cannot be read: " + error);
        }
    }
    report.publicIP = address();
    return reading;
}
