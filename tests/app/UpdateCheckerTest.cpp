/*
 * Tests the update checker against a local HTTP server. Each test builds an UpdateChecker from a
 * feed URL, its own version string and a shared QNetworkAccessManager, then drives check() to its
 * end through checkOnce or an inline coroutine. Row by row, the outcome (newer, current or failed)
 * and the single log line each answer produces are compared. canCheckForUpdates and its change
 * signal are watched around a running check. compareVersions is tested on its own as a three-way
 * comparison that gives no order for strings it cannot read as dotted numbers.
 */
#include "app/UpdateChecker.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using Outcome = UpdateChecker::Result::Outcome;

// Runs one check to its end on the test's event loop and returns its result. If runCoroutine
// reports false, the expectation fails and the default-constructed Result is returned.
UpdateChecker::Result checkOnce(UpdateChecker &checker)
{
    UpdateChecker::Result result;
    EXPECT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<UpdateChecker::Result> checking = checker.check();
        result = co_await std::move(checking);
    }));
    return result;
}

// The feed's answer decides: a newer version is offered with its page; the same or an older
// one is current; anything malformed or failed is logged and changes nothing.
TEST(UpdateChecker, ComparesTheFeedWithItsOwnVersion)
{
    const struct {
        const char *name;
        test::ScriptedReply reply;
        Outcome outcome;
        const char *logged;
    } rows[] = {
        {"newer", test::ScriptedReply::json(200, R"({"version": "1.10", "page": "https://example.com/get"})"),
         Outcome::newer, "Newest version 1.10, this is 1.9.2"},
        {"same, written shorter",
         test::ScriptedReply::json(200, R"({"version": "1.9.2.0", "page": "https://example.com/get"})"),
         Outcome::current, "Newest version 1.9.2.0, this is 1.9.2"},
        {"older", test::ScriptedReply::json(200, R"({"version": "1.9", "page": "http://example.com/get"})"),
         Outcome::current, "Newest version 1.9, this is 1.9.2"},
        {"not JSON", test::ScriptedReply::json(200, "{\"version\": "), Outcome::failed, "Update feed malformed"},
        {"version with a suffix",
         test::ScriptedReply::json(200, R"({"version": "2.0-beta", "page": "https://example.com/"})"), Outcome::failed,
         "Update feed malformed"},
        {"version as a number", test::ScriptedReply::json(200, R"({"version": 2, "page": "https://example.com/"})"),
         Outcome::failed, "Update feed malformed"},
        {"page not on the web", test::ScriptedReply::json(200, R"({"version": "2.0", "page": "file:///usr/bin/x"})"),
         Outcome::failed, "Update feed malformed"},
        {"server error", test::ScriptedReply::text(500, "down"), Outcome::failed,
         "Update check failed: HTTP status 500"},
    };
    // One server and one network manager serve every row. Each row enqueues exactly one reply, so
    // the checker made for that row receives it.
    test::HttpTestServer server;
    QNetworkAccessManager network;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server.enqueue(row.reply);
        UpdateChecker checker(server.url(QStringLiteral("/feed.json")), QStringLiteral("1.9.2"), network, 5s);
        // A fresh capture for each row, so matching sees only this row's lines. A count of exactly
        // one means each outcome is logged once, not repeated.
        test::LogCapture log;
        const UpdateChecker::Result result = checkOnce(checker);
        EXPECT_EQ(result.outcome, row.outcome);
        // The page is compared only for the newer outcome. The other rows carry pages (http, file)
        // that must not matter once the version is current or the feed has failed.
        if (row.outcome == Outcome::newer) {
            EXPECT_EQ(result.page, QUrl(QStringLiteral("https://example.com/get")));
        }
        EXPECT_EQ(log.matching(QString::fromUtf8(row.logged)).size(), 1) << log.lines().join('\n').toStdString();
        // After every outcome, failed ones included, the checker is ready for another check.
        EXPECT_TRUE(checker.canCheckForUpdates());
    }
}

TEST(UpdateChecker, UnreachableFeedFails)
{
    // The server is destroyed when its block ends, so the URL points at a port where nothing
    // listens any more. The failure is then reported with the "Update check failed: " prefix, not
    // as a malformed feed.
    QUrl gone;
    {
        test::HttpTestServer server;
        gone = server.url(QStringLiteral("/feed.json"));
    }
    QNetworkAccessManager network;
    UpdateChecker checker(gone, QStringLiteral("1.0"), network, 5s);
    test::LogCapture log;
    EXPECT_EQ(checkOnce(checker).outcome, Outcome::failed);
    EXPECT_EQ(log.matching(QStringLiteral("[UpdateChecker] Update check failed: ")).size(), 1);
}

// A check can start only with a usable feed and while no other check runs.
TEST(UpdateChecker, CanCheckOnlyWithAUsableFeedAndOneAtATime)
{
    // The server outlives the client's open connection.
    test::HttpTestServer server;
    QNetworkAccessManager network;
    // No URL at all is unusable. Plain http is usable only to the loopback address. https is
    // usable for any host.
    const struct {
        const char *name;
        QUrl feed;
        bool usable;
    } rows[] = {
        {"none", QUrl(), false},
        {"plain http to another host", QUrl(QStringLiteral("http://updates.example.com/feed.json")), false},
        {"https", QUrl(QStringLiteral("https://updates.example.com/feed.json")), true},
        {"loopback http", QUrl(QStringLiteral("http://127.0.0.1:9/feed.json")), true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        UpdateChecker checker(row.feed, QStringLiteral("1.0"), network);
        EXPECT_EQ(checker.canCheckForUpdates(), row.usable);
    }

    // The 300ms delay keeps the first check in flight, so the second call is made while it still
    // runs.
    test::ScriptedReply slow = test::ScriptedReply::json(200, R"({"version": "1.0", "page": "https://example.com/"})");
    slow.delay = 300ms;
    server.enqueue(slow);
    UpdateChecker checker(server.url(QStringLiteral("/feed.json")), QStringLiteral("1.0"), network, 5s);
    // Exactly two changes are expected: false when the first check starts and true when it ends.
    // The refused second check must emit none.
    QSignalSpy changes(&checker, &UpdateChecker::canCheckForUpdatesChanged);
    EXPECT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
        QCoro::Task<UpdateChecker::Result> first = checker.check();
        EXPECT_FALSE(checker.canCheckForUpdates());
        // A second check while the first runs fails at once and sends nothing.
        QCoro::Task<UpdateChecker::Result> second = checker.check();
        // The second check is awaited before the first. It finishes at once as failed, while the
        // first is still waiting on the slow reply.
        const UpdateChecker::Result refused = co_await std::move(second);
        EXPECT_EQ(refused.outcome, Outcome::failed);
        const UpdateChecker::Result result = co_await std::move(first);
        EXPECT_EQ(result.outcome, Outcome::current);
    }));
    EXPECT_TRUE(checker.canCheckForUpdates());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0][0].toBool(), false);
    EXPECT_EQ(changes[1][0].toBool(), true);
    // A single request on the server proves that the refused check sent nothing.
    EXPECT_EQ(server.requestCount(), 1u);
}

// compareVersions gives 1, 0 or -1, or nullopt when either string is not plain dotted numbers. "2"
// against "10" gives -1, because 2 < 10 as numbers. "1.2" equals "1.2.0". An empty part ("1..2"),
// a "v" prefix, an empty string or a trailing space gives no order at all.
TEST(UpdateChecker, ComparesVersionsByTheirNumbers)
{
    const struct {
        const char *a;
        const char *b;
        std::optional<int> order;
    } rows[] = {
        {"1.10", "1.9", 1},        {"1.2", "1.2.0", 0},           {"0.9.9", "1.0", -1},
        {"2", "10", -1},           {"1..2", "1.0", std::nullopt}, {"v1.0", "1.0", std::nullopt},
        {"", "1.0", std::nullopt}, {"1.0", "1.0 ", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_EQ(compareVersions(QString::fromUtf8(row.a), QString::fromUtf8(row.b)), row.order);
    }
}

} // namespace
} // namespace varnel
