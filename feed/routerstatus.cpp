#include "routerstatus.h"
#include "statuslayout.h"

#include <QHostAddress>
#include <QtEndian>

#include <cstdio>

using namespace StatusLayout;

namespace {

// A text area is followed by one byte that always ends the text, so only the
// area itself is scanned for the terminating zero.
QString latin1Text(const uchar *area, uint areaSize)
{
    const char *text = reinterpret_cast<const char *>(area);
    return QString::fromLatin1(text, qsizetype(qstrnlen(text, areaSize)));
}

} // namespace

RouterStatus::RouterStatus(const QByteArray &datagram)
{
    decode(datagram);
}

bool RouterStatus::decode(const QByteArray &datagram)
{
    // A shorter datagram is as malformed as a longer one; both are ignored
    // whole, so nothing is ever read past the received bytes.
    if (datagram.size() != DatagramSize)
        return false;
    const auto *d = reinterpret_cast<const uchar *>(datagram.constData());
    if (qFromBigEndian<quint16>(d + Tag) != DatagramTag)
        return false;

    buildNo = qFromBigEndian<quint32>(d + BuildNo);
    hwRev = char(d[HwRev]);
    username = latin1Text(d + Username, UsernameSize);
    state = latin1Text(d + State, StateSize);
    uptime = qFromBigEndian<quint32>(d + Uptime);
    totalTxBytes = qFromBigEndian<quint64>(d + TotalTx);
    totalRxBytes = qFromBigEndian<quint64>(d + TotalRx);
    unbilledTxBytes = qFromBigEndian<quint64>(d + UnbilledTx);
    unbilledRxBytes = qFromBigEndian<quint64>(d + UnbilledRx);
    openTxBytes = qFromBigEndian<quint64>(d + OpenTx);
    openRxBytes = qFromBigEndian<quint64>(d + OpenRx);
    currentTxRate = qFromBigEndian<quint32>(d + CurrentTxRate);
    currentRxRate = qFromBigEndian<quint32>(d + CurrentRxRate);
    ssid = latin1Text(d + Ssid, SsidSize);
    bssid = QString::fromLatin1(datagram.mid(Bssid, BssidSize).toHex(':'));
    channel = d[Channel];
    rssi = qint8(d[Rssi]);
    noise = qint8(d[Noise]);
    rate = quint32(d[Rate]) * RateUnit;
    publicIP = QHostAddress(qFromBigEndian<quint32>(d + PublicIP)).toString();
    return true;
}

void RouterStatus::dump() const
{
    // The listing keeps its historic signed conversions; the values are cast
    // to the printed types first so that the varargs call is well-defined.
    std::fprintf(stderr, "----------------------------------------------------------\n");
    std::fprintf(stderr, "buildNo:         %d\n", int(qint32(buildNo)));
    std::fprintf(stderr, "hwRev:           %c\n", int(hwRev));
    std::fprintf(stderr, "username:        %s\n", username.toLocal8Bit().constData());
    std::fprintf(stderr, "state:           %s\n", state.toLocal8Bit().constData());
    std::fprintf(stderr, "uptime:          %d\n", int(qint32(uptime)));
    std::fprintf(stderr, "totaltxbytes:    %lld\n", static_cast<long long>(qint64(totalTxBytes)));
    std::fprintf(stderr, "totalrxbytes:    %lld\n", static_cast<long long>(qint64(totalRxBytes)));
    std::fprintf(stderr, "unbilledtxbytes: %lld\n", static_cast<long long>(qint64(unbilledTxBytes)));
    std::fprintf(stderr, "unbilledrxbytes: %lld\n", static_cast<long long>(qint64(unbilledRxBytes)));
    std::fprintf(stderr, "opentxbytes:     %lld\n", static_cast<long long>(qint64(openTxBytes)));
    std::fprintf(stderr, "openrxbytes:     %lld\n", static_cast<long long>(qint64(openRxBytes)));
    std::fprintf(stderr, "currentTxRate:   %d\n", int(qint32(currentTxRate)));
    std::fprintf(stderr, "currentRxRate:   %d\n", int(qint32(currentRxRate)));
    std::fprintf(stderr, "ssid:            %s\n", ssid.toLocal8Bit().constData());
    std::fprintf(stderr, "bssid:           %s\n", bssid.toLocal8Bit().constData());
    std::fprintf(stderr, "channel:         %d\n", int(channel));
    std::fprintf(stderr, "rssi:            %d\n", int(rssi));
    std::fprintf(stderr, "noise:           %d\n", int(noise));
    std::fprintf(stderr, "publicIP:        %s\n", publicIP.toLocal8Bit().constData());
}

bool operator==(const RouterStatus &a, const RouterStatus &b)
{
    return a.buildNo == b.buildNo && a.hwRev == b.hwRev && a.username == b.username && a.state == b.state &&
        a.uptime == b.uptime && a.totalTxBytes == b.totalTxBytes && a.totalRxBytes == b.totalRxBytes &&
        a.unbilledTxBytes == b.unbilledTxBytes && a.unbilledRxBytes == b.unbilledRxBytes &&
        a.openTxBytes == b.openTxBytes && a.openRxBytes == b.openRxBytes && a.currentTxRate == b.currentTxRate &&
        a.currentRxRate == b.currentRxRate && a.ssid == b.ssid && a.bssid == b.bssid && a.channel == b.channel &&
        a.rssi == b.rssi && a.noise == b.noise && a.rate == b.rate && a.publicIP == b.publicIP;
}

quint64 networkToHost64(quint64 value)
{
    return qFromBigEndian(value);
}
