/*
 * Tests the usage tracker's bookkeeping against a manual clock and a settings file in a temporary
 * folder. They cover token prices, the log line's format, the totals that survive a relaunch, and
 * how today's figures reset when the date changes, either while running or at launch.
 */
#include "platform/UserDefaults.h"
#include "stores/UsageTracker.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Every launch() builds a new UserDefaults over the same settings.conf, so a later launch reads
// what an earlier one wrote. The one ManualClock is shared, so setting clock.now moves time for
// every tracker made from it.
class UsageTrackerTest : public ::testing::Test
{
protected:
    std::unique_ptr<UsageTracker> launch()
    {
        // The file lies in dir, so it persists across launches within one test and is gone when
        // the fixture ends.
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.conf")));
        return std::make_unique<UsageTracker>(*defaults, clock.clock());
    }

    QTemporaryDir dir;
    test::ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;
};

} // namespace

TEST_F(UsageTrackerTest, CostsFollowThePricesAndTheLogShowsFourDecimals)
{
    test::LogCapture log;
    auto tracker = launch();
    tracker->recordUsage(2000, 500);
    // 2000 input tokens at 0.15 per million cost 0.0003, and 500 output tokens at 0.6 per million
    // cost 0.0003, for 0.0006 in all.
    EXPECT_DOUBLE_EQ(tracker->todaysCost(), 0.0006);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[UsageTracker] Recorded: 2000 in + 500 out = $0.0006. Today: $0.0006, All time: $0.0006")));

    tracker->recordUsage(1'000'000, 0);
    tracker->recordUsage(0, 1'000'000);
    // One million input tokens add 0.15 and one million output tokens add 0.6, so today reaches
    // 0.0006 + 0.15 + 0.6 = 0.7506.
    EXPECT_DOUBLE_EQ(tracker->todaysCost(), 0.0006 + 0.15 + 0.6);
    EXPECT_EQ(tracker->todaysTokens(), 2500 + 2'000'000);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[UsageTracker] Recorded: 0 in + 1000000 out = $0.6000. Today: $0.7506, All time: $0.7506")));

    // The clock has not moved, so the relaunch keeps the stored day figures and the all-time total
    // unchanged.
    auto relaunched = launch();
    EXPECT_DOUBLE_EQ(relaunched->todaysCost(), 0.7506);
    EXPECT_EQ(relaunched->todaysTokens(), 2'002'500);
    EXPECT_DOUBLE_EQ(relaunched->totalCostAllTime(), 0.7506);
}

TEST_F(UsageTrackerTest, TodaysFiguresRollOverOnTheFirstUseOfANewDay)
{
    test::LogCapture log;
    auto tracker = launch();
    tracker->recordUsage(1'000'000, 0);

    // One second past midnight of the following day.
    clock.now = QDateTime(clock.now.date().addDays(1), QTime(0, 0, 1));
    EXPECT_DOUBLE_EQ(tracker->todaysCost(), 0.15); // rolls over lazily
    // The first record on the new day logs the reset, so today holds only this call (0.6) while
    // all time reaches 0.15 + 0.6 = 0.75.
    tracker->recordUsage(0, 1'000'000);
    EXPECT_TRUE(log.contains(QStringLiteral("[UsageTracker] New day detected, resetting counters")));
    EXPECT_DOUBLE_EQ(tracker->todaysCost(), 0.6);
    EXPECT_EQ(tracker->todaysTokens(), 1'000'000);
    EXPECT_DOUBLE_EQ(tracker->totalCostAllTime(), 0.75);
    EXPECT_EQ(defaults->string(UsageTracker::dateKey), clock.now.date().toString(Qt::ISODate));
}

TEST_F(UsageTrackerTest, ALaunchOnANewDayStartsTodayAtZeroWithoutTheNewDayLine)
{
    launch()->recordUsage(1'000'000, 0);
    clock.now = clock.now.addDays(2);

    test::LogCapture log;
    auto tracker = launch();
    // A launch on a later date clears today's figures and the stored cost at construction but
    // keeps the all-time 0.15; the "New day" line is left to recordUsage.
    EXPECT_DOUBLE_EQ(tracker->todaysCost(), 0);
    EXPECT_EQ(tracker->todaysTokens(), 0);
    EXPECT_DOUBLE_EQ(tracker->totalCostAllTime(), 0.15);
    EXPECT_EQ(defaults->string(UsageTracker::dateKey), clock.now.date().toString(Qt::ISODate));
    EXPECT_EQ(defaults->real(UsageTracker::costKey), 0.0);
    EXPECT_TRUE(log.matching(QStringLiteral("New day")).isEmpty());

    // A missing day string counts as a new day too.
    defaults->remove(UsageTracker::dateKey);
    tracker->recordUsage(1, 1);
    // Exactly one line: the launch itself logged none.
    EXPECT_EQ(log.matching(QStringLiteral("New day detected")).size(), 1);
}
