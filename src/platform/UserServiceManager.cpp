/*
 * Asks systemd's manager over D-Bus, through its `GetUnit` method, whether a unit is loaded, and
 * turns the reply or error into yes or no.
 */
#include "platform/UserServiceManager.h"

#include <QDBusMessage>

namespace varnel {

bool userUnitLoaded(const QString &unitName, const QDBusConnection &bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                                       QStringLiteral("/org/freedesktop/systemd1"),
                                                       QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                       QStringLiteral("GetUnit"));
    call << unitName;
    // Asking must not start a manager where none runs.
    call.setAutoStartService(false);
    // Blocks the calling thread until the reply comes or `timeout` runs out.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QString error = reply.errorName();
    // These three errors mean the unit is not loaded or no manager owns the name on this bus.
    return error != QLatin1String("org.freedesktop.systemd1.NoSuchUnit")
           && error != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
           && error != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

} // namespace varnel
