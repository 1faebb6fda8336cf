#pragma once

#include "services/OpenAIError.h"
#include "services/PromptError.h"
#include "platform/TransportError.h"
#include "support/RunCoroutine.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <type_traits>

namespace varnel::test {

// What one awaited service call ended with: its value or the error it threw, and that error
// again under its domain's name.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<Error> error;
    std::optional<Error> openAIError;
    std::optional<Error> promptError;
    std::optional<Error> transportError;
    std::optional<Error> fileError;

    bool failed() const { return error.has_value(); }
};

namespace detail {
template <typename T, typename MakeTask>
QCoro::Task<> capture(MakeTask make, Outcome<T> *outcome)
{
    try {
        outcome->value = co_await make();
    } catch (const Error &e) {
        outcome->error = e;
        if (e.codeIn<OpenAIError>())
            outcome->openAIError = e;
        else if (e.codeIn<PromptError>())
            outcome->promptError = e;
        else if (e.codeIn<TransportError>())
            outcome->transportError = e;
        else if (e.codeIn<AudioFileError>())
            outcome->fileError = e;
    }
}
} // namespace detail

// Runs `make()` (a callable returning a QCoro::Task) to its end in an event loop.
template <typename MakeTask>
auto outcomeOf(MakeTask make, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    using T = typename std::invoke_result_t<MakeTask>::value_type;
    Outcome<T> outcome;
    runCoroutine([make, &outcome]() { return detail::capture<T>(make, &outcome); }, timeout);
    return outcome;
}

} // namespace varnel::test
