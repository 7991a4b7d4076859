#include "gatewayreading.h"

#include "printable.h"
#include "statewords.h"
#include "statusreport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <miniupnpc/upnpreplyparse.h>
#include <netinet/in.h>

namespace {

// The code point of a character reference's body ("#233", "#xe9"), empty
// for anything else or a character XML does not allow (NUL, a surrogate,
// beyond Unicode).
std::optional<std::uint32_t> characterReference(const std::string &body)
{
    const bool hex = body.size() > 1 && body[1] == 'x';
    const std::size_t first = hex ? 2 : 1;
    if (body.empty() || body[0] != '#' || body.size() == first || body.size() > first + 8)
        return std::nullopt;
    std::uint32_t code = 0;
    for (std::size_t k = first; k < body.size(); ++k) {
        const char c = body[k];
        const char lower = char(c | 0x20);
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = std::uint32_t(c - '0');
        else if (hex && lower >= 'a' && lower <= 'f')
            digit = std::uint32_t(lower - 'a' + 10);
        else
            return std::nullopt;
        code = code * (hex ? 16 : 10) + digit;
        if (code > 0x10ffff)
            return std::nullopt;
    }
    if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
        return std::nullopt;
    return code;
}

void appendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
        return;
    }
    static const std::uint32_t lead[] = {0xc0, 0xe0, 0xf0};
    const int continuation = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    out += char(lead[continuation - 1] | (code >> (6 * continuation)));
    for (int k = continuation - 1; k >= 0; --k)
        out += char(0x80 | ((code >> (6 * k)) & 0x3f));
}

// The five entities XML predefines and character references, as UTF-8;
// anything else that starts with "&" stays as it is. miniupnpc's parser
// hands the texts on undecoded.
std::string decodedEntities(const std::string &text)
{
    static const std::pair<const char *, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text[at] == '&' ? text.find(';', at) : std::string::npos;
        if (end == std::string::npos) {
            out += text[at++];
            continue;
        }
        const std::string body = text.substr(at + 1, end - at - 1);
        const auto name = std::find_if(std::begin(named), std::end(named),
                                       [&body](const auto &entry) { return body == entry.first; });
        if (name != std::end(named)) {
            out += name->second;
        } else if (const auto code = characterReference(body)) {
            appendUtf8(out, *code);
        } else {
            out += text[at++];
            continue;
        }
        at = end + 1;
    }
    return out;
}

// One SOAP reply's elements by name, through miniupnpc's reply parser.
class Reply
{
public:
    explicit Reply(const std::string &xml)
        // XML has no NUL character: a reply with one is not a document, and
        // the parser's texts would end early at it ("1.2.3.4\0junk").
        : document(xml.find('\0') == std::string::npos)
    {
        // miniupnpc takes an int; gateway replies are a few hundred bytes,
        // and the fetch that returns them is bounded well below that.
        ParseNameValue(xml.data(), int(std::min<std::size_t>(xml.size(), 1 << 20)), &data);
    }
    ~Reply() { ClearNameValueList(&data); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    // The element's text, entities decoded, empty if the reply has no such
    // element. The parser keeps at most 127 bytes of it.
    std::optional<std::string> value(const char *name)
    {
        const char *text = document ? GetValueFromNameValueList(&data, name) : nullptr;
        if (!text)
            return std::nullopt;
        return decodedEntities(text);
    }

    // The element's text where it comes first in the document: the parser
    // lists the elements last first.
    std::optional<std::string> first(const char *name) const
    {
        std::optional<std::string> found;
        if (!document)
            return found;
        for (const NameValue *entry = data.l_head; entry; entry = entry->l_next)
            if (std::strcmp(entry->name, name) == 0)
                found = std::string(entry->value);
        return found;
    }

private:
    bool document = true; // the reply holds no NUL byte
    NameValueParserData data {};
};

// Decimal digits only, no sign, space or exponent, within 64 bits.
std::optional<std::uint64_t> unsigned64(const std::string &text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A counter: as unsigned64, or a 32-bit counter that a gateway prints as a
// signed number past 2^31 ("-531985522" is 3762981774), which stands for
// the unsigned value it has the bits of.
std::optional<std::uint64_t> counter(const std::string &text)
{
    if (text.size() < 2 || text[0] != '-')
        return unsigned64(text);
    const auto magnitude = unsigned64(text.substr(1));
    if (!magnitude || *magnitude == 0 || *magnitude > (std::uint64_t(1) << 31))
        return std::nullopt;
    return (std::uint64_t(1) << 32) - *magnitude;
}

// ui4: the same, within 32 bits.
std::optional<std::uint32_t> unsigned32(const std::string &text)
{
    const auto value = unsigned64(text);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return std::uint32_t(*value);
}

GatewayLink linkOf(const std::string &status)
{
    static const std::pair<const char *, GatewayLink> names[] = {
        {"Unconfigured", GatewayLink::Unconfigured},           {"Connecting", GatewayLink::Connecting},
        {"Authenticating", GatewayLink::Authenticating},       {"Connected", GatewayLink::Connected},
        {"PendingDisconnect", GatewayLink::PendingDisconnect}, {"Disconnecting", GatewayLink::Disconnecting},
        {"Disconnected", GatewayLink::Disconnected},
    };
    for (const auto &[name, link] : names)
        if (status == name)
            return link;
    return GatewayLink::Unknown;
}

// Sets the reading's fault from one required reply: true when it holds a
// value for the element.
bool required(GatewayReading &reading, const char *action, const std::optional<std::string> &xml, const char *element,
              std::string &value)
{
    if (!xml) {
        reading.fault = GatewayReading::Fault::NoAnswer;
        reading.faultDetail = std::string(action) + " got no reply";
        return false;
    }
    Reply reply(*xml);
    if (const auto code = reply.value("errorCode")) {
        reading.fault = GatewayReading::Fault::Refused;
        reading.faultDetail = std::string(action) + " was refused with error " + printable(*code, 8) + " (" +
            printable(reply.value("errorDescription").value_or(std::string()), 48) + ")";
        return false;
    }
    const auto found = reply.value(element);
    if (!found) {
        reading.fault = GatewayReading::Fault::Garbage;
        reading.faultDetail = std::string(action) + " answered without " + element;
        return false;
    }
    value = *found;
    return true;
}

void garbage(GatewayReading &reading, const char *action, const char *element, const std::string &value)
{
    // A faulty reading carries nothing else: no half of a poll is reported.
    reading = GatewayReading();
    reading.fault = GatewayReading::Fault::Garbage;
    reading.faultDetail = std::string(action) + " answered " + element + " \"" + printable(value, 24) + "\"";
}

} // namespace

GatewayReading readGatewayAnswers(const GatewayAnswers &answers, std::int64_t statusAgeNanoseconds)
{
    GatewayReading reading;
    std::string rx, tx, status;
    // AVM's GetAddonInfos holds both totals, 64 bits wide, in one reply;
    // without it GetTotalBytesReceived and GetTotalBytesSent hold one each.
    const bool addon = answers.addonInfos.has_value();
    const char *rxAction = addon ? "GetAddonInfos" : "GetTotalBytesReceived";
    const char *txAction = addon ? "GetAddonInfos" : "GetTotalBytesSent";
    const char *rxElement = addon ? "NewX_AVM_DE_TotalBytesReceived64" : "NewTotalBytesReceived";
    const char *txElement = addon ? "NewX_AVM_DE_TotalBytesSent64" : "NewTotalBytesSent";
    // The first fault decides what the report says; the requests after it
    // are not looked at.
    if (!required(reading, rxAction, addon ? answers.addonInfos : answers.bytesReceived, rxElement, rx) ||
        !required(reading, txAction, addon ? answers.addonInfos : answers.bytesSent, txElement, tx) ||
        !required(reading, "GetStatusInfo", answers.statusInfo, "NewConnectionStatus", status))
        return reading;
    // The IGD types the totals as ui4, but gateways that hand on the
    // kernel's count as it is (miniupnpd built without UPNP_STRICT) send all
    // 64 bits of it; both are counters GatewayCounters can carry on. AVM's
    // totals are 64-bit ones: a sign there is no 32-bit counter's.
    const auto rxCounter = addon ? unsigned64(rx) : counter(rx);
    const auto txCounter = addon ? unsigned64(tx) : counter(tx);
    if (!rxCounter) {
        garbage(reading, rxAction, rxElement, rx);
        return reading;
    }
    if (!txCounter) {
        garbage(reading, txAction, txElement, tx);
        return reading;
    }
    reading.rxCounter = *rxCounter;
    reading.txCounter = *txCounter;
    reading.wideTotals = addon;
    if (addon) {
        // The gateway's own rates, where it tells them: extras, so one that
        // is no ui4 is left out rather than the reading.
        Reply addonReply(*answers.addonInfos);
        if (const auto rate = addonReply.value("NewByteReceiveRate"))
            reading.gatewayRxRate = unsigned32(*rate);
        if (const auto rate = addonReply.value("NewByteSendRate"))
            reading.gatewayTxRate = unsigned32(*rate);
    }
    reading.link = linkOf(status);

    // Uptime is in the same reply; a gateway that leaves it out (some do
    // while disconnected) has no connection time to show.
    Reply statusReply(*answers.statusInfo);
    if (const auto uptimeText = statusReply.value("NewUptime"); uptimeText && !uptimeText->empty()) {
        const auto uptime = unsigned32(*uptimeText);
        if (!uptime) {
            garbage(reading, "GetStatusInfo", "NewUptime", *uptimeText);
            return reading;
        }
        reading.uptime = *uptime;
        // Asked some polls ago: the connection has been up that much
        // longer, if it still is. A second less than the age, so that the
        // next fresh reply (the gateway rounds down, its clock and ours
        // differ) never reads as the uptime going back, a new connection.
        const std::int64_t carried = statusAgeNanoseconds / 1000000000 - 1;
        if (reading.link == GatewayLink::Connected && carried > 0)
            reading.uptime =
                std::uint32_t(std::min<std::uint64_t>(UINT32_MAX, std::uint64_t(*uptime) + std::uint64_t(carried)));
    }

    // The address and the user name are shown where the gateway has them;
    // a refusal or a malformed one leaves the field empty, not the report.
    if (answers.externalIP) {
        Reply reply(*answers.externalIP);
        in_addr address {};
        const auto text = reply.value("NewExternalIPAddress");
        if (!reply.value("errorCode") && text && inet_pton(AF_INET, text->c_str(), &address) == 1) {
            std::array<std::uint8_t, 4> bytes {};
            std::memcpy(bytes.data(), &address.s_addr, 4);
            reading.address = bytes;
        }
    }
    // The link's most in bits per second (ui4, but taken to 64 bits as the
    // totals are: a 10 Gbit/s line does not fit), as bytes per second; 0
    // where the gateway does not say.
    if (answers.linkProperties) {
        Reply reply(*answers.linkProperties);
        if (!reply.value("errorCode")) {
            if (const auto bits = reply.value("NewLayer1DownstreamMaxBitRate"))
                reading.linkRxLimit = unsigned64(*bits).value_or(0) / 8;
            if (const auto bits = reply.value("NewLayer1UpstreamMaxBitRate"))
                reading.linkTxLimit = unsigned64(*bits).value_or(0) / 8;
        }
    }
    if (answers.userName) {
        Reply reply(*answers.userName);
        const auto text = reply.value("NewUserName");
        if (!reply.value("errorCode") && text)
            reading.userName = wireText(latin1FromUtf8(*text), 16);
    }
    return reading;
}

std::optional<std::string> udnOfDescription(const std::string &xml)
{
    Reply description(xml);
    return description.first("UDN");
}

std::string identityOfDescription(const std::string &xml)
{
    Reply description(xml);
    std::string identity;
    for (const char *name : {"manufacturer", "modelName", "modelNumber", "serialNumber"})
        identity += description.first(name).value_or(std::string()) + '\n';
    return identity.find_first_not_of('\n') == std::string::npos ? std::string() : identity;
}

const char *gatewayStateWord(const GatewayReading &reading)
{
    switch (reading.fault) {
    case GatewayReading::Fault::None:
        break;
    case GatewayReading::Fault::NoAnswer:
        return noAnswerState;
    case GatewayReading::Fault::Refused:
    case GatewayReading::Fault::Garbage:
        return gatewayFaultState;
    }
    switch (reading.link) {
    case GatewayLink::Connected:
        return connectedState;
    case GatewayLink::Disconnected:
        return disconnectedState;
    case GatewayLink::Connecting:
        return connectingState;
    case GatewayLink::Authenticating:
        return authenticatingState;
    case GatewayLink::PendingDisconnect:
    case GatewayLink::Disconnecting:
        return disconnectingState;
    case GatewayLink::Unconfigured:
        return unconfiguredState;
    case GatewayLink::Unknown:
        break;
    }
    return unknownState;
}

std::optional<std::string> usableUdn(const std::string &udn)
{
    if (udn.empty() || udn.size() > 80)
        return std::nullopt;
    for (const char c : udn) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
            c == '.' || c == '_' || c == '-';
        if (!allowed)
            return std::nullopt;
    }
    return udn;
}
