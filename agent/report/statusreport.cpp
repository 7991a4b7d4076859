/*
 * Turns a StatusReport into its two outward forms, the fixed-size datagram and a German text for a
 * terminal. encodeReport places numbers most significant byte first at the offsets of
 * statuslayout.h and passes texts through wireText, while formatReport renders the same fields as
 * captioned lines and converts their Latin-1 to UTF-8. latin1FromUtf8 works the other way, giving
 * callers the Latin-1 bytes that a report's text fields hold. The functions share no state, so
 * they can be called in any order.
 */
#include "statusreport.h"

#include "printable.h"
#include "statuslayout.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

using namespace StatusLayout;

// The header spells the array's size as a plain number, and encodeReport writes at the layout's
// offsets without bounds checks. A layout that changes size alone stops the build here.
static_assert(std::tuple_size<StatusDatagramBytes>::value == DatagramSize);

namespace {

// The put helpers shift rather than copy memory, so the byte order is the same on any host: 0x1234
// goes out as 0x12, 0x34. The caller must leave room for the full width.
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
    // wireText returns at most areaSize bytes, which keeps the copy inside the area. A shorter
    // text leaves the rest of the area as it was, zero.
    const std::string wire = wireText(text, std::size_t(areaSize));
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): see above
    std::memcpy(at, wire.data(), wire.size());
}

} // namespace

StatusDatagramBytes encodeReport(const StatusReport &r)
{
    // The braces zero the whole array. putText relies on this for the end of each text, and any
    // byte that no field covers goes out as zero.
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
    // The signed dBm value travels as its two's complement byte: -61 becomes 195 (0xC3).
    d[Rssi] = std::uint8_t(r.rssi);
    d[Noise] = std::uint8_t(r.noise);
    d[Rate] = r.rate;
    std::copy(r.publicIP.begin(), r.publicIP.end(), d.begin() + PublicIP);
    return d;
}

namespace {

// A volume cell as the window shows it, whole MiB, with the exact bytes.
std::string volume(std::uint64_t bytes)
{
    char text[64];
    // The shift rounds down, so 1048575 bytes show as 0 MiB; the exact count beside it keeps what
    // is lost.
    std::snprintf(text, sizeof text, "%" PRIu64 " MiB (%" PRIu64 " Bytes)", bytes >> 20, bytes);
    return text;
}

std::string rate(std::uint32_t bytesPerSecond)
{
    char text[64];
    // KiB/s to one decimal, rounded to the nearest and a half to the even
    // tenth, as printf rounds: 256 Byte/s is 0.25 KiB/s, shown as 0.2.
    const std::uint64_t scaled = std::uint64_t(bytesPerSecond) * 10;
    std::uint64_t tenths = scaled / 1024;
    const std::uint64_t rest = scaled % 1024;
    // 768 Byte/s gives 7680, so 7 tenths with a rest of 512: exactly half and 7 is odd, hence 0.8.
    // The product is 64 bits wide because ten times a large 32-bit rate would wrap.
    if (rest > 512 || (rest == 512 && tenths % 2 == 1))
        ++tenths;
    std::snprintf(text, sizeof text, "%" PRIu64 ".%" PRIu64 " KiByte/s (%" PRIu32 " Byte/s)", tenths / 10, tenths % 10,
                  bytesPerSecond);
    return text;
}

// The texts are Latin-1 on the wire; a terminal reads UTF-8.
std::string utf8FromLatin1(const std::string &latin1)
{
    std::string out;
    for (const char c : latin1) {
        const auto byte = std::uint8_t(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE4 becomes
            // 0xC3 0xA4.
            out += char(0xc0 | (byte >> 6));
            out += char(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

// A text as far as its area reaches, for a terminal: where the datagram
// shows "?", the reader sees which byte it was.
std::string shownText(const std::string &latin1, int areaSize)
{
    // The cut comes before the conversion because areaSize counts Latin-1 bytes; afterwards an
    // umlaut would count as two.
    return printable(utf8FromLatin1(latin1.substr(0, std::size_t(areaSize))), std::size_t(areaSize));
}

} // namespace

std::string formatReport(const StatusReport &r)
{
    const auto &b = r.bssid;
    const auto &ip = r.publicIP;
    char bssid[32], address[32], uptime[64], rateText[32];
    std::snprintf(bssid, sizeof bssid, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    // 93784 seconds give "1 Tage, 02:03:04".
    std::snprintf(uptime, sizeof uptime, "%" PRIu32 " Tage, %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32, r.uptime / 86400,
                  r.uptime / 3600 % 24, r.uptime / 60 % 60, r.uptime % 60);
    // Steps of 0.5 Mbit/s: whole or a half, without a trailing zero.
    static_assert(RateUnit % 100 == 0, "one decimal holds every rate");
    const unsigned kbits = unsigned(r.rate) * RateUnit;
    // A rate of 11 is 5500 kbit/s and prints "5.5 MBit/s"; 108 is 54000 and prints "54 MBit/s".
    // The shorter format ignores the last argument, which printf allows.
    std::snprintf(rateText, sizeof rateText, kbits % 1000 ? "%u.%u MBit/s" : "%u MBit/s", kbits / 1000,
                  kbits % 1000 / 100);
    // These words bypass shownText, so the umlaut is already written in UTF-8.
    const char *hardware = r.hwRev == '1' ? "WRT54G V1"
        : r.hwRev == '2'                  ? "WRT54G >=V2"
        : r.hwRev == '?'                  ? "St\xc3\xb6rung"
        : r.hwRev == 'u'                  ? "unbekannt"
                                          : "-";
    // The window's captions and units, in its order: the status panel, the
    // volume panel, then the two rate charts.
    const std::pair<const char *, std::string> lines[] = {
        {"Benutzer", shownText(r.username, UsernameSize)},
        {"Status", shownText(r.state, StateSize)},
        {"SSID", shownText(r.ssid, SsidSize)},
        {"BSSID", bssid},
        {"Kanal", std::to_string(r.channel)},
        {"Datenrate", rateText},
        {"Signal", std::to_string(int(r.rssi)) + " dBm"},
        {"Rauschen", std::to_string(int(r.noise)) + " dBm"},
        {"SNR", std::to_string(int(r.rssi) - int(r.noise)) + " dBm"},
        {"Externe IP", address},
        {"Laufzeit", uptime},
        {"Firmware", std::to_string(r.buildNo)},
        {"Hardware", hardware},
        {"Gesamt, Gesendet", volume(r.totalTxBytes)},
        {"Gesamt, Empfangen", volume(r.totalRxBytes)},
        {"Gesamt, Summe", volume(r.totalTxBytes + r.totalRxBytes)},
        {"Abzurechnen, Gesendet", volume(r.unbilledTxBytes)},
        {"Abzurechnen, Empfangen", volume(r.unbilledRxBytes)},
        {"Abzurechnen, Summe", volume(r.unbilledTxBytes + r.unbilledRxBytes)},
        {"Sitzung, Gesendet", volume(r.openTxBytes)},
        {"Sitzung, Empfangen", volume(r.openRxBytes)},
        {"Sitzung, Summe", volume(r.openTxBytes + r.openRxBytes)},
        {"Download", rate(r.currentRxRate)},
        {"Upload", rate(r.currentTxRate)},
    };
    std::string text;
    for (const auto &[caption, value] : lines) {
        std::string line = std::string(caption) + ":";
        // The longest caption takes 23 bytes with its colon, leaving one space. A caption of 24 or
        // more would lose its gap or be cut, and a non-ASCII one would misalign, as resize counts
        // bytes.
        line.resize(24, ' ');
        text += line + value + "\n";
    }
    return text;
}

// Decodes one character per round. The first malformed sequence drops what was decoded and returns
// the whole input unchanged, so the result is never a mix of both readings.
std::string latin1FromUtf8(const std::string &utf8, bool *lossless)
{
    std::string out;
    bool exact = true;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = std::uint8_t(utf8[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length check comes before the loop reads on, so a sequence cut off at the end of the
        // text counts as invalid.
        bool valid = length > 0 && i + std::size_t(length) <= utf8.size();
        // The mask strips the length bits from the lead byte. For 0xC3 0xA4 it leaves 3, and the
        // next six bits make it 0xE4.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; valid && k < length; ++k) {
            const auto next = std::uint8_t(utf8[i + std::size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Returning the input as it stands loses no byte, so this counts as lossless too.
            if (lossless)
                *lossless = true;
            return utf8;
        }
        if (code <= 0xFF) {
            out += char(code);
        } else {
            // One mark per character, not per byte: the three bytes of the euro sign (0x20AC)
            // become a single "?".
            out += '?';
            exact = false;
        }
        i += std::size_t(length);
    }
    if (lossless)
        *lossless = exact;
    return out;
}

std::string wireText(const std::string &latin1, std::size_t size)
{
    std::string wire = latin1.substr(0, size);
    for (char &c : wire) {
        const auto byte = std::uint8_t(c);
        // Each replacement is one byte for one, so the length stays within size. Printable Latin-1
        // from 0xA0 up, umlauts included, passes unchanged.
        if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte <= 0x9f))
            c = '?';
    }
    return wire;
}
