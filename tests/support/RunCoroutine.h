#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace varnel::test {

namespace detail {
struct CoroutineRun {
    bool finished = false;
    QEventLoop loop;
};

template <typename Fn>
QCoro::Task<> runObserved(std::shared_ptr<Fn> fn, std::shared_ptr<CoroutineRun> run)
{
    try {
        co_await std::invoke(*fn);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "coroutine threw: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "coroutine threw a non-standard exception";
    }
    run->finished = true;
    run->loop.quit();
}
} // namespace detail

// Runs the coroutine that `fn()` returns to its end in a local event loop, so a test body can
// co_await real network replies, timers and thread work. Returns false (and the test fails)
// when it has not ended within `timeout`; an exception that escapes it fails the test too.
// Inside the coroutine use EXPECT_* (ASSERT_* returns, which a coroutine cannot).
template <typename Fn>
bool runCoroutine(Fn fn, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto run = std::make_shared<detail::CoroutineRun>();
    auto held = std::make_shared<Fn>(std::move(fn));
    detail::runObserved(held, run);
    if (!run->finished) {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &run->loop, &QEventLoop::quit);
        watchdog.start(timeout);
        run->loop.exec();
    }
    if (!run->finished)
        ADD_FAILURE() << "coroutine did not finish within " << timeout.count() << " ms";
    return run->finished;
}

// Lets queued calls (e.g. work scheduled for "later on the main thread") run.
inline void processQueuedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Runs the event loop until `done()` holds; false (and the test fails) after `timeout`.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            ADD_FAILURE() << "condition not met within " << timeout.count() << " ms";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace varnel::test
