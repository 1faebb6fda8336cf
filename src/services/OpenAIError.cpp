/*
 * Defines two error domains, one for OpenAIError and one for AudioFileError, each turning a
 * numeric code into a name and a user-facing sentence; the OpenAI domain also formats log lines
 * with the error's payload. Each domain is a function-local static built on the first errorDomain
 * call and returned by reference, so every error of one kind shares a single instance. isRateLimit
 * reads the http case's number as the HTTP status.
 */
#include "services/OpenAIError.h"

namespace varnel {
namespace {

QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are escaped before quotes: reversed, the backslash added in front of each quote
    // would be doubled again. Trace: a\"b becomes a\\"b, then a\\\"b, then "a\\\"b" with the outer
    // quotes.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

class OpenAIErrorDomain : public ErrorDomain
{
public:
    OpenAIErrorDomain()
        : ErrorDomain(QLatin1StringView("OpenAIError"))
    {
    }
    QString codeName(int code) const override
    {
        // A code outside the enum's cases matches no case and falls through to the numeric
        // fallback after the switch.
        switch (OpenAIError(code)) {
        case OpenAIError::http:
            return QStringLiteral("http");
        case OpenAIError::decoding:
            return QStringLiteral("decoding");
        case OpenAIError::missingAPIKey:
            return QStringLiteral("missingAPIKey");
        case OpenAIError::invalidResponse:
            return QStringLiteral("invalidResponse");
        case OpenAIError::noChoices:
            return QStringLiteral("noChoices");
        case OpenAIError::encoding:
            return QStringLiteral("encoding");
        }
        // An unknown code is named by its digits, e.g. 42 gives "42".
        return QString::number(code);
    }
    QString userText(const Error &error) const override
    {
        switch (OpenAIError(error.code())) {
        case OpenAIError::http:
            // The status comes from number() and the body from detail(), e.g. "OpenAI HTTP 401: "
            // followed by the body.
            return QStringLiteral("OpenAI HTTP %1: %2").arg(QString::number(error.number()), error.detail());
        case OpenAIError::decoding:
            return QStringLiteral("Failed to decode OpenAI response: ") + error.detail();
        case OpenAIError::missingAPIKey:
            return QStringLiteral("OpenAI API key is missing.");
        case OpenAIError::invalidResponse:
            return QStringLiteral("Invalid response from OpenAI.");
        case OpenAIError::noChoices:
            return QStringLiteral("No caption returned.");
        case OpenAIError::encoding:
            return QStringLiteral("Failed to encode request.");
        }
        return {};
    }
    QString logText(const Error &error) const override
    {
        switch (OpenAIError(error.code())) {
        case OpenAIError::http:
            // The body is quoted and escaped so that quotes or backslashes inside it cannot blur
            // where the field ends in the log line.
            return QStringLiteral("http(status: %1, body: %2)").arg(QString::number(error.number()), quoted(error.detail()));
        case OpenAIError::decoding:
            return QStringLiteral("decoding(message: %1)").arg(quoted(error.detail()));
        case OpenAIError::missingAPIKey:
        case OpenAIError::invalidResponse:
        case OpenAIError::noChoices:
        case OpenAIError::encoding:
            // Cases without a payload log only their name.
            return codeName(error.code());
        }
        return {};
    }
};

class AudioFileErrorDomain : public ErrorDomain
{
public:
    AudioFileErrorDomain()
        : ErrorDomain(QLatin1StringView("AudioFileError"))
    {
    }
    QString codeName(int code) const override
    {
        switch (AudioFileError(code)) {
        case AudioFileError::missing:
            return QStringLiteral("missing");
        case AudioFileError::tooLarge:
            return QStringLiteral("tooLarge");
        case AudioFileError::unreadable:
            return QStringLiteral("unreadable");
        }
        return QString::number(code);
    }
    QString userText(const Error &error) const override
    {
        switch (AudioFileError(error.code())) {
        case AudioFileError::missing:
            return QStringLiteral("The audio file \"%1\" cannot be read: it does not exist.").arg(error.subject());
        case AudioFileError::tooLarge:
            // The 25 MB in this text is a literal; it matches OpenAIClient::maxAudioFileSize only
            // while both are changed together.
            return QStringLiteral("The audio file \"%1\" is %2 MB; at most 25 MB can be transcribed.")
                .arg(error.subject(), error.detail());
        case AudioFileError::unreadable:
            return QStringLiteral("The audio file \"%1\" cannot be read: %2").arg(error.subject(), error.detail());
        }
        return {};
    }
};

} // namespace

const ErrorDomain &errorDomain(OpenAIError)
{
    // A function-local static is initialised once, even under concurrent first calls, and the same
    // object is returned on every call.
    static const OpenAIErrorDomain domain;
    return domain;
}

bool isRateLimit(const Error &error)
{
    // Only the http case counts: an error of another case or domain whose number is 429 is not a
    // rate limit.
    return error.is(OpenAIError::http) && error.number() == 429;
}

const ErrorDomain &errorDomain(AudioFileError)
{
    static const AudioFileErrorDomain domain;
    return domain;
}

} // namespace varnel
