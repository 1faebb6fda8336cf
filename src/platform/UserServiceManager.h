#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace varnel {

// Whether the user's service manager (systemd's user instance, on the session bus) has the unit
// loaded, as `systemctl --user list-units --all` lists it: running, failed, or still referenced.
// It asks over D-Bus and starts no process. Without a manager on the bus (or without a bus) the
// answer is no; any other failure (no answer in time, say) gives yes, so that a caller removing
// the unit does it once too often rather than leave it behind. Any thread.
bool userUnitLoaded(const QString &unitName, const QDBusConnection &bus = QDBusConnection::sessionBus(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace varnel
