#include "datagramsource.h"

#include "statusencoder.h"

#include <QtEndian>

#include <cmath>
#include <iterator>

namespace {

// Longest malformed datagram: far beyond the 149 bytes, well within one
// Ethernet frame so that it arrives unfragmented.
constexpr int LongestMalformed = 1400;

constexpr DatagramKind MalformedKinds[] = {
    DatagramKind::WrongTag,
    DatagramKind::TooShort,
    DatagramKind::TooLong,
    DatagramKind::RandomBytes,
};

} // namespace

DatagramSource::DatagramSource(const RouterStatus &fixed, quint32 seed, double secondsPerReport, double malformedShare)
    : generator(fixed, seed)
    , random(seed ^ 0x5eedf00du)
    , secondsPerReport(secondsPerReport)
    , sharePerMillion(std::llround(qBound(0.0, malformedShare, 1.0) * 1e6))
{
    Q_ASSERT(secondsPerReport > 0);
}

QByteArray DatagramSource::next()
{
    ++producedCount;
    // The n-th datagram is malformed when floor(n * share) grows with it, so
    // every prefix of the stream holds the share to within one datagram.
    // Counted in whole parts per million, the product cannot round astray;
    // it stays below 2^63 for more datagrams than any run sends.
    if (producedCount * sharePerMillion / 1000000 > malformedCount) {
        kind = MalformedKinds[malformedCount % std::size(MalformedKinds)];
        ++malformedCount;
        return malformedDatagram(kind);
    }
    kind = DatagramKind::WellFormed;
    return encodeStatus(generator.advance(secondsPerReport));
}

QByteArray DatagramSource::malformedDatagram(DatagramKind malformedKind)
{
    QByteArray datagram = encodeStatus(generator.status());
    switch (malformedKind) {
    case DatagramKind::WrongTag: {
        // Half of them carry the right tag in the wrong byte order.
        quint16 tag = 0x0102;
        if (random.bounded(2)) {
            do {
                tag = quint16(random.bounded(0x10000));
            } while (tag == RouterStatus::DatagramTag);
        }
        qToBigEndian(tag, datagram.data());
        break;
    }
    case DatagramKind::TooShort:
        datagram.truncate(random.bounded(RouterStatus::DatagramSize));
        break;
    case DatagramKind::TooLong:
        datagram += randomBytes(1 + random.bounded(LongestMalformed - RouterStatus::DatagramSize));
        break;
    case DatagramKind::RandomBytes:
        datagram = randomBytes(random.bounded(LongestMalformed + 1));
        // Chance could hit a valid report (one in 65536 of the 149-byte
        // ones); a datagram counted as malformed must never be one.
        if (datagram.size() == RouterStatus::DatagramSize &&
            qFromBigEndian<quint16>(datagram.constData()) == RouterStatus::DatagramTag)
            datagram[0] = char(datagram[0] ^ 0x80);
        break;
    case DatagramKind::WellFormed:
        Q_UNREACHABLE();
    }
    return datagram;
}

QByteArray DatagramSource::randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}
