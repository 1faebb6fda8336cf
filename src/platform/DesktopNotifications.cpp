/*
 * Posts desktop notifications over the session D-Bus to the freedesktop notification service
 * without blocking. authorisation() asks the bus whether any process owns the service name. post()
 * first asks the server for its capabilities, then sends one Notify call, escaping the body only
 * when the server renders markup. Each call waits at most the configured timeout, and every
 * failure comes back as error text in the result rather than being thrown.
 */
#include "platform/DesktopNotifications.h"

#include "platform/AppIdentity.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace varnel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// An invalid error, one without a name, is reported as the absence of a session bus; a name alone
// is given when the message is empty.
QString errorText(const QDBusError &error)
{
    if (!error.isValid())
        return QStringLiteral("no D-Bus session bus");
    if (error.message().isEmpty())
        return error.name();
    return error.name() + QStringLiteral(": ") + error.message();
}

QString connectionError(const QDBusConnection &connection)
{
    return errorText(connection.lastError());
}

// A reply that is no method return (an error, or no answer within the timeout).
std::optional<QString> replyError(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return std::nullopt;
    if (reply.type() == QDBusMessage::ErrorMessage)
        return errorText(QDBusError(reply));
    // A reply that is neither a method return nor an error still counts as a failure, with generic
    // text.
    return QStringLiteral("unexpected D-Bus reply");
}

QVariantMap hintsFor(const NotificationContent &content)
{
    using Level = NotificationContent::InterruptionLevel;
    using Sound = NotificationContent::Sound;
    QVariantMap hints;
    // The desktop notification protocol types urgency as a byte; an int is ignored by some servers.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(content.interruptionLevel == Level::critical ? 2 : 1));
    hints.insert(QStringLiteral("sound-name"), content.sound == Sound::critical ? QStringLiteral("dialog-warning")
                                                                                : QStringLiteral("message-new-instant"));
    // The thread identifier goes in a vendor hint with the "x-" prefix and is left out when empty.
    if (!content.threadIdentifier.isEmpty())
        hints.insert(QStringLiteral("x-varnel-thread-id"), content.threadIdentifier);
    // The desktop entry lets the server find the application's name and icon, which is why
    // app_icon is left empty in the Notify call.
    hints.insert(QStringLiteral("desktop-entry"), QString(kBundleIdentifier));
    return hints;
}

QDBusMessage notifyMessage(const NotificationContent &content, bool rendersMarkup)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The body is escaped only for a server that renders markup; otherwise a literal "<" would
    // reach the user as "&lt;".
    const QString body = rendersMarkup ? DesktopNotifications::escapedForMarkup(content.body) : content.body;
    notify << QString(kApplicationName) // app_name
           << uint(0)                   // replaces_id: always a new notification
           << QString()                 // app_icon: the desktop entry's icon
           << content.title << body
           << QStringList()             // actions
           << hintsFor(content)
           << -1;                       // expire_timeout: the server's default
    return notify;
}

} // namespace

DesktopNotifications::DesktopNotifications()
    : DesktopNotifications(QDBusConnection::sessionBus())
{
}

DesktopNotifications::DesktopNotifications(QDBusConnection connection, std::chrono::milliseconds callTimeout)
    : m_connection(std::move(connection))
    , m_callTimeout(callTimeout)
{
}

QCoro::Task<NotificationAuthorisation> DesktopNotifications::authorisation()
{
    // Without a connection the answer is no, with the connection's last error as the reason, and
    // no call is made.
    if (!m_connection.isConnected())
        co_return NotificationAuthorisation{false, connectionError(m_connection)};

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << kService;
    QDBusPendingCall pending = m_connection.asyncCall(call, int(m_callTimeout.count()));
    const QDBusMessage reply = co_await pending;
    if (auto error = replyError(reply))
        co_return NotificationAuthorisation{false, std::move(error)};
    // NameHasOwner answers true when some process currently holds the notification service's name;
    // a missing argument reads as false.
    co_return NotificationAuthorisation{reply.arguments().value(0).toBool(), std::nullopt};
}

QCoro::Task<PostedNotification> DesktopNotifications::post(NotificationContent content)
{
    PostedNotification result;
    // The identifier is made locally before any call, so even a failed post has one to be logged
    // by.
    result.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Posts are not awaited by their callers, so this object may be gone when a reply arrives:
    // nothing of it is read after the first suspension.
    QDBusConnection connection = m_connection;
    const int callTimeout = int(m_callTimeout.count());
    if (!connection.isConnected()) {
        result.error = connectionError(connection);
        co_return result;
    }

    // Asked afresh each time: the service on the bus may have been replaced since the last post.
    // Without an answer the body's rendering is unknown, so nothing is sent.
    QDBusPendingCall capabilitiesCall = connection.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")), callTimeout);
    const QDBusMessage capabilities = co_await capabilitiesCall;
    if (auto error = replyError(capabilities)) {
        result.error = std::move(error);
        co_return result;
    }
    // Example: a capabilities list of "body", "body-markup" turns escaping on, while a list
    // without "body-markup" sends the body as it stands.
    const bool rendersMarkup = capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));

    QDBusPendingCall notifyCall = connection.asyncCall(notifyMessage(content, rendersMarkup), callTimeout);
    const QDBusMessage reply = co_await notifyCall;
    if (auto error = replyError(reply)) {
        result.error = std::move(error);
        co_return result;
    }
    // The reply carries the id the server gave the notification; a missing value reads as 0.
    result.serverId = reply.arguments().value(0).toUInt();
    co_return result;
}

QString DesktopNotifications::escapedForMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Example: "a<b & c" becomes "a&lt;b &amp; c"; quotes and every other character pass through
    // unchanged.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace varnel
