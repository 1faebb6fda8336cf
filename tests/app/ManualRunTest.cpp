// The run over the user's own selection, as the run coordinator runs it through a scripted
// engine: how each failed file is sorted, what the run alerts about, what it posts to the
// notification service on the private session bus, and the status it leaves.

#include "app/ApplicationContext.h"
#include "app/ManualRun.h"
#include "app/RunCoordinator.h"
#include "platform/FileError.h"
#include "platform/MemorySecretStore.h"
#include "platform/NotificationCenter.h"
#include "services/NotificationManager.h"
#include "services/OpenAIError.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/FakeNotificationService.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace varnel {
namespace {

// Answers each chunk from `answer` (by default: every file captioned) and keeps every request.
class ScriptedEngine : public SelectionEngine
{
public:
    // Snapshot of the status store at the moment each chunk is requested. With no store attached,
    // waitingAtRequest stays true.
    struct Request {
        QStringList paths;
        int startIndex = 0;
        std::optional<QString> messageAtRequest;
        bool waitingAtRequest = true;
    };

    // Records the request before answering, so requests holds every chunk even when silent is set.
    // The third parameter is ignored.
    QCoro::Task<QList<SelectionOutcome>> analyzeSelection(QStringList imagePaths, int startIndex,
                                                          std::optional<QString>) override
    {
        // lastMessage() and isWaitingForAPI() are read before any outcome is produced. That is the
        // status the run set up just before calling.
        requests.append({imagePaths, startIndex, status ? status->lastMessage() : std::nullopt,
                         status ? status->isWaitingForAPI() : true});
        QList<SelectionOutcome> outcomes;
        // Returns an empty list regardless of how many paths came in, so the run gets no result
        // for any file of the chunk.
        if (silent)
            co_return outcomes;
        for (qsizetype i = 0; i < imagePaths.size(); ++i) {
            const QString name = QFileInfo(imagePaths[i]).fileName();
            // The position passed to answer is global across chunks. In a chunk starting at 10,
            // the second path is position 11. Without an answer, every file is reported as
            // captioned under its file name.
            outcomes.append(answer ? answer(int(startIndex + i), name) : SelectionOutcome{name, true, {}});
        }
        co_return outcomes;
    }

    StatusStore *status = nullptr;
    // Returns no outcome at all.
    bool silent = false;
    std::function<SelectionOutcome(int position, const QString &name)> answer;
    QList<Request> requests;
};

// logText is "<domain> <code>: <description>". For example, failure("XMPWriter", 3, "The sidecar
// could not be saved") gives "XMPWriter 3: The sidecar could not be saved". userInfo and
// httpStatus never appear in it.
SelectionFailure failure(QString domain, int code, QString description, QStringList userInfo = {},
                         std::optional<int> httpStatus = std::nullopt)
{
    SelectionFailure f;
    f.domain = std::move(domain);
    f.code = code;
    f.description = std::move(description);
    f.userInfo = std::move(userInfo);
    f.httpStatus = httpStatus;
    f.logText = f.domain + QStringLiteral(" ") + QString::number(code) + QStringLiteral(": ") + f.description;
    return f;
}

// Code -999 with a neutral text. SortsEachFailure shows it sorted as "other", so it counts as no
// critical failure.
SelectionFailure generic()
{
    return failure(QStringLiteral("Analyzer"), -999, QStringLiteral("Failed to process image"));
}
// Only the HTTP status marks it. Domain, code and text say nothing of a rate limit.
SelectionFailure rateLimited()
{
    return failure(QStringLiteral("OpenAIError"), 0, QStringLiteral("HTTP error"), {}, 429);
}
// The XMPWriter domain alone is enough for the permission sort, whatever the code or text.
SelectionFailure notPermitted()
{
    return failure(QStringLiteral("XMPWriter"), 3, QStringLiteral("The sidecar could not be saved"));
}
// Code -2 in the Analyzer domain is what the run treats as a missing key. It brings the key alert
// and names no file.
SelectionFailure noKey()
{
    return failure(QStringLiteral("Analyzer"), -2, QStringLiteral("No API key"));
}

// A nullopt reason makes a failure without any error. It is counted but not logged, as in the "no
// error at all" case.
SelectionOutcome failed(const QString &name, std::optional<SelectionFailure> why)
{
    return SelectionOutcome{name, false, std::move(why)};
}

// Left alone by the engine: the file already carries a caption and overwriting is off.
SelectionOutcome alreadyCaptioned(const QString &name)
{
    // Not successful and carrying no error. The alreadyCaptioned flag alone keeps it out of the
    // failures.
    SelectionOutcome outcome{name, false, std::nullopt};
    outcome.alreadyCaptioned = true;
    return outcome;
}

// The application's answers to the run's alerts, recorded: the folders it was asked to show, and
// the times "ShowSettingsWindow" was posted (the test counts them).
class RecordingShell : public ShellRequests
{
public:
    // Records the folder instead of opening it. The settings window is counted by the observer in
    // SetUp, not by this class.
    void openFolder(const QString &path) override { opened.append(path); }
    // Starts at 0 and is reset together with opened when a test reassigns shell.
    int settingsShown = 0;
    QStringList opened;
};

class ManualRunTest : public ::testing::Test
{
protected:
    // The notification service is started before the context is built, because the context's
    // notifications use the session bus the service sits on.
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        service = std::make_unique<test::FakeNotificationService>();
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = std::make_shared<MemorySecretStore>();
        // Uses the connection's session bus, which the private-session requirement above points at
        // the test's own bus.
        options.notifications = DesktopNotifications(QDBusConnection::sessionBus(), std::chrono::seconds(5));
        options.alerts = &alerts;
        options.selection = &engine;
        // The options hold plain pointers to alerts and engine, so those members must outlive
        // context. Declaration order below guarantees it.
        context = std::make_unique<ApplicationContext>(std::move(options));
        // Set after construction, because the status store only exists inside the context. Before
        // this, requests would record nullopt and true.
        engine.status = &context->status();
        context->runs().attachShell(&shell);
        // observer is the connection's context object, so the connection ends when the fixture is
        // destroyed, before shell is gone.
        QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &observer,
                         [this](const QString &name) {
                             if (name == notifications::showSettingsWindow)
                                 ++shell.settingsShown;
                         });
    }

    // `count` small JPEGs in `folder` (under the temporary folder), named a.jpg, b.jpg, ...
    QStringList images(int count, const QString &folder = QStringLiteral("shoot"))
    {
        // Each call may use another folder. The ReportsEachOutcome cases pass their own names so
        // their files and counts don't mix.
        const QString dir = env.path() + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            // Letters serve the first 26 files, so index 9 is "j" and index 25 is "z". From index
            // 26 the names are "z26", "z27" and so on.
            const QString name = i < 26 ? QString(QChar('a' + i)) : QStringLiteral("z%1").arg(i);
            paths.append(dir + QLatin1Char('/') + name + QStringLiteral(".jpg"));
            EXPECT_TRUE(test::writeFile(paths.back(), test::makeJpeg(16, 16)));
        }
        return paths;
    }

    // Drives the coroutine to its end. A refused run becomes an exception, so runCoroutine returns
    // false and the EXPECT fails instead of the test hanging.
    ManualRunTally run(const QStringList &paths)
    {
        ManualRunTally tally;
        EXPECT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
            // captionSelection returns nullopt when it will not start a run. Otherwise the task is
            // awaited here and its tally copied out.
            std::optional<QCoro::Task<ManualRunTally>> running = context->runs().captionSelection(paths, alerts);
            if (!running)
                throw std::runtime_error("the run was refused");
            tally = co_await std::move(*running);
        }));
        return tally;
    }

    // Waits until every started notification has reached the service.
    const QList<test::FakeNotificationService::Received> &notificationsAfterRun(qsizetype expected)
    {
        // Both conditions are needed. Posts still in flight could yet add to the list, and an
        // empty queue alone does not prove the expected posts have arrived.
        EXPECT_TRUE(test::waitUntil(
            [&] { return context->notifications().postsInFlight() == 0 && service->received().size() >= expected; }));
        // Returns a reference to the service's own list, so a caller that waits further sees later
        // arrivals in got.size().
        return service->received();
    }

    // Members are destroyed in reverse order. context goes first, while the alerts, shell, engine
    // and service it refers to are still alive.
    test::TempEnvironment env;
    test::ScriptedAlerts alerts;
    RecordingShell shell;
    QObject observer;
    ScriptedEngine engine;
    std::unique_ptr<test::FakeNotificationService> service;
    std::unique_ptr<ApplicationContext> context;
};

TEST_F(ManualRunTest, SortsEachFailureByItsFirstMatchingRule)
{
    // Every failure lands in exactly one group. rateLimit and permission count as critical, other
    // does not.
    enum class Sorted { rateLimit, permission, other };
    struct Case {
        const char *name;
        std::optional<SelectionFailure> why;
        Sorted sorted;
        int alerts;
        bool logged;
    };
    // The rows show the order of the rules. Status 429 wins. A text with both "429" and
    // "permission" is a rate limit. The XMPWriter domain or "operation not permitted" in any case
    // means permission. A user-info value counts only as "Rate limit" with its capital letter.
    const QList<Case> cases = {
        {"status 429 whatever its text", failure("OpenAIError", 0, "Server said no", {}, 429), Sorted::rateLimit, 0, true},
        {"status 500 with neutral texts", failure("OpenAIError", 0, "Internal trouble", {"upstream timeout"}, 500),
         Sorted::other, 0, true},
        {"429 and permission in one text", failure("Other", 1, "Error 429: permission check throttled"),
         Sorted::rateLimit, 0, true},
        {"sidecar writer domain", failure("XMPWriter", 7, "Anything at all"), Sorted::permission, 1, true},
        {"operation not permitted in mixed case", failure("FileError", 1, "Operation Not Permitted"),
         Sorted::permission, 1, true},
        {"a user-info value naming the rate limit", failure("Other", 1, "Request refused", {"Rate limit reached"}),
         Sorted::rateLimit, 0, true},
        {"a user-info value in small letters only", failure("Other", 1, "Request refused", {"rate limit reached"}),
         Sorted::other, 0, true},
        {"the engine's generic failure", generic(), Sorted::other, 0, true},
        {"the OpenAI client's 429", SelectionFailure::from(Error(OpenAIError::http, "{\"error\":\"busy\"}", 429)),
         Sorted::rateLimit, 0, true},
        {"the OpenAI client's 500 with a body", SelectionFailure::from(Error(OpenAIError::http, "Rate limit", 500)),
         Sorted::rateLimit, 0, true},
        {"no error at all", std::nullopt, Sorted::other, 0, false},
    };
    const QStringList paths = images(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        // Captures c by reference. That is valid because the run completes within the iteration
        // that set it.
        engine.answer = [&](int, const QString &name) { return failed(name, c.why); };
        test::LogCapture log;
        const ManualRunTally tally = run(paths);

        EXPECT_EQ(tally.failureCount, 1);
        EXPECT_EQ(tally.failedFileNames, QStringList{"a.jpg"});
        EXPECT_EQ(tally.rateLimitedFileNames, c.sorted == Sorted::rateLimit ? QStringList{"a.jpg"} : QStringList{});
        EXPECT_EQ(tally.permissionErrorFileNames,
                  c.sorted == Sorted::permission ? QStringList{"a.jpg"} : QStringList{});
        EXPECT_EQ(tally.criticalFailureCount, c.sorted == Sorted::other ? 0 : 1);
        EXPECT_EQ(alerts.shown.size(), c.alerts);
        // Exactly one "[Manual Selection]" line per failure that carries an error, holding the
        // file name and the failure's logText.
        const QStringList lines = log.matching(QStringLiteral("[Manual Selection]"));
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains(QStringLiteral("[Manual Selection] Failed to process a.jpg: ") + c.why->logText))
                << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty());
        }
    }
}

TEST(SelectionFailure, LogTextIsDomainCodeAndDescriptionWithoutTheBody)
{
    // An HTTP error with a body still gets a logText made of domain, code 0 and description. The
    // body text is checked to be absent from it.
    const SelectionFailure f = SelectionFailure::from(Error(OpenAIError::http, "secret body text", 503));
    EXPECT_EQ(f.httpStatus, 503);
    EXPECT_TRUE(f.logText.startsWith(f.domain + QStringLiteral(" 0: "))) << f.logText.toStdString();
    EXPECT_FALSE(f.logText.contains(QStringLiteral("secret body text"))) << f.logText.toStdString();
    // Only HTTP errors carry a status. A decoding error leaves httpStatus empty.
    EXPECT_EQ(SelectionFailure::from(Error(OpenAIError::decoding, "x")).httpStatus, std::nullopt);
}

TEST_F(ManualRunTest, OneKeyAlertPerRunAndTheRestOfTheRunIsStillCounted)
{
    // Result 3 of the first chunk and result 2 of the second lack the key; all others succeed.
    engine.answer = [](int position, const QString &name) {
        // Twelve images make chunks 0–9 and 10–11. Position 2 is the third result of the first
        // chunk, and position 11 is the second result of the second.
        return position == 2 || position == 11 ? failed(name, noKey()) : SelectionOutcome{name, true, {}};
    };
    alerts.answer = QStringLiteral("Open Settings");
    // Set on only so the run's switching it off can be observed afterwards.
    context->settings().setAutoMode(true);
    const ManualRunTally tally = run(images(12));

    // Two missing-key failures, one alert. The rest of the run is still requested and counted,
    // giving 10 successes in two chunks.
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("OpenAI API Key Required"));
    EXPECT_EQ(alerts.shown[0].text,
              QStringLiteral("Please enter your OpenAI API key in Settings to continue captioning images."));
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Open Settings", "Cancel"}));
    EXPECT_EQ(tally.successCount, 10);
    EXPECT_EQ(tally.failureCount, 2);
    EXPECT_TRUE(tally.failedFileNames.isEmpty()) << "a missing key names no file";
    EXPECT_EQ(engine.requests.size(), 2);
    // The same question as auto mode's: it cannot work without the key either.
    EXPECT_FALSE(context->settings().autoMode());
    EXPECT_EQ(shell.settingsShown, 1);
    // The final status replaces the alert's hint.
    EXPECT_EQ(context->status().lastMessage(), QStringLiteral("Captioned 10 images, failed 2"));
}

TEST_F(ManualRunTest, ThePermissionAlertComesOnlyForTheRunsFirstCriticalFailure)
{
    struct Case {
        const char *name;
        QList<std::optional<SelectionFailure>> results;
        int alerts;
        int messages;
    };
    // The alert comes only when the run's first critical failure is a permission failure. A rate
    // limit first prevents it. A generic failure first does not, because it is not critical and so
    // adds neither a message nor a critical count.
    const QList<Case> cases = {
        {"rate limit, then permission", {rateLimited(), notPermitted()}, 0, 2},
        {"two permission failures", {notPermitted(), notPermitted()}, 1, 2},
        {"other, then permission", {generic(), notPermitted()}, 1, 1},
    };
    const QStringList paths = images(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        // Indexes results by global position, so the first image gets results[0] and the second
        // results[1].
        engine.answer = [&](int position, const QString &name) { return failed(name, c.results[position]); };
        const ManualRunTally tally = run(paths);
        EXPECT_EQ(alerts.shown.size(), c.alerts);
        EXPECT_EQ(tally.errorMessages.size(), c.messages);
        EXPECT_EQ(tally.criticalFailureCount, c.messages);
    }
    // The alert's own text, with the folder of the file that failed.
    ASSERT_FALSE(alerts.shown.isEmpty());
    // Taken from the last case, "other, then permission". The location is the folder of the file
    // that failed, the shared shoot folder.
    const ModalAlert &alert = alerts.shown.back();
    EXPECT_EQ(alert.title, QStringLiteral("Permission Error — Cannot Write to Folder"));
    EXPECT_EQ(alert.text, QStringLiteral("Varnel Captions cannot write captions to files in this location.\n\n"
                                         "To fix this:\n"
                                         "1. Make sure you may write to this folder (check its owner and permissions)\n"
                                         "2. Or use the Watch Folder feature to process images automatically\n"
                                         "3. Or copy images to a folder you have write access to (like Desktop)\n\n"
                                         "Location: ")
                              + env.path() + QStringLiteral("/shoot"));
    EXPECT_EQ(alert.buttons, (QStringList{"Open Folder", "Use Watch Folder Instead", "OK"}));
}

TEST_F(ManualRunTest, TheAlertsButtonsOpenTheFolderOrTheSettings)
{
    struct Case {
        const char *name;
        SelectionFailure why;
        QString answer;
        bool folderOpened;
        bool settingsShown;
    };
    const QList<Case> cases = {
        {"permission: Open Folder", notPermitted(), "Open Folder", true, false},
        {"permission: Use Watch Folder Instead", notPermitted(), "Use Watch Folder Instead", false, true},
        {"permission: OK", notPermitted(), "OK", false, false},
        {"API key: Open Settings", noKey(), "Open Settings", false, true},
        {"API key: Cancel", noKey(), "Cancel", false, false},
    };
    const QStringList paths = images(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets both recordings, including the settingsShown count that the SetUp observer
        // increments.
        shell = RecordingShell();
        alerts.answer = c.answer;
        engine.answer = [&](int, const QString &name) { return failed(name, c.why); };
        run(paths);
        // Only "Open Folder" opens anything, and it opens the failing file's folder. "Use Watch
        // Folder Instead" and "Open Settings" both lead to the settings window.
        EXPECT_EQ(shell.opened, c.folderOpened ? QStringList{env.path() + QStringLiteral("/shoot")} : QStringList{});
        EXPECT_EQ(shell.settingsShown, c.settingsShown ? 1 : 0);
    }
}

TEST_F(ManualRunTest, ResultsBelongToTheirFilesByPositionNotByName)
{
    // Two frame.jpg from two folders; the second one fails for lack of permission.
    const QString a = env.path() + QStringLiteral("/Field A/frame.jpg");
    const QString b = env.path() + QStringLiteral("/Field B/frame.jpg");
    QDir().mkpath(QFileInfo(a).path());
    QDir().mkpath(QFileInfo(b).path());
    ASSERT_TRUE(test::writeFile(a, test::makeJpeg(16, 16)));
    ASSERT_TRUE(test::writeFile(b, test::makeJpeg(20, 20)));
    // Both files are named frame.jpg, so only the position can tell which result belongs to which
    // file.
    engine.answer = [](int position, const QString &name) {
        return position == 1 ? failed(name, notPermitted()) : SelectionOutcome{name, true, {}};
    };
    alerts.answer = QStringLiteral("Open Folder");
    const ManualRunTally tally = run({a, b});

    EXPECT_EQ(tally.successCount, 1);
    // The manifest is checked by full path. The successful file in Field A is recorded and the
    // failing one in Field B is not, despite the shared name.
    EXPECT_TRUE(context->manifest().isProcessed(a));
    EXPECT_FALSE(context->manifest().isProcessed(b));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].text.endsWith(QStringLiteral("Location: ") + QFileInfo(b).path()));
    EXPECT_EQ(shell.opened, QStringList{QFileInfo(b).path()});
}

TEST_F(ManualRunTest, ChunksOfTenWithTheirStartIndicesAndTheStatusAroundThem)
{
    StatusStore &status = context->status();
    // What a failed request of an earlier run leaves behind.
    status.setIsWaitingForAPI(true);
    status.setCurrentBatchNumber(2);
    status.setTotalBatchCount(3);
    const qsizetype timesBefore = status.processingTimes().size();
    test::LogCapture log;
    // Positions 9 and 19 fail, the last of each full chunk. Index 9 is j.jpg and index 19 is
    // t.jpg, and position 24 (24 % 10 = 4) succeeds, leaving 23 successes.
    engine.answer = [](int position, const QString &name) {
        return position % 10 == 9 ? failed(name, generic()) : SelectionOutcome{name, true, {}};
    };
    const ManualRunTally tally = run(images(25));

    ASSERT_EQ(engine.requests.size(), 3);
    // 25 files in chunks of ten give ceil(25 / 10) = 3 requests, starting at 0, 10 and 20 and
    // holding 10, 10 and 5 paths.
    const QList<std::pair<int, qsizetype>> expected = {{0, 10}, {10, 10}, {20, 5}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(engine.requests[i].startIndex, expected[i].first);
        EXPECT_EQ(engine.requests[i].paths.size(), expected[i].second);
    }
    EXPECT_EQ(engine.requests[0].messageAtRequest, QStringLiteral("Processing 25 selected images..."));
    // The stale waiting flag has been cleared by the time the first chunk is requested, and the
    // start message is already set.
    EXPECT_FALSE(engine.requests[0].waitingAtRequest);
    EXPECT_EQ(log.matching(QStringLiteral("[MenuContentView] Processing 25 files")),
              QStringList{"[MenuContentView] Processing 25 files in 3 batch(es) of up to 10 images each"});
    EXPECT_EQ(log.matching(QStringLiteral("[MenuContentView] Manual selection completed")),
              QStringList{"[MenuContentView] Manual selection completed: success=23, failed=2, permission errors=0"});
    EXPECT_EQ(tally.failedFileNames, (QStringList{"j.jpg", "t.jpg"}));

    // Every per-run field is back to zero or empty. One processing time is added for the whole
    // run, not one per chunk.
    EXPECT_FALSE(status.isProcessing());
    EXPECT_EQ(status.currentFileName(), std::nullopt);
    EXPECT_EQ(status.currentFileIndex(), 0);
    EXPECT_EQ(status.totalFiles(), 0);
    EXPECT_FALSE(status.isWaitingForAPI());
    EXPECT_EQ(status.currentBatchNumber(), 0);
    EXPECT_EQ(status.totalBatchCount(), 0);
    EXPECT_EQ(status.processingTimes().size(), timesBefore + 1);
    EXPECT_EQ(status.lastMessage(), QStringLiteral("Captioned 23 images, failed 2"));
}

TEST_F(ManualRunTest, ReportsEachOutcomeWithOneNotificationPerKind)
{
    struct Posted {
        QString thread;
        QString summary;
        QString body;
    };
    struct Case {
        const char *name;
        QList<std::optional<SelectionFailure>> results; // nullopt: success; the names are a.jpg, b.jpg, ...
        QList<bool> succeeded;
        QList<Posted> posted;
        QString finalMessage;
    };
    // Each notification's thread id groups it as processing, rate limit or permissions.
    const Posted success3{"varnel-processing", "Varnel Captioning Complete", "Successfully captioned 3 images."};
    // The rows show the merging. A rate limit claims the whole failure notice, counting all
    // critical files but naming only the rate-limited ones, while its details list every critical
    // file. Names past three become "and N more". A missing key names no file, and a generic
    // failure adds no detail.
    const QList<Case> cases = {
        {"three successes", {std::nullopt, std::nullopt, std::nullopt}, {true, true, true}, {success3},
         "Successfully captioned 3 images"},
        {"two other failures", {generic(), generic()}, {false, false},
         {{"varnel-processing", "Varnel Captioning Failed", "Failed to caption 2 images. Files: a.jpg, b.jpg."}},
         "Failed to caption 2 images"},
        {"two successes and a rate limit", {std::nullopt, std::nullopt, rateLimited()}, {true, true, false},
         {{"varnel-processing", "Varnel Captioning Complete", "Successfully captioned 2 images."},
          {"varnel-ratelimit", "Rate Limit Exceeded",
           "OpenAI API rate limit reached. 1 image failed: c.jpg. Processing will resume automatically when the limit "
           "resets. Details: c.jpg: Rate limit exceeded"}},
         "Captioned 2 images, failed 1"},
        {"two permission failures and one other", {notPermitted(), generic(), notPermitted()}, {false, false, false},
         {{"varnel-permissions", "Permission Error — Action Required",
           "Failed to write captions to 2 images. Files: a.jpg, c.jpg. Please grant folder access permissions. "
           "Error: a.jpg: The sidecar could not be saved; c.jpg: The sidecar could not be saved"}},
         "Failed to caption 3 images"},
        {"two rate limits and one permission failure", {rateLimited(), notPermitted(), rateLimited()},
         {false, false, false},
         {{"varnel-ratelimit", "Rate Limit Exceeded",
           "OpenAI API rate limit reached. 3 images failed: a.jpg, c.jpg. Processing will resume automatically when "
           "the limit resets. Details: a.jpg: Rate limit exceeded; b.jpg: The sidecar could not be saved; c.jpg: Rate "
           "limit exceeded"}},
         "Failed to caption 3 images"},
        {"five critical failures",
         {rateLimited(), rateLimited(), rateLimited(), rateLimited(), rateLimited()},
         {false, false, false, false, false},
         {{"varnel-ratelimit", "Rate Limit Exceeded",
           "OpenAI API rate limit reached. 5 images failed: a.jpg, b.jpg, c.jpg and 2 more. Processing will resume "
           "automatically when the limit resets. Details: a.jpg: Rate limit exceeded; b.jpg: Rate limit exceeded; "
           "c.jpg: Rate limit exceeded... and 2 more"}},
         "Failed to caption 5 images"},
        {"only a missing key", {noKey()}, {false},
         {{"varnel-processing", "Varnel Captioning Failed", "Failed to caption 1 image. Check permissions and try again."}},
         "Failed to caption 1 image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clear();
        // Each case writes its images into a folder named after the case, so files from earlier
        // cases are neither reused nor overwritten.
        const QStringList paths = images(int(c.results.size()), QString::fromLatin1(c.name));
        engine.answer = [&](int position, const QString &name) {
            return c.succeeded[position] ? SelectionOutcome{name, true, {}} : failed(name, c.results[position]);
        };
        run(paths);
        // Waits for the expected count, then another 100 ms so that any extra post would show up
        // in got before the size is asserted.
        const auto &got = notificationsAfterRun(c.posted.size());
        QTest::qWait(100); // nothing more arrives
        ASSERT_EQ(got.size(), c.posted.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hints.value(QStringLiteral("x-varnel-thread-id")).toString(), c.posted[i].thread);
            EXPECT_EQ(got[i].summary, c.posted[i].summary);
            EXPECT_EQ(got[i].body, c.posted[i].body);
        }
        EXPECT_EQ(context->status().lastMessage(), c.finalMessage);
    }

    // No outcome at all for any chunk: nothing is posted and the run reads as an empty success.
    service->clear();
    // Twelve images are two chunks with no results at all. Each chunk logs once that the engine
    // returned nothing, hence two matching lines.
    engine.silent = true;
    test::LogCapture log;
    const ManualRunTally tally = run(images(12, QStringLiteral("silent")));
    QTest::qWait(100);
    EXPECT_EQ(tally.successCount + tally.failureCount, 0);
    EXPECT_EQ(log.matching(QStringLiteral("[MenuContentView] The engine returned")).size(), 2);
    EXPECT_TRUE(service->received().isEmpty());
    // An empty run reads as success with 0 images, yet posts nothing.
    EXPECT_EQ(context->status().lastMessage(), QStringLiteral("Successfully captioned 0 images"));
}

TEST_F(ManualRunTest, RateLimitIsDecidedFromTheErrorNeverFromAFileName)
{
    const QString dir = env.path() + QStringLiteral("/shoot");
    // The file name contains the digits 429. The sort must not count that as a rate limit.
    const QString path = dir + QStringLiteral("/IMG_4290.NEF");
    struct Case {
        const char *name;
        SelectionFailure why;
        bool rateLimited;
        QString summary;
    };
    const QList<Case> cases = {
        {"the writer's permission failure, the path in its text",
         SelectionFailure::from(fileError(FileError::cannotWrite, path, EACCES)), false,
         "Permission Error — Action Required"},
        {"a text naming the file", failure("Other", 1, "IMG_4290.NEF: Operation not permitted"), false,
         "Permission Error — Action Required"},
        {"the OpenAI client's 429", rateLimited(), true, "Rate Limit Exceeded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clear();
        engine.answer = [&](int, const QString &name) { return failed(name, c.why); };
        const ManualRunTally tally = run({path});
        // Exactly one of the two lists holds the file: rate-limited for the real 429, permission
        // for both other rows.
        EXPECT_EQ(tally.rateLimitedFileNames, c.rateLimited ? QStringList{"IMG_4290.NEF"} : QStringList{});
        EXPECT_EQ(tally.permissionErrorFileNames, c.rateLimited ? QStringList{} : QStringList{"IMG_4290.NEF"});
        const auto &got = notificationsAfterRun(1);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].summary, c.summary);
    }
}

TEST_F(ManualRunTest, FilesAlreadyCaptionedAreSkippedNeitherSuccessNorFailure)
{
    enum Result { ok, failing, skipped };
    struct Posted {
        QString summary;
        QString body;
    };
    struct Case {
        const char *name;
        QList<Result> results; // the names are a.jpg, b.jpg, ...
        QList<Posted> posted;
        QString finalMessage;
    };
    const QList<Case> cases = {
        {"two captioned, one skipped",
         {ok, skipped, ok},
         {{"Varnel Captioning Complete",
           "Successfully captioned 2 images. Skipped 1 image that already has a caption."}},
         "Successfully captioned 2 images, skipped 1 already captioned"},
        {"all skipped",
         {skipped, skipped},
         {{"Varnel Captioning Complete", "Skipped 2 images that already have captions."}},
         "Skipped 2 images that already have captions"},
        {"one of each",
         {ok, failing, skipped},
         {{"Varnel Captioning Complete", "Successfully captioned 1 image. Skipped 1 image that already has a caption."},
          {"Varnel Captioning Failed", "Failed to caption 1 image. Files: b.jpg."}},
         "Captioned 1 image, failed 1, skipped 1 already captioned"},
        {"failed and skipped",
         {skipped, failing},
         {{"Varnel Captioning Complete", "Skipped 1 image that already has a caption."},
          {"Varnel Captioning Failed", "Failed to caption 1 image. Files: b.jpg."}},
         "Failed to caption 1 image, skipped 1 already captioned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->clear();
        engine.answer = [&](int position, const QString &name) {
            // The skipped case leaves the switch and falls through to the return below it, giving
            // alreadyCaptioned.
            switch (c.results[position]) {
            case ok:
                return SelectionOutcome{name, true, {}};
            case failing:
                return failed(name, generic());
            case skipped:
                break;
            }
            return alreadyCaptioned(name);
        };
        test::LogCapture log;
        const ManualRunTally tally = run(images(int(c.results.size()), QString::fromLatin1(c.name)));
        const qsizetype skips = std::count(c.results.begin(), c.results.end(), skipped);
        const qsizetype failures = std::count(c.results.begin(), c.results.end(), failing);
        EXPECT_EQ(tally.skippedCount, skips);
        EXPECT_EQ(tally.failureCount, failures);
        // Successes are what is left: size minus skips minus failures. For ok, failing, skipped
        // that is 3 − 1 − 1 = 1.
        EXPECT_EQ(tally.successCount, c.results.size() - skips - failures);
        // A skipped file writes no "[Manual Selection]" failure line, so the count equals the
        // failures alone.
        EXPECT_EQ(log.matching(QStringLiteral("[Manual Selection]")).size(), failures) << "a skip is no failure";
        // value(0) gives an empty string when no line matched, so a missing summary fails the
        // comparison instead of indexing past the end.
        EXPECT_EQ(log.matching(QStringLiteral("[MenuContentView] Manual selection completed: ")).value(0),
                  QStringLiteral("[MenuContentView] Manual selection completed: success=%1, failed=%2, permission "
                                 "errors=0, skipped=%3")
                      .arg(tally.successCount)
                      .arg(failures)
                      .arg(skips));
        const auto &got = notificationsAfterRun(c.posted.size());
        QTest::qWait(100); // nothing more arrives
        ASSERT_EQ(got.size(), c.posted.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].summary, c.posted[i].summary);
            EXPECT_EQ(got[i].body, c.posted[i].body);
        }
        EXPECT_EQ(context->status().lastMessage(), c.finalMessage);
        // In every case here the status store's failed count stays 0, even in the cases where a
        // file failed.
        EXPECT_EQ(context->status().failed(), 0);
    }
}

// A caption the model left out under "omit caption" is the answer asked for: the file is counted
// nowhere, as the folder run counts it, and no failure is reported. A run in which no caption was
// written says so.
TEST_F(ManualRunTest, AFileTheModelLeftOutIsNeitherSuccessNorFailure)
{
    enum Result { ok, leftOut, skipped };
    const struct {
        const char *name;
        QList<Result> results;
        int notifications;
        QString finalMessage;
    } cases[] = {
        {"one captioned, one left out", {ok, leftOut}, 1, "Successfully captioned 1 image"},
        {"one left out", {leftOut}, 0, "No caption written: the model left out 1 image"},
        {"every one left out", {leftOut, leftOut, leftOut}, 0, "No captions written: the model left out 3 images"},
        {"left out and skipped", {leftOut, skipped, leftOut}, 1,
         "No captions written: the model left out 2 images, skipped 1 already captioned"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service->clear();
        engine.answer = [&](int position, const QString &name) {
            if (c.results[position] == skipped)
                return alreadyCaptioned(name);
            // A left-out file is unsuccessful, carries no error and has leftAsIs set, so the run
            // counts it apart from both successes and failures.
            SelectionOutcome outcome{name, c.results[position] == ok, std::nullopt};
            outcome.leftAsIs = c.results[position] == leftOut;
            return outcome;
        };
        const ManualRunTally tally = run(images(int(c.results.size()), QString::fromLatin1(c.name)));
        EXPECT_EQ(tally.successCount, std::count(c.results.begin(), c.results.end(), ok));
        EXPECT_EQ(tally.leftOutCount, std::count(c.results.begin(), c.results.end(), leftOut));
        EXPECT_EQ(tally.failureCount, 0);
        const auto &got = notificationsAfterRun(c.notifications);
        QTest::qWait(100); // nothing more arrives
        ASSERT_EQ(got.size(), c.notifications);
        // A notification is posted only when something was captioned or skipped. Runs where every
        // file was left out post nothing and only set the status.
        if (c.notifications > 0) {
            EXPECT_EQ(got[0].summary, QStringLiteral("Varnel Captioning Complete"));
        }
        EXPECT_EQ(context->status().lastMessage(), c.finalMessage);
    }
}

TEST_F(ManualRunTest, FileNamesInItsLogLinesShowTheirControlCharactersEscaped)
{
    const QString dir = env.path() + QStringLiteral("/shoot");
    QDir().mkpath(dir);
    // A name with a newline and an escape character in it. Both have to appear escaped in the log
    // line.
    const QString path = dir + QStringLiteral("/a\nb\x1b[31m.jpg");
    engine.answer = [](int, const QString &name) { return failed(name, failure("Other", 1, "Cannot read " + name)); };
    test::LogCapture log;
    run({path});
    const QStringList lines = log.matching(QStringLiteral("[Manual Selection]"));
    ASSERT_EQ(lines.size(), 1);
    // Both the file name and the failure text, which repeats the name, show the newline as \n and
    // the escape character as \x1b. This keeps the entry on one log line.
    EXPECT_EQ(lines[0], QStringLiteral("[Manual Selection] Failed to process a\\nb\\x1b[31m.jpg: Other 1: Cannot read "
                                       "a\\nb\\x1b[31m.jpg"));
}

} // namespace
} // namespace varnel
