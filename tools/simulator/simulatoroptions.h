#pragma once

#include "routerstatus.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// Everything a run of the simulator is told on its command line.
struct SimulatorOptions
{
    // Only loopback unless told otherwise: a simulator must not surprise
    // anything else on the network.
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = StatusLayout::StatusPort;
    double rate = 1.0;         // reports per second; also sets simulated time per report
    qint64 count = 0;          // datagrams to send, 0 for no limit
    double duration = 0;       // seconds to send for, 0 for no limit
    bool flood = false;        // send as fast as possible, ignoring rate
    double malformedShare = 0; // 0..1
    quint32 seed = 0;          // of the values and the malformed datagrams
    bool printLast = false;    // print the newest well-formed datagram at the end
    RouterStatus fixed;        // fields that stay the same in every report
};

struct OptionsResult
{
    enum Status { Run, Help, Error };
    Status status = Run;
    QString text; // help text for Help, the message for Error
};

// Reads the arguments (the program name first) into options. Every value is
// checked against what the datagram can carry, so that the simulator never
// sends something other than what it was asked for.
OptionsResult parseSimulatorOptions(const QStringList &arguments, SimulatorOptions &options);
