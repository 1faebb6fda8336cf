#include "IngestFixture.h"

#include "ingest/FtpTestSupport.h"
#include "ingest/LocalFolderScanner.h"
#include "platform/AtomicFile.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// A task that waits (a pause, a transfer, a caption, the bus) while its owner goes, as when a test
// ends with it under way and the next test's event loop resumes it: it ends without touching the
// owner, nor what the owner made it work with. Run under the sanitized build, a task that reached
// either would be a use after free.

// Where a row has left its task waiting.
struct Suspended {
    // Destroyed by the test while the task waits.
    std::shared_ptr<void> owner;
    // What the owner works with goes too, as at the end of a test: the FTP poll holds its watcher
    // and reaches only what the owner gave it.
    bool storesGo = false;
    // The task has ended since.
    std::function<bool()> ended;
};

struct Row {
    const char *name;
    std::function<Suspended(test::IngestFixture &, const test::FtpTestServer &)> suspend;
};

AutoModeTiming timing()
{
    AutoModeTiming t{50ms, 10s, 10s, {0ms, 3}};
    t.ftpPollInterval = 60.0; // one poll per row
    t.ftp = {0.1, 30.0, 0.1, 30.0};
    t.ftpStartDelay = 0ms;
    return t;
}

void configureFTP(test::IngestFixture &f, const test::FtpTestServer &server)
{
    f.configureFtpSource(server, QStringLiteral("sk-test-owner-goes-0123456789"));
}

// FTP auto mode started, with its one poll under way.
std::shared_ptr<test::AutoModeParts> pollingAutoMode(test::IngestFixture &f, const test::FtpTestServer &server,
                                                     const AutoModeTiming &t)
{
    configureFTP(f, server);
    auto parts = std::make_shared<test::AutoModeParts>(f, t);
    EXPECT_FALSE(parts->ftp.start().has_value());
    return parts;
}

// A download's part in the folder with some of the file in it.
bool transferUnderWay(const test::IngestFixture &f)
{
    const QStringList parts = test::entriesOf(f.folder()).filter(QLatin1String(temporaryFileMark));
    return !parts.isEmpty() && QFileInfo(f.path(parts.front())).size() > 0;
}

const QList<Row> &rows()
{
    static const QList<Row> table = {
        {"pollWaitingForTheBatchToSettle",
         [](test::IngestFixture &f, const test::FtpTestServer &server) {
             server.put(QStringLiteral("IMG_1.jpg"), test::patternBytes(3000));
             AutoModeTiming t = timing();
             t.ftp.batchCheckInterval = 2.0;
             auto parts = pollingAutoMode(f, server, t);
             const std::weak_ptr<FTPWatcher> watcher = parts->ftp.watcher();
             EXPECT_TRUE(test::waitUntil([&] {
                 return f.status.ftpStatusMessage() == QStringLiteral("Waiting for batch to finish uploading...");
             }));
             return Suspended{parts, true, [watcher] { return watcher.expired(); }};
         }},
        {"pollDownloadingAnImage",
         [](test::IngestFixture &f, const test::FtpTestServer &server) {
             server.put(QStringLiteral("IMG_2.jpg"), test::patternBytes(256 * 1024));
             auto parts = pollingAutoMode(f, server, timing());
             const std::weak_ptr<FTPWatcher> watcher = parts->ftp.watcher();
             EXPECT_TRUE(test::waitUntil([&] { return transferUnderWay(f); }, 20s));
             return Suspended{parts, true, [watcher] { return watcher.expired(); }};
         }},
        // The first of two downloads waits out its start delay; the captioning goes on with the run
        // coordinator's checks, which live on.
        {"autoModeCaptioningItsDownloads",
         [](test::IngestFixture &f, const test::FtpTestServer &server) {
             server.put(QStringLiteral("a.jpg"), test::patternBytes(2000, 1));
             server.put(QStringLiteral("b.jpg"), test::patternBytes(2000, 2));
             AutoModeTiming t = timing();
             t.ftpStartDelay = 1s;
             auto parts = pollingAutoMode(f, server, t);
             EXPECT_TRUE(test::waitUntil([&] { return f.tracker.isProcessing(QStringLiteral("a.jpg")); }, 20s));
             return Suspended{parts, false, [&f] { return !f.runs.isCaptioning(); }};
         }},
        {"manualDownloadMidTransfer",
         [](test::IngestFixture &f, const test::FtpTestServer &server) {
             server.put(QStringLiteral("big.jpg"), test::patternBytes(256 * 1024, 4));
             configureFTP(f, server);
             auto parts = std::make_shared<test::AutoModeParts>(f, timing());
             // Held by the request until it ends.
             const auto request = std::make_shared<int>();
             parts->download.start([request](const ManualFTPDownload::Result &) {});
             EXPECT_TRUE(test::waitUntil([&] { return transferUnderWay(f); }, 20s));
             return Suspended{parts, false, [held = std::weak_ptr<int>(request)] { return held.expired(); }};
         }},
        // The step of a downloaded file waits out its start delay when the run coordinator, whose
        // checks it is, goes.
        {"downloadedFileInItsStartDelay",
         [](test::IngestFixture &f, const test::FtpTestServer &) {
             const QString path = f.path(QStringLiteral("c.jpg"));
             EXPECT_TRUE(test::writeFile(path, test::patternBytes(2000, 5)));
             auto step = std::make_shared<QCoro::Task<>>(f.files.captionDownload(QUrl::fromLocalFile(path), 500ms));
             EXPECT_TRUE(f.tracker.isProcessing(QStringLiteral("c.jpg")));
             return Suspended{nullptr, true, [step] { return step->isReady(); }};
         }},
        {"scannerInAFilesStartDelay",
         [](test::IngestFixture &f, const test::FtpTestServer &) {
             EXPECT_TRUE(test::writeFile(f.path(QStringLiteral("d.jpg")), test::makeJpeg(32, 24)));
             auto scanner = std::make_shared<LocalFolderScanner>(f.files, LocalFolderScanner::Timing{500ms, 3});
             auto scan = std::make_shared<QCoro::Task<>>(scanner->scanAndProcessFolder(f.folder()));
             EXPECT_TRUE(f.tracker.isProcessing(QStringLiteral("d.jpg")));
             return Suspended{scanner, false, [scan] { return scan->isReady(); }};
         }},
        // One file is being captioned, the other waits for its turn.
        {"scannerWhileACaptionRuns",
         [](test::IngestFixture &f, const test::FtpTestServer &) {
             EXPECT_TRUE(test::writeFile(f.path(QStringLiteral("e.jpg")), test::makeJpeg(32, 24)));
             EXPECT_TRUE(test::writeFile(f.path(QStringLiteral("f.jpg")), test::makeJpeg(32, 24)));
             f.engine.duration = 1s;
             auto scanner = std::make_shared<LocalFolderScanner>(f.files, LocalFolderScanner::Timing{0ms, 1});
             auto scan = std::make_shared<QCoro::Task<>>(scanner->scanAndProcessFolder(f.folder()));
             EXPECT_TRUE(test::waitUntil([&] { return f.engine.inFlight == 1 && scanner->captionsWaiting() == 1; }));
             return Suspended{scanner, false, [scan] { return scan->isReady(); }};
         }},
        // The operation has asked the bus whether a notification service is there.
        {"notificationManagerAwaitingTheBus",
         [](test::IngestFixture &f, const test::FtpTestServer &) {
             f.startNotificationService();
             auto manager = std::make_shared<NotificationManager>(
                 DesktopNotifications(QDBusConnection::sessionBus(), std::chrono::seconds(5)));
             const auto operation = std::make_shared<bool>(false); // started
             manager->post([operation](NotificationManager &m) {
                 *operation = true;
                 return m.notifyConfigurationMissing(QStringLiteral("OpenAI API Key"));
             });
             // Only the operation's start, which is queued to the application: the bus's answer
             // goes to another receiver and waits.
             QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
             EXPECT_TRUE(*operation);
             return Suspended{manager, false, [held = std::weak_ptr<bool>(operation)] { return held.expired(); }};
         }},
    };
    return table;
}

class OwnerGoes : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override { REQUIRE_PRIVATE_SESSION(); }
};

TEST_P(OwnerGoes, WhileItsTaskWaitsAndTheTaskEndsWithoutTouchingIt)
{
    test::FtpTestServer server(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 64 * 1024; }));
    ASSERT_TRUE(server.isListening()) << server.output().toStdString();
    auto fixture = std::make_unique<test::IngestFixture>();
    Suspended suspended = GetParam().suspend(*fixture, server);
    ASSERT_FALSE(HasFailure());

    suspended.owner.reset();
    if (suspended.storesGo)
        fixture.reset();
    // Every resumption left over runs now.
    EXPECT_TRUE(test::waitUntil(suspended.ended, 30s));
    test::processQueuedEvents();
}

INSTANTIATE_TEST_SUITE_P(Tasks, OwnerGoes, ::testing::ValuesIn(rows()),
                         [](const auto &instance) { return std::string(instance.param.name); });

} // namespace
} // namespace varnel
