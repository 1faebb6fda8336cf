/*
 * Tests CaptionStatus, which turns the events of batch, fallback, one-image and folder runs into
 * updates of a StatusStore: the status message, the processed, failed and pending counters, the
 * all-time totals and the progress fields. Scene gives each test a store backed by a settings file
 * in a temporary folder. The first test steps through each kind of event and reads the fields
 * back. The second checks that every operation emits changed once, after all of its fields are
 * set.
 */
#include "engine/CaptionStatus.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/StatusStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Members are constructed in declaration order. folder must exist before defaults takes a path
// inside it, and store, built from defaults and usageAnalytics, is declared last so it is
// destroyed first.
struct Scene {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("settings.conf"))};
    UsageAnalytics usageAnalytics;
    StatusStore store{defaults, nullptr, usageAnalytics};
};

TEST(CaptionStatus, StatusLinesOfTheBatchRoadAndTheFolderRun)
{
    Scene scene;
    StatusStore &s = scene.store;
    CaptionStatus status(s);
    // Stale values show which calls overwrite the index and the file name and which leave them
    // alone.
    s.setCurrentFileIndex(25);
    s.setCurrentFileName(QStringLiteral("old.jpg"));
    // With one image the message is singular, the index stays at 25 and the file name is cleared.
    status.showPreparing(1, 20);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Preparing 1 image for batch processing..."));
    EXPECT_EQ(s.currentFileIndex(), 25);
    EXPECT_EQ(s.currentFileName(), std::nullopt);
    // With three images, starting at 30, the index moves to 31, one past the start.
    status.showPreparing(3, 30);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Preparing 3 images for batch processing..."));
    EXPECT_EQ(s.currentFileIndex(), 31);
    // Uploading the file at position 20 sets the index to 21 and shows only the base name of the
    // path.
    status.showUploading(20, QStringLiteral("/photos/") + QStringLiteral("a.jpg"));
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Uploading: a.jpg"));
    EXPECT_EQ(s.currentFileIndex(), 21);
    EXPECT_EQ(s.currentFileName(), QStringLiteral("a.jpg"));

    status.showBatchRequest(1, 10);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Uploaded 1 image. Generating captions..."));
    // The count picks "image" or "images", marks the store as waiting for the API, records the
    // batch start and size, and clears the file name.
    status.showBatchRequest(4, 10);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Uploaded 4 images. Generating captions..."));
    EXPECT_TRUE(s.isWaitingForAPI());
    EXPECT_EQ(s.currentBatchStartIndex(), 10);
    EXPECT_EQ(s.currentBatchSize(), 4);
    EXPECT_EQ(s.currentFileName(), std::nullopt);

    // The counters that the "(n/total)" suffix and the pending count below depend on.
    s.setTotalFiles(4);
    s.setPending(4);
    status.recordBatchSuccess(QStringLiteral("/photos/") + QStringLiteral("b.jpg"));
    // The suffix is files done, successes plus failures, over totalFiles: 1 of 4 here.
    EXPECT_EQ(s.lastMessage(), QStringLiteral("✓ b.jpg (1/4)"));
    EXPECT_EQ(s.currentFileName(), QStringLiteral("b.jpg"));
    status.recordBatchFailure(QStringLiteral("/photos/") + QStringLiteral("c.jpg"));
    // A batch failure is the second file done, so 2/4, and it also adds to the all-time failure
    // total.
    EXPECT_EQ(s.lastMessage(), QStringLiteral("✗ Failed: c.jpg (2/4)"));
    EXPECT_EQ(s.totalFailedAllTime(), 1);
    status.recordFallbackSuccess(QStringLiteral("/photos/") + QStringLiteral("d.jpg"));
    // A success through fallback uses the same format as a batch success.
    EXPECT_EQ(s.lastMessage(), QStringLiteral("✓ d.jpg (3/4)"));
    // A one-image success has no counter suffix and leaves the current file name at d.jpg.
    status.recordOneImageSuccess(QStringLiteral("/photos/") + QStringLiteral("e.jpg"));
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Processed: e.jpg"));
    EXPECT_EQ(s.currentFileName(), QStringLiteral("d.jpg"));
    // Three successes (batch, fallback and one-image) and one failure, each taking one off the 4
    // pending.
    EXPECT_EQ(s.processed(), 3);
    EXPECT_EQ(s.failed(), 1);
    EXPECT_EQ(s.pending(), 0);
    EXPECT_EQ(s.totalProcessedAllTime(), 3);

    // A folder run with no files only reports that and does not start processing.
    status.beginFolderRun(0);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("No new files to process."));
    EXPECT_FALSE(s.isProcessing());
    // With files found, pending and total both become 12 and the index goes back to 0.
    status.beginFolderRun(12);
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Found 12 file(s) to process. Starting analysis..."));
    EXPECT_TRUE(s.isProcessing());
    EXPECT_EQ(s.pending(), 12);
    EXPECT_EQ(s.totalFiles(), 12);
    EXPECT_EQ(s.currentFileIndex(), 0);

    // The message names only the folder's last component. failed reads 1 and processed 0 after the
    // missing folder.
    status.reportFolderNotFound(QStringLiteral("/photos/") + QStringLiteral("Shoot"));
    EXPECT_EQ(s.lastMessage(), QStringLiteral("Folder not found: Shoot. Please check your folder settings."));
    EXPECT_EQ(s.failed(), 1);
    EXPECT_EQ(s.processed(), 0);
}

TEST(CaptionStatus, EachOperationIsAnnouncedOnceWithAllItsFields)
{
    Scene scene;
    CaptionStatus status(scene.store);
    scene.store.setTotalFiles(3);
    scene.store.setPending(3);
    // What an observer sees at each announcement: the message and the counters together.
    QStringList seen;
    // Records the message and the processed/failed/pending counters each time changed fires, so a
    // signal emitted halfway through an update would show up as an extra or mixed entry.
    QObject::connect(&scene.store, &StatusStore::changed, &scene.store, [&] {
        seen.append(scene.store.lastMessage().value_or(QString()) + QStringLiteral(" | ")
                    + QString::number(scene.store.processed()) + QLatin1Char('/')
                    + QString::number(scene.store.failed()) + QLatin1Char('/')
                    + QString::number(scene.store.pending()));
    });
    status.beginFolderRun(3);
    status.recordBatchSuccess(QStringLiteral("/photos/a.jpg"));
    status.recordBatchFailure(QStringLiteral("/photos/b.jpg"));
    status.recordImageFailure(QStringLiteral("/photos/c.jpg"));
    status.finishFolderRun();
    // Five calls give exactly five entries, each already consistent. The one-image failure has no
    // suffix but still moves one file from pending to failed, and finishing the run changes only
    // the message.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Found 3 file(s) to process. Starting analysis... | 0/0/3"),
                                 QStringLiteral("✓ a.jpg (1/3) | 1/0/2"),
                                 QStringLiteral("✗ Failed: b.jpg (2/3) | 1/1/1"),
                                 QStringLiteral("Failed: c.jpg | 1/2/0"),
                                 QStringLiteral("Done. Processed: 1, Failed 2. | 1/2/0")}));
}

} // namespace
} // namespace varnel
