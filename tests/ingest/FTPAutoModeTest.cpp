#include "IngestFixture.h"

#include "ingest/FtpTestSupport.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace varnel {
namespace {

using namespace std::chrono_literals;

const QString kAPIKey = QStringLiteral("sk-test-ftp-auto-mode-0123456789");

// FTP auto mode over a real server: its start, its hand-over and the step for each file.
class FTPTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        ASSERT_TRUE(server.isListening()) << server.output().toStdString();
    }

    void writeLocal(const QString &name, const QByteArray &data) { test::writeFile(fixture.path(name), data); }
    void record(const QString &path)
    {
        test::runCoroutine([&]() -> QCoro::Task<> { co_await fixture.manifest.markProcessed(path); });
    }

    test::IngestFixture fixture;
    test::FtpTestServer server;
};

class FTPAutoMode : public FTPTestBase
{
protected:
    AutoModeDriver::Timing timing()
    {
        AutoModeDriver::Timing t{50ms, 10s, 10s, {0ms, 3}};
        t.ftpPollInterval = 1.0;
        t.ftp = {0.1, 5.0, 0.1, 5.0};
        t.ftpStartDelay = 0ms;
        return t;
    }
    void configure(test::IngestFixture &f)
    {
        f.settings.saveOpenAIAPIKey(kAPIKey);
        f.settings.setFtpHost(QStringLiteral("127.0.0.1"));
        f.settings.setFtpPort(server.port());
        f.settings.setFtpUsername(server.options().user);
        f.settings.setFtpPassword(server.options().password);
        f.settings.setFtpPath(QString());
        f.settings.setCodeReplacementsFile(QUrl::fromLocalFile(f.rosterPath()));
        f.settings.setDestinationFolder(QUrl::fromLocalFile(f.folder()));
        f.settings.setSourceType(SourceType::ftp);
    }
};

TEST_F(FTPAutoMode, CaptionsWhatTheCameraUploads)
{
    configure(fixture);
    fixture.settings.setAutoMode(true);
    AutoModeDriver autoMode(fixture.driverServices(), timing());
    test::LogCapture log;
    ASSERT_TRUE(server.upload(QStringLiteral("IMG_9.NEF"), test::patternBytes(4000)));
    ASSERT_TRUE(server.upload(QStringLiteral("shot.jpg"), test::patternBytes(3000)));

    autoMode.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.finished == 2; }, 30s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return fixture.manifest.isFilenameProcessed(QStringLiteral("shot.jpg")) && !fixture.status.isProcessing();
        },
        10s));
    EXPECT_EQ(fixture.engine.calls, (QStringList{QStringLiteral("IMG_9.NEF"), QStringLiteral("shot.jpg")}));
    EXPECT_TRUE(fixture.manifest.isFilenameProcessed(QStringLiteral("IMG_9.NEF")));
    EXPECT_TRUE(QFileInfo::exists(fixture.path(QStringLiteral("IMG_9.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("shot.xmp"))));
    EXPECT_EQ(fixture.status.lastMessage(), QStringLiteral("Auto mode: Watching FTP server"));
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] Auto mode on - watching FTP server 127.0.0.1")));
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] ✓ Successfully processed IMG_9.NEF")));

    // The next poll brings nothing and captions nothing; the countdown starts again at 9.
    const qsizetype before = log.matching(QStringLiteral("[FTPWatcher] Found 0 new files from FTP")).size();
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.matching(QStringLiteral("[FTPWatcher] Found 0 new files from FTP")).size() > before; }, 10s));
    test::processQueuedEvents();
    EXPECT_EQ(fixture.engine.calls.size(), 2);
    EXPECT_EQ(autoMode.secondsUntilNextScan(), 9);
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(server.options().password)) << line.toStdString();
}

TEST_F(FTPAutoMode, FailedStartsSayWhyAndSwitchAutoModeOff)
{
    struct Row {
        const char *name;
        std::function<void(SettingsStore &)> change;
        QString message;
        std::optional<QString> notification;
        QStringList logLines;
    };
    const QList<Row> rows{
        {"no API key",
         [](SettingsStore &s) { s.removeOpenAIAPIKey(); },
         "Auto mode: OpenAI API key required",
         QStringLiteral("OpenAI API Key"),
         {}},
        {"no password",
         [](SettingsStore &s) { s.setFtpPassword(QString()); },
         "Auto mode: FTP configuration incomplete",
         std::nullopt,
         {"[AppDelegate] Auto mode on but FTP configuration incomplete"}},
        {"no user name",
         [](SettingsStore &s) { s.setFtpUsername(QString()); },
         "Auto mode: FTP configuration incomplete",
         std::nullopt,
         {"[AppDelegate] Auto mode on but FTP configuration incomplete"}},
        {"no chosen roster, one in the watch folder",
         [](SettingsStore &s) { s.setCodeReplacementsFile(std::nullopt); },
         "Auto mode: Code Replacements File required",
         QStringLiteral("Code Replacements File"),
         {"[AppDelegate] Auto mode: Code Replacements File required for FTP"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::IngestFixture rowFixture;
        ASSERT_TRUE(rowFixture.startNotificationService());
        configure(rowFixture);
        test::writeFile(rowFixture.path(QStringLiteral("code_replacements.txt")), "12\tDale Vornholt\n");
        rowFixture.settings.setIngestFolder(QUrl::fromLocalFile(rowFixture.folder()));
        row.change(rowFixture.settings);
        rowFixture.settings.setAutoMode(true);
        AutoModeDriver autoMode(rowFixture.driverServices(), timing());
        test::LogCapture log;
        QStringList messages;
        QObject context;
        QObject::connect(&rowFixture.status, &StatusStore::changed, &context, [&] {
            const std::optional<QString> text = rowFixture.status.lastMessage();
            if (text && (messages.isEmpty() || messages.last() != *text))
                messages.append(*text);
        });

        autoMode.setupAutoModeObservers();
        ASSERT_TRUE(test::waitUntil([&] {
            return messages.contains(QStringLiteral("Auto mode: Off")) && !autoMode.isApplicationPending()
                   && rowFixture.notifications.postsInFlight() == 0;
        }));
        EXPECT_EQ(messages, (QStringList{row.message, QStringLiteral("Auto mode: Off")}));
        EXPECT_FALSE(rowFixture.settings.autoMode());
        EXPECT_EQ(autoMode.ftpWatcher(), nullptr);
        QStringList driverLines = log.matching(QStringLiteral("[AppDelegate] Auto mode"));
        driverLines.removeAll(QStringLiteral("[AppDelegate] Auto mode off - stopped watching"));
        EXPECT_EQ(driverLines, row.logLines);
        if (row.notification) {
            ASSERT_EQ(rowFixture.notificationService->received().size(), 1);
            EXPECT_TRUE(
                rowFixture.notificationService->received().first().body.startsWith(*row.notification + " is missing"));
        } else {
            EXPECT_TRUE(rowFixture.notificationService->received().isEmpty());
        }
    }
}

TEST_F(FTPAutoMode, ProcessesEachDownloadedFileByItsOwnChecks)
{
    AutoModeDriver autoMode(fixture.driverServices(), timing());
    writeLocal(QStringLiteral("a.jpg"), "jpeg");
    writeLocal(QStringLiteral("B.NEF"), "raw");
    writeLocal(QStringLiteral("empty.jpg"), QByteArray());
    // Captioned before: this very file (name, size and date) is removed from the download folder.
    writeLocal(QStringLiteral("done.jpg"), "done");
    record(fixture.path(QStringLiteral("done.jpg")));
    // Only the name was captioned before (another file elsewhere): this one is kept and captioned.
    QDir().mkpath(fixture.env.path() + QStringLiteral("/elsewhere"));
    test::writeFile(fixture.env.path() + QStringLiteral("/elsewhere/renamed.jpg"), "an older shot");
    record(fixture.env.path() + QStringLiteral("/elsewhere/renamed.jpg"));
    writeLocal(QStringLiteral("renamed.jpg"), "a new upload");
    const QStringList names{QStringLiteral("a.jpg"),    QStringLiteral("B.NEF"),       QStringLiteral("empty.jpg"),
                            QStringLiteral("done.jpg"), QStringLiteral("renamed.jpg"), QStringLiteral("missing.jpg")};
    QList<QUrl> files;
    for (const QString &name : names)
        files.append(QUrl::fromLocalFile(fixture.path(name)));
    QList<int> positions;
    QObject context;
    QObject::connect(&fixture.status, &StatusStore::changed, &context, [&] {
        if (positions.isEmpty() || positions.last() != fixture.status.currentFileIndex())
            positions.append(fixture.status.currentFileIndex());
    });
    fixture.engine.result = [](const QString &path) { return !path.endsWith(QLatin1String("renamed.jpg")); };
    test::LogCapture log;

    test::runCoroutine([&]() -> QCoro::Task<> { co_await autoMode.processDownloadedFiles(files); });

    EXPECT_EQ(fixture.engine.calls,
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("B.NEF"), QStringLiteral("renamed.jpg")}));
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(fixture.status.totalFiles(), 0);
    EXPECT_FALSE(fixture.status.isProcessing());
    EXPECT_TRUE(QFileInfo::exists(fixture.path(QStringLiteral("B.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("a.xmp"))));
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("done.jpg"))));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("renamed.jpg"))), "a new upload");
    EXPECT_TRUE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("a.jpg"))));
    EXPECT_FALSE(fixture.manifest.isProcessed(fixture.path(QStringLiteral("renamed.jpg"))));
    EXPECT_TRUE(autoMode.tracker().timeSinceFailure(QStringLiteral("renamed.jpg")).has_value());
    for (const char *line :
         {"[AppDelegate] File is empty (0 bytes), skipping: empty.jpg",
          "[AppDelegate] done.jpg already processed, skipping and cleaning up downloaded file",
          "[AppDelegate] B.NEF: Created XMP sidecar",
          "[AppDelegate] Starting analysis for a.jpg (security-scoped access: false)",
          "[AppDelegate] ✓ Successfully processed a.jpg", "[AppDelegate] Finished captioning renamed.jpg - failed"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] File does not exist: ")
                             + fixture.path(QStringLiteral("missing.jpg"))));
}

TEST_F(FTPAutoMode, AnEmptyHandOverTouchesOnlyTheCountdownAndTheFtpStatus)
{
    AutoModeDriver autoMode(fixture.driverServices(), timing());
    fixture.status.setIsProcessing(true);
    fixture.status.setTotalFiles(5);
    fixture.status.setCurrentFileIndex(2);
    fixture.status.setCurrentFileName(QStringLiteral("another run's file.jpg"));
    fixture.status.setFtpStatusMessage(QStringLiteral("No new files"));
    test::LogCapture log;

    autoMode.handleNewFTPFiles({});
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.status.ftpStatusMessage().has_value(); }));
    test::processQueuedEvents();
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Found 0 new files from FTP")));
    EXPECT_EQ(fixture.status.nextScanCountdown(), 9);
    EXPECT_TRUE(fixture.status.isProcessing());
    EXPECT_EQ(fixture.status.totalFiles(), 5);
    EXPECT_EQ(fixture.status.currentFileIndex(), 2);
    EXPECT_EQ(fixture.status.currentFileName(), QStringLiteral("another run's file.jpg"));
}

QStringList bodiesOf(const test::FakeNotificationService &service)
{
    QStringList bodies;
    for (const auto &received : service.received())
        bodies.append(received.summary + QStringLiteral(": ") + received.body);
    return bodies;
}

TEST_F(FTPAutoMode, ManualDownloadCaptionsWhatIsNewAndProtectsWhatIsCaptioned)
{
    ASSERT_TRUE(fixture.startNotificationService());
    configure(fixture);
    AutoModeDriver autoMode(fixture.driverServices(), timing());
    server.put(QStringLiteral("a.jpg"), test::patternBytes(3000, 1));
    server.put(QStringLiteral("b.jpg"), test::patternBytes(2000, 2));
    server.put(QStringLiteral("c.NEF"), test::patternBytes(4000, 3));
    server.put(QStringLiteral("c.xmp"), "the camera's sidecar");
    fixture.engine.result = [](const QString &path) { return !path.endsWith(QLatin1String("b.jpg")); };
    QList<int> positions;
    QObject context;
    QObject::connect(&fixture.status, &StatusStore::changed, &context, [&] {
        if (positions.isEmpty() || positions.last() != fixture.status.currentFileIndex())
            positions.append(fixture.status.currentFileIndex());
    });
    test::LogCapture log;

    autoMode.handleManualFTPDownload();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.notificationService->received().size() == 2; }, 30s));
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Finished captioning 3 files"));
    EXPECT_EQ(bodiesOf(*fixture.notificationService),
              (QStringList{QStringLiteral("Varnel Captioning Complete: Successfully captioned 2 images."),
                           QStringLiteral("Varnel Captioning Failed: Failed to caption 1 image. Check permissions and "
                                          "try again.")}));
    EXPECT_EQ(fixture.engine.calls,
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.NEF")}));
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 3, 0}));
    EXPECT_FALSE(fixture.status.isProcessing());
    EXPECT_EQ(fixture.status.totalFiles(), 0);
    EXPECT_EQ(autoMode.ftpWatcher(), nullptr);
    for (const char *line :
         {"[AppDelegate] Creating FTP watcher for manual download", "[AppDelegate] Manual FTP download triggered",
          "[AppDelegate] Manual download completed: 3 files downloaded",
          "[AppDelegate] Manual FTP download notification sent: 2 successful, 1 failed"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }

    // The captions live in the JPEG and in the RAW file's sidecar: a second request leaves both.
    writeLocal(QStringLiteral("a.jpg"), "the shot with its caption");
    writeLocal(QStringLiteral("c.xmp"), "the caption and the photographer's edits");
    autoMode.handleManualFTPDownload();
    ASSERT_TRUE(
        test::waitUntil([&] { return fixture.status.ftpStatusMessage() == QStringLiteral("No new files"); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.status.ftpIsChecking(); }));
    test::processQueuedEvents();
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("a.jpg"))), "the shot with its caption");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("c.xmp"))), "the caption and the photographer's edits");
    EXPECT_EQ(fixture.engine.calls.size(), 3);
    EXPECT_EQ(fixture.notificationService->received().size(), 2);
}

TEST_F(FTPAutoMode, ASecondManualRequestDuringADownloadIsRefused)
{
    test::FtpTestServer slow(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 20000; }));
    ASSERT_TRUE(slow.isListening());
    slow.put(QStringLiteral("big.jpg"), test::patternBytes(40000));
    configure(fixture);
    fixture.settings.setFtpPort(slow.port());
    AutoModeDriver autoMode(fixture.driverServices(), timing());
    test::LogCapture log;

    autoMode.handleManualFTPDownload();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.status.ftpIsDownloading(); }, 10s));
    autoMode.handleManualFTPDownload();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !log.matching(QStringLiteral("[FTPWatcher] Manual download refused")).isEmpty(); }));
    EXPECT_TRUE(fixture.status.ftpIsDownloading());
    // The run is over once its closing status is written (after the manifest has the file).
    ASSERT_TRUE(test::waitUntil(
        [&] { return fixture.status.ftpStatusMessage() == QStringLiteral("Finished captioning 1 file"); }, 30s));
    test::processQueuedEvents();
    EXPECT_EQ(fixture.engine.calls, QStringList{QStringLiteral("big.jpg")});
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("big.jpg"))), test::patternBytes(40000));
    EXPECT_EQ(log.matching(QStringLiteral("[AppDelegate] Manual download completed")).size(), 1);
}

TEST_F(FTPAutoMode, AManualRequestThatCannotProceedSaysWhyAndTouchesNoServer)
{
    struct Row {
        const char *name;
        std::function<void(test::IngestFixture &)> change;
        std::optional<QString> status; // none: the request leaves only its log line
        QString line;
    };
    const QList<Row> rows = {
        {"local source", [](test::IngestFixture &f) { f.settings.setSourceType(SourceType::local); }, std::nullopt,
         QStringLiteral("[AppDelegate] Manual FTP download requested but source type is not FTP")},
        {"no password", [](test::IngestFixture &f) { f.settings.setFtpPassword(QString()); },
         QStringLiteral("FTP configuration incomplete"),
         QStringLiteral("[AppDelegate] Manual FTP download requested but FTP configuration incomplete")},
        {"blank user name", [](test::IngestFixture &f) { f.settings.setFtpUsername(QString()); },
         QStringLiteral("FTP configuration incomplete"),
         QStringLiteral("[AppDelegate] Manual FTP download requested but FTP configuration incomplete")},
        // A default-named file in the folder does not stand in for a chosen one.
        {"no chosen code replacements file",
         [](test::IngestFixture &f) {
             f.settings.setCodeReplacementsFile(std::nullopt);
             test::writeFile(f.path(QStringLiteral("code-replacements.txt")), "1\tJohn Smith");
             f.settings.setIngestFolder(QUrl::fromLocalFile(f.folder()));
         },
         QStringLiteral("Code Replacements File required"),
         QStringLiteral("[AppDelegate] Manual FTP download requested but Code Replacements File is not set")},
    };
    server.put(QStringLiteral("a.jpg"), "1234");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::IngestFixture f;
        configure(f);
        row.change(f);
        f.status.setFtpStatusMessage(QStringLiteral("as it was"));
        AutoModeDriver autoMode(f.driverServices(), timing());
        test::LogCapture log;

        autoMode.handleManualFTPDownload();
        test::processQueuedEvents();
        EXPECT_EQ(f.status.ftpStatusMessage(), row.status.value_or(QStringLiteral("as it was")));
        EXPECT_EQ(log.lines(), QStringList{row.line});
        EXPECT_TRUE(test::entriesOf(f.folder()).filter(QStringLiteral("a.jpg")).isEmpty());
    }
    EXPECT_EQ(server.logins(), 0);
}

TEST_F(FTPAutoMode, ManualCaptioningCountsOnlyWhatItCaptioned)
{
    struct Row {
        const char *name;
        QStringList files;
        QStringList recorded; // in the manifest before the run
        QStringList busy; // captioned by another run at that moment
        QString status;
        std::optional<QString> notificationLine;
    };
    const QList<Row> rows = {
        {"one file",
         {QStringLiteral("one.jpg")},
         {},
         {},
         QStringLiteral("Finished captioning 1 file"),
         QStringLiteral("1 successful, 0 failed")},
        {"all recorded before",
         {QStringLiteral("r1.jpg"), QStringLiteral("r2.jpg")},
         {QStringLiteral("r1.jpg"), QStringLiteral("r2.jpg")},
         {},
         QStringLiteral("Finished captioning 2 files"),
         std::nullopt},
        {"one recorded, one busy, one failing",
         {QStringLiteral("busy.jpg"), QStringLiteral("done.jpg"), QStringLiteral("fails.jpg")},
         {QStringLiteral("done.jpg")},
         {QStringLiteral("busy.jpg")},
         QStringLiteral("Finished captioning 3 files"),
         QStringLiteral("0 successful, 1 failed")},
    };
    ASSERT_TRUE(fixture.startNotificationService());
    fixture.engine.result = [](const QString &path) { return !path.endsWith(QLatin1String("fails.jpg")); };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AutoModeDriver autoMode(fixture.driverServices(), timing());
        QList<QUrl> files;
        for (const QString &name : row.files) {
            writeLocal(name, "jpeg");
            files.append(QUrl::fromLocalFile(fixture.path(name)));
        }
        for (const QString &name : row.recorded)
            record(fixture.path(name));
        for (const QString &name : row.busy)
            autoMode.tracker().startProcessing(name);
        test::LogCapture log;

        test::runCoroutine([&]() -> QCoro::Task<> { co_await autoMode.processManuallyDownloadedFiles(files); });
        EXPECT_EQ(fixture.status.ftpStatusMessage(), row.status);
        EXPECT_EQ(fixture.status.currentFileIndex(), 0);
        const QStringList sent = log.matching(QStringLiteral("[AppDelegate] Manual FTP download notification sent"));
        if (row.notificationLine) {
            EXPECT_EQ(sent, QStringList{QStringLiteral("[AppDelegate] Manual FTP download notification sent: ")
                                        + *row.notificationLine});
        } else {
            EXPECT_TRUE(sent.isEmpty());
        }
        for (const QString &name : row.recorded) {
            EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] %1 already processed, skipping").arg(name)));
            EXPECT_TRUE(QFileInfo::exists(fixture.path(name)));
        }
        EXPECT_TRUE(test::waitUntil([&] { return fixture.notifications.postsInFlight() == 0; }));
    }
    EXPECT_EQ(bodiesOf(*fixture.notificationService),
              (QStringList{QStringLiteral("Varnel Captioning Complete: Successfully captioned 1 image."),
                           QStringLiteral("Varnel Captioning Failed: Failed to caption 1 image. Check permissions and "
                                          "try again.")}));
}

} // namespace
} // namespace varnel
