#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace varnel::test {

// A desktop notification server (org.freedesktop.Notifications) for tests. It owns the name on
// a connection of its own to the session bus, so the code under test reaches it over the bus
// exactly as it would reach the desktop's. Use it only inside the private session of
// with-test-session.sh. Main thread; calls are answered from the event loop.
class FakeNotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the id this server answered with
    };

    explicit FakeNotificationService(QObject *parent = nullptr);
    ~FakeNotificationService() override;

    // Takes the bus name; false (with errorString()) when that fails.
    bool start();
    // Gives the name up, as a notification server that exits.
    void stop();
    QString errorString() const { return m_error; }

    // Whether GetCapabilities lists "body-markup" (default: no).
    void setRendersMarkup(bool renders) { m_rendersMarkup = renders; }
    // The next Notify call is answered with this D-Bus error and not recorded.
    void failNextNotify(QString errorName, QString message);

    // Every accepted notification, in the order of arrival.
    const QList<Received> &received() const { return m_received; }
    void clear() { m_received.clear(); }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    void CloseNotification(uint id);

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    bool m_rendersMarkup = false;
    std::optional<std::pair<QString, QString>> m_nextError;
    QList<Received> m_received;
    uint m_nextId = 1;
    QString m_error;
};

} // namespace varnel::test
