#include "interfacereader.h"

#include "linkquery.h"
#include "printable.h"
#include "wifiprobe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

InterfaceReader::InterfaceReader(std::string root)
    : root(std::move(root))
{
    if (this->root.empty())
        links = std::make_unique<LinkQuery>();
    if (this->root.empty() || this->root.back() != '/')
        this->root += '/';
}

InterfaceReader::~InterfaceReader() = default;

std::optional<std::string> readWholeFile(const std::string &path)
{
    // open/read/close rather than a stream: these files are read every
    // second, and a stream costs a heap buffer and a locale each time.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> InterfaceReader::readFile(const std::string &path) const
{
    return readWholeFile(root + path);
}

std::optional<std::uint64_t> InterfaceReader::readNumber(const std::string &path, int base) const
{
    const auto text = readFile(path);
    if (!text)
        return std::nullopt;
    const char *begin = text->c_str();
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, base);
    if (end == begin || errno == ERANGE || (*end != '\0' && *end != '\n'))
        return std::nullopt;
    return std::uint64_t(value);
}

std::string InterfaceReader::netPath(const std::string &interface, const char *leaf) const
{
    return "sys/class/net/" + interface + "/" + leaf;
}

bool InterfaceReader::exists(const std::string &interface) const
{
    // A name with a slash or a dot path would leave /sys/class/net.
    if (interface.empty() || interface.size() >= IFNAMSIZ || interface.find('/') != std::string::npos ||
        interface == "." || interface == "..")
        return false;
    // The host's /sys lists the interfaces of the namespace it was mounted
    // for, which need not be the agent's: ask the kernel instead.
    if (links)
        return if_nametoindex(interface.c_str()) != 0;
    struct stat info;
    return ::stat((root + netPath(interface, "")).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string InterfaceReader::interfaceList() const
{
    std::vector<std::pair<bool, std::string>> found; // Wi-Fi, name
    if (links) {
        // The agent's own network namespace, as exists() asks it.
        if (struct if_nameindex *names = if_nameindex()) {
            for (const struct if_nameindex *n = names; n->if_index != 0; ++n)
                found.emplace_back(isWifiInterface(int(n->if_index)), n->if_name);
            if_freenameindex(names);
        }
    } else if (DIR *dir = ::opendir((root + "sys/class/net").c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info;
            if (name != "." && name != "..")
                found.emplace_back(::stat((root + netPath(name, "phy80211")).c_str(), &info) == 0, name);
        }
        ::closedir(dir);
    }
    if (found.empty())
        return "none";
    // Wi-Fi first: the interface a user most likely meant.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first != b.first ? a.first : a.second < b.second; });
    constexpr std::size_t shown = 12;
    std::string list;
    for (std::size_t i = 0; i < found.size() && i < shown; ++i)
        list += (i ? ", " : "") + printable(found[i].second, IFNAMSIZ) + (found[i].first ? " (Wi-Fi)" : "");
    if (found.size() > shown)
        list += " and " + std::to_string(found.size() - shown) + " more";
    return list;
}

std::optional<InterfaceSample> InterfaceReader::read(const std::string &interface)
{
    if (!links)
        return readSys(interface);
    auto sample = links->read(interface);
    if (sample) {
        // Whether a device is Wi-Fi does not change while its index stays.
        if (sample->ifindex != wirelessIndex) {
            wireless = isWifiInterface(sample->ifindex);
            wirelessIndex = sample->ifindex;
        }
        sample->wireless = wireless;
    }
    return sample;
}

std::optional<std::array<std::uint8_t, 4>> InterfaceReader::address()
{
    if (!links)
        return std::nullopt;
    return links->address();
}

std::optional<InterfaceSample> InterfaceReader::readSys(const std::string &interface) const
{
    if (!exists(interface))
        return std::nullopt;
    const auto rx = readNumber(netPath(interface, "statistics/rx_bytes"));
    const auto tx = readNumber(netPath(interface, "statistics/tx_bytes"));
    const auto flags = readNumber(netPath(interface, "flags"), 16);
    const auto index = readNumber(netPath(interface, "ifindex"));
    if (!rx || !tx || !flags || !index)
        return std::nullopt;

    InterfaceSample sample;
    sample.rxBytes = *rx;
    sample.txBytes = *tx;
    sample.up = (*flags & IFF_UP) != 0;
    // The kernel refuses to read carrier while the interface is down.
    sample.carrier = sample.up && readNumber(netPath(interface, "carrier")).value_or(0) == 1;
    sample.ifindex = int(*index);
    struct stat info;
    sample.wireless = ::stat((root + netPath(interface, "phy80211")).c_str(), &info) == 0;
    return sample;
}

std::optional<std::string> InterfaceReader::defaultRouteInterface() const
{
    const auto table = readFile("proc/net/route");
    if (!table)
        return std::nullopt;
    std::optional<std::string> best;
    unsigned long bestMetric = ULONG_MAX;
    // sscanf rather than a string stream: streams would pull the whole
    // locale machinery into a program that otherwise needs none of it.
    std::size_t at = table->find('\n'); // past the column heads
    while (at != std::string::npos && at + 1 < table->size()) {
        const std::size_t end = table->find('\n', at + 1);
        const std::string line = table->substr(at + 1, end == std::string::npos ? end : end - at - 1);
        at = end;
        char name[IFNAMSIZ * 4] = {};
        unsigned long destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
        int refCount = 0, use = 0;
        constexpr unsigned long routeUp = 0x1; // RTF_UP
        if (std::sscanf(line.c_str(), "%63s %lx %lx %lx %d %d %lu %lx", name, &destination, &gateway, &flags, &refCount,
                        &use, &metric, &mask) == 8 &&
            destination == 0 && mask == 0 && (flags & routeUp) && (!best || metric < bestMetric)) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

bool InterfaceReader::defaultRouteThrough(const std::string &interface)
{
    const bool changed = !links || links->takeRoutesChanged();
    if (changed || !routeKnown) {
        routeThrough = defaultRouteInterface() == interface;
        routeKnown = true;
    }
    return routeThrough;
}

std::uint32_t InterfaceReader::uptime() const
{
    // /proc/uptime counts the boot-time clock; asked directly it costs no
    // system call at all.
    if (links) {
        timespec now;
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::uint32_t(now.tv_sec);
    }
    const auto text = readFile("proc/uptime");
    if (!text)
        return 0;
    // "12345.67 23456.78": the whole seconds before the point, 0 for what
    // does not fit the field's 32 bits.
    std::uint64_t seconds = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9')
            break;
        seconds = seconds * 10 + std::uint64_t(c - '0');
        if (seconds >= 4294967295u)
            return 0;
    }
    return std::uint32_t(seconds);
}

std::string InterfaceReader::deviceInstance(const std::string &interface) const
{
    struct stat info;
    if (!exists(interface) || ::stat((root + netPath(interface, "")).c_str(), &info) != 0)
        return std::string();
    const auto index = readNumber(netPath(interface, "ifindex"));
    if (!index || (links && *index != if_nametoindex(interface.c_str())))
        return std::string();
    return std::to_string(info.st_ino);
}

std::string InterfaceReader::bootId() const
{
    std::string id = readFile("proc/sys/kernel/random/boot_id").value_or(std::string());
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}
