#pragma once

#include <QByteArray>

// CRC-32 as zlib has it, computed here rather than by the code under test,
// for the checksums the state file and the outage log write.
inline quint32 zlibCrc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}
