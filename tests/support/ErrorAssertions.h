/*
 * Turns "does this action throw this exact Error code" into a gtest AssertionResult. A different
 * Error is reported with its domain, code name and user text. Any other std::exception is reported
 * by its what() text. Anything that is not an Error or a std::exception propagates out of the
 * call.
 */
#pragma once

#include "platform/Error.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace varnel::test {

// Whether `action` throws exactly `code` (that code of its domain), for EXPECT_TRUE.
template <ErrorCode Code>
::testing::AssertionResult throwsError(Code code, const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        if (error.is(code))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw " << error.domain().name().data() << "::"
                                             << error.codeName().toStdString() << " (" << error.userText().toStdString()
                                             << ")";
    } catch (const std::exception &error) {
        return ::testing::AssertionFailure() << "threw something else than an Error: " << error.what();
    }
    return ::testing::AssertionFailure() << "threw nothing";
}

} // namespace varnel::test
