// libFuzzer target around RouterStatus::decode. Whatever bytes arrive, the
// decoder must take a datagram exactly when it has 149 bytes and the tag
// 0x0201, leave the record untouched otherwise, and produce only values the
// wire can express; an accepted record must survive encoding and decoding.

#include "routerstatus.h"
#include "statusencoder.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A record no datagram can produce: every field holds a value outside what
// decoding yields (texts too long, a BSSID of the wrong length, numbers out
// of a byte's range, a rate off the 500 kbit/s steps), so that any field an
// accepted datagram failed to overwrite would show.
RouterStatus sentinel()
{
    RouterStatus s;
    s.buildNo = 0xdeadbeef;
    s.hwRev = 'S';
    s.username = QStringLiteral("sentinel-user-17c");
    s.state = QStringLiteral("sentinel-state-17");
    s.uptime = 0xfeedface;
    s.totalTxBytes = s.totalRxBytes = s.unbilledTxBytes = s.unbilledRxBytes = 0x1111111111111111ull;
    s.openTxBytes = s.openRxBytes = 0x2222222222222222ull;
    s.currentTxRate = s.currentRxRate = 0x33333333;
    s.ssid = QStringLiteral("sentinel-ssid-of-thirty-three-ch");
    s.ssid += QLatin1Char('!');
    s.bssid = QStringLiteral("sentinel");
    s.channel = -1;
    s.rssi = 1000;
    s.noise = -1000;
    s.rate = 1;
    s.publicIP = QStringLiteral("sentinel");
    return s;
}

bool noZeroCharacter(const QString &text)
{
    return !text.contains(QChar(u'\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData: the decoder sees exactly the fuzzer's buffer, so reading
    // one byte past the datagram is caught by AddressSanitizer.
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool wellFormed = size == size_t(RouterStatus::DatagramSize) && data[0] == 0x02 && data[1] == 0x01;

    static const RouterStatus untouched = sentinel();
    RouterStatus record = untouched;
    record.decode(datagram);

    if (!wellFormed) {
        check(record == untouched, "a rejected datagram changed the record");
        return 0;
    }

    // Accepted: every field overwritten, so decoding into a fresh record
    // gives the same result as decoding into the sentinel.
    check(record != untouched, "a well-formed datagram was rejected");
    check(record == RouterStatus(datagram), "an accepted datagram was applied only in part");

    check(record.username.size() <= 16, "user name longer than 16");
    check(record.state.size() <= 16, "state longer than 16");
    check(record.ssid.size() <= 32, "SSID longer than 32");
    check(noZeroCharacter(record.username) && noZeroCharacter(record.state) && noZeroCharacter(record.ssid),
          "text holds U+0000");

    static const QRegularExpression mac(QStringLiteral("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$"));
    check(record.bssid.size() == 17, "BSSID not 17 characters");
    check(mac.match(record.bssid).hasMatch(), "BSSID not lower-case hexadecimal pairs");

    QHostAddress address;
    check(address.setAddress(record.publicIP) && address.protocol() == QAbstractSocket::IPv4Protocol &&
              address.toString() == record.publicIP,
          "public address not dotted-decimal IPv4");

    check(record.channel >= 0 && record.channel <= 255, "channel outside 0..255");
    check(record.rssi >= -128 && record.rssi <= 127, "signal outside a signed byte");
    check(record.noise >= -128 && record.noise <= 127, "noise outside a signed byte");
    check(record.rate % 500 == 0 && record.rate <= 255 * 500, "data rate off its steps");

    const RouterStatus again(encodeStatus(record));
    check(again == record, "re-encoding an accepted record did not decode to the same record");
    return 0;
}
