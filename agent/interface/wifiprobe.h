#pragma once

// Whether the kernel's nl80211 knows the interface of this index in the
// agent's own network namespace: a Wi-Fi interface. Asked over a generic
// netlink socket opened for the question alone; /sys is not asked, as it
// may have been mounted for another namespace. false also where nl80211 is
// absent (no cfg80211 loaded).
bool isWifiInterface(int ifindex);
