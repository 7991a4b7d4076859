/*
 * Builds the datagram in one byte array that has its full length from the start, so setters can be
 * called in any order and a later call overwrites an earlier one. Numbers go through
 * putBigEndian(), texts through putText(), and both end in bytesAt(), as the single-byte setters
 * do. Each setter returns the object itself, so a test can chain calls and use the result as a
 * QByteArray.
 */
#include "statusdatagram.h"

#include "statuslayout.h"

#include <QtEndian>

using namespace StatusLayout;

StatusDatagram::StatusDatagram()
    : bytes(DatagramSize, '\0')
{
    tag(DatagramTag);
}

StatusDatagram &StatusDatagram::tag(quint16 value)
{
    return putBigEndian(Tag, value);
}

StatusDatagram &StatusDatagram::buildNo(quint32 value)
{
    return putBigEndian(BuildNo, value);
}

StatusDatagram &StatusDatagram::hwRev(char value)
{
    return bytesAt(HwRev, QByteArray(1, value));
}

StatusDatagram &StatusDatagram::username(const QByteArray &text)
{
    return putText(Username, UsernameSize, text);
}

StatusDatagram &StatusDatagram::state(const QByteArray &text)
{
    return putText(State, StateSize, text);
}

StatusDatagram &StatusDatagram::uptime(quint32 value)
{
    return putBigEndian(Uptime, value);
}

StatusDatagram &StatusDatagram::totalTx(quint64 value)
{
    return putBigEndian(TotalTx, value);
}

StatusDatagram &StatusDatagram::totalRx(quint64 value)
{
    return putBigEndian(TotalRx, value);
}

StatusDatagram &StatusDatagram::unbilledTx(quint64 value)
{
    return putBigEndian(UnbilledTx, value);
}

StatusDatagram &StatusDatagram::unbilledRx(quint64 value)
{
    return putBigEndian(UnbilledRx, value);
}

StatusDatagram &StatusDatagram::openTx(quint64 value)
{
    return putBigEndian(OpenTx, value);
}

StatusDatagram &StatusDatagram::openRx(quint64 value)
{
    return putBigEndian(OpenRx, value);
}

StatusDatagram &StatusDatagram::txRate(quint32 value)
{
    return putBigEndian(CurrentTxRate, value);
}

StatusDatagram &StatusDatagram::rxRate(quint32 value)
{
    return putBigEndian(CurrentRxRate, value);
}

StatusDatagram &StatusDatagram::ssid(const QByteArray &text)
{
    return putText(Ssid, SsidSize, text);
}

StatusDatagram &StatusDatagram::bssid(const QByteArray &six)
{
    // Longer input is cut so it cannot run into the channel byte; shorter input leaves the
    // remaining bytes as they were.
    return bytesAt(Bssid, six.left(BssidSize));
}

StatusDatagram &StatusDatagram::channel(quint8 value)
{
    return bytesAt(Channel, QByteArray(1, char(value)));
}

StatusDatagram &StatusDatagram::rssi(qint8 value)
{
    return bytesAt(Rssi, QByteArray(1, char(value)));
}

StatusDatagram &StatusDatagram::noise(qint8 value)
{
    return bytesAt(Noise, QByteArray(1, char(value)));
}

StatusDatagram &StatusDatagram::rateByte(quint8 value)
{
    return bytesAt(Rate, QByteArray(1, char(value)));
}

StatusDatagram &StatusDatagram::publicIP(const QByteArray &four)
{
    return bytesAt(PublicIP, four.left(4));
}

StatusDatagram &StatusDatagram::bytesAt(int offset, const QByteArray &raw)
{
    // Removes as many bytes as it inserts, so the length stays the same while the range ends
    // inside the array.
    bytes.replace(offset, raw.size(), raw);
    return *this;
}

StatusDatagram &StatusDatagram::overLong()
{
    bytes.append('\0');
    return *this;
}

template<typename T> StatusDatagram &StatusDatagram::putBigEndian(int offset, T value)
{
    char raw[sizeof(T)];
    // T sets the width, so a setter's parameter type fixes its field size: 0x0201 as quint16
    // becomes 02 01 on any host.
    qToBigEndian(value, raw);
    return bytesAt(offset, QByteArray(raw, sizeof raw));
}

StatusDatagram &StatusDatagram::putText(int offset, int size, const QByteArray &text)
{
    // The last argument makes leftJustified() cut as well as pad: in 16 bytes, "alice" is followed
    // by 11 zeros.
    return bytesAt(offset, text.leftJustified(size, '\0', true));
}
