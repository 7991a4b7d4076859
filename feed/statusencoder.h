#pragma once

#include <QByteArray>

class RouterStatus;

// Builds the status datagram that a router would send for the given record,
// so that a simulated router and the tests speak exactly what the decoder
// reads. Texts are cut to their areas and written as Latin-1 (characters
// outside it become '?'); a BSSID or address that does not parse is sent as
// zeros; values outside a byte's range keep their low eight bits.
QByteArray encodeStatus(const RouterStatus &status);
