/*
 * Turns a StatusReport into the fixed-size datagram or into a readable listing, and converts UTF-8
 * to Latin-1. encodeReport() puts each field at its StatusLayout offset, numbers with the highest
 * byte first and texts cut to their area. formatReport() cuts its texts by the same area sizes, so
 * the listing shows them as they end on the wire.
 */
#include "statusreport.h"

#include "statuslayout.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace StatusLayout;

// The array type and the layout each have their own size; if they differed, the offsets used below
// could no longer be relied on to fit the array.
static_assert(std::tuple_size<StatusDatagramBytes>::value == DatagramSize);

namespace {

// Shifting makes the byte order independent of the host's: 0x1234 becomes 12 34 everywhere.
void put16(std::uint8_t *at, std::uint16_t value)
{
    at[0] = std::uint8_t(value >> 8);
    at[1] = std::uint8_t(value);
}

void put32(std::uint8_t *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(value >> (24 - 8 * i));
}

void put64(std::uint8_t *at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = std::uint8_t(value >> (56 - 8 * i));
}

// The text area is fixed-size and the datagram holds zeros: the byte after
// the area ends every text, so the area itself needs no terminator.
void putText(std::uint8_t *at, int areaSize, const std::string &text)
{
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): see above
    std::memcpy(at, text.data(), std::min(text.size(), std::size_t(areaSize)));
}

// The first zero byte ends a text on the wire, so the printed form stops
// there too.
std::string wireText(const std::string &text, int areaSize)
{
    // Without a zero byte find() returns npos, the largest size, so the minimum falls back to the
    // area's size.
    return text.substr(0, std::min(text.find('\0'), std::size_t(areaSize)));
}

} // namespace

StatusDatagramBytes encodeReport(const StatusReport &r)
{
    // The zeros are needed: putText() writes no terminator, and a short text leaves the rest of
    // its area untouched.
    StatusDatagramBytes d {};
    put16(d.data() + Tag, DatagramTag);
    put32(d.data() + BuildNo, r.buildNo);
    d[HwRev] = std::uint8_t(r.hwRev);
    putText(d.data() + Username, UsernameSize, r.username);
    putText(d.data() + State, StateSize, r.state);
    put32(d.data() + Uptime, r.uptime);
    put64(d.data() + TotalTx, r.totalTxBytes);
    put64(d.data() + TotalRx, r.totalRxBytes);
    put64(d.data() + UnbilledTx, r.unbilledTxBytes);
    put64(d.data() + UnbilledRx, r.unbilledRxBytes);
    put64(d.data() + OpenTx, r.openTxBytes);
    put64(d.data() + OpenRx, r.openRxBytes);
    put32(d.data() + CurrentTxRate, r.currentTxRate);
    put32(d.data() + CurrentRxRate, r.currentRxRate);
    putText(d.data() + Ssid, SsidSize, r.ssid);
    std::copy(r.bssid.begin(), r.bssid.end(), d.begin() + Bssid);
    d[Channel] = r.channel;
    // A negative dBm value travels as two's complement: -60 becomes 0xC4.
    d[Rssi] = std::uint8_t(r.rssi);
    d[Noise] = std::uint8_t(r.noise);
    d[Rate] = r.rate;
    std::copy(r.publicIP.begin(), r.publicIP.end(), d.begin() + PublicIP);
    return d;
}

std::string formatReport(const StatusReport &r)
{
    char buffer[1024];
    const auto &b = r.bssid;
    const auto &ip = r.publicIP;
    // The strings from wireText() live until the whole call is done, so the c_str() pointers stay
    // valid while snprintf reads them.
    std::snprintf(buffer, sizeof buffer,
                  "buildNo:         %" PRIu32 "\n"
                  "hwRev:           %c\n"
                  "username:        %s\n"
                  "state:           %s\n"
                  "uptime:          %" PRIu32 " s\n"
                  "totaltxbytes:    %" PRIu64 "\n"
                  "totalrxbytes:    %" PRIu64 "\n"
                  "unbilledtxbytes: %" PRIu64 "\n"
                  "unbilledrxbytes: %" PRIu64 "\n"
                  "opentxbytes:     %" PRIu64 "\n"
                  "openrxbytes:     %" PRIu64 "\n"
                  "currentTxRate:   %" PRIu32 " B/s\n"
                  "currentRxRate:   %" PRIu32 " B/s\n"
                  "ssid:            %s\n"
                  "bssid:           %02x:%02x:%02x:%02x:%02x:%02x\n"
                  "channel:         %u\n"
                  "rssi:            %d dBm\n"
                  "noise:           %d dBm\n"
                  "rate:            %u kbit/s\n"
                  "publicIP:        %u.%u.%u.%u\n",
                  r.buildNo, r.hwRev, wireText(r.username, UsernameSize).c_str(), wireText(r.state, StateSize).c_str(),
                  r.uptime, r.totalTxBytes, r.totalRxBytes, r.unbilledTxBytes, r.unbilledRxBytes, r.openTxBytes,
                  r.openRxBytes, r.currentTxRate, r.currentRxRate, wireText(r.ssid, SsidSize).c_str(), b[0], b[1], b[2],
                  b[3], b[4], b[5], unsigned(r.channel), int(r.rssi), int(r.noise), unsigned(r.rate) * RateUnit, ip[0],
                  ip[1], ip[2], ip[3]);
    return buffer;
}

std::string latin1FromUtf8(const std::string &utf8, bool *lossless)
{
    std::string out;
    bool exact = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = std::uint8_t(utf8[i]);
        // The top bits of the first byte give the length of the sequence; 0 marks a byte that
        // cannot start one, such as 0x80.
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + std::size_t(length) <= utf8.size();
        // Keeps the first byte's payload bits. For C3 BC, 0xC3 & 0x1F is 3, and appending the low
        // six bits of 0xBC gives 0xFC.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; valid && k < length; ++k) {
            const auto next = std::uint8_t(utf8[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // One bad sequence drops everything converted so far: the input goes back byte for byte,
        // which is why it counts as lossless.
        if (!valid) {
            if (lossless)
                *lossless = true;
            return utf8;
        }
        // A character above 0xFF becomes one question mark, however many bytes it took: the euro
        // sign, E2 82 AC, is 0x20AC.
        if (code <= 0xFF) {
            out += char(code);
        } else {
            out += '?';
            exact = false;
        }
        i += std::size_t(length);
    }
    if (lossless)
        *lossless = exact;
    return out;
}
