/*
 * Tests StatusStore over a UserDefaults file in a temporary folder, with a ManualClock for batch
 * timing. It covers the progress formulas, the change signal and its grouping by Update, which
 * counters persist across launches, per-image timing records, the parsing of stored processing
 * times, and the deferred writing of counters to disk.
 */
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

class StatusStoreTest : public ::testing::Test
{
protected:
    // Each call builds a fresh UserDefaults over the same file, replacing the previous one, so a
    // later call acts as a relaunch that reads what was saved.
    std::unique_ptr<StatusStore> launch()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.conf")));
        return std::make_unique<StatusStore>(*defaults, nullptr, usageAnalytics, clock.clock());
    }

    QTemporaryDir dir;
    test::ManualClock clock;
    UsageAnalytics usageAnalytics;
    std::unique_ptr<UserDefaults> defaults;
};

struct ProgressCase {
    const char *name;
    int processed, failed, index, total;
    bool waiting;
    int batchStart, batchSize, batchNumber, batchCount;
    double overall, current, batchAware;
};

} // namespace

TEST_F(StatusStoreTest, ProgressValuesFollowTheirFormulas)
{
    // One store runs all rows, and every row sets all nine inputs, so no row depends on the one
    // before. In the waiting rows with a positive batch size, overall equals start plus 0.7 of the
    // batch, over the total; "waiting, two of ten" gives (2 + 3.5) / 10 = 0.55. It stays at most
    // 0.99 and never below the non-waiting value. A batch count of 0 gives a batch-aware value of
    // 0.
    const ProgressCase cases[] = {
        // name                     p  f  idx tot  wait  start size num count  overall current aware
        {"no files",                3, 0, 5,  0,   true, 0,    5,   1,  1,     0,      0,      1.0},
        {"no files, no batches",    3, 0, 5,  0,   false, 0,   5,   1,  0,     0,      0,      0},
        {"not waiting",             3, 0, 5,  10,  false, 0,   5,   1,  2,     0.5,    0.6,    0.3},
        {"waiting mid-run",         3, 0, 5,  10,  true, 5,    5,   2,  2,     0.85,   0.8,    0.7},
        {"waiting held below 1",    3, 0, 5,  10,  true, 9,    5,   2,  2,     0.99,   0.8,    0.7},
        {"waiting, base higher",    9, 1, 10, 10,  true, 0,    2,   1,  1,     1.0,    0.99,   0.99},
        {"negative batch start",    3, 0, 5,  10,  true, -1,   5,   1,  1,     0.5,    0.8,    0.7},
        {"counters beyond total",   12, 1, 0, 10,  false, 0,   5,   1,  1,     1.3,    1.0,    1.0},
        {"done below batch start",  2, 0, 0,  10,  false, 5,   5,   1,  1,     0.2,    -0.6,   0.2},
        {"waiting, two of ten",     2, 0, 0,  10,  true, 2,    5,   1,  2,     0.55,   0.8,    0.6},
        {"no batches",              2, 0, 0,  10,  true, 2,    5,   1,  0,     0.55,   0.8,    0},
        {"empty batch",             2, 0, 0,  10,  true, 2,    0,   1,  1,     0.2,    0,      0.2},
    };
    auto store = launch();
    for (const ProgressCase &c : cases) {
        store->setProcessed(c.processed);
        store->setFailed(c.failed);
        store->setCurrentFileIndex(c.index);
        store->setTotalFiles(c.total);
        store->setIsWaitingForAPI(c.waiting);
        store->setCurrentBatchStartIndex(c.batchStart);
        store->setCurrentBatchSize(c.batchSize);
        store->setCurrentBatchNumber(c.batchNumber);
        store->setTotalBatchCount(c.batchCount);
        EXPECT_DOUBLE_EQ(store->overallProgress(), c.overall) << c.name;
        EXPECT_DOUBLE_EQ(store->currentBatchProgress(), c.current) << c.name;
        EXPECT_DOUBLE_EQ(store->batchAwareProgress(), c.batchAware) << c.name;
    }
}

// Only the all-time counters persist. After clearStatistics, the stored failure total is 0 while
// the lifetime count keeps 3.
TEST_F(StatusStoreTest, EveryWriteIsAnnouncedAndOnlyTheCountersArePersisted)
{
    {
        auto store = launch();
        QSignalSpy changed(store.get(), &StatusStore::changed);
        store->setProcessed(4);
        store->setProcessed(4); // the same value is announced again
        store->setLastMessage(QStringLiteral("Working"));
        EXPECT_EQ(changed.count(), 3);

        store->setTotalFailedAllTime(1);
        store->recordImageProcessed();
        store->recordImageProcessed();
        store->recordImageProcessed();
        // Three recorded images against one failure give 3 / 4 = 75 percent, so
        // recordImageProcessed adds to the processed total that successRate uses.
        EXPECT_DOUBLE_EQ(store->successRate(), 75);
        store->clearStatistics();
        EXPECT_EQ(store->lifetimeImagesProcessed(), 3);
        store->setTotalProcessedAllTime(7);
    }
    EXPECT_EQ(defaults->integer(StatusStore::totalProcessedKey), 7);
    EXPECT_EQ(defaults->integer(StatusStore::totalFailedKey), 0);
    EXPECT_EQ(defaults->integer(StatusStore::lifetimeImagesProcessedKey), 3);

    auto relaunched = launch();
    EXPECT_EQ(relaunched->processed(), 0);
    EXPECT_EQ(relaunched->lastMessage(), std::nullopt);
    EXPECT_EQ(relaunched->totalProcessedAllTime(), 7);
    EXPECT_EQ(relaunched->lifetimeImagesProcessed(), 3);
    // 7 processed and 0 failed give 100; a processed total of 0 gives 0.
    EXPECT_DOUBLE_EQ(relaunched->successRate(), 100);
    relaunched->setTotalProcessedAllTime(0);
    EXPECT_DOUBLE_EQ(relaunched->successRate(), 0);
}

// Writes inside an Update stay silent, and a nested Update ending emits nothing. The outer one
// emits changed once, and the handler then sees the final values.
TEST_F(StatusStoreTest, WritesOfAnUpdateAreAnnouncedOnceAtItsEnd)
{
    auto store = launch();
    QSignalSpy changed(store.get(), &StatusStore::changed);
    std::optional<QString> messageSeen;
    int processedSeen = -1;
    QObject::connect(store.get(), &StatusStore::changed, store.get(), [&] {
        messageSeen = store->lastMessage();
        processedSeen = store->processed();
    });
    {
        StatusStore::Update update(*store);
        store->setProcessed(2);
        {
            StatusStore::Update inner(*store);
            store->setLastMessage(QStringLiteral("✓ a.jpg (2/3)"));
        }
        store->recordImageProcessed();
        EXPECT_EQ(changed.count(), 0);
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(processedSeen, 2);
    EXPECT_EQ(messageSeen, QStringLiteral("✓ a.jpg (2/3)"));
    EXPECT_EQ(defaults->integer(StatusStore::lifetimeImagesProcessedKey), 1); // persisted at once all the same

    { StatusStore::Update idle(*store); }
    // An Update with no writes emits nothing; afterwards each setter announces itself again.
    EXPECT_EQ(changed.count(), 1);
    store->setFailed(1);
    EXPECT_EQ(changed.count(), 2);
}

// recordBatchCompletion records nothing without a start time or with zero images, and the start
// time survives the zero-image call. A timed run of 4 images over 10 s records 2.5 s per image,
// clears the start and count, and logs one analytics event.
TEST_F(StatusStoreTest, BatchCompletionRecordsTheTimePerImageOfATimedRunOnly)
{
    test::LogCapture log;
    auto store = launch();

    store->recordBatchCompletion(); // no timed run
    store->setBatchStartTime(clock.now);
    store->setBatchImageCount(0);
    store->recordBatchCompletion(); // a run without images
    EXPECT_TRUE(store->batchStartTime().has_value());
    EXPECT_TRUE(store->processingTimes().isEmpty());
    EXPECT_TRUE(log.matching(QStringLiteral("batch_processed")).isEmpty());

    store->setBatchImageCount(4);
    clock.advanceSeconds(10);
    store->recordBatchCompletion();
    EXPECT_EQ(store->processingTimes(), QList<double>{2.5});
    EXPECT_EQ(store->batchStartTime(), std::nullopt);
    EXPECT_EQ(store->batchImageCount(), 0);
    EXPECT_EQ(log.matching(QStringLiteral("batch_processed")),
              QStringList{QStringLiteral("[UsageAnalytics] Event batch_processed {average_time_seconds=2.5, "
                                         "image_count=4, time_per_image_seconds=2.5, total_time_seconds=10}")});

    // A full list drops its oldest value.
    QList<double> full;
    for (int i = 0; i < 100; ++i)
        full.append(i);
    store->setProcessingTimes(full);
    store->setBatchStartTime(clock.now);
    store->setBatchImageCount(2);
    clock.advanceSeconds(3);
    store->recordBatchCompletion();
    ASSERT_EQ(store->processingTimes().size(), 100);
    // The list of 0 to 99 is full at 100, so 0 is dropped and the new 3 s / 2 images = 1.5 is
    // appended.
    EXPECT_EQ(store->processingTimes().first(), 1);
    EXPECT_EQ(store->processingTimes().last(), 1.5);

    EXPECT_EQ(launch()->processingTimes(), store->processingTimes());
}

// Stored times are a JSON array. A non-numeric element, an object or text that is not JSON gives
// an empty list rather than a partial one.
TEST_F(StatusStoreTest, StoredProcessingTimesCountOnlyWhenEveryValueIsANumber)
{
    launch();
    const std::pair<const char *, QList<double>> cases[] = {
        {"[1.5,2,0.25]", {1.5, 2, 0.25}},
        {"[1.5,\"2\"]", {}},
        {"{\"a\":1}", {}},
        {"garbage", {}},
    };
    for (const auto &[stored, expected] : cases) {
        defaults->setString(StatusStore::processingTimesKey, QString::fromLatin1(stored));
        EXPECT_EQ(launch()->processingTimes(), expected) << stored;
    }
}

// The counters of an image (and of a reply's cost) do not write the settings file one by one:
// they reach it together a moment later, and a clean quit loses none of them.
TEST_F(StatusStoreTest, CountersReachTheSettingsFileTogetherAndAreKeptOnQuit)
{
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    const auto onDisk = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto store = launch();
    UsageTracker usage(*defaults, clock.clock());
    // Flushes the start-up writes so that before is the settled baseline.
    defaults->sync();
    const QByteArray before = onDisk();

    store->recordImageProcessed();
    store->setTotalFailedAllTime(store->totalFailedAllTime() + 1);
    usage.recordUsage(1000, 150);
    test::processQueuedEvents();
    // Even after the queued events run, the file is unchanged: the counter writes are still
    // pending.
    EXPECT_EQ(onDisk(), before);

    // Destroying UserDefaults writes all pending values. The token total 1150 is the 1000 and 150
    // recorded above.
    defaults.reset(); // the program quits
    const QByteArray after = onDisk();
    for (const char *line : {"stats_totalProcessed=1", "lifetime_imagesProcessed=1", "stats_totalFailed=1",
                             "UsageTracker_TodaysTokens=1150"})
        EXPECT_TRUE(after.contains(line)) << line << "\n" << after.toStdString();
}
