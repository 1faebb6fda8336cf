/*
 * Serves the desktop notification D-Bus interface on a private session-bus connection. start()
 * registers this object with its slots and takes the well-known name; stop() gives up only the
 * name, and the destructor also unregisters the object and disconnects. Each Notify is recorded
 * with a rising id, unless failNextNotify has queued an error, which one call consumes.
 */
#include "support/FakeNotificationService.h"

#include <QDBusError>
#include <QUuid>

namespace varnel::test {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationService::FakeNotificationService(QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("varnel-fake-notifications-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
{
}

FakeNotificationService::~FakeNotificationService()
{
    stop();
    m_connection.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotificationService::start()
{
    if (!m_connection.isConnected()) {
        m_error = QStringLiteral("no session bus: ") + m_connection.lastError().message();
        return false;
    }
    // An object already registered by an earlier start() is kept, so start() works again after
    // stop().
    if (!m_connection.objectRegisteredAt(kPath)
        && !m_connection.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) {
        m_error = QStringLiteral("cannot register the object: ") + m_connection.lastError().message();
        return false;
    }
    // Fails when another connection already owns the name.
    if (!m_connection.registerService(kService)) {
        m_error = QStringLiteral("cannot own the name: ") + m_connection.lastError().message();
        return false;
    }
    return true;
}

void FakeNotificationService::stop()
{
    if (m_connection.isConnected())
        m_connection.unregisterService(kService);
}

void FakeNotificationService::failNextNotify(QString errorName, QString message)
{
    m_nextError = std::make_pair(std::move(errorName), std::move(message));
}

uint FakeNotificationService::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                     const QString &summary, const QString &body, const QStringList &actions,
                                     const QVariantMap &hints, int expireTimeout)
{
    if (m_nextError) {
        // The error reply goes out through QDBusContext, and the 0 return is not sent. The failed
        // call is not recorded and uses no id, so the next call is handled normally.
        sendErrorReply(m_nextError->first, m_nextError->second);
        m_nextError.reset();
        return 0;
    }
    // Ids start at 1 and rise by one per accepted call; replacesId is only recorded, so a
    // replacing call still gets a new id.
    const uint id = m_nextId++;
    m_received.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

QStringList FakeNotificationService::GetCapabilities()
{
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("persistence"), QStringLiteral("sound")};
    if (m_rendersMarkup)
        capabilities << QStringLiteral("body-markup");
    return capabilities;
}

// Qt D-Bus sends the returned name as the first out-argument and the three references as the next
// ones.
QString FakeNotificationService::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Varnel tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-service");
}

void FakeNotificationService::CloseNotification(uint id)
{
    // Closing changes nothing: the notification stays in received() and no signal is emitted.
    Q_UNUSED(id);
}

} // namespace varnel::test
