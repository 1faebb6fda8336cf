#include "IngestFixture.h"

#include "ingest/FTPClient.h"
#include "ingest/FtpTestSupport.h"
#include "metadata/XMPWriter.h"
#include "platform/AtomicFile.h"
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

class FTPAutoModeTest : public FTPTestBase
{
protected:
    AutoModeTiming timing()
    {
        AutoModeTiming t{50ms, 10s, 10s, {0ms, 3}};
        t.ftpPollInterval = 1.0;
        t.ftp = {0.1, 5.0, 0.1, 5.0};
        t.ftpStartDelay = 0ms;
        return t;
    }
    void configure(test::IngestFixture &f) { f.configureFtpSource(server, kAPIKey); }
};

TEST_F(FTPAutoModeTest, CaptionsWhatTheCameraUploads)
{
    configure(fixture);
    fixture.settings.setAutoMode(true);
    test::AutoModeParts autoMode(fixture, timing());
    test::LogCapture log;
    ASSERT_TRUE(server.upload(QStringLiteral("IMG_9.NEF"), test::patternBytes(4000)));
    ASSERT_TRUE(server.upload(QStringLiteral("shot.jpg"), test::patternBytes(3000)));
    // The position of the file being captioned, as the progress shows it.
    QList<int> positions;
    QObject context;
    QObject::connect(&fixture.status, &StatusStore::changed, &context, [&] {
        if (positions.isEmpty() || positions.last() != fixture.status.currentFileIndex())
            positions.append(fixture.status.currentFileIndex());
    });

    autoMode.driver.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.finished == 2; }, 30s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The batch has ended: its progress is back at rest.
            return fixture.manifest.isFilenameProcessed(QStringLiteral("shot.jpg")) && !fixture.status.isProcessing()
                   && fixture.status.totalFiles() == 0;
        },
        10s));
    EXPECT_EQ(fixture.engine.calls, (QStringList{QStringLiteral("IMG_9.NEF"), QStringLiteral("shot.jpg")}));
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 0}));
    EXPECT_EQ(fixture.status.totalFiles(), 0);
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
    EXPECT_EQ(fixture.status.nextScanCountdown(), 9);
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(server.options().password)) << line.toStdString();
}

TEST_F(FTPAutoModeTest, FailedStartsSayWhyAndSwitchAutoModeOff)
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
        test::AutoModeParts autoMode(rowFixture, timing());
        test::LogCapture log;
        QStringList messages;
        QObject context;
        QObject::connect(&rowFixture.status, &StatusStore::changed, &context, [&] {
            const std::optional<QString> text = rowFixture.status.lastMessage();
            if (text && (messages.isEmpty() || messages.last() != *text))
                messages.append(*text);
        });

        autoMode.driver.setupAutoModeObservers();
        ASSERT_TRUE(test::waitUntil([&] {
            return messages.contains(QStringLiteral("Auto mode: Off")) && rowFixture.notifications.postsInFlight() == 0;
        }));
        EXPECT_EQ(messages, (QStringList{row.message, QStringLiteral("Auto mode: Off")}));
        EXPECT_FALSE(rowFixture.settings.autoMode());
        EXPECT_EQ(autoMode.ftp.watcher(), nullptr);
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

// On a link slower than the floor rate a large image takes longer than one transfer may: each
// poll's attempt is cut at its time limit, keeps what arrived and counts as failed for that poll
// only; the next poll goes on from there, and the image arrives whole and is captioned, with
// hardly a byte sent twice. The other images of the poll do not wait for it.
TEST_F(FTPAutoModeTest, AnImageOnASlowLinkArrivesOverSeveralPolls)
{
    test::FtpTestServer slow(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 32 * 1024; }));
    ASSERT_TRUE(slow.isListening());
    const QByteArray large = test::patternBytes(384 * 1024); // twelve seconds at that pace
    ASSERT_TRUE(slow.upload(QStringLiteral("A_large.jpg"), large));
    ASSERT_TRUE(slow.upload(QStringLiteral("B_small.jpg"), test::patternBytes(2000, 2)));
    configure(fixture);
    fixture.settings.setFtpPort(slow.port());
    fixture.settings.setAutoMode(true);
    AutoModeTiming t = timing();
    // Four seconds a transfer: the large image needs three (and a few kilobytes asked for again
    // at each restart, scaled down with the time).
    t.ftpLimits.minimumDownloadTimeLimit = 4s;
    t.ftpLimits.floorBytesPerSecond = 256 * 1024;
    t.ftpLimits.resumeOverlap = 8 * 1024;
    test::AutoModeParts autoMode(fixture, t);
    test::LogCapture log;

    autoMode.driver.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.finished == 2; }, 60s))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(fixture.engine.calls, (QStringList{QStringLiteral("B_small.jpg"), QStringLiteral("A_large.jpg")}));
    EXPECT_TRUE(test::readAll(fixture.path(QStringLiteral("A_large.jpg"))) == large);
    const qsizetype cuts = log.matching(QStringLiteral("[FTPWatcher] Could not download A_large.jpg")).size();
    EXPECT_GE(cuts, 2);
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Resuming A_large.jpg at byte ")).size(), cuts);
    const qint64 sent = slow.bytesSent(QStringLiteral("A_large.jpg"));
    EXPECT_LE(sent, large.size() * 12 / 10) << sent << " bytes sent for a file of " << large.size();
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.runs.isCaptioning() && !fixture.status.ftpIsChecking(); }));
    // Nothing hidden is left behind.
    EXPECT_EQ(test::entriesOf(fixture.folder()).filter(QLatin1String(temporaryFileMark)), QStringList());
}

// What arrived of an image on a slow link is the download's progress, not litter: the application
// quits in the middle of the transfer, is started again more than a minute later, and the start's
// sweep of the download folder leaves the part, so the next transfer goes on from there.
TEST_F(FTPAutoModeTest, AQuitInTheMiddleOfATransferKeepsItsProgressForTheNextStart)
{
    test::FtpTestServer slow(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 256 * 1024; }));
    ASSERT_TRUE(slow.isListening());
    const QByteArray large = test::patternBytes(1536 * 1024, 3); // six seconds at that pace
    ASSERT_TRUE(slow.upload(QStringLiteral("large.jpg"), large));
    configure(fixture);
    fixture.settings.setFtpPort(slow.port());
    fixture.settings.setAutoMode(true);
    const auto parts = [this] { return test::entriesOf(fixture.folder()).filter(QLatin1String(temporaryFileMark)); };
    {
        test::AutoModeParts autoMode(fixture, timing());
        autoMode.driver.setupAutoModeObservers();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QStringList held = parts();
                return held.size() == 1 && QFileInfo(fixture.path(held.front())).size() >= 256 * 1024;
            },
            20s));
        // Quitting stops the transfer at once.
        dynamic_cast<FTPClient &>(autoMode.ftp.watcher()->client()).abortTransfers();
        ASSERT_TRUE(test::waitUntil([&] { return !fixture.status.ftpIsChecking(); }, 10s));
        fixture.settings.setAutoMode(false);
        test::processQueuedEvents();
    }
    ASSERT_EQ(parts().size(), 1);
    const QString part = fixture.path(parts().front());
    const qint64 kept = QFileInfo(part).size();
    ASSERT_GT(kept, 0);
    ASSERT_TRUE(test::setModified(part, ::time(nullptr) - 120));

    test::LogCapture log;
    test::AutoModeParts autoMode(fixture, timing());
    fixture.settings.setAutoMode(true);
    autoMode.driver.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.finished == 1; }, 60s))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(test::readAll(fixture.path(QStringLiteral("large.jpg"))) == large);
    EXPECT_EQ(log.matching(QStringLiteral("[FTPClient] Resuming large.jpg at byte %1 ").arg(kept)).size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.matching(QStringLiteral("stale temporary file")).isEmpty());
    const qint64 sent = slow.bytesSent(QStringLiteral("large.jpg"));
    EXPECT_LE(sent, large.size() * 12 / 10) << sent << " bytes sent for a file of " << large.size();
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.runs.isCaptioning() && !fixture.status.ftpIsChecking(); }));
    EXPECT_TRUE(parts().isEmpty());
}

// A RAW file that came without its sidecar gets one made from the template before it is
// captioned. When its captioning fails, that sidecar holds nothing of anyone's: the camera's
// sidecar, arriving later, replaces it, so that the next caption has the camera's metadata, also
// when the camera writes its extension in capitals ("IMG_5.XMP"), which would otherwise stay beside
// the template and never be read. One the photographer has changed since is kept, with a warning.
TEST_F(FTPAutoModeTest, TheCamerasSidecarReplacesOneMadeHereFromTheTemplate)
{
    const QByteArray camera = "<x:xmpmeta>the camera's sidecar, with the event and the city</x:xmpmeta>";
    const QByteArray edited = "<x:xmpmeta>the photographer's keywords</x:xmpmeta>";
    const struct {
        const char *name;
        const char *cameraName; // of the sidecar the camera sends
        bool editedHere;
    } rows[] = {
        {"unchanged", "IMG_5.xmp", false},
        {"changed by the photographer", "IMG_5.xmp", true},
        {"unchanged, the camera's in capitals", "IMG_5.XMP", false},
        {"changed, the camera's in capitals", "IMG_5.XMP", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString cameraName = QString::fromLatin1(row.cameraName);
        const bool replaced = !row.editedHere;
        test::IngestFixture f;
        test::FtpTestServer camera_server;
        ASSERT_TRUE(camera_server.isListening());
        configure(f);
        f.settings.setFtpPort(camera_server.port());
        f.settings.setAutoMode(true);
        f.engine.result = [](const QString &) { return false; }; // the model could not be reached
        ASSERT_TRUE(camera_server.upload(QStringLiteral("IMG_5.NEF"), test::patternBytes(4000)));
        auto autoMode = std::make_unique<test::AutoModeParts>(f, timing());
        test::LogCapture log;
        autoMode->driver.setupAutoModeObservers();
        ASSERT_TRUE(test::waitUntil([&] { return f.engine.finished == 1; }, 30s));
        const QString sidecar = f.path(QStringLiteral("IMG_5.xmp"));
        ASSERT_TRUE(QFileInfo::exists(sidecar));
        EXPECT_EQ(test::readAll(sidecar), XMPWriter::sidecarTemplate());
        if (row.editedHere)
            test::writeFile(sidecar, edited);

        ASSERT_TRUE(camera_server.upload(cameraName, camera));
        const QString decided = replaced ? QStringLiteral("[FTPWatcher] Downloaded metadata file ") + cameraName
                                         : QStringLiteral("[FTPWatcher] ⚠️ %1 on the server").arg(cameraName);
        ASSERT_TRUE(test::waitUntil([&] { return !log.matching(decided).isEmpty(); }, 30s))
            << log.lines().join('\n').toStdString();
        // The image's one sidecar is the camera's, or the photographer's.
        EXPECT_EQ(test::readAll(XMPWriter::existingSidecarPath(f.path(QStringLiteral("IMG_5.NEF")))),
                  replaced ? camera : edited);
        QStringList sidecars = test::entriesOf(f.folder()).filter(QStringLiteral(".xmp"), Qt::CaseInsensitive);
        EXPECT_EQ(sidecars, QStringList{replaced ? cameraName : QStringLiteral("IMG_5.xmp")});
        EXPECT_EQ(log.matching(QStringLiteral("[FTPWatcher] ⚠️")).isEmpty(), replaced);
        const QString replacing = cameraName == QLatin1String("IMG_5.xmp")
                                      ? QStringLiteral("the server's replaces it")
                                      : QStringLiteral("the server's IMG_5.XMP replaces it");
        EXPECT_EQ(log.contains(QStringLiteral("[FTPWatcher] IMG_5.xmp here was made from the template; ") + replacing),
                  replaced);
        // The row's stores go only once its last poll has ended, its record of downloads saved.
        f.settings.setAutoMode(false);
        ASSERT_TRUE(test::waitUntil([&] {
            return log.contains(QStringLiteral("[AppDelegate] Auto mode off - stopped watching"))
                   && !f.status.ftpIsChecking() && !f.runs.isCaptioning();
        }));
        autoMode.reset();
        test::processQueuedEvents();
    }
}

// The sidecar made here for a RAW file that came without one is recorded as such across a
// restart: the record is written when auto mode stops, not only by the next poll.
TEST_F(FTPAutoModeTest, ASidecarMadeHereIsRecordedWhenAutoModeStops)
{
    configure(fixture);
    fixture.settings.setAutoMode(true);
    fixture.engine.result = [](const QString &) { return false; };
    ASSERT_TRUE(server.upload(QStringLiteral("IMG_6.NEF"), test::patternBytes(4000)));
    AutoModeTiming t = timing();
    t.ftpPollInterval = 60.0; // one poll: none saves the record after the captioning
    test::AutoModeParts autoMode(fixture, t);
    autoMode.driver.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil([&] { return fixture.engine.finished == 1 && !fixture.runs.isCaptioning(); }, 30s));
    const QString sidecar = fixture.path(QStringLiteral("IMG_6.xmp"));
    ASSERT_TRUE(QFileInfo::exists(sidecar));
    const QString recordPath = fixture.env.dataHome() + QStringLiteral("/Varnel Captions/ftp_downloads.json");
    EXPECT_FALSE(FTPDownloadRecord(recordPath).find(sidecar).has_value());

    fixture.settings.setAutoMode(false);
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<FTPDownloadRecord::Entry> entry = FTPDownloadRecord(recordPath).find(sidecar);
        return entry && entry->madeHere;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.status.ftpIsChecking(); }));
}

// A poll that downloaded nothing restarts the countdown and clears the FTP status, and leaves the
// progress of any other run alone.
TEST_F(FTPAutoModeTest, AnEmptyHandOverTouchesOnlyTheCountdownAndTheFtpStatus)
{
    configure(fixture);
    fixture.settings.setAutoMode(true);
    test::AutoModeParts autoMode(fixture, timing());
    fixture.status.setIsProcessing(true);
    fixture.status.setTotalFiles(5);
    fixture.status.setCurrentFileIndex(2);
    fixture.status.setCurrentFileName(QStringLiteral("another run's file.jpg"));
    test::LogCapture log;

    autoMode.driver.setupAutoModeObservers();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return log.contains(QStringLiteral("[FTPWatcher] Found 0 new files from FTP"))
                   && !fixture.status.ftpStatusMessage().has_value();
        },
        10s));
    test::processQueuedEvents();
    EXPECT_EQ(fixture.status.nextScanCountdown(), 9);
    EXPECT_TRUE(fixture.status.isProcessing());
    EXPECT_EQ(fixture.status.totalFiles(), 5);
    EXPECT_EQ(fixture.status.currentFileIndex(), 2);
    EXPECT_EQ(fixture.status.currentFileName(), QStringLiteral("another run's file.jpg"));
}

QStringList namesOf(const QList<QUrl> &files)
{
    QStringList names;
    for (const QUrl &file : files)
        names.append(QFileInfo(file.toLocalFile()).fileName());
    return names;
}

// The end of the run (its status, notification and line) is the run coordinator's; here, what
// the request hands it.
TEST_F(FTPAutoModeTest, ManualDownloadCaptionsWhatIsNewAndProtectsWhatIsCaptioned)
{
    configure(fixture);
    test::AutoModeParts autoMode(fixture, timing());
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
    std::optional<ManualFTPDownload::Result> result;

    autoMode.download.start([&result](const ManualFTPDownload::Result &finished) { result = finished; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 30s));
    EXPECT_EQ(namesOf(result->files),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.NEF")}));
    EXPECT_EQ(result->successes, 2);
    EXPECT_EQ(result->failures, 1);
    EXPECT_EQ(fixture.engine.calls,
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.NEF")}));
    EXPECT_EQ(positions, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(autoMode.ftp.watcher(), nullptr) << "a watcher of its own, kept by no one";
    EXPECT_FALSE(fixture.runs.isCaptioning()) << "polls wait no more";
    for (const char *line :
         {"[AppDelegate] Creating FTP watcher for manual download", "[AppDelegate] Manual FTP download triggered",
          "[AppDelegate] Manual download completed: 3 files downloaded"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(line))) << line;
    }

    // The captions live in the JPEG and in the RAW file's sidecar: a second request leaves both,
    // and brings nothing to caption.
    writeLocal(QStringLiteral("a.jpg"), "the shot with its caption");
    writeLocal(QStringLiteral("c.xmp"), "the caption and the photographer's edits");
    autoMode.download.start([](const ManualFTPDownload::Result &) { ADD_FAILURE() << "nothing was downloaded"; });
    ASSERT_TRUE(
        test::waitUntil([&] { return fixture.status.ftpStatusMessage() == QStringLiteral("No new files"); }, 30s));
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.status.ftpIsChecking(); }));
    test::processQueuedEvents();
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("a.jpg"))), "the shot with its caption");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("c.xmp"))), "the caption and the photographer's edits");
    EXPECT_EQ(fixture.engine.calls.size(), 3);
    EXPECT_EQ(log.matching(QStringLiteral("[AppDelegate] Creating FTP watcher for manual download")).size(), 2);
}

TEST_F(FTPAutoModeTest, ASecondManualRequestDuringADownloadIsRefused)
{
    test::FtpTestServer slow(
        test::optionsWith([](test::FtpTestServer::Options &o) { o.throttleBytesPerSecond = 20000; }));
    ASSERT_TRUE(slow.isListening());
    slow.put(QStringLiteral("big.jpg"), test::patternBytes(40000));
    configure(fixture);
    fixture.settings.setFtpPort(slow.port());
    test::AutoModeParts autoMode(fixture, timing());
    test::LogCapture log;
    int finished = 0;
    const auto count = [&finished](const ManualFTPDownload::Result &) { ++finished; };

    autoMode.download.start(count);
    ASSERT_TRUE(test::waitUntil([&] { return fixture.status.ftpIsDownloading(); }, 10s));
    autoMode.download.start(count);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !log.matching(QStringLiteral("[FTPWatcher] Manual download refused")).isEmpty(); }));
    EXPECT_TRUE(fixture.status.ftpIsDownloading());
    // The run is over once its file has been captioned (and the manifest has it).
    ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }, 30s));
    test::processQueuedEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(fixture.engine.calls, QStringList{QStringLiteral("big.jpg")});
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("big.jpg"))), test::patternBytes(40000));
    EXPECT_EQ(log.matching(QStringLiteral("[AppDelegate] Manual download completed")).size(), 1);
}

TEST_F(FTPAutoModeTest, AManualRequestThatCannotProceedSaysWhyAndTouchesNoServer)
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
        test::AutoModeParts autoMode(f, timing());
        test::LogCapture log;

        autoMode.download.start([](const ManualFTPDownload::Result &) { ADD_FAILURE() << "nothing may start"; });
        test::processQueuedEvents();
        EXPECT_EQ(f.status.ftpStatusMessage(), row.status.value_or(QStringLiteral("as it was")));
        EXPECT_EQ(log.lines(), QStringList{row.line});
        EXPECT_TRUE(test::entriesOf(f.folder()).filter(QStringLiteral("a.jpg")).isEmpty());
    }
    EXPECT_EQ(server.logins(), 0);
}

} // namespace
} // namespace varnel
