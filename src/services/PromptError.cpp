/*
 * Gives the PromptError cases their error domain: a short name for each case, the text shown to
 * the user, and the form written to the log. errorDomain(PromptError) returns one function-local
 * static domain object, which every Error of this enum refers to.
 */
#include "services/PromptError.h"

namespace varnel {
namespace {

class PromptErrorDomain : public ErrorDomain
{
public:
    PromptErrorDomain()
        : ErrorDomain(QLatin1StringView("PromptError"))
    {
    }
    // A value outside the enum falls through the switch to its number, so PromptError(9) is named
    // "9".
    QString codeName(int code) const override
    {
        switch (PromptError(code)) {
        case PromptError::networkError:
            return QStringLiteral("networkError");
        case PromptError::serverError:
            return QStringLiteral("serverError");
        case PromptError::decodingError:
            return QStringLiteral("decodingError");
        case PromptError::invalidURL:
            return QStringLiteral("invalidURL");
        case PromptError::invalidResponse:
            return QStringLiteral("invalidResponse");
        case PromptError::unauthorized:
            return QStringLiteral("unauthorized");
        }
        return QString::number(code);
    }
    // Only the three cases that carry a payload append the error's detail; the other three have
    // fixed text. A code outside the enum gives an empty string.
    QString userText(const Error &error) const override
    {
        switch (PromptError(error.code())) {
        case PromptError::networkError:
            return QStringLiteral("Network error: ") + error.detail();
        case PromptError::serverError:
            return QStringLiteral("Server error: ") + error.detail();
        case PromptError::decodingError:
            return QStringLiteral("Failed to decode response: ") + error.detail();
        case PromptError::invalidURL:
            return QStringLiteral("Invalid prompt API URL");
        case PromptError::invalidResponse:
            return QStringLiteral("Invalid response from prompt server");
        case PromptError::unauthorized:
            return QStringLiteral("Unauthorized - API key invalid");
        }
        return {};
    }
    QString logText(const Error &error) const override
    {
        // A serverError with detail "HTTP 500: boom" logs as serverError("HTTP 500: boom"); the
        // cases without a payload log as their bare name.
        switch (PromptError(error.code())) {
        case PromptError::networkError:
        case PromptError::serverError:
        case PromptError::decodingError:
            return QStringLiteral("%1(\"%2\")").arg(codeName(error.code()), error.detail());
        case PromptError::invalidURL:
        case PromptError::invalidResponse:
        case PromptError::unauthorized:
            return codeName(error.code());
        }
        return {};
    }
};

} // namespace

const ErrorDomain &errorDomain(PromptError)
{
    // Built once on first call and kept until exit, so the returned reference stays valid for
    // every caller.
    static const PromptErrorDomain domain;
    return domain;
}

} // namespace varnel
