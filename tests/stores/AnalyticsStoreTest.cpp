#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/AnalyticsStore.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// A token shaped like the endpoint's: long enough to be masked, never to be logged.
const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJlLXRva2Vu");

class AnalyticsStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<AnalyticsStore> launch(QUrl endpoint = {}, QString token = kToken)
    {
        if (endpoint.isEmpty())
            endpoint = server.url(QStringLiteral("/rest/v1/analytics_events"));
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.conf")));
        return std::make_unique<AnalyticsStore>(*defaults, usageAnalytics,
                                                AnalyticsStore::Configuration{endpoint, token},
                                                [this] { return openAIKey; }, clock.clock());
    }

    void send(AnalyticsStore &store)
    {
        test::runCoroutine([&]() -> QCoro::Task<> { co_await store.sendAnalytics(); });
    }

    QJsonObject lastBody() const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(server.requests().back().body)).object();
    }

    QTemporaryDir dir;
    test::ManualClock clock;
    UsageAnalytics usageAnalytics;
    test::HttpTestServer server;
    std::unique_ptr<UserDefaults> defaults;
    QString openAIKey;
};

} // namespace

TEST_F(AnalyticsStoreTest, TheUploadCarriesTheSevenFiguresAndTheTokenHeaders)
{
    clock.now = QDateTime(QDate(2026, 3, 14), QTime(12, 0, 30, 750), Qt::UTC);
    test::LogCapture log;
    auto store = launch();
    // Recently sent: the launch and the images below start no upload of their own.
    defaults->setDouble(AnalyticsStore::lastSentKey, clock.now.toSecsSinceEpoch());
    store->trackAppLaunch();
    for (int i = 0; i < 3; ++i)
        store->trackImageProcessed();
    clock.advanceSeconds(3 * 86400 + 7200);

    server.enqueue(test::ScriptedReply::json(201, "[{\"id\":1}]"));
    send(*store);
    ASSERT_EQ(server.requestCount(), 1u);
    const test::RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/rest/v1/analytics_events");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Prefer"), "return=representation");
    EXPECT_EQ(request.header("apikey"), kToken.toStdString());
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kToken.toStdString());

    const QJsonObject body = lastBody();
    EXPECT_EQ(body.keys(), (QStringList{"days_active", "images_per_day", "install_date", "timestamp",
                                        "total_images_processed", "total_launches", "user_id"}));
    EXPECT_EQ(body.value("user_id").toString(), defaults->string(AnalyticsStore::userIdKey));
    EXPECT_TRUE(QUuid::fromString(body.value("user_id").toString()).version() == QUuid::Random);
    EXPECT_EQ(body.value("user_id").toString(), body.value("user_id").toString().toUpper());
    EXPECT_EQ(body.value("timestamp").toString(), QStringLiteral("2026-03-17T14:00:30Z"));
    EXPECT_EQ(body.value("total_launches").toInteger(), 1);
    EXPECT_EQ(body.value("total_images_processed").toInteger(), 3);
    EXPECT_EQ(body.value("install_date").toInteger(), QDateTime(QDate(2026, 3, 14), QTime(12, 0, 30), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(body.value("days_active").toInteger(), 3);
    EXPECT_DOUBLE_EQ(body.value("images_per_day").toDouble(), 1.0);

    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] Using API key authentication")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] Response status: 201")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] Response body: [{\"id\":1}]")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] ✓ Successfully sent analytics data")));
    EXPECT_TRUE(log.matching(kToken).isEmpty());
    EXPECT_TRUE(log.matching(kToken.left(20)).isEmpty());
}

TEST_F(AnalyticsStoreTest, OnlyAcceptedUploadsMoveTheLastSentTime)
{
    const std::pair<int, bool> cases[] = {{200, true}, {201, true}, {204, false}, {500, false}};
    for (const auto &[status, accepted] : cases) {
        auto store = launch();
        defaults->remove(AnalyticsStore::lastSentKey);
        server.enqueue(test::ScriptedReply::json(status, status == 204 ? "" : "{}"));
        test::LogCapture log;
        send(*store);
        EXPECT_EQ(defaults->real(AnalyticsStore::lastSentKey).has_value(), accepted) << status;
        EXPECT_EQ(log.matching(QStringLiteral("[Analytics] ERROR: Server returned %1").arg(status)).size(),
                  accepted ? 0 : 1) << status;
    }
}

TEST_F(AnalyticsStoreTest, UploadsAreThrottledToOneEveryFifteenMinutesUnlessForced)
{
    auto store = launch();
    server.setHandler([](const test::RecordedRequest &) { return test::ScriptedReply::json(200, "[]"); });

    store->sendAnalyticsIfNeeded(); // never sent before
    ASSERT_TRUE(test::waitUntil([&] { return defaults->real(AnalyticsStore::lastSentKey).has_value(); }));
    EXPECT_EQ(server.requestCount(), 1u);

    test::LogCapture log;
    clock.advanceSeconds(899);
    store->sendAnalyticsIfNeeded();
    test::processQueuedEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] Already sent within last 15 minutes, skipping")));

    store->forceSendAnalytics();
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] Force sending analytics data now...")));
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(QStringLiteral("[Analytics] ✓ Successfully sent analytics data")); }));
    EXPECT_EQ(server.requestCount(), 2u);

    // Exactly 900 seconds after the last accepted upload is no longer too soon.
    clock.advanceSeconds(900);
    store->sendAnalyticsIfNeeded();
    ASSERT_TRUE(test::waitUntil([&] { return log.matching(QStringLiteral("Successfully sent")).size() == 2; }));
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(AnalyticsStoreTest, WithoutAUsableTokenTheUploadCarriesNoKeyHeaders)
{
    for (const QString &token : {QString(), QStringLiteral("your-anon-key")}) {
        auto store = launch({}, token);
        server.enqueue(test::ScriptedReply::json(200, "[]"));
        test::LogCapture log;
        send(*store);
        EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] WARNING: No API key configured!")));
        ASSERT_GE(server.requestCount(), 1u);
        EXPECT_FALSE(server.requests().back().hasHeader("apikey"));
        EXPECT_FALSE(server.requests().back().hasHeader("Authorization"));
        // No install date yet: every derived figure is 0.
        EXPECT_EQ(lastBody().value("install_date").toInteger(), 0);
        EXPECT_EQ(lastBody().value("days_active").toInteger(), 0);
        EXPECT_EQ(lastBody().value("images_per_day").toDouble(), 0);
    }
}

TEST_F(AnalyticsStoreTest, TheTokenIsSentOnlyOverHttpsOrToLoopback)
{
    auto store = launch(QUrl(QStringLiteral("http://analytics.example.com/rest/v1/analytics_events")));
    test::LogCapture log;
    send(*store);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(log.matching(QStringLiteral("[Analytics] Refusing to send credentials to "
                                          "http://analytics.example.com/rest/v1/analytics_events")).size(), 1);
}

TEST_F(AnalyticsStoreTest, WithoutAnEndpointNothingIsSentAndThatIsLoggedOnce)
{
    defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.conf")));
    test::LogCapture log;
    AnalyticsStore store(*defaults, usageAnalytics, {}, [] { return QString(); }, clock.clock());
    store.trackAppLaunch();
    store.trackImageProcessed();
    store.forceSendAnalytics();
    test::processQueuedEvents();
    EXPECT_EQ(log.matching(QStringLiteral("[Analytics] No analytics endpoint is configured")).size(), 1);
    EXPECT_TRUE(log.matching(QStringLiteral("Starting to send")).isEmpty());
}

TEST_F(AnalyticsStoreTest, LaunchesCountAndTheFirstOneSetsTheInstallDate)
{
    test::LogCapture log;
    {
        auto store = launch(QUrl(QStringLiteral("invalid")));
        store->trackAppLaunch();
        EXPECT_EQ(store->totalLaunches(), 1);
        EXPECT_EQ(store->installDate(), clock.now);
    }
    const QStringList events = log.matching(QStringLiteral("[UsageAnalytics] Event"));
    EXPECT_EQ(events, (QStringList{QStringLiteral("[UsageAnalytics] Event first_launch"),
                                   QStringLiteral("[UsageAnalytics] Event app_launched {days_since_install=0, launch_number=1}")}));
    // Once when made, twice during the first launch.
    EXPECT_EQ(log.matching(QStringLiteral("[UsageAnalytics] User property api_key_id cleared")).size(), 3);

    clock.advanceSeconds(3 * 86400 + 7200);
    test::LogCapture later;
    auto store = launch(QUrl(QStringLiteral("invalid")));
    store->trackAppLaunch();
    EXPECT_EQ(later.matching(QStringLiteral("[UsageAnalytics] Event")),
              QStringList{QStringLiteral("[UsageAnalytics] Event app_launched {days_since_install=3, launch_number=2}")});

    // A stored install date that is no date counts as none: the next launch is a first one.
    defaults->setString(AnalyticsStore::installDateKey, QStringLiteral("yesterday"));
    auto again = launch(QUrl(QStringLiteral("invalid")));
    EXPECT_EQ(again->installDate(), std::nullopt);
    again->trackAppLaunch();
    EXPECT_EQ(again->installDate(), clock.now);
    EXPECT_EQ(again->totalLaunches(), 3);
}

TEST_F(AnalyticsStoreTest, ImagesAreCountedPerDayNewestFirst)
{
    auto store = launch(QUrl(QStringLiteral("invalid")));
    const QString yesterday = clock.now.date().addDays(-1).toString(Qt::ISODate);
    const QString today = clock.now.date().toString(Qt::ISODate);
    defaults->setString(AnalyticsStore::imagesByDayKey, QStringLiteral("[{\"date\":\"%1\",\"count\":4}]").arg(yesterday));
    store = launch(QUrl(QStringLiteral("invalid")));
    EXPECT_EQ(store->totalImagesProcessed(), 4);

    test::LogCapture log;
    store->trackImageProcessed();
    store->trackImageProcessed();
    const QList<AnalyticsStore::DayCount> expected{{today, 2}, {yesterday, 4}};
    EXPECT_EQ(store->imagesProcessedByDay(), expected);
    EXPECT_EQ(store->totalImagesProcessed(), 6);
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageAnalytics] Event image_processed {date=\"%1\", total_count=6}").arg(today)));
    EXPECT_EQ(launch(QUrl(QStringLiteral("invalid")))->imagesProcessedByDay(), expected);

    for (const char *stored : {"garbage", "[{\"date\":\"2026-01-01\"}]", "{\"date\":\"2026-01-01\",\"count\":1}"}) {
        defaults->setString(AnalyticsStore::imagesByDayKey, QString::fromLatin1(stored));
        auto reloaded = launch(QUrl(QStringLiteral("invalid")));
        EXPECT_TRUE(reloaded->imagesProcessedByDay().isEmpty()) << stored;
        EXPECT_EQ(reloaded->totalImagesProcessed(), 0) << stored;
        EXPECT_EQ(defaults->string(AnalyticsStore::imagesByDayKey), QString::fromLatin1(stored)) << stored;
    }
}

TEST_F(AnalyticsStoreTest, TheKeyIdentifierDigestsTheWholeKey)
{
    auto store = launch(QUrl(QStringLiteral("invalid")));
    EXPECT_EQ(store->apiKeyId(), std::nullopt);

    const QString key = QStringLiteral("sk-proj-abcdefghijklmnopqrstuvwxyz0123456789");
    openAIKey = key;
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    EXPECT_EQ(store->apiKeyId(), expected);

    // Keys that share their last 8 characters still differ.
    openAIKey = QStringLiteral("sk-other-key-0123456789");
    EXPECT_NE(store->apiKeyId(), expected);

    test::LogCapture log;
    openAIKey = key;
    store->updateUserProperties();
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageAnalytics] User property api_key_id = \"%1\"").arg(expected)));
    EXPECT_TRUE(log.matching(key).isEmpty());
}

TEST_F(AnalyticsStoreTest, TheUserIdIsMadeOnceAndKept)
{
    auto store = launch(QUrl(QStringLiteral("invalid")));
    const QString id = store->analyticsUserId();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(store->analyticsUserId(), id);
    defaults->setString(AnalyticsStore::userIdKey, QString());
    EXPECT_EQ(store->analyticsUserId(), QString()); // a stored value is returned as it is
}

TEST_F(AnalyticsStoreTest, ATransportFailureIsLoggedAndNothingIsStored)
{
    int port = 0;
    {
        test::HttpTestServer closed;
        port = closed.port();
    }
    auto store = launch(QUrl(QStringLiteral("http://127.0.0.1:%1/rest/v1/analytics_events").arg(port)));
    test::LogCapture log;
    send(*store);
    EXPECT_EQ(log.matching(QStringLiteral("[Analytics] ERROR: Failed to send data - ")).size(), 1);
    EXPECT_FALSE(defaults->real(AnalyticsStore::lastSentKey).has_value());

    auto invalid = launch(QUrl(QStringLiteral("invalid")));
    send(*invalid);
    EXPECT_TRUE(log.contains(QStringLiteral("[Analytics] ERROR: Invalid URL - invalid")));
}
