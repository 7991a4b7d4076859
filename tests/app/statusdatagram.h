#pragma once

#include <QByteArray>
#include <QtEndian>

// Writes a router status datagram byte by byte at its wire offsets. It uses
// neither the decoder nor the encoder of the feed library, so the window
// tests hold the whole path to the wire format itself. Starts as a valid,
// all-zero report.
class StatusDatagram
{
public:
    StatusDatagram()
        : bytes(149, '\0')
    {
        put16(0, 0x0201);
    }

    StatusDatagram &tag(quint16 value) { return put16(0, value); }
    StatusDatagram &buildNo(quint32 value) { return put32(2, value); }
    StatusDatagram &hwRev(char value)
    {
        bytes[6] = value;
        return *this;
    }
    StatusDatagram &username(const QByteArray &text) { return putText(8, 16, text); }
    StatusDatagram &state(const QByteArray &text) { return putText(25, 16, text); }
    StatusDatagram &uptime(quint32 value) { return put32(42, value); }
    StatusDatagram &totalTx(quint64 value) { return put64(46, value); }
    StatusDatagram &totalRx(quint64 value) { return put64(54, value); }
    StatusDatagram &unbilledTx(quint64 value) { return put64(62, value); }
    StatusDatagram &unbilledRx(quint64 value) { return put64(70, value); }
    StatusDatagram &openTx(quint64 value) { return put64(78, value); }
    StatusDatagram &openRx(quint64 value) { return put64(86, value); }
    StatusDatagram &txRate(quint32 value) { return put32(94, value); }
    StatusDatagram &rxRate(quint32 value) { return put32(98, value); }
    StatusDatagram &ssid(const QByteArray &text) { return putText(102, 32, text); }
    StatusDatagram &bssid(const QByteArray &six)
    {
        bytes.replace(135, 6, six.left(6));
        return *this;
    }
    StatusDatagram &channel(quint8 value)
    {
        bytes[141] = char(value);
        return *this;
    }
    StatusDatagram &rssi(qint8 value)
    {
        bytes[142] = char(value);
        return *this;
    }
    StatusDatagram &noise(qint8 value)
    {
        bytes[143] = char(value);
        return *this;
    }
    StatusDatagram &rateByte(quint8 value)
    {
        bytes[144] = char(value);
        return *this;
    }
    StatusDatagram &publicIP(const QByteArray &four)
    {
        bytes.replace(145, 4, four.left(4));
        return *this;
    }
    // Appends one byte: an over-long datagram, which the decoder rejects.
    StatusDatagram &overLong()
    {
        bytes.append('\0');
        return *this;
    }

    operator QByteArray() const { return bytes; }

private:
    StatusDatagram &put16(int offset, quint16 value)
    {
        qToBigEndian(value, bytes.data() + offset);
        return *this;
    }
    StatusDatagram &put32(int offset, quint32 value)
    {
        qToBigEndian(value, bytes.data() + offset);
        return *this;
    }
    StatusDatagram &put64(int offset, quint64 value)
    {
        qToBigEndian(value, bytes.data() + offset);
        return *this;
    }
    StatusDatagram &putText(int offset, int size, const QByteArray &text)
    {
        bytes.replace(offset, size, text.leftJustified(size, '\0', true));
        return *this;
    }

    QByteArray bytes;
};
