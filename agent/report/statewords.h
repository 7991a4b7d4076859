#pragma once

// Every state word the agent reports, in the window's language, at most 16
// bytes each as the datagram's field holds. The manual page says when each
// is shown.

// Any source.
constexpr const char *connectedState = "Verbunden";   // up, with carrier (and a peer on Wi-Fi)
constexpr const char *disconnectedState = "Getrennt"; // down, without carrier, or gone

// An interface.
constexpr const char *noClientsState = "Keine Clients"; // an access point that serves no station

// A gateway the agent cannot use at all.
constexpr const char *noGatewayState = "Kein Gateway";           // none found, or none at the URL
constexpr const char *noAnswerState = "Keine Antwort";           // it stopped answering
constexpr const char *gatewayFaultState = "Gatewayfehler";       // SOAP faults or replies that make no sense
constexpr const char *stuckCountersState = "Z\xe4hler h\xe4ngt"; // Latin-1; its counters stand at a value they stick at

// A gateway's connection between the two ends.
constexpr const char *connectingState = "Verbindet";
constexpr const char *authenticatingState = "Anmeldung";
constexpr const char *disconnectingState = "Trennt";
constexpr const char *unconfiguredState = "Unkonfiguriert";
constexpr const char *unknownState = "Unbekannt";
