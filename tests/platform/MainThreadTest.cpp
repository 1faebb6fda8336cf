/*
 * Tests startLater, which runs a coroutine factory on a later turn of the event loop, detached
 * from its caller. The coroutine must keep its lambda's captures alive across suspension. An
 * exception that escapes it is logged under the Task component. The overload taking a context
 * QObject skips the run when that object is deleted first. test::runCoroutine and
 * test::processQueuedEvents let queued work run.
 */
#include "platform/MainThread.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace varnel;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    // A local single-shot timer is awaited, so each pause needs a running event loop to resume.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

TEST(MainThread, StartLaterRunsAfterTheCallerAndKeepsTheCapturesAliveAcrossSuspension)
{
    QStringList events;
    bool done = false;
    auto shared = std::make_shared<int>(7);
    {
        startLater([&events, &done, shared, text = QStringLiteral("captured text")]() -> QCoro::Task<> {
            events << QStringLiteral("task started");
            co_await pause(20ms);
            // The closure temporary is long gone here; its captures must not be.
            events << text + QString::number(*shared);
            done = true;
        });
        events << QStringLiteral("caller continued");
    }
    // None of the task runs before control returns to the event loop, not even its first line.
    EXPECT_EQ(events, QStringList{QStringLiteral("caller continued")});
    // Polls every 5 ms until the task sets done, which lets its 20 ms pause finish.
    EXPECT_TRUE(test::runCoroutine([&done]() -> QCoro::Task<> {
        while (!done)
            co_await pause(5ms);
    }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("caller continued"), QStringLiteral("task started"),
                                   QStringLiteral("captured text7")}));
}

TEST(MainThread, AnErrorThatEscapesADetachedTaskIsLogged)
{
    test::LogCapture log;
    startLater([]() -> QCoro::Task<> {
        co_await pause(1ms);
        throw std::runtime_error("disk full");
    });
    // Waiting 30 ms gives the 1 ms task time to resume and throw.
    EXPECT_TRUE(test::runCoroutine([]() -> QCoro::Task<> { co_await pause(30ms); }));
    EXPECT_TRUE(log.contains(QStringLiteral("[Task] A background task ended with an error: disk full")));
}

TEST(MainThread, ATaskWhoseContextIsGoneNeverStarts)
{
    bool started = false;
    auto *context = new QObject;
    startLater(context, [&started]() -> QCoro::Task<> {
        started = true;
        co_return;
    });
    // Deleting the context before the queued start is processed must cancel the task.
    delete context;
    test::processQueuedEvents();
    EXPECT_FALSE(started);
}
