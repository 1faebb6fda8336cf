#include "engine/AnalyzerInternal.h"

#include "engine/Analyzer.h"
#include "services/OpenAIClient.h"
#include "services/OpenAIError.h"

namespace varnel::engine {

QString errorText(const std::exception_ptr &error)
{
    // Error bodies come from outside; a key echoed in one must not reach a log.
    return escapedControlCharacters(redactAPIKeys(errorLogText(error)));
}

bool isNoCaption(const std::exception_ptr &error)
{
    const std::optional<Error> found = errorOf(error);
    return found && found->is(OpenAIError::noChoices);
}

bool isMissingAPIKey(const std::exception_ptr &error)
{
    const std::optional<Error> found = errorOf(error);
    return found && found->is(AnalyzerError::noAPIKey);
}

} // namespace varnel::engine
