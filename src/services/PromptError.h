#pragma once

#include "platform/Error.h"

#include <QString>

namespace varnel {

// The failures of the prompt-template client; `detail` carries what the case names. In log
// lines an error reads as its case with its payload, e.g. serverError("HTTP 500: ...").
enum class PromptError {
    networkError,    // no HTTP reply; carries the transport error's text
    serverError,     // a status other than 200 and 401; carries "HTTP <status>: <body>"
    decodingError,   // a 200 reply that is no template set; carries what is wrong with it
    invalidURL,      // the configured endpoint cannot be used
    invalidResponse, // the peer's answer was not HTTP
    unauthorized,    // the service rejected the key (HTTP 401)
};
const ErrorDomain &errorDomain(PromptError);

} // namespace varnel
