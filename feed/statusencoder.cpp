#include "statusencoder.h"

#include "routerstatus.h"
#include "statuslayout.h"

#include <QHostAddress>
#include <QtEndian>

#include <cstring>

using namespace StatusLayout;

namespace {

void putText(uchar *area, int areaSize, const QString &text)
{
    const QByteArray latin1 = text.toLatin1().left(areaSize);
    std::memcpy(area, latin1.constData(), size_t(latin1.size()));
}

} // namespace

QByteArray encodeStatus(const RouterStatus &status)
{
    QByteArray datagram(RouterStatus::DatagramSize, '\0');
    auto *d = reinterpret_cast<uchar *>(datagram.data());

    qToBigEndian<quint16>(RouterStatus::DatagramTag, d + Tag);
    qToBigEndian<quint32>(status.buildNo, d + BuildNo);
    d[HwRev] = uchar(status.hwRev);
    putText(d + Username, UsernameSize, status.username);
    putText(d + State, StateSize, status.state);
    qToBigEndian<quint32>(status.uptime, d + Uptime);
    qToBigEndian<quint64>(status.totalTxBytes, d + TotalTx);
    qToBigEndian<quint64>(status.totalRxBytes, d + TotalRx);
    qToBigEndian<quint64>(status.unbilledTxBytes, d + UnbilledTx);
    qToBigEndian<quint64>(status.unbilledRxBytes, d + UnbilledRx);
    qToBigEndian<quint64>(status.openTxBytes, d + OpenTx);
    qToBigEndian<quint64>(status.openRxBytes, d + OpenRx);
    qToBigEndian<quint32>(status.currentTxRate, d + CurrentTxRate);
    qToBigEndian<quint32>(status.currentRxRate, d + CurrentRxRate);
    putText(d + Ssid, SsidSize, status.ssid);

    const QByteArray mac = QByteArray::fromHex(status.bssid.toLatin1());
    if (mac.size() == BssidSize)
        std::memcpy(d + Bssid, mac.constData(), BssidSize);

    d[Channel] = uchar(status.channel);
    d[Rssi] = uchar(status.rssi);
    d[Noise] = uchar(status.noise);
    d[Rate] = uchar(status.rate / RateUnit);

    bool ok = false;
    const quint32 address = QHostAddress(status.publicIP).toIPv4Address(&ok);
    qToBigEndian<quint32>(ok ? address : 0, d + PublicIP);
    return datagram;
}
