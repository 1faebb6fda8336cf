#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

namespace varnel {

namespace detail {
void logEscapedError(const char *what);

template <typename Fn>
QCoro::Task<> runHolding(std::shared_ptr<Fn> fn)
{
    // `fn` is a coroutine parameter, so the callable (and a lambda's captures, which its
    // coroutine frame refers to) lives exactly as long as the coroutine.
    try {
        co_await std::invoke(*fn);
    } catch (const std::exception &e) {
        logEscapedError(e.what());
    } catch (...) {
        logEscapedError("unknown exception");
    }
}
} // namespace detail

// Starts the coroutine that `fn()` returns on a later turn of the main thread's event loop.
// A coroutine called directly runs at once up to its first suspension, before the caller's next
// statement; this keeps the order "the caller finishes, then the task starts". The task is not
// awaited by anyone: it runs to its end on its own, and an exception that escapes it is logged.
// With a context object the task does not start when the context is gone by then.
// Callable from any thread.
template <typename Fn>
void startLater(QObject *context, Fn fn)
{
    auto held = std::make_shared<Fn>(std::move(fn));
    // A queued call to a receiver that is deleted before it runs is dropped by Qt.
    QObject *target = context ? context : QCoreApplication::instance();
    QMetaObject::invokeMethod(target, [held]() { detail::runHolding(held); }, Qt::QueuedConnection);
}

template <typename Fn>
void startLater(Fn fn)
{
    startLater(nullptr, std::move(fn));
}

} // namespace varnel
