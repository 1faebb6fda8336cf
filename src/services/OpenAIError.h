#pragma once

#include <QString>

#include <exception>
#include <string>

namespace varnel {

// The failures the OpenAI client itself reports. Network failures and unreadable audio files
// reach the caller as TransportError and FileReadError instead.
enum class OpenAIError {
    http,            // a status outside 200-299, with the reply's body
    decoding,        // the reply could not be read, with what went wrong
    missingAPIKey,   // no key is set; nothing was sent
    invalidResponse, // the peer's answer was not HTTP
    noChoices,       // no caption came back
    encoding,        // the request could not be encoded
};

// The user-facing text of an error. `status` and `detail` are used by the cases that carry
// them: the HTTP status and body text for `http`, the message for `decoding`.
QString userText(OpenAIError error, int status = 0, const QString &detail = {});

class OpenAIException : public std::exception
{
public:
    explicit OpenAIException(OpenAIError error, int status = 0, QString detail = {});

    OpenAIError error() const { return m_error; }
    int status() const { return m_status; }
    // The body text of `http` (credentials removed), the message of `decoding`.
    QString detail() const { return m_detail; }
    QString description() const { return userText(m_error, m_status, m_detail); }
    // The API's rate limit (HTTP 429).
    bool isRateLimit() const { return m_error == OpenAIError::http && m_status == 429; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    OpenAIError m_error;
    int m_status;
    QString m_detail;
    std::string m_what;
};

} // namespace varnel
