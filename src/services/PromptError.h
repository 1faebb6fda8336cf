#pragma once

#include <QString>

#include <exception>
#include <string>

namespace varnel {

// The failures of the prompt-template client.
enum class PromptError {
    networkError,    // no HTTP reply; carries the transport error's text
    serverError,     // a status other than 200 and 401; carries "HTTP <status>: <body>"
    decodingError,   // a 200 reply that is no template set; carries what is wrong with it
    invalidURL,      // the configured endpoint cannot be used
    invalidResponse, // the peer's answer was not HTTP
    unauthorized,    // the service rejected the key (HTTP 401)
};

QString userText(PromptError error, const QString &detail = {});

class PromptException : public std::exception
{
public:
    explicit PromptException(PromptError error, QString detail = {});

    PromptError error() const { return m_error; }
    QString detail() const { return m_detail; }
    QString description() const { return userText(m_error, m_detail); }
    // The case with its payload, e.g. serverError("HTTP 500: ..."), for log lines.
    QString debugText() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    PromptError m_error;
    QString m_detail;
    std::string m_what;
};

} // namespace varnel
