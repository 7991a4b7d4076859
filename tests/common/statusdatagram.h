#pragma once

#include <QByteArray>
#include <QtGlobal>

// Writes a router status datagram field by field at the offsets of
// StatusLayout, for every test that sends or decodes one. It uses neither
// the decoder nor the encoder, so a test built on it checks the whole path
// to the wire format; the offsets themselves are pinned once against
// literal bytes in the decoder's test. Starts as a well-formed, all-zero
// report with the right tag.
class StatusDatagram
{
public:
    StatusDatagram();

    StatusDatagram &tag(quint16 value);
    StatusDatagram &buildNo(quint32 value);
    StatusDatagram &hwRev(char value);
    // Texts are cut to their area or padded with zeros to fill it.
    StatusDatagram &username(const QByteArray &text);
    StatusDatagram &state(const QByteArray &text);
    StatusDatagram &uptime(quint32 value);  // seconds
    StatusDatagram &totalTx(quint64 value); // bytes
    StatusDatagram &totalRx(quint64 value);
    StatusDatagram &unbilledTx(quint64 value);
    StatusDatagram &unbilledRx(quint64 value);
    StatusDatagram &openTx(quint64 value);
    StatusDatagram &openRx(quint64 value);
    StatusDatagram &txRate(quint32 value); // bytes per second
    StatusDatagram &rxRate(quint32 value);
    StatusDatagram &ssid(const QByteArray &text);
    StatusDatagram &bssid(const QByteArray &six); // raw bytes in transmission order
    StatusDatagram &channel(quint8 value);
    StatusDatagram &rssi(qint8 value);                // dBm
    StatusDatagram &noise(qint8 value);               // dBm
    StatusDatagram &rateByte(quint8 value);           // units of 500 kbit/s
    StatusDatagram &publicIP(const QByteArray &four); // raw bytes, network order

    // Overwrites raw bytes from `offset` on, also outside the fields (the
    // unused byte, the bytes that end the text areas).
    StatusDatagram &bytesAt(int offset, const QByteArray &raw);
    // Appends one byte: an over-long datagram, which the decoder rejects.
    StatusDatagram &overLong();

    operator QByteArray() const { return bytes; }

private:
    template<typename T> StatusDatagram &putBigEndian(int offset, T value);
    StatusDatagram &putText(int offset, int size, const QByteArray &text);

    QByteArray bytes; // the datagram as it goes on the wire
};
