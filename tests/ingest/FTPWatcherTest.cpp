/*
 * Tests how FTPWatcher polls (checkForNewFiles) and downloads everything (downloadAllFiles)
 * against local test FTP servers, some of which misreport sizes, refuse files or cut transfers.
 * Each test puts files on a server and may write local copies, mark them processed in the
 * fixture's manifest or note them in a download record. It then runs the watcher and checks four
 * things: which list reaches the callback (none, empty, or named files, in order), what lands in
 * the folder, the status messages, and the log lines. The fixture's status, manifest, download
 * record and run guard are shared by the watcher and the test, and every pause the watcher takes
 * goes through the fixture's stepping clock.
 */
#include "IngestFixture.h"

#include "ingest/FTPClient.h"
#include "ingest/FTPWatcher.h"
#include "ingest/FtpTestSupport.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PrivateSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Every FTP status text in the order the main window would show it.
struct FtpStatusRecorder {
    explicit FtpStatusRecorder(StatusStore &status)
    {
        // The connection is made with context as receiver, so Qt drops it when the recorder is
        // destroyed and the lambda never touches a dead recorder.
        QObject::connect(&status, &StatusStore::changed, &context, [this, &status] {
            if (status.ftpStatusMessage() != last) {
                last = status.ftpStatusMessage();
                messages.append(last.value_or(QStringLiteral("<none>")));
            }
        });
    }
    QObject context;
    // The text seen at the last change; only a difference from it appends to messages.
    std::optional<QString> last;
    QStringList messages;
};

// Keeps the order in which the watcher handed the files over, since several tests compare whole
// lists in order.
QStringList namesOf(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(QFileInfo(url.toLocalFile()).fileName());
    return names;
}

class FTPWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        // Prints the server's own output when it failed to start, so a setup failure shows its
        // cause rather than a later timeout.
        ASSERT_TRUE(server.isListening()) << server.output().toStdString();
    }

    // The waits pause on `clock`, with the real times unless the test gives others.
    std::shared_ptr<FTPWatcher> watcher(const test::FtpTestServer &ftp, FTPWatcher::Timing timing = {})
    {
        // The client is rooted at "/" and reports to the fixture's status. The watcher gets the
        // fixture's status, manifest, download record and run guard, so a test can prepare or
        // inspect any of them around a poll.
        return std::make_shared<FTPWatcher>(
            test::clientOf(ftp, QStringLiteral("/"), &fixture.status, std::nullopt, &clock),
            QUrl::fromLocalFile(fixture.folder()),
            FTPWatcher::Services{&fixture.status, &fixture.manifest, &fixture.downloads, &fixture.runs}, timing);
    }
    // Runs one poll; the list handed over, or none when the poll handed nothing over.
    std::optional<QList<QUrl>> poll(FTPWatcher &ftp)
    {
        // Stays empty unless the watcher calls the callback, which lets a test tell a poll that
        // handed over nothing (nullopt) from one that handed over an empty list.
        std::optional<QList<QUrl>> handed;
        test::runCoroutine(
            [&]() -> QCoro::Task<> {
                // The watcher passes its result to this callback rather than returning it; the
                // lambda copies the list out.
                co_await ftp.checkForNewFiles([&handed](const QList<QUrl> &files) { handed = files; });
            },
            30s);
        return handed;
    }
    // Runs one download-everything; the list handed over, or none when nothing was handed over.
    std::optional<QList<QUrl>> downloadAll(FTPWatcher &ftp)
    {
        // Same as in poll: nullopt means downloadAllFiles never called the callback.
        std::optional<QList<QUrl>> handed;
        test::runCoroutine(
            [&]() -> QCoro::Task<> {
                co_await ftp.downloadAllFiles([&handed](const QList<QUrl> &files) { handed = files; });
            },
            30s);
        return handed;
    }
    // The result of writeFile is ignored here; a test that depends on the write checks the file
    // afterwards.
    void writeLocal(const QString &name, const QByteArray &data) { test::writeFile(fixture.path(name), data); }
    void record(const QString &path)
    {
        // Marks the file processed (captioned) in the manifest. The coroutine is run to its end so
        // the mark is in place before the next poll reads it.
        test::runCoroutine([&]() -> QCoro::Task<> { co_await fixture.manifest.markProcessed(path); });
    }

    // Readings 2 s apart, three to a wait that runs out.
    static constexpr FTPWatcher::Timing kShortWaits{2.0, 6.0, 2.0, 6.0};

    // Provides the watched folder, the status store, the manifest, the download record and the run
    // guard.
    test::IngestFixture fixture;
    test::FtpTestServer server;
    // Every wait the watcher makes pauses here; onEveryPause lets a test change a server file
    // between two readings.
    test::SteppingClock clock;
};

TEST_F(FTPWatcherTest, DownloadsSidecarsBeforeImagesAndTellsEachStep)
{
    // Distinct patterns for each file let the byte comparisons below tell the downloads apart.
    const QByteArray raw = test::patternBytes(1000, 7);
    const QByteArray sidecar = test::patternBytes(300, 8);
    const QByteArray jpeg = test::patternBytes(500, 9);
    server.put(QStringLiteral("IMG_1.CR3"), raw);
    server.put(QStringLiteral("IMG_1.xmp"), sidecar);
    server.put(QStringLiteral("photo.jpg"), jpeg);
    server.put(QStringLiteral("notes.txt"), "n");
    // A directory whose name looks like an image; it must be neither downloaded nor handed over.
    QDir().mkpath(server.root() + QStringLiteral("/x.jpg"));
    auto ftp = watcher(server);
    test::LogCapture log;
    FtpStatusRecorder recorder(fixture.status);

    const std::optional<QList<QUrl>> first = poll(*ftp);
    ASSERT_TRUE(first);
    // Only images are handed over: the sidecar is downloaded but not listed, and notes.txt and the
    // x.jpg directory are skipped.
    EXPECT_EQ(namesOf(*first), (QStringList{QStringLiteral("IMG_1.CR3"), QStringLiteral("photo.jpg")}));
    // The total of 3 is the two images plus the one sidecar, and the counter steps from 0 to 3 as
    // each one arrives.
    const QString found = QStringLiteral("Found 2 new image files and 1 new metadata file. Downloading %1/3...");
    EXPECT_EQ(recorder.messages, (QStringList{QStringLiteral("Checking FTP server..."), found.arg(0),
                                              QStringLiteral("Waiting for batch to finish uploading..."), found.arg(1),
                                              found.arg(2), found.arg(3),
                                              QStringLiteral("Downloaded 2 new image files and 1 new metadata file. "
                                                             "All caught up!")}));
    const QStringList lines = log.lines();
    const qsizetype sidecarAt = lines.indexOf(QStringLiteral("[FTPWatcher] Downloading metadata file: IMG_1.xmp"));
    const qsizetype imageAt = lines.indexOf(QStringLiteral("[FTPWatcher] Downloading file: IMG_1.CR3"));
    EXPECT_GE(sidecarAt, 0);
    // The sidecar is logged before its image, so an image never arrives without the sidecar it
    // belongs to.
    EXPECT_GT(imageAt, sidecarAt);
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Skipped non-image files:\nnotes.txt (ext: txt)")));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("IMG_1.CR3"))), raw);
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("IMG_1.xmp"))), sidecar);
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("photo.jpg"))), jpeg);
    // Files found counts images only (2), while files downloaded also counts the sidecar (3).
    EXPECT_EQ(fixture.status.ftpFilesFound(), 2);
    EXPECT_EQ(fixture.status.ftpFilesDownloaded(), 3);
    EXPECT_EQ(fixture.status.ftpImagesDownloaded(), 2);
    EXPECT_EQ(fixture.status.ftpMetadataDownloaded(), 1);
    EXPECT_EQ(fixture.status.ftpDownloadProgress(), 1.0);
    EXPECT_FALSE(fixture.status.ftpIsChecking());
    EXPECT_FALSE(fixture.status.ftpIsDownloading());

    // The next poll finds everything at home and hands over an empty list.
    recorder.messages.clear();
    // Everything is already at home, so the callback is still called, with an empty list rather
    // than not at all.
    const std::optional<QList<QUrl>> second = poll(*ftp);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isEmpty());
    EXPECT_EQ(recorder.messages,
              (QStringList{QStringLiteral("Checking FTP server..."), QStringLiteral("No new files")}));
}

TEST_F(FTPWatcherTest, LeavesCaptionedFilesAndTheirSidecarsAlone)
{
    // Sidecars of captioned RAW files, whatever the image type and its letter case.
    const QList<std::pair<QString, QString>> protectedPairs = {
        {QStringLiteral("IMG_2.xmp"), QStringLiteral("IMG_2.cR3")},
        {QStringLiteral("IMG_3.XMP"), QStringLiteral("IMG_3.RAF")},
        {QStringLiteral("IMG_4.xmp"), QStringLiteral("IMG_4.pef")},
    };
    // Each image is marked processed and then deleted, so only the manifest records it. Each local
    // sidecar is shorter than the server's, so only the manifest can keep the sidecar from being
    // replaced.
    for (const auto &[sidecar, image] : protectedPairs) {
        writeLocal(image, "raw");
        record(fixture.path(image));
        QFile::remove(fixture.path(image));
        writeLocal(sidecar, "the photographer's edits");
        server.put(sidecar, "the camera's sidecar, longer than the edits");
    }
    // A file already at home with the listed size.
    writeLocal(QStringLiteral("same.jpg"), "12345");
    // Same size (5 bytes) but different bytes: the untouched local content below shows the skip
    // goes by size alone.
    server.put(QStringLiteral("same.jpg"), "abcde");
    auto ftp = watcher(server);
    test::LogCapture log;

    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->isEmpty());
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("No new files"));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("same.jpg"))), "12345");
    // The log names each image with its own letter case, which shows a sidecar is matched to its
    // image whatever the case of either extension.
    for (const auto &[sidecar, image] : protectedPairs) {
        SCOPED_TRACE(sidecar.toStdString());
        EXPECT_EQ(test::readAll(fixture.path(sidecar)), "the photographer's edits");
        EXPECT_TRUE(log.contains(
            QStringLiteral("[FTPWatcher] Found processed image: %1 - will preserve XMP edits").arg(image)));
    }
    EXPECT_TRUE(
        log.contains(QStringLiteral("[FTPWatcher] Image file same.jpg already exists locally with matching size "
                                    "(5 bytes), skipping")));
}

TEST_F(FTPWatcherTest, ANewUploadUnderACaptionedNameIsKeptOutWithAWarning)
{
    // 21 bytes; this size is what the later warning reports as the size when it was downloaded.
    server.put(QStringLiteral("photo.jpg"), "as the camera sent it");
    auto ftp = watcher(server);
    ASSERT_TRUE(poll(*ftp));
    // Captioned, which changes the local copy.
    writeLocal(QStringLiteral("photo.jpg"), "as the camera sent it, with a caption");
    // The local copy now differs in size from the server's, and the manifest says it is captioned.
    record(fixture.path(QStringLiteral("photo.jpg")));
    test::LogCapture log;

    // The same upload on the server: kept out quietly.
    ASSERT_TRUE(poll(*ftp));
    // An upload that has not changed since it was downloaded is kept out without a warning.
    EXPECT_TRUE(log.matching(QStringLiteral("⚠️")).isEmpty());
    // Another file under that name: still kept out, with one warning.
    server.put(QStringLiteral("photo.jpg"), "a different shot");
    // Two polls with the 16-byte upload in place yield one warning between them, so the warning is
    // given once, not on every poll.
    ASSERT_TRUE(poll(*ftp));
    ASSERT_TRUE(poll(*ftp));
    EXPECT_EQ(log.matching(
                     QStringLiteral("[FTPWatcher] ⚠️ photo.jpg on the server is a new upload (16 bytes, 21 when "
                                    "it was downloaded)"))
                  .size(),
              1);
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("photo.jpg"))), "as the camera sent it, with a caption");
}

// Only an unchanged download of ours is replaced by a new upload of its name: a copy edited here
// since, and a file that never came from the server, are kept, the latter with one warning.
TEST_F(FTPWatcherTest, ALocalFileIsReplacedOnlyWhenItIsAnUnchangedDownloadOfOurs)
{
    // Three cases in one poll: a local copy edited but not in the manifest, an unchanged download
    // replaced by a longer upload, and a local file the server never sent.
    server.put(QStringLiteral("edited.jpg"), "as the camera sent it");
    server.put(QStringLiteral("resent.jpg"), "the first upload");
    auto ftp = watcher(server);
    ASSERT_TRUE(poll(*ftp));
    // Captioned by hand after the engine failed on it: not in the manifest.
    writeLocal(QStringLiteral("edited.jpg"), "as the camera sent it, captioned by hand");
    server.put(QStringLiteral("resent.jpg"), "the camera sent it again, longer");
    writeLocal(QStringLiteral("mine.jpg"), "the photographer's own file");
    server.put(QStringLiteral("mine.jpg"), "another shot");
    test::LogCapture log;

    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    // Only resent.jpg is handed over: it was the watcher's own unchanged download, so the new
    // upload may replace it.
    EXPECT_EQ(namesOf(*handed), QStringList{QStringLiteral("resent.jpg")});
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("edited.jpg"))), "as the camera sent it, captioned by hand");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("resent.jpg"))), "the camera sent it again, longer");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("mine.jpg"))), "the photographer's own file");
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] edited.jpg has changed here since it was downloaded, "
                                            "keeping the local copy (local edits preserved)")));
    // mine.jpg: 12 bytes on the server against 27 here. It never came from the server, so it is
    // kept and warned about, whereas edited.jpg only gets an ordinary log line.
    EXPECT_EQ(log.matching(QStringLiteral("⚠️")),
              QStringList{QStringLiteral("[FTPWatcher] ⚠️ mine.jpg on the server (12 bytes) differs from the local "
                                         "file (27 bytes), which is not an unchanged download; the local file is "
                                         "kept and the server's is not downloaded")});
    // The warning is added to the status after the download summary.
    EXPECT_EQ(fixture.status.ftpStatusMessage(),
              QStringLiteral("Downloaded 1 new image file. All caught up! ⚠️ Kept the local mine.jpg: the server's "
                             "file of that name differs"));

    // Warned once; the files stay as they are.
    ASSERT_TRUE(poll(*ftp));
    // Still one warning after the repeat poll, and the status drops the warning once nothing is
    // new.
    EXPECT_EQ(log.matching(QStringLiteral("⚠️")).size(), 1);
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("No new files"));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("edited.jpg"))), "as the camera sent it, captioned by hand");
}

// After a restart, a second camera's file under a captioned name is still told from the one that
// was downloaded; the size recorded is the one downloaded, not the one first listed.
TEST_F(FTPWatcherTest, TheRecordOfDownloadsOutlivesTheWatcher)
{
    // The listing first gives 1000 bytes, then the whole 2000, as if the camera were still
    // writing. The record must hold 2000, the size that was downloaded.
    test::LyingFtpServer::Quirks growing;
    // Listed at 1000 bytes while the camera still wrote it, then at its whole 2000.
    growing.listed.insert(QStringLiteral("DSC_0001.JPG"), {1000, 2000});
    test::LyingFtpServer liar(growing);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    liar.put(QStringLiteral("DSC_0001.JPG"), test::patternBytes(2000));
    const QString recordPath = fixture.env.dataHome() + QStringLiteral("/Varnel Captions/ftp_downloads.json");
    // Builds a watcher around a given download record, so a record reloaded from the same file can
    // stand in for a restart.
    const auto watcherWith = [&](FTPDownloadRecord &downloads) {
        return std::make_shared<FTPWatcher>(test::clientOf(liar, &fixture.status, {}, &clock),
                                            QUrl::fromLocalFile(fixture.folder()),
                                            FTPWatcher::Services{&fixture.status, &fixture.manifest, &downloads});
    };
    {
        // downloads is declared before ftp, so the watcher is destroyed first, while the record it
        // points to still exists. The record then goes at the end of the block.
        FTPDownloadRecord downloads(recordPath);
        auto ftp = watcherWith(downloads);
        ASSERT_EQ(namesOf(poll(*ftp).value_or(QList<QUrl>{})), QStringList{QStringLiteral("DSC_0001.JPG")});
        // The captioned copy grows to 2100 bytes, so only the record of the downloaded size can
        // tell that this upload is the one already taken.
        writeLocal(QStringLiteral("DSC_0001.JPG"), test::patternBytes(2100));
        record(fixture.path(QStringLiteral("DSC_0001.JPG")));
        test::LogCapture log;
        ASSERT_TRUE(poll(*ftp));
        EXPECT_TRUE(log.matching(QStringLiteral("⚠️")).isEmpty()) << "the same upload as downloaded";
    }

    // Restarted: a second camera's DSC_0001.JPG of another size.
    liar.setQuirks({});
    liar.put(QStringLiteral("DSC_0001.JPG"), test::patternBytes(3000, 2));
    // A fresh record read from the same file; what the first one held must have reached the file
    // for the warning below to cite 2000 bytes.
    FTPDownloadRecord downloads(recordPath);
    auto ftp = watcherWith(downloads);
    test::LogCapture log;
    ASSERT_TRUE(poll(*ftp));
    EXPECT_EQ(log.matching(QStringLiteral("⚠️")),
              QStringList{
                  QStringLiteral("[FTPWatcher] ⚠️ DSC_0001.JPG on the server is a new upload (3000 bytes, 2000 "
                                 "when it was downloaded); the captioned local copy is kept and the upload "
                                 "is not downloaded")});
    // With nothing downloaded, the summary is "No new files" and the warning follows it.
    EXPECT_EQ(fixture.status.ftpStatusMessage(),
              QStringLiteral(
                  "No new files ⚠️ Kept the local DSC_0001.JPG: the server's file of that name differs"));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("DSC_0001.JPG"))), test::patternBytes(2100));
}

TEST_F(FTPWatcherTest, AnUploadStillEmptyOrGrowingHoldsUpOnlyItself)
{
    server.put(QStringLiteral("ready.jpg"), test::patternBytes(100));
    // An empty file and one that grows at every pause: neither settles, yet neither may keep
    // ready.jpg from being taken.
    server.put(QStringLiteral("stuck.jpg"), QByteArray());
    server.put(QStringLiteral("growing.nef"), "g");
    // Appends at each pause of the watcher's waits, so growing.nef never shows the same size
    // twice.
    clock.onEveryPause([&] {
        QFile file(server.pathOf(QStringLiteral("growing.nef")));
        if (file.open(QIODevice::Append))
            file.write("more");
    });
    // Short waits (readings 2 s apart, a wait ending after 6 s) keep the stepped waits brief.
    auto ftp = watcher(server, kShortWaits);
    test::LogCapture log;

    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    EXPECT_EQ(namesOf(*handed), QStringList{QStringLiteral("ready.jpg")});
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Downloaded 1 new image file. All caught up!"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[FTPWatcher] File stuck.jpg is still uploading, leaving it for the next poll")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[FTPWatcher] File growing.nef is still uploading, leaving it for the next poll")));
    // Only the settled file reaches the folder; the unsettled ones are not written, even in part.
    EXPECT_EQ(test::entriesOf(fixture.folder()), QStringList{QStringLiteral("ready.jpg")});

    // With nothing settled the poll stops at the gate and hands nothing over.
    QFile::remove(server.pathOf(QStringLiteral("ready.jpg")));
    // Only unsettled uploads remain, so the poll ends before downloading, without calling the
    // callback, and sets the retry status.
    const std::optional<QList<QUrl>> none = poll(*ftp);
    EXPECT_FALSE(none);
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Batch upload incomplete, will retry"));
    EXPECT_EQ(test::entriesOf(fixture.folder()), QStringList{QStringLiteral("ready.jpg")});
}

// An upload the camera never finished holds up one wait: later polls do not wait on it again,
// so a new photo waits only for its own settling, until the stuck upload changes.
TEST_F(FTPWatcherTest, AnUploadStuckThroughAWholeWaitIsNotWaitedOnAgain)
{
    server.put(QStringLiteral("stuck.jpg"), QByteArray());
    auto ftp = watcher(server, kShortWaits);
    // client() gives a base reference; a reference dynamic_cast throws std::bad_cast if the client
    // is not an FTPClient, and the cast is needed to read its call counts.
    const FTPClient &counted = dynamic_cast<const FTPClient &>(ftp->client());
    test::LogCapture log;

    // The first wait runs its whole time.
    EXPECT_FALSE(poll(*ftp));
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Batch upload incomplete, will retry"));
    // The next poll lists once and runs to its end at once.
    const int listings = counted.counts().listings;
    // An optional compared with a list is equal only when it holds a value, so this requires an
    // empty list handed over, not nullopt.
    EXPECT_EQ(poll(*ftp), QList<QUrl>{});
    // Exactly one more listing: the upload stuck through a whole wait is not read again, so this
    // poll takes no further readings.
    EXPECT_EQ(counted.counts().listings - listings, 1);
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("No new files"));
    EXPECT_EQ(log.matching(QStringLiteral("[FTPWatcher] Not waiting again for 1 upload unchanged since an earlier "
                                          "poll: stuck.jpg (0 bytes)"))
                  .size(),
              1);

    // A new photo waits only for itself: the batch settles without the stuck upload.
    server.put(QStringLiteral("new.jpg"), test::patternBytes(900));
    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    EXPECT_EQ(namesOf(*handed), QStringList{QStringLiteral("new.jpg")});
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Batch is stable, proceeding with downloads")));

    // Once the stuck upload changes, it is waited on and downloaded as any other.
    server.put(QStringLiteral("stuck.jpg"), test::patternBytes(600));
    EXPECT_EQ(namesOf(poll(*ftp).value_or(QList<QUrl>{})), QStringList{QStringLiteral("stuck.jpg")});
}

// The images complete before and after the break are captioned: a later request would find
// them at home with the server's size and pass them over, so they would never be otherwise.
TEST_F(FTPWatcherTest, ADownloadThatBreaksOffCostsOnlyThatFile)
{
    // The server breaks any transfer after 2000 bytes, so the 5000-byte b.jpg fails while both
    // 1000-byte files arrive whole.
    test::FtpTestServer cutting(test::optionsWith([](test::FtpTestServer::Options &o) { o.cutAfter = 2000; }));
    ASSERT_TRUE(cutting.isListening());
    cutting.put(QStringLiteral("a.jpg"), test::patternBytes(1000));
    cutting.put(QStringLiteral("b.jpg"), test::patternBytes(5000));
    cutting.put(QStringLiteral("c.jpg"), test::patternBytes(1000));
    // Both ways of downloading should behave the same, each starting from an empty folder.
    for (const bool everything : {false, true}) {
        SCOPED_TRACE(everything ? "download everything" : "poll");
        QDir(fixture.folder()).removeRecursively();
        QDir().mkpath(fixture.folder());
        auto ftp = watcher(cutting);
        test::LogCapture log;

        // Despite the failure, the finished images are still handed over.
        const std::optional<QList<QUrl>> handed = everything ? downloadAll(*ftp) : poll(*ftp);
        ASSERT_TRUE(handed);
        EXPECT_EQ(namesOf(*handed), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
        EXPECT_EQ(fixture.status.ftpStatusMessage(),
                  QStringLiteral("Downloaded 2 new image files. Could not download 1 file: b.jpg"));
        EXPECT_TRUE(
            log.contains(QStringLiteral("[FTPWatcher] Could not download b.jpg (readError), leaving it for later")));
        EXPECT_FALSE(fixture.status.ftpIsChecking());
        EXPECT_FALSE(fixture.status.ftpIsDownloading());
        // What arrived of the broken one is kept, hidden, for the next attempt to go on from.
        const QStringList entries = test::entriesOf(fixture.folder());
        // The test expects the hidden partial file to list before a.jpg and c.jpg.
        ASSERT_EQ(entries.size(), 3) << entries.join(' ').toStdString();
        EXPECT_EQ(entries.mid(1), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
        EXPECT_TRUE(entries[0].startsWith(QStringLiteral(".b.jpg.varnel-captions-"))) << entries[0].toStdString();
        // The partial file holds exactly the first 2000 bytes the server sent before it cut the
        // transfer.
        EXPECT_EQ(test::readAll(fixture.path(entries[0])), test::patternBytes(5000).left(2000));
    }
}

// A file the server lists but will not send, a name too long to be a file here, a refused
// sidecar: each is logged and left for later, every time, and what is listed after them still
// arrives. An image waits for its sidecar.
TEST_F(FTPWatcherTest, AFileThatCannotBeDownloadedHoldsUpOnlyItself)
{
    // A name thousands of characters long, listed by the server but not usable as a local file
    // name.
    const QString longName = QString(4090, QLatin1Char('n')) + QStringLiteral(".jpg");
    test::LyingFtpServer::Quirks quirks;
    // Refused: an image with nothing after it, and the sidecar of c.NEF.
    quirks.refuse = QStringList{QStringLiteral("a_refused.jpg"), QStringLiteral("c.xmp")};
    // Phantoms appear in the listing but are not there to be sent.
    quirks.phantoms = QStringList{QStringLiteral("link.jpg"), longName};
    test::LyingFtpServer liar(quirks);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    // Every file is 700 bytes; the names are chosen so the files that succeed come after the
    // failing ones in the listing.
    for (const QString &name : {QStringLiteral("a_refused.jpg"), QStringLiteral("b.NEF"), QStringLiteral("b.xmp"),
                                QStringLiteral("c.NEF"), QStringLiteral("c.xmp"), QStringLiteral("z_good.jpg")})
        liar.put(name, test::patternBytes(700));
    // The failed sidecar is named before the failed images, and the long name is not counted here;
    // it appears only in its own log line.
    const QString failedText = QStringLiteral("Could not download 3 files: c.xmp, a_refused.jpg, link.jpg");
    struct Road {
        const char *name;
        std::function<std::optional<QList<QUrl>>(FTPWatcher &)> run;
        // A repeated poll hands over an empty list, while a repeated download-everything with no
        // new images does not call the callback.
        std::optional<QList<QUrl>> secondRun; // what the same request hands over again
    };
    const QList<Road> roads = {
        {"poll", [this](FTPWatcher &ftp) { return poll(ftp); }, QList<QUrl>{}},
        {"download everything", [this](FTPWatcher &ftp) { return downloadAll(ftp); }, std::nullopt},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        QDir(fixture.folder()).removeRecursively();
        QDir().mkpath(fixture.folder());
        // Built without a download record or run guard.
        auto ftp = std::make_shared<FTPWatcher>(test::clientOf(liar, &fixture.status, {}, &clock),
                                                QUrl::fromLocalFile(fixture.folder()),
                                                FTPWatcher::Services{&fixture.status, &fixture.manifest});
        test::LogCapture log;

        const std::optional<QList<QUrl>> handed = road.run(*ftp);
        ASSERT_TRUE(handed);
        EXPECT_EQ(namesOf(*handed), (QStringList{QStringLiteral("b.NEF"), QStringLiteral("z_good.jpg")}));
        EXPECT_EQ(fixture.status.ftpStatusMessage(),
                  QStringLiteral("Downloaded 2 new image files and 1 new metadata file. ") + failedText);
        // c.NEF is absent: an image whose sidecar failed is left for later rather than taken
        // alone.
        EXPECT_EQ(test::entriesOf(fixture.folder()),
                  (QStringList{QStringLiteral("b.NEF"), QStringLiteral("b.xmp"), QStringLiteral("z_good.jpg")}));
        for (const QString &line :
             {QStringLiteral("[FTPWatcher] Could not download a_refused.jpg (cannotOpenStream), leaving it for later"),
              QStringLiteral("[FTPWatcher] Could not download link.jpg (cannotOpenStream), leaving it for later"),
              QStringLiteral("[FTPWatcher] Leaving c.NEF for later: its sidecar could not be downloaded"),
              QStringLiteral("[FTPWatcher] Refusing file name from the server: ") + longName}) {
            // Only the first 120 characters are printed on failure, so the long name does not
            // flood the output.
            EXPECT_TRUE(log.contains(line)) << line.left(120).toStdString();
        }

        // Everything that failed fails again, and this time only the failures are reported.
        EXPECT_EQ(road.run(*ftp), road.secondRun);
        EXPECT_EQ(fixture.status.ftpStatusMessage(), failedText);
        EXPECT_FALSE(fixture.status.ftpIsDownloading());
    }
}

// Each kind of line a listing gives (the client's parsing, the watcher's listing and skipped
// files) names the first hundred entries and counts the rest; the raw listing shows its start.
TEST_F(FTPWatcherTest, ALargeListingLogsItsFirstEntriesAndCountsTheRest)
{
    test::LyingFtpServer::Quirks quirks;
    // 1000 files, all .txt, so there is nothing to download and the status reads as for an empty
    // folder.
    quirks.synthetic = 1000;
    quirks.syntheticExtension = QStringLiteral("txt");
    test::LyingFtpServer liar(quirks);
    ASSERT_TRUE(liar.isListening()) << liar.output().toStdString();
    auto ftp = std::make_shared<FTPWatcher>(test::clientOf(liar, &fixture.status, {}, &clock),
                                            QUrl::fromLocalFile(fixture.folder()),
                                            FTPWatcher::Services{&fixture.status, &fixture.manifest});
    test::LogCapture log;

    ASSERT_TRUE(poll(*ftp));
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Directory is empty"));
    const QStringList lines = log.lines();
    const auto count = [&lines](const QString &start) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(start); });
    };
    // Each kind of line names 100 entries and then gives one summary line for the other 900.
    EXPECT_EQ(count(QStringLiteral("[FTPClient] Parsing line: ")), 100);
    EXPECT_EQ(count(QStringLiteral("[FTPClient] Found file: ")), 100);
    EXPECT_TRUE(lines.contains(QStringLiteral("[FTPClient] … and 900 more lines parsed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[FTPClient] … and 900 more files found")));
    const QStringList raw = log.matching(QStringLiteral("[FTPClient] Raw directory listing:"));
    ASSERT_EQ(raw.size(), 1);
    EXPECT_EQ(raw.first().count(QStringLiteral("SYN_")), 100);
    // The raw listing is cut after 100 names but ends by giving its full size and line count.
    EXPECT_TRUE(raw.first().endsWith(QStringLiteral(" bytes, about 1000 lines, in all)")));
    const QStringList listing = log.matching(QStringLiteral("[FTPWatcher] Total files found on server: 1000"));
    ASSERT_EQ(listing.size(), 1);
    EXPECT_EQ(listing.first().count(QStringLiteral("\n  - SYN_")), 100);
    EXPECT_TRUE(listing.first().endsWith(QStringLiteral("\n  … and 900 more")));
    const QStringList skipped = log.matching(QStringLiteral("[FTPWatcher] Skipped non-image files:"));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped.first().count(QStringLiteral(" (ext: txt)")), 100);
    EXPECT_TRUE(skipped.first().endsWith(QStringLiteral("\n… and 900 more")));
    qsizetype bytes = 0;
    for (const QString &line : lines)
        bytes += line.size();
    // The whole log stays under 64 KB although the listing it reports on is about 60 KB.
    EXPECT_LT(bytes, 64 * 1024) << "the listing itself is some 60 KB";
}

// A poll where nothing is new writes a few lines, whatever the number of files: the lines about
// each file the last poll saw as it is (on the server and here) are left out, the client's as
// well as the watcher's. A new upload, a file changed on the server and a local copy that went get
// their lines as before, and the logging category of unchanged files brings every line back.
TEST_F(FTPWatcherTest, AnIdlePollWritesAFewLinesAndNoneForEachFile)
{
    // 150 of each: identical JPEGs, captioned RAW files with shorter local copies, and edited
    // sidecars. With notes.txt that makes 451 files, each kept or skipped for its own reason.
    for (int i = 0; i < 150; ++i) {
        const QString jpeg = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        server.put(jpeg, test::patternBytes(64, quint32(i)));
        writeLocal(jpeg, test::patternBytes(64, quint32(i)));
        // Captioned RAW files, their sidecars kept for the photographer's edits.
        const QString raw = QStringLiteral("RAW_%1.CR3").arg(i, 4, 10, QLatin1Char('0'));
        server.put(raw, test::patternBytes(96, quint32(i)));
        writeLocal(raw, "captioned here");
        // Recorded as processed so that both the RAW file and its edited sidecar are left alone.
        record(fixture.path(raw));
        const QString sidecar = QStringLiteral("RAW_%1.xmp").arg(i, 4, 10, QLatin1Char('0'));
        server.put(sidecar, "the camera's sidecar");
        writeLocal(sidecar, "edited here");
    }
    server.put(QStringLiteral("notes.txt"), "n");
    auto ftp = watcher(server, kShortWaits);
    // Adds one byte per line for its line break, a rough size of what the log writes.
    const auto bytesOf = [](const QStringList &lines) {
        qsizetype bytes = 0;
        for (const QString &line : lines)
            bytes += line.toUtf8().size() + 1;
        return bytes;
    };
    // Collects the lines naming any of the test's files; an idle poll must leave none.
    const auto aboutFiles = [](const QStringList &lines) {
        QStringList about;
        for (const QString &line : lines) {
            if (line.contains(QLatin1String("IMG_")) || line.contains(QLatin1String("RAW_"))
                || line.contains(QLatin1String("notes.txt")))
                about.append(line);
        }
        return about;
    };

    test::LogCapture first;
    ASSERT_TRUE(poll(*ftp));
    // The first poll sees every file and logs each one.
    EXPECT_GT(bytesOf(first.lines()), 20'000) << "the first poll names the files";

    test::LogCapture idle;
    const std::optional<QList<QUrl>> nothing = poll(*ftp);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->isEmpty());
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("No new files"));
    EXPECT_TRUE(aboutFiles(idle.lines()).isEmpty()) << aboutFiles(idle.lines()).join(QLatin1Char('\n')).toStdString();
    // Lines about individual files are gone, so the idle poll's log stays at about 2 KB whatever
    // the number of files.
    EXPECT_LE(bytesOf(idle.lines()), 2048) << idle.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(idle.contains(QStringLiteral("[FTPWatcher] Total files found on server: 451\n"
                                             "  (451 unchanged since the last poll)")));

    // A new upload, a file changed on the server, a local copy that went.
    server.put(QStringLiteral("NEW_1.jpg"), test::patternBytes(80, 1000));
    server.put(QStringLiteral("notes.txt"), "longer notes");
    // A removed local copy of an unchanged file counts as new and is downloaded again.
    QFile::remove(fixture.path(QStringLiteral("IMG_0007.jpg")));
    test::LogCapture changed;
    const std::optional<QList<QUrl>> fetched = poll(*ftp);
    ASSERT_TRUE(fetched);
    // Handed over in name order: IMG_0007.jpg, then NEW_1.jpg.
    EXPECT_EQ(namesOf(*fetched), (QStringList{QStringLiteral("IMG_0007.jpg"), QStringLiteral("NEW_1.jpg")}));
    for (const QString line : {"[FTPClient] Found file: NEW_1.jpg, size: 80, isDirectory: false",
                               "[FTPWatcher] Skipped non-image files:\nnotes.txt (ext: txt)",
                               "[FTPWatcher] Downloading file: IMG_0007.jpg",
                               "[FTPWatcher] Downloading file: NEW_1.jpg"})
        EXPECT_TRUE(changed.contains(line)) << line.toStdString();
    EXPECT_EQ(changed.matching(QStringLiteral("  - NEW_1.jpg (size: 80, isDir: false)")).size(), 1);
    EXPECT_EQ(changed.matching(QStringLiteral("  Image: NEW_1.jpg")).size(), 1);
    // Files that did not change keep out of the log, even though other files in the same poll did
    // change.
    EXPECT_TRUE(changed.matching(QStringLiteral("IMG_0008")).isEmpty()) << "unchanged files stay out";

    // Whoever wants every line turns the category on.
    QLoggingCategory::setFilterRules(QStringLiteral("varnel.unchanged.debug=true"));
    test::LogCapture verbose;
    ASSERT_TRUE(poll(*ftp));
    // An empty rule string clears the rules again, so the category is off for the tests that
    // follow.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(verbose.contains(QStringLiteral("[FTPWatcher] Image file IMG_0008.jpg already exists locally with "
                                                "matching size (64 bytes), skipping")));
    EXPECT_TRUE(verbose.contains(QStringLiteral("[FTPClient] Found file: IMG_0008.jpg, size: 64, isDirectory: false")));
    EXPECT_EQ(verbose.matching(QStringLiteral("[FTPClient] Raw directory listing:")).size(), 1);
}

// A camera's name with a percent sign and a digit ("%2") shows in the log as it is, never as a
// number the line fills in after it.
TEST_F(FTPWatcherTest, NamesWithPercentSignsAreLoggedAsTheyAre)
{
    // Names with %1, %2 and %3: if a log line were filled in with arg() after the name, these
    // would be replaced.
    server.put(QStringLiteral("IMG%1%2%3.jpg"), "abcd");
    auto ftp = watcher(server);
    test::LogCapture log;
    ASSERT_EQ(namesOf(poll(*ftp).value_or(QList<QUrl>{})), QStringList{QStringLiteral("IMG%1%2%3.jpg")});
    // An unchanged download of ours, replaced by the server's new upload of that name.
    server.put(QStringLiteral("IMG%1%2%3.jpg"), "abcdef");
    ASSERT_TRUE(downloadAll(*ftp));

    for (const QString &line : {
             QStringLiteral("  - IMG%1%2%3.jpg (size: 4, isDir: false)"),
             QStringLiteral("[FTPClient] File IMG%1%2%3.jpg is stable at size 4"),
             QStringLiteral("[FTPWatcher] File IMG%1%2%3.jpg exists locally but size differs (local: 4, FTP: 6) - will "
                            "re-download"),
         }) {
        // filter keeps the lines that contain the text, so each expected line must appear exactly
        // once, unaltered.
        EXPECT_EQ(log.lines().filter(line).size(), 1) << line.toStdString();
    }
}

TEST_F(FTPWatcherTest, SkipsAPollWhileOtherWorkRuns)
{
    server.put(QStringLiteral("a.jpg"), "1234");
    auto ftp = watcher(server);
    test::LogCapture log;
    fixture.status.setFtpStatusMessage(QStringLiteral("as it was"));

    // Captioning under way: a run of the user's, or auto mode's.
    for (const bool run : {true, false}) {
        // Reassigned on each iteration, so the lease from the previous kind of run is released
        // before the next is taken.
        std::optional<RunGuard::Lease> lease;
        if (run)
            lease = fixture.runs.tryStartRun();
        else
            lease = fixture.runs.startCaptioning();
        // While a lease is held the poll stops before running and hands nothing over.
        EXPECT_FALSE(poll(*ftp));
    }
    {
        // A transfer lock on the folder also stops a poll, with a log line of its own that names
        // the folder.
        const auto held = TransferFolderLock::tryLock(fixture.folder());
        ASSERT_TRUE(held);
        EXPECT_FALSE(poll(*ftp));
    }
    // A skipped poll leaves the status message exactly as it found it.
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("as it was"));
    EXPECT_EQ(
        log.matching(QStringLiteral("[FTPWatcher] Skipping poll - download/processing already in progress")).size(), 2);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[FTPWatcher] Skipping poll - another transfer into %1 is running").arg(fixture.folder())));
    EXPECT_TRUE(test::entriesOf(fixture.folder()).isEmpty());

    // The status's processing flag is what the window shows, not a lock: no lease, no wait.
    fixture.status.setIsProcessing(true);
    // The processing flag alone does not block a poll.
    EXPECT_TRUE(poll(*ftp));
}

TEST_F(FTPWatcherTest, NamesThatCouldLeaveTheFolderAreNeverDownloaded)
{
    test::FtpTestServer odd(test::optionsWith([](test::FtpTestServer::Options &o) {
        // Listing lines added by hand: a name that climbs out of the folder, and the parent entry
        // itself.
        o.extraListing = "-rw-r--r-- 1 ftp ftp 4 Jan 15 10:32 ../evil.jpg\n"
                         "-rw-r--r-- 1 ftp ftp 4 Jan 15 10:32 ..\n";
    }));
    ASSERT_TRUE(odd.isListening());
    // A real file whose name holds a line break: its listing line breaks in two.
    odd.put(QStringLiteral("new\nline.jpg"), "1234");
    auto ftp = watcher(odd);
    test::LogCapture log;

    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->isEmpty());
    EXPECT_TRUE(test::entriesOf(fixture.folder()).isEmpty());
    // Nothing was written beside the folder, where a name beginning with ../ would have pointed.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(fixture.folder()).absolutePath() + QStringLiteral("/evil.jpg")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPClient] Refusing file name from the server: ../evil.jpg")));
}

TEST_F(FTPWatcherTest, AWrongPasswordShowsTheErrorAndNeverThePassword)
{
    // A password with a pattern distinctive enough that any log line containing it would be caught
    // below.
    const QString wrong = QStringLiteral("not-the-Pa55word");
    auto ftp = std::make_shared<FTPWatcher>(test::clientOf(server, QStringLiteral("/"), &fixture.status, wrong),
                                            QUrl::fromLocalFile(fixture.folder()),
                                            FTPWatcher::Services{&fixture.status, &fixture.manifest});
    test::LogCapture log;
    EXPECT_FALSE(poll(*ftp));
    // The error shown comes from the failure to open the stream, not from the login text.
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Error: Cannot open FTP stream"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Error polling FTP: cannotOpenStream")));
    // The checking flag is cleared on the error path as well.
    EXPECT_FALSE(fixture.status.ftpIsChecking());
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
}

TEST_F(FTPWatcherTest, AnEmptyServerFolderSaysSo)
{
    auto ftp = watcher(server);
    const std::optional<QList<QUrl>> handed = poll(*ftp);
    ASSERT_TRUE(handed);
    EXPECT_TRUE(handed->isEmpty());
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("Directory is empty"));
    // No files, so none are found and the status says the folder is empty.
    EXPECT_EQ(fixture.status.ftpFilesFound(), 0);
}

TEST_F(FTPWatcherTest, DownloadAllFetchesWhatIsNotAtHomeWithoutWaitingForTheBatch)
{
    const QByteArray raw = test::patternBytes(1000, 7);
    const QByteArray sidecar = test::patternBytes(300, 8);
    server.put(QStringLiteral("IMG_1.CR3"), raw);
    server.put(QStringLiteral("IMG_1.xmp"), sidecar);
    server.put(QStringLiteral("PHOTO.JPG"), "new shot");
    server.put(QStringLiteral("same.jpg"), "abcde");
    server.put(QStringLiteral("short.jpg"), "the whole file");
    server.put(QStringLiteral("notes.txt"), "n");
    server.put(QStringLiteral("growing.nef"), "g");
    QDir().mkpath(server.root() + QStringLiteral("/x.jpg"));
    QDir().mkpath(server.root() + QStringLiteral("/y.xmp"));
    writeLocal(QStringLiteral("same.jpg"), "12345");
    // An earlier download of ours, unchanged since: the server's new upload replaces it.
    writeLocal(QStringLiteral("short.jpg"), "cut");
    // Remembered directly in the fixture's record, as if an earlier run had downloaded it.
    fixture.downloads.remember(fixture.path(QStringLiteral("short.jpg")), 3);
    clock.onEveryPause([&] {
        QFile file(server.pathOf(QStringLiteral("growing.nef")));
        if (file.open(QIODevice::Append))
            file.write("more");
    });
    // A settled file takes two readings; the growing one uses the whole time.
    auto ftp = watcher(server, kShortWaits);
    test::LogCapture log;
    FtpStatusRecorder recorder(fixture.status);

    const std::optional<QList<QUrl>> handed = downloadAll(*ftp);
    ASSERT_TRUE(handed);
    // The callback gets the three new images, not the sidecar, same.jpg or the growing file.
    EXPECT_EQ(namesOf(*handed),
              (QStringList{QStringLiteral("IMG_1.CR3"), QStringLiteral("PHOTO.JPG"), QStringLiteral("short.jpg")}));
    // A total of 5: four new images (growing.nef among them) and one sidecar. The counter reaches
    // 5 although growing.nef is left behind.
    const QString found = QStringLiteral("Found 4 new image files and 1 new metadata file. Downloading %1/5...");
    EXPECT_EQ(recorder.messages,
              (QStringList{QStringLiteral("Downloading all files from FTP server..."), found.arg(0), found.arg(1),
                           found.arg(2), found.arg(3), found.arg(4), found.arg(5),
                           QStringLiteral("Downloaded 3 new image files and 1 new metadata file. All caught up!")}));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("IMG_1.CR3"))), raw);
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("IMG_1.xmp"))), sidecar);
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("short.jpg"))), "the whole file");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("same.jpg"))), "12345");
    // A file still growing is not taken half uploaded.
    EXPECT_FALSE(QFileInfo::exists(fixture.path(QStringLiteral("growing.nef"))));
    // The five images on the server are counted, including same.jpg, which is already at home.
    EXPECT_EQ(fixture.status.ftpFilesFound(), 5);
    EXPECT_EQ(fixture.status.ftpImagesDownloaded(), 3);
    EXPECT_EQ(fixture.status.ftpMetadataDownloaded(), 1);
    EXPECT_FALSE(fixture.status.ftpIsChecking());
    EXPECT_FALSE(fixture.status.ftpIsDownloading());
    for (const QString &line : {
             QStringLiteral("[FTPWatcher] Skipped non-image files:\nnotes.txt (ext: txt)"),
             QStringLiteral("[FTPWatcher] Image file same.jpg already exists locally with matching size (5 bytes), "
                            "skipping"),
             QStringLiteral("[FTPWatcher] File short.jpg exists locally but size differs (local: 3, FTP: 14) - will "
                            "re-download"),
             QStringLiteral("[FTPWatcher] File growing.nef did not stabilize, skipping"),
         }) {
        EXPECT_TRUE(log.contains(line)) << line.toStdString();
    }
    // The count of 9 includes the directories x.jpg and y.xmp, which appear in the listing with
    // their sizes.
    const QStringList listing = log.matching(QStringLiteral("Manual download - Total files found on server: 9"));
    ASSERT_EQ(listing.size(), 1);
    EXPECT_TRUE(listing.first().contains(QStringLiteral("\n  - x.jpg (size: ")));
    EXPECT_EQ(log.matching(QStringLiteral("Image files to download: 5\n  Image: ")).size(), 1);
}

TEST_F(FTPWatcherTest, DownloadAllNeverOverwritesCaptionedFilesOrTheirSidecars)
{
    server.put(QStringLiteral("photo.jpg"), "as the camera sent it");
    server.put(QStringLiteral("IMG_2.CR3"), "raw bytes");
    server.put(QStringLiteral("IMG_2.xmp"), "the camera's sidecar");
    auto ftp = watcher(server);
    // A first download brings everything home, so the second run below sees only captioned copies.
    ASSERT_TRUE(downloadAll(*ftp));
    // Captioned: the JPEG carries its caption, the RAW file's caption lives in its sidecar.
    writeLocal(QStringLiteral("photo.jpg"), "as the camera sent it, with a caption");
    writeLocal(QStringLiteral("IMG_2.xmp"), "the caption and the photographer's edits");
    record(fixture.path(QStringLiteral("photo.jpg")));
    // The RAW file is recorded so that its edited sidecar counts as captioned.
    record(fixture.path(QStringLiteral("IMG_2.CR3")));
    test::LogCapture log;

    // Every local copy now differs from the server's in size.
    EXPECT_FALSE(downloadAll(*ftp));
    EXPECT_EQ(fixture.status.ftpStatusMessage(), QStringLiteral("No new files"));
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("photo.jpg"))), "as the camera sent it, with a caption");
    EXPECT_EQ(test::readAll(fixture.path(QStringLiteral("IMG_2.xmp"))), "the caption and the photographer's edits");
    // The protection is logged for both kinds: the processed image, and the sidecar whose image
    // was processed.
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Image file photo.jpg has been processed and exists locally, "
                                            "skipping download (local edits preserved)")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTPWatcher] Metadata file IMG_2.xmp exists locally and corresponding "
                                            "image has been processed, skipping download (local edits preserved)")));
}

TEST_F(FTPWatcherTest, DownloadAllWithoutNewImagesHandsNothingOver)
{
    // For each case: the files on the server, the files at home, and how many sidecars should be
    // downloaded.
    struct Case {
        const char *name;
        QStringList onServer;
        QStringList atHome;
        int metadataDownloaded;
    };
    // Local copies hold "SAME" and the server "same": the same four bytes in size, so they count
    // as at home. In the last case the two sidecars not at home are downloaded, yet no image is
    // new.
    const QList<Case> cases = {
        {"an empty server", {}, {}, 0},
        {"everything at home",
         {QStringLiteral("a.jpg"), QStringLiteral("a.xmp")},
         {QStringLiteral("a.jpg"), QStringLiteral("a.xmp")},
         0},
        {"only new sidecars",
         {QStringLiteral("a.jpg"), QStringLiteral("a.xmp"), QStringLiteral("b.XMP")},
         {QStringLiteral("a.jpg")},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server and fixture, so no state carries over between cases.
        test::FtpTestServer ftpServer;
        ASSERT_TRUE(ftpServer.isListening());
        test::IngestFixture home;
        for (const QString &name : c.onServer)
            ftpServer.put(name, "same");
        for (const QString &name : c.atHome)
            test::writeFile(home.path(name), "SAME");
        auto ftp = std::make_shared<FTPWatcher>(test::clientOf(ftpServer, QStringLiteral("/"), &home.status,
                                                               std::nullopt, &clock),
                                                QUrl::fromLocalFile(home.folder()),
                                                FTPWatcher::Services{&home.status, &home.manifest});
        test::LogCapture log;
        bool called = false;
        // The callback only sets a flag, so the test can check that it was never called at all.
        test::runCoroutine([&]() -> QCoro::Task<> {
            co_await ftp->downloadAllFiles([&called](const QList<QUrl> &) { called = true; });
        });
        EXPECT_FALSE(called);
        EXPECT_EQ(home.status.ftpStatusMessage(), QStringLiteral("No new files"));
        EXPECT_EQ(home.status.ftpMetadataDownloaded(), c.metadataDownloaded);
        EXPECT_FALSE(home.status.ftpIsChecking());
        EXPECT_FALSE(home.status.ftpIsDownloading());
        // The count in the listing line matches the number of files put on the server.
        EXPECT_EQ(log.matching(QStringLiteral("Total files found on server: %1").arg(c.onServer.size())).size(), 1);
    }
}

TEST_F(FTPWatcherTest, DownloadAllIsRefusedWhileAnotherTransferWritesTheFolder)
{
    server.put(QStringLiteral("a.jpg"), "1234");
    auto ftp = watcher(server);
    test::LogCapture log;
    // The lock is held for the rest of the test, so the download-everything below finds the folder
    // taken.
    const auto held = TransferFolderLock::tryLock(fixture.folder());
    ASSERT_TRUE(held);

    // Refused before anything is listed or written: no callback, no files, and the checking flag
    // is cleared again.
    EXPECT_FALSE(downloadAll(*ftp));
    EXPECT_EQ(fixture.status.ftpStatusMessage(),
              QStringLiteral("FTP download already in progress, try again when it ends"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[FTPWatcher] Manual download refused - another transfer into %1 is running")
                         .arg(fixture.folder())));
    EXPECT_FALSE(fixture.status.ftpIsChecking());
    EXPECT_TRUE(test::entriesOf(fixture.folder()).isEmpty());
}

} // namespace
} // namespace varnel
