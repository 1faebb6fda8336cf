/*
 * Tests NotificationManager, which turns processing results, rate limits, permission errors and
 * missing configuration into desktop notifications posted over D-Bus through DesktopNotifications.
 * A fake notification server on a private session bus records each Notify call. Tests compare the
 * summary, body, hints, urgency and timeout it received, while a LogCapture collects the manager's
 * log lines. Operations are coroutines: run drives one to its end, and post queues one to run
 * later on the event loop, one at a time and in order. Failure cases stop the server, use a
 * connection that was never made, or make the server refuse its next call.
 */
#include "services/NotificationManager.h"
#include "platform/DesktopNotifications.h"
#include "support/FakeNotificationService.h"
#include "support/PrivateSession.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"

#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

// Each notify call logs this line when no server grants permission; tests count it to show that
// the check happens on every call.
const QString kNoPermission = QStringLiteral("[NotificationManager] No permission to post notification");

// Reads the urgency hint as a byte, and fails the test if it arrived as any other type.
uchar urgencyOf(const test::FakeNotificationService::Received &n)
{
    const QVariant urgency = n.hints.value(QStringLiteral("urgency"));
    // The desktop notification protocol types urgency as a byte; anything else is a fault even if the value matches.
    EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << urgency.typeName();
    return urgency.value<uchar>();
}

// Reads a hint as a string; a hint that is absent reads as an empty string.
QString hint(const test::FakeNotificationService::Received &n, const char *name)
{
    return n.hints.value(QString::fromLatin1(name)).toString();
}

class Notifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        service = std::make_unique<test::FakeNotificationService>();
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
        // The fake server is started before the manager is built, so the manager's first call
        // already finds it on the session bus.
        manager = std::make_unique<NotificationManager>(DesktopNotifications(QDBusConnection::sessionBus(), 5s));
    }

    // Runs one operation of the manager to its end.
    void run(const std::function<QCoro::Task<>(NotificationManager &)> &operation)
    {
        // runCoroutine drives the task to completion, so checks after a run see every notification
        // and log line it produced.
        test::runCoroutine([&]() { return operation(*manager); });
    }

    QStringList managerLines(const test::LogCapture &log) const
    {
        // Only lines carrying the manager's prefix are kept, so log output from elsewhere does not
        // disturb the exact list comparisons.
        return log.matching(QStringLiteral("[NotificationManager]"));
    }

    // The fake server owns the notification name on the private bus; stopping or restarting it
    // during a test changes what the manager finds.
    std::unique_ptr<test::FakeNotificationService> service;
    std::unique_ptr<NotificationManager> manager;
};

TEST_F(Notifications, ProcessingResultPostsSuccessThenCriticalFailureInOneThread)
{
    test::LogCapture log;
    run([](NotificationManager &m) {
        // 3 successes and 5 failures give two notifications, success first; the failure body lists
        // the first three of the five names and "and 2 more" for the rest.
        return m.notifyProcessingResult(3, 5, {"a", "b", "c", "d", "e"});
    });

    const auto &got = service->received();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].summary, QStringLiteral("Varnel Captioning Complete"));
    EXPECT_EQ(got[0].body, QStringLiteral("Successfully captioned 3 images."));
    // The success uses urgency 1 and the failure uses urgency 2, and each carries its own sound
    // name.
    EXPECT_EQ(urgencyOf(got[0]), 1);
    EXPECT_EQ(hint(got[0], "sound-name"), QStringLiteral("message-new-instant"));
    EXPECT_EQ(got[1].summary, QStringLiteral("Varnel Captioning Failed"));
    EXPECT_EQ(got[1].body, QStringLiteral("Failed to caption 5 images. Files: a, b, c and 2 more."));
    EXPECT_EQ(urgencyOf(got[1]), 2);
    EXPECT_EQ(hint(got[1], "sound-name"), QStringLiteral("dialog-warning"));
    // Both notifications share one thread hint, desktop entry and app name, and neither replaces
    // an earlier one or has actions; an expire timeout of -1 leaves expiry to the server.
    for (const auto &n : got) {
        EXPECT_EQ(hint(n, "x-varnel-thread-id"), QStringLiteral("varnel-processing"));
        EXPECT_EQ(hint(n, "desktop-entry"), QStringLiteral("com.quorvex.VarnelCaptions"));
        EXPECT_EQ(n.appName, QStringLiteral("Varnel Captions"));
        EXPECT_EQ(n.replacesId, 0u); // always a new notification, never one replacing another
        EXPECT_EQ(n.expireTimeout, -1);
        EXPECT_TRUE(n.actions.isEmpty());
    }
    // Each post logs one line containing its body, in the order the posts were made.
    EXPECT_EQ(managerLines(log),
              QStringList({"[NotificationManager] Posted success notification: Successfully captioned 3 images.",
                           "[NotificationManager] Posted critical failure notification: Failed to caption 5 images. "
                           "Files: a, b, c and 2 more."}));
}

// The notification shows a file name as it is; the log line that records it shows the name's
// control characters escaped, on one line.
TEST_F(Notifications, TheLogLineShowsTheControlCharactersOfANameEscaped)
{
    test::LogCapture log;
    run([](NotificationManager &m) {
        // The file name holds a newline, an escape control character and the sequence that follows
        // it.
        return m.notifyProcessingResult(0, 1, {QStringLiteral("late\nINJECTED\x1b[2J.jpg")});
    });

    ASSERT_EQ(service->received().size(), 1);
    EXPECT_EQ(service->received().first().body,
              QStringLiteral("Failed to caption 1 image. Files: late\nINJECTED\x1b[2J.jpg."));
    // The newline and the escape character appear in the log as the text \n and \x1b, so the
    // record stays on one line.
    EXPECT_EQ(managerLines(log),
              QStringList{QStringLiteral("[NotificationManager] Posted critical failure notification: "
                                         "Failed to caption 1 image. Files: late\\nINJECTED\\x1b[2J.jpg.")});
}

TEST_F(Notifications, ZeroCountsPostNothing)
{
    test::LogCapture log;
    // Zero successes with zero failures post nothing, even when names and details are given; a
    // negative success count with zero failures posts nothing as well, and neither call logs.
    run([](NotificationManager &m) { return m.notifyProcessingResult(0, 0, {"a"}, QStringLiteral("details")); });
    run([](NotificationManager &m) { return m.notifyProcessingResult(-1, 0, {}); });
    EXPECT_TRUE(service->received().isEmpty());
    EXPECT_TRUE(managerLines(log).isEmpty()) << managerLines(log).join('\n').toStdString();
}

TEST_F(Notifications, WithoutAServiceNothingIsPostedAndOneLineSaysSo)
{
    // With the server stopped, the permission request is refused and each notify call logs the
    // no-permission line, including the 0,0 call, which checks before finding there is nothing to
    // post.
    service->stop();
    test::LogCapture log;
    bool granted = true;
    test::runCoroutine([&]() -> QCoro::Task<> { granted = co_await manager->requestPermission(); });
    EXPECT_FALSE(granted);
    run([](NotificationManager &m) { return m.notifyProcessingResult(3, 5, {"a", "b", "c", "d", "e"}); });
    run([](NotificationManager &m) { return m.notifyProcessingResult(0, 0, {}); }); // still checks
    run([](NotificationManager &m) { return m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key")); });
    EXPECT_TRUE(service->received().isEmpty());
    EXPECT_EQ(managerLines(log), QStringList({"[NotificationManager] Permission granted: false", kNoPermission,
                                              kNoPermission, kNoPermission}));

    // A server that starts later is used from the next call on.
    ASSERT_TRUE(service->start());
    bool checked = false;
    test::runCoroutine([&]() -> QCoro::Task<> {
        granted = co_await manager->requestPermission();
        checked = co_await manager->checkPermission();
    });
    EXPECT_TRUE(granted);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(log.contains(QStringLiteral("[NotificationManager] Permission granted: true")));
    run([](NotificationManager &m) { return m.notifyProcessingResult(1, 0, {}); });
    EXPECT_EQ(service->received().size(), 1);
}

TEST(NotificationsWithoutBus, PermissionRequestFailsWithTheReasonAndNothingIsPosted)
{
    // A connection that was never made stands for a session without a bus.
    NotificationManager manager{DesktopNotifications(QDBusConnection(QStringLiteral("varnel-no-such-bus")))};
    // With no bus, exactly two lines appear: the request failure with its reason, and one
    // no-permission line from notifyRateLimit; checkPermission adds none.
    test::LogCapture log;
    bool granted = true;
    bool checked = true;
    const QStringList names{QStringLiteral("a.jpg")};
    test::runCoroutine([&]() -> QCoro::Task<> {
        granted = co_await manager.requestPermission();
        checked = co_await manager.checkPermission();
        co_await manager.notifyRateLimit(names, 1);
    });
    EXPECT_FALSE(granted);
    EXPECT_FALSE(checked);
    const QStringList lines = log.matching(QStringLiteral("[NotificationManager]"));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[NotificationManager] Permission request failed: ")));
    // The reason after the prefix must be non-empty.
    EXPECT_GT(lines[0].size(), QStringLiteral("[NotificationManager] Permission request failed: ").size());
    EXPECT_EQ(lines[1], kNoPermission);
}

TEST_F(Notifications, EachKindHasItsTitleBodyThreadLevelAndLogLine)
{
    // Each row holds one notification kind: the call, what the server should receive, and a log
    // prefix that the loop completes with the body.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(NotificationManager &)> call;
        QString title;
        QString body;
        QString thread;
        uchar urgency;
        QString sound;
        QString logLine;
    };
    using M = NotificationManager;
    const QString complete = QStringLiteral("Varnel Captioning Complete");
    const QString failed = QStringLiteral("Varnel Captioning Failed");
    const QString rateLimit = QStringLiteral("Rate Limit Exceeded");
    const QString permission = QStringLiteral("Permission Error \u2014 Action Required");
    const QString processing = QStringLiteral("varnel-processing");
    const QString normal = QStringLiteral("message-new-instant");
    const QString critical = QStringLiteral("dialog-warning");
    const QString rateEnd = QStringLiteral(" Processing will resume automatically when the limit resets.");
    const QString grant = QStringLiteral(" Please grant folder access permissions.");

    // The rows show the body rules. A list of more than three names shortens to three plus "and N
    // more", and an empty list gives a fallback sentence or no file part. Details or error text
    // follow after a blank. An empty details string is dropped for processing results, but rate
    // limits and permission errors still add " Details: " or " Error: ". A count of 1 says "image"
    // and every other count, 0 included, says "images". The names are not checked against the
    // count.
    const QList<Case> cases = {
        {"one success", [](M &m) { return m.notifyProcessingResult(1, 0, {"x"}); }, complete,
         "Successfully captioned 1 image.", processing, 1, normal, "Posted success notification: "},
        {"two names, no 'more'", [](M &m) { return m.notifyProcessingResult(0, 2, {"x.jpg", "y.NEF"}); }, failed,
         "Failed to caption 2 images. Files: x.jpg, y.NEF.", processing, 2, critical,
         "Posted critical failure notification: "},
        {"empty name list", [](M &m) { return m.notifyProcessingResult(0, 3, {}); }, failed,
         "Failed to caption 3 images. Check permissions and try again.", processing, 2, critical,
         "Posted critical failure notification: "},
        {"count and names not reconciled", [](M &m) { return m.notifyProcessingResult(0, 1, {"a", "b", "c"}); },
         failed, "Failed to caption 1 image. Files: a, b, c.", processing, 2, critical,
         "Posted critical failure notification: "},
        {"details appended after a blank",
         [](M &m) { return m.notifyProcessingResult(0, 1, {"a"}, QStringLiteral("Request timed out.")); }, failed,
         "Failed to caption 1 image. Files: a. Request timed out.", processing, 2, critical,
         "Posted critical failure notification: "},
        {"empty details ignored", [](M &m) { return m.notifyProcessingResult(0, 1, {"a"}, QString()); }, failed,
         "Failed to caption 1 image. Files: a.", processing, 2, critical, "Posted critical failure notification: "},
        {"rate limit with names and details",
         [](M &m) { return m.notifyRateLimit({"a", "b", "c", "d"}, 4, QStringLiteral("429 Too Many Requests")); },
         rateLimit, "OpenAI API rate limit reached. 4 images failed: a, b, c and 1 more." + rateEnd + " Details: 429 Too Many Requests",
         "varnel-ratelimit", 2, critical, "Posted rate limit failure notification: "},
        {"rate limit, empty list, empty details", [](M &m) { return m.notifyRateLimit({}, 1, QString()); },
         rateLimit, "OpenAI API rate limit reached. 1 image failed." + rateEnd + " Details: ", "varnel-ratelimit", 2,
         critical, "Posted rate limit failure notification: "},
        {"rate limit without details", [](M &m) { return m.notifyRateLimit({}, 2); }, rateLimit,
         "OpenAI API rate limit reached. 2 images failed." + rateEnd, "varnel-ratelimit", 2, critical,
         "Posted rate limit failure notification: "},
        {"permission with names, empty error", [](M &m) { return m.notifyPermissionError({"a", "b"}, 2, QString()); },
         permission, "Failed to write captions to 2 images. Files: a, b." + grant + " Error: ", "varnel-permissions", 2,
         critical, "Posted permission failure notification: "},
        {"permission, empty list, no error", [](M &m) { return m.notifyPermissionError({}, 0); }, permission,
         "Failed to write captions to 0 images." + grant, "varnel-permissions", 2, critical,
         "Posted permission failure notification: "},
        {"permission with error text",
         [](M &m) { return m.notifyPermissionError({"a"}, 1, QStringLiteral("Operation not permitted")); },
         permission, "Failed to write captions to 1 image. Files: a." + grant + " Error: Operation not permitted",
         "varnel-permissions", 2, critical, "Posted permission failure notification: "},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the server and uses its own LogCapture, so only its own notification
        // and log line are compared.
        service->clear();
        test::LogCapture log;
        run(c.call);
        ASSERT_EQ(service->received().size(), 1);
        const auto &n = service->received().first();
        EXPECT_EQ(n.summary, c.title);
        EXPECT_EQ(n.body, c.body);
        EXPECT_EQ(hint(n, "x-varnel-thread-id"), c.thread);
        EXPECT_EQ(urgencyOf(n), c.urgency);
        EXPECT_EQ(hint(n, "sound-name"), c.sound);
        // The log line is the kind's prefix followed by the same body the server received.
        EXPECT_EQ(managerLines(log), QStringList{"[NotificationManager] " + c.logLine + c.body});
    }

    // The configuration line names the item, not the body; critical sound at the normal level.
    service->clear();
    test::LogCapture log;
    // This kind logs the item name rather than the body, and pairs urgency 1 with the critical
    // sound.
    run([](M &m) { return m.notifyConfigurationMissing(QStringLiteral("Code Replacements File")); });
    ASSERT_EQ(service->received().size(), 1);
    const auto &n = service->received().first();
    EXPECT_EQ(n.summary, QStringLiteral("Configuration Required"));
    EXPECT_EQ(n.body,
              QStringLiteral("Code Replacements File is missing. Please configure it in Settings to enable auto-processing."));
    EXPECT_EQ(hint(n, "x-varnel-thread-id"), QStringLiteral("varnel-config"));
    EXPECT_EQ(urgencyOf(n), 1);
    EXPECT_EQ(hint(n, "sound-name"), critical);
    EXPECT_EQ(managerLines(log),
              QStringList{"[NotificationManager] Posted configuration missing notification: Code Replacements File"});
}

TEST_F(Notifications, FileNamesAreEscapedOnlyForServersThatRenderMarkup)
{
    // raw is the body before escaping, and the log always receives it in this unescaped form.
    const QString raw = QStringLiteral("Failed to caption 1 image. Files: a<b>&c.jpg, <i>x</i>.NEF.");
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "server renders markup" : "plain-text server");
        service->clear();
        // The fake server advertises whether it renders markup, and only in that case does the
        // manager escape <, > and & in the body.
        service->setRendersMarkup(markup);
        test::LogCapture log;
        run([](NotificationManager &m) {
            return m.notifyProcessingResult(0, 1, {QStringLiteral("a<b>&c.jpg"), QStringLiteral("<i>x</i>.NEF")});
        });
        ASSERT_EQ(service->received().size(), 1);
        EXPECT_EQ(service->received().first().body,
                  markup ? QStringLiteral("Failed to caption 1 image. Files: a&lt;b&gt;&amp;c.jpg, &lt;i&gt;x&lt;/i&gt;.NEF.")
                         : raw);
        EXPECT_EQ(managerLines(log), QStringList{"[NotificationManager] Posted critical failure notification: " + raw});
    }

    // The title is never markup, so it is never escaped.
    service->clear();
    // The server still renders markup from the last loop pass, so the item name in the body is
    // escaped while the fixed title is not.
    run([](NotificationManager &m) { return m.notifyConfigurationMissing(QStringLiteral("A & B")); });
    ASSERT_EQ(service->received().size(), 1);
    EXPECT_EQ(service->received().first().summary, QStringLiteral("Configuration Required"));
    EXPECT_TRUE(service->received().first().body.startsWith(QStringLiteral("A &amp; B is missing.")));
}

TEST_F(Notifications, ARejectedSuccessStillLetsTheFailureGoOut)
{
    // Only the next Notify is refused, so the success post fails and the failure post right after
    // it still goes out.
    service->failNextNotify(QStringLiteral("org.freedesktop.Notifications.Error.Refused"), QStringLiteral("too many"));
    test::LogCapture log;
    run([](NotificationManager &m) { return m.notifyProcessingResult(2, 1, {"z.jpg"}); });
    ASSERT_EQ(service->received().size(), 1);
    EXPECT_EQ(service->received().first().summary, QStringLiteral("Varnel Captioning Failed"));
    // The refusal is logged with the D-Bus error name and message joined by ": ".
    EXPECT_EQ(managerLines(log),
              QStringList({"[NotificationManager] Failed to post success notification: "
                           "org.freedesktop.Notifications.Error.Refused: too many",
                           "[NotificationManager] Posted critical failure notification: Failed to caption 1 image. "
                           "Files: z.jpg."}));

    // Each remaining kind logs its own failure prefix when its single post is refused.
    const QList<std::pair<std::function<QCoro::Task<>(NotificationManager &)>, QString>> kinds = {
        {[](NotificationManager &m) { return m.notifyProcessingResult(0, 1, {}); }, "Failed to post failure notification: "},
        {[](NotificationManager &m) { return m.notifyRateLimit({}, 1); }, "Failed to post rate limit notification: "},
        {[](NotificationManager &m) { return m.notifyPermissionError({}, 1); }, "Failed to post permission notification: "},
        {[](NotificationManager &m) { return m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key")); },
         "Failed to post notification: "},
    };
    for (const auto &[call, prefix] : kinds) {
        SCOPED_TRACE(prefix.toStdString());
        // A fresh refusal is armed for each kind, because failNextNotify affects only one call.
        service->failNextNotify(QStringLiteral("org.example.Error"), QStringLiteral("no"));
        test::LogCapture kindLog;
        run(call);
        EXPECT_EQ(managerLines(kindLog), QStringList{"[NotificationManager] " + prefix + "org.example.Error: no"});
    }
}

TEST_F(Notifications, EachPostIsANewRequestWithItsOwnIdentifier)
{
    // DesktopNotifications is used directly, without the manager, to see the identifiers each post
    // returns.
    DesktopNotifications centre(QDBusConnection::sessionBus(), 5s);
    PostedNotification first;
    PostedNotification second;
    const NotificationContent one{QStringLiteral("T"), QStringLiteral("one"), {}, {}, {}};
    const NotificationContent two{QStringLiteral("T"), QStringLiteral("two"), {}, {}, {}};
    test::runCoroutine([&]() -> QCoro::Task<> {
        first = co_await centre.post(one);
        second = co_await centre.post(two);
    });
    ASSERT_TRUE(first.isPosted());
    ASSERT_TRUE(second.isPosted());
    // Each post returns a client-side identifier that parses as a UUID and differs between posts,
    // plus the id the server assigned, which must match what the fake recorded.
    EXPECT_FALSE(QUuid::fromString(first.identifier).isNull());
    EXPECT_NE(first.identifier, second.identifier);
    ASSERT_EQ(service->received().size(), 2);
    EXPECT_EQ(first.serverId, service->received()[0].id);
    EXPECT_EQ(second.serverId, service->received()[1].id);
    // No thread identifier: no thread hint at all.
    EXPECT_FALSE(service->received()[0].hints.contains(QStringLiteral("x-varnel-thread-id")));
}

TEST_F(Notifications, AnOperationPostedByAManagerThatHasGoneIsDropped)
{
    test::LogCapture log;
    {
        // The manager is destroyed at the end of this block, before the event loop reaches the
        // queued operation.
        NotificationManager poster(DesktopNotifications(QDBusConnection::sessionBus(), 5s));
        poster.post([](NotificationManager &m) { return m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key")); });
    }
    test::processQueuedEvents(); // its turn comes after the manager went
    // The dropped operation neither logs nor posts.
    EXPECT_TRUE(log.matching(QStringLiteral("[NotificationManager]")).isEmpty());
    EXPECT_TRUE(service->received().isEmpty());
}

TEST_F(Notifications, PostReturnsAtOnceAndPostsLater)
{
    NotificationManager poster(DesktopNotifications(QDBusConnection::sessionBus(), 5s));
    test::LogCapture log;
    // post only queues the operation: nothing has run when it returns, yet the operation already
    // counts as in flight.
    poster.post([](NotificationManager &m) { return m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key")); });
    EXPECT_TRUE(log.matching(QStringLiteral("[NotificationManager]")).isEmpty()); // nothing has run yet
    EXPECT_EQ(poster.postsInFlight(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return !log.matching(QStringLiteral("Posted configuration")).isEmpty(); }));
    // The in-flight count falls back to zero only after the operation has finished.
    EXPECT_TRUE(test::waitUntil([&] { return poster.postsInFlight() == 0; }));
    EXPECT_EQ(service->received().size(), 1);
}

// Operations run one after another in the order posted, however long each one takes, and one
// that fails does not hold up the next.
TEST_F(Notifications, PostedOperationsRunOneAtATimeInTheOrderPosted)
{
    NotificationManager poster(DesktopNotifications(QDBusConnection::sessionBus(), 5s));
    QStringList order;
    // The first operation posts and then waits 50 ms on a timer, which would give a later
    // operation room to start if runs overlapped.
    poster.post([&order](NotificationManager &m) -> QCoro::Task<> {
        order.append(QStringLiteral("slow started"));
        co_await m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key"));
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(50ms);
        co_await timer;
        order.append(QStringLiteral("slow ended"));
    });
    poster.post([&order](NotificationManager &) -> QCoro::Task<> {
        order.append(QStringLiteral("failing"));
        // The exception stays inside its operation: the in-flight count still reaches zero and the
        // next operation runs.
        throw std::runtime_error("no");
        co_return;
    });
    poster.post([&order](NotificationManager &m) -> QCoro::Task<> {
        order.append(QStringLiteral("quick"));
        co_await m.notifyConfigurationMissing(QStringLiteral("Code Replacements File"));
    });
    // All three operations are in flight before any of them has run.
    EXPECT_EQ(poster.postsInFlight(), 3);
    EXPECT_TRUE(test::waitUntil([&] { return poster.postsInFlight() == 0; }));
    // The order shows that the slow operation finished before the failing one started.
    EXPECT_EQ(order, (QStringList{"slow started", "slow ended", "failing", "quick"}));
    // Two notifications arrive in the order posted, and the failing operation posted none.
    ASSERT_EQ(service->received().size(), 2);
    EXPECT_TRUE(service->received()[0].body.contains(QStringLiteral("OpenAI API Key")));
    EXPECT_TRUE(service->received()[1].body.contains(QStringLiteral("Code Replacements File")));
}

} // namespace
