#include "ingest/RunGuard.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace varnel {
namespace {

// One run of the user's at a time, auto mode's captioning beside it; every lease is given back
// when it goes, moved or not, also after the guard has gone.
TEST(RunGuard, OneRunAtATimeAndEveryLeaseIsGivenBack)
{
    auto guard = std::make_unique<RunGuard>();
    EXPECT_FALSE(guard->isCaptioning());

    std::optional<RunGuard::Lease> captioning = guard->startCaptioning();
    EXPECT_TRUE(guard->isCaptioning());
    EXPECT_FALSE(guard->isRunUnderWay());

    std::optional<RunGuard::Lease> run = guard->tryStartRun();
    ASSERT_TRUE(run.has_value()) << "auto mode's captioning does not hold a run up";
    EXPECT_TRUE(guard->isRunUnderWay());
    EXPECT_FALSE(guard->tryStartRun().has_value());
    RunGuard::Lease second = guard->startCaptioning();

    // Moved, a lease is given back once, by the one that holds it last.
    RunGuard::Lease moved = std::move(*run);
    run.reset();
    EXPECT_TRUE(guard->isRunUnderWay());
    moved = std::move(second);
    EXPECT_FALSE(guard->isRunUnderWay()) << "the run lease was given back when replaced";
    EXPECT_TRUE(guard->tryStartRun().has_value());

    captioning.reset();
    EXPECT_TRUE(guard->isCaptioning()) << "one captioning lease is still held";
    guard.reset();
    // A lease that outlives its guard goes quietly.
}

} // namespace
} // namespace varnel
