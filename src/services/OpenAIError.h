#pragma once

#include "platform/Error.h"

#include <QString>

namespace varnel {

// The failures the OpenAI client itself reports. `number` is the HTTP status of `http`; `detail`
// the body text of `http` (credentials removed) or what went wrong with `decoding`. Network
// failures reach the caller as TransportError, unreadable audio files as AudioFileError. In log
// lines an error reads as its case with its payload, e.g. http(status: 401, body: "…").
enum class OpenAIError {
    http,            // a status outside 200-299, with the reply's body
    decoding,        // the reply could not be read, with what went wrong
    missingAPIKey,   // no key is set; nothing was sent
    invalidResponse, // the peer's answer was not HTTP
    noChoices,       // no caption came back
    encoding,        // the request could not be encoded
};
const ErrorDomain &errorDomain(OpenAIError);

// The API's rate limit (HTTP 429).
bool isRateLimit(const Error &error);

// An audio note that cannot be sent: `subject` is its file name, `detail` the reason of
// `unreadable` or the size in MB (one decimal) of `tooLarge`.
enum class AudioFileError { missing, tooLarge, unreadable };
const ErrorDomain &errorDomain(AudioFileError);

} // namespace varnel
