#include "platform/UserServiceManager.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QtConcurrent>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// The user's service manager on the test session's bus, with the units it has loaded; a unit
// named "slow.service" gets no answer.
class FakeServiceManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    explicit FakeServiceManager(QStringList loaded)
        : m_loaded(std::move(loaded))
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-systemd")))
    {
        m_connection.registerObject(QStringLiteral("/org/freedesktop/systemd1"), this, QDBusConnection::ExportAllSlots);
        m_connection.registerService(QStringLiteral("org.freedesktop.systemd1"));
    }
    ~FakeServiceManager() override
    {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-systemd"));
    }

public Q_SLOTS:
    QDBusObjectPath GetUnit(const QString &name)
    {
        if (name == QLatin1String("slow.service")) {
            setDelayedReply(true);
            return {};
        }
        if (!m_loaded.contains(name)) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not loaded.").arg(name));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/unit/loaded"));
    }

private:
    QStringList m_loaded;
    QDBusConnection m_connection;
};

// Asks from another thread, as the user service's worker does, while this one answers.
bool loaded(const QString &unit)
{
    QFuture<bool> answer = QtConcurrent::run(
        [unit] { return userUnitLoaded(unit, QDBusConnection::sessionBus(), 500ms); });
    EXPECT_TRUE(test::waitUntil([&] { return answer.isFinished(); }, 5s));
    return answer.result();
}

// Loaded units are there, others not; without a manager on the bus nothing is, and a manager
// that does not answer may have it.
TEST(UserServiceManager, TellsWhetherTheManagerHasTheUnitLoaded)
{
    REQUIRE_PRIVATE_SESSION();
    EXPECT_FALSE(loaded(QStringLiteral("helper.service"))) << "no manager";
    FakeServiceManager manager({QStringLiteral("helper.service")});
    EXPECT_TRUE(loaded(QStringLiteral("helper.service")));
    EXPECT_FALSE(loaded(QStringLiteral("other.service")));
    EXPECT_TRUE(loaded(QStringLiteral("slow.service")));
    EXPECT_FALSE(userUnitLoaded(QStringLiteral("helper.service"), QDBusConnection(QStringLiteral("no-such-bus"))));
}

} // namespace
} // namespace varnel

#include "UserServiceManagerTest.moc"
