#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnel {

// Runs `fn` on Qt's worker thread pool and resumes the awaiting coroutine on its own thread
// when it is done, with its result; an exception thrown by `fn` is thrown again here. For slow
// file and CPU work that must not hold up the main thread. `fn` must not touch main-thread
// objects.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn>> onWorkerThread(Fn fn)
{
    using Result = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<Result>) {
        // The future is built before it is awaited: a temporary inside a co_await expression
        // is not safe with every compiler.
        QFuture<std::exception_ptr> future = QtConcurrent::run([work = std::move(fn)]() mutable {
            try {
                work();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        QFuture<Outcome> future = QtConcurrent::run([work = std::move(fn)]() mutable {
            Outcome outcome;
            try {
                outcome.value.emplace(work());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace varnel
