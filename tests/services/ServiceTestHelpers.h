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

// What one awaited service call ended with: its value or the error it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<OpenAIException> openAIError;
    std::optional<PromptException> promptError;
    std::optional<TransportError> transportError;
    std::optional<FileReadError> fileError;

    bool failed() const { return openAIError || promptError || transportError || fileError; }
};

namespace detail {
template <typename T, typename MakeTask>
QCoro::Task<> capture(MakeTask make, Outcome<T> *outcome)
{
    try {
        outcome->value = co_await make();
    } catch (const OpenAIException &e) {
        outcome->openAIError = e;
    } catch (const PromptException &e) {
        outcome->promptError = e;
    } catch (const TransportError &e) {
        outcome->transportError = e;
    } catch (const FileReadError &e) {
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
