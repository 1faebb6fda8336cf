// The run coordinator's one-run rule: "Caption All" and a selection exclude each other and
// themselves while one is under way, whatever holds it up (an alert, the engine), and however it
// ends; a refusal starts nothing and leaves the status as it was. And the end of a manual FTP
// download as it reports it, against a real FTP server and the fake notification service on the
// private session bus.

#include "app/ApplicationContext.h"
#include "app/HeldSelectionEngine.h"
#include "app/ManualRun.h"
#include "app/RunCoordinator.h"
#include "ingest/FTPAutoMode.h"
#include "ingest/ManualFTPDownload.h"
#include "platform/InstallationConfig.h"
#include "platform/MemorySecretStore.h"
#include "services/NotificationManager.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/FakeNotificationService.h"
#include "support/FtpTestServer.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"

#include <QDBusConnection>
#include <QDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

class RunCoordinatorTest : public ::testing::Test
{
protected:
    RunCoordinatorTest()
    {
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = std::make_shared<MemorySecretStore>();
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        options.alerts = &alerts;
        options.selection = &engine;
        engine.hold = true;
        context = std::make_unique<ApplicationContext>(std::move(options));
        // An empty watch folder: "Caption All" stops at its "No New Images Found" alert.
        const QString watch = env.path() + QStringLiteral("/watch");
        QDir().mkpath(watch);
        context->settings().setIngestFolder(QUrl::fromLocalFile(watch));
        context->settings().setCodeReplacementsFile(QUrl::fromLocalFile(env.path() + QStringLiteral("/roster.txt")));
    }

    // Both kinds of run are refused now, and the refusal changes no status.
    void expectRefused()
    {
        RunCoordinator &runs = context->runs();
        const std::optional<QString> before = context->status().lastMessage();
        EXPECT_TRUE(runs.isRunUnderWay());
        EXPECT_FALSE(runs.captionEverything().has_value());
        EXPECT_FALSE(runs.captionSelection({env.path() + QStringLiteral("/b.jpg")}, alerts).has_value());
        EXPECT_EQ(context->status().lastMessage(), before);
    }

    test::TempEnvironment env;
    test::ScriptedAlerts alerts;
    test::HeldSelectionEngine engine;
    std::unique_ptr<ApplicationContext> context;
};

TEST_F(RunCoordinatorTest, CaptionAllAndASelectionExcludeEachOtherUntilTheyEnd)
{
    RunCoordinator &runs = context->runs();
    EXPECT_FALSE(runs.isRunUnderWay());

    // "Caption All", held up by its alert.
    alerts.hold = true;
    std::optional<QCoro::Task<>> folderRun = runs.captionEverything();
    ASSERT_TRUE(folderRun.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return alerts.up == 1; }));
    expectRefused();
    alerts.release();
    ASSERT_TRUE(test::waitUntil([&] { return folderRun->isReady(); }));
    EXPECT_FALSE(runs.isRunUnderWay());

    // A selection, held up by the engine; then one whose engine throws. Each gives the lease
    // back when it ends.
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the engine throws" : "the engine answers");
        engine.throws = throws;
        std::optional<QCoro::Task<ManualRunTally>> selection
            = runs.captionSelection({env.path() + QStringLiteral("/a.jpg")}, alerts);
        ASSERT_TRUE(selection.has_value());
        expectRefused();
        engine.release();
        ASSERT_TRUE(test::waitUntil([&] { return selection->isReady(); }));
        EXPECT_FALSE(runs.isRunUnderWay());
    }
    alerts.hold = false;
    std::optional<QCoro::Task<>> again = runs.captionEverything();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(test::waitUntil([&] { return again->isReady(); }));
}

// The FTP status names how many files the download brought, the progress comes back to rest, and
// a notification tells the counts when a file was captioned or failed. Without an API key every
// image of the download fails; a file another run is captioning counts for neither.
TEST(RunCoordinatorFTP, ReportsTheEndOfAManualDownload)
{
    REQUIRE_PRIVATE_SESSION();
    struct Row {
        const char *name;
        QStringList files;
        QString busy;
        QString status;
        QStringList notifications;
    };
    const QList<Row> rows = {
        {"one file that another run is captioning", {"busy.jpg"}, "busy.jpg", "Finished captioning 1 file", {}},
        {"two files that fail",
         {"a.jpg", "b.jpg"},
         {},
         "Finished captioning 2 files",
         {"Varnel Captioning Failed: Failed to caption 2 images. Check permissions and try again."}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::FtpTestServer server;
        ASSERT_TRUE(server.isListening()) << server.output().toStdString();
        for (const QString &name : row.files)
            server.put(name, "jpeg");
        test::TempEnvironment env;
        test::FakeNotificationService service;
        ASSERT_TRUE(service.start()) << service.errorString().toStdString();
        test::ScriptedAlerts alerts;
        ApplicationContext::Options options;
        options.installation = InstallationConfig();
        options.secrets = std::make_shared<MemorySecretStore>();
        options.notifications = DesktopNotifications(QDBusConnection::sessionBus(), std::chrono::seconds(5));
        options.alerts = &alerts;
        ApplicationContext context(std::move(options));
        SettingsStore &settings = context.settings();
        const QString downloads = env.path() + QStringLiteral("/downloads");
        QDir().mkpath(downloads);
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(server.options().user);
        settings.setFtpPassword(server.options().password);
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(env.path() + QStringLiteral("/roster.txt")));
        settings.setDestinationFolder(QUrl::fromLocalFile(downloads));
        settings.setSourceType(SourceType::ftp);
        RunCoordinator &runs = context.runs();
        AutoModeTiming timing;
        timing.ftp = {0.1, 5.0, 0.1, 5.0};
        timing.ftpStartDelay = std::chrono::milliseconds(0);
        const FTPServices services{&settings,     &context.status(), &context.manifest(), &context.ftpDownloads(),
                                   &runs.files(), &runs.guard()};
        FTPAutoMode ftp(services, timing);
        ManualFTPDownload download(services, ftp, timing);
        runs.attachFTPDownload(&download);
        if (!row.busy.isEmpty())
            runs.files().start(row.busy);
        test::LogCapture log;

        runs.downloadEverythingFromFTP();
        ASSERT_TRUE(test::waitUntil([&] { return context.status().ftpStatusMessage() == row.status; },
                                    std::chrono::seconds(30)));
        ASSERT_TRUE(test::waitUntil([&] { return context.notifications().postsInFlight() == 0; }));
        EXPECT_FALSE(context.status().isProcessing());
        EXPECT_EQ(context.status().currentFileIndex(), 0);
        EXPECT_EQ(context.status().totalFiles(), 0);
        QStringList received;
        for (const auto &notification : service.received())
            received.append(notification.summary + QStringLiteral(": ") + notification.body);
        EXPECT_EQ(received, row.notifications);
        EXPECT_EQ(log.matching(QStringLiteral("[AppDelegate] Manual FTP download notification sent")).size(),
                  row.notifications.size());
        runs.attachFTPDownload(nullptr);
    }
}

} // namespace
} // namespace varnel
