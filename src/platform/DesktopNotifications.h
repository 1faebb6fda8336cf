#pragma once

#include <QDBusConnection>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace varnel {

// What one desktop notification says and how loudly.
struct NotificationContent {
    enum class Sound { standard, critical };
    enum class InterruptionLevel { standard, critical };

    QString title; // plain text, never markup
    QString body;  // plain text; escaped for servers that render markup
    Sound sound = Sound::standard;
    // Groups related notifications; travels as the hint "x-varnel-thread-id".
    QString threadIdentifier;
    InterruptionLevel interruptionLevel = InterruptionLevel::standard;
};

// The outcome of one post: the request's own identifier (a new UUID, for log lines and tests),
// the server's id when it accepted it, or the error text.
struct PostedNotification {
    QString identifier;
    uint serverId = 0;
    std::optional<QString> error;

    bool isPosted() const { return !error.has_value(); }
};

// Whether notifications can be posted now, or why that could not be found out.
struct NotificationAuthorisation {
    bool authorised = false;
    std::optional<QString> error; // set when the bus could not be asked
};

// The desktop's notification service (org.freedesktop.Notifications on the session bus).
// Posting is "authorised" while some service owns that bus name; there is no user consent
// step and no provisional state. Every call is asynchronous, bounded by the call timeout, and
// reports failures in its result instead of throwing. Main thread only.
//
// Hints sent with every notification:
//   "urgency" (byte)             1, or 2 for the critical interruption level
//   "sound-name" (string)        "message-new-instant", or "dialog-warning" for the critical sound
//   "x-varnel-thread-id" (string) the thread identifier, when one is set
//   "desktop-entry" (string)     the application's identifier, so the desktop shows its name
class DesktopNotifications
{
public:
    static constexpr std::chrono::milliseconds defaultCallTimeout{10000};

    // Over the session bus of this process.
    DesktopNotifications();
    // Over the given connection (tests pass their own bus).
    explicit DesktopNotifications(QDBusConnection connection,
                                  std::chrono::milliseconds callTimeout = defaultCallTimeout);

    // Asks the bus whether a notification service is present. Without a bus, or when the bus
    // does not answer, `authorised` is false and `error` says why.
    QCoro::Task<NotificationAuthorisation> authorisation();

    // Sends the notification at once (no schedule, no actions, the server's default expiry).
    QCoro::Task<PostedNotification> post(NotificationContent content);

    // `text` with &, < and > written as entities, so a server that renders body markup shows
    // it literally.
    static QString escapedForMarkup(const QString &text);

private:
    QDBusConnection m_connection;
    std::chrono::milliseconds m_callTimeout;
};

} // namespace varnel
