#pragma once

#include "statusgenerator.h"

#include <QByteArray>
#include <QRandomGenerator>

// What a datagram of the simulator is. Each malformed kind breaks exactly one
// rule of the status datagram, so that a monitor ignoring it shows that the
// rule is checked: a wrong tag on 149 bytes, a prefix of a good report that is
// too short, a good report with bytes appended, or bytes at random.
enum class DatagramKind {
    WellFormed,
    WrongTag,
    TooShort,
    TooLong,
    RandomBytes,
};

// The stream of datagrams a simulated router sends: well-formed reports from a
// StatusGenerator, with a given share of malformed datagrams spread evenly
// among them and taking turns over the four malformed kinds. A malformed
// datagram takes a report's place without moving the router on.
class DatagramSource
{
public:
    // secondsPerReport (> 0) is how far each well-formed report moves the
    // router on; malformedShare is 0..1.
    DatagramSource(const RouterStatus &fixed, quint32 seed, double secondsPerReport, double malformedShare);

    QByteArray next();

    DatagramKind lastKind() const { return kind; }
    qint64 produced() const { return producedCount; }
    qint64 malformed() const { return malformedCount; }
    // The newest well-formed report, or the starting state before the first.
    const RouterStatus &lastReport() const { return generator.status(); }

private:
    QByteArray malformedDatagram(DatagramKind malformedKind);
    QByteArray randomBytes(int size);

    StatusGenerator generator;
    QRandomGenerator random;
    double secondsPerReport;
    qint64 sharePerMillion; // malformed share in parts per million, 0..1000000
    qint64 producedCount = 0;
    qint64 malformedCount = 0;
    DatagramKind kind = DatagramKind::WellFormed;
};
