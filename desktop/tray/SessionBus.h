#pragma once
// A connection of the tray's own to the session bus, for the helpers that
// talk to the desktop over it (the status notifier item, notifications, the
// launcher entry).
#include <gio/gio.h>

#include <string>

namespace tray {

// A new connection to the bus at `address`, authenticated and registered,
// that never ends the process when the bus goes away; nullptr (and a log
// line starting with `who`) when it cannot be made. The caller closes and
// unrefs it.
GDBusConnection* ConnectSessionBus(const std::string& address, const char* who);

}  // namespace tray
