#include "platform/TerminationRequests.h"
#include "support/RunCoroutine.h"

#include <QList>

#include <gtest/gtest.h>

#include <csignal>

namespace varnel {
namespace {

// A request to end the process reaches the event loop as a signal instead of ending it there.
TEST(TerminationRequests, TurnTermAndInterruptIntoSignals)
{
    TerminationRequests requests;
    QList<int> received;
    QObject::connect(&requests, &TerminationRequests::requested, [&](int number) { received.append(number); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT}));
}

} // namespace
} // namespace varnel
