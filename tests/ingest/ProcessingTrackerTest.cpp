#include "ingest/ProcessingTracker.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(ProcessingTracker, KeepsANameInProgressFromStartToFinish)
{
    ProcessingTracker tracker;
    EXPECT_FALSE(tracker.isProcessing(QStringLiteral("IMG_1.CR3")));
    tracker.startProcessing(QStringLiteral("IMG_1.CR3"));
    tracker.startProcessing(QStringLiteral("IMG_1.CR3"));
    EXPECT_TRUE(tracker.isProcessing(QStringLiteral("IMG_1.CR3")));
    // The bare name is the key, letter case kept.
    EXPECT_FALSE(tracker.isProcessing(QStringLiteral("img_1.cr3")));
    tracker.finishProcessing(QStringLiteral("IMG_1.CR3"), true);
    EXPECT_FALSE(tracker.isProcessing(QStringLiteral("IMG_1.CR3")));
    EXPECT_EQ(tracker.timeSinceFailure(QStringLiteral("IMG_1.CR3")), std::nullopt);
}

// The failure record: when it is made, what replaces it and what removes it.
TEST(ProcessingTracker, RecordsTheEndOfAFailedAttempt)
{
    test::ManualClock clock;
    ProcessingTracker tracker(clock.clock());
    const QString name = QStringLiteral("a.jpg");
    EXPECT_EQ(tracker.timeSinceFailure(name), std::nullopt);

    // A failure of a name that was never started is recorded all the same.
    tracker.finishProcessing(name, false);
    clock.now = clock.now.addMSecs(59'900);
    EXPECT_DOUBLE_EQ(*tracker.timeSinceFailure(name), 59.9);
    clock.now = clock.now.addMSecs(100);
    EXPECT_DOUBLE_EQ(*tracker.timeSinceFailure(name), 60.0);

    // A second failure replaces the first.
    tracker.startProcessing(name);
    EXPECT_EQ(tracker.timeSinceFailure(name), std::nullopt) << "a new start forgets the failure";
    tracker.finishProcessing(name, false);
    EXPECT_FALSE(tracker.isProcessing(name));
    clock.advanceSeconds(5);
    EXPECT_DOUBLE_EQ(*tracker.timeSinceFailure(name), 5.0);
    tracker.finishProcessing(name, false);
    EXPECT_DOUBLE_EQ(*tracker.timeSinceFailure(name), 0.0);

    // Wall-clock time: a clock set back gives a negative time.
    clock.advanceSeconds(-30);
    EXPECT_DOUBLE_EQ(*tracker.timeSinceFailure(name), -30.0);

    tracker.finishProcessing(name, true);
    EXPECT_EQ(tracker.timeSinceFailure(name), std::nullopt) << "a success forgets the failure";
}

} // namespace
} // namespace varnel
