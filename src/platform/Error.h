#pragma once

#include <QLatin1StringView>
#include <QString>

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace varnel {

class Error;

// One family of failures, e.g. the sidecar writer's or the OpenAI client's. A domain builds the
// texts of its codes in one place; everything else handles an `Error` without knowing the
// domain, so a new component brings its own domain and nothing that reports errors changes.
class ErrorDomain
{
public:
    explicit constexpr ErrorDomain(QLatin1StringView name)
        : m_name(name)
    {
    }
    virtual ~ErrorDomain() = default;
    ErrorDomain(const ErrorDomain &) = delete;
    ErrorDomain &operator=(const ErrorDomain &) = delete;

    // The domain's name, e.g. "XMPError".
    QLatin1StringView name() const { return m_name; }
    // The name of a code, e.g. "fileMissing".
    virtual QString codeName(int code) const = 0;
    // What the user reads.
    virtual QString userText(const Error &error) const = 0;
    // How the error reads in a log line; the user text unless the domain says otherwise.
    virtual QString logText(const Error &error) const;

private:
    QLatin1StringView m_name;
};

// A domain's codes are an enumeration with a function `errorDomain(Code)` that ADL finds.
template <typename Code>
concept ErrorCode = std::is_enum_v<Code> && requires(Code code) {
    { errorDomain(code) } -> std::same_as<const ErrorDomain &>;
};

// A failure: its domain, its code and what the code needs to be told apart or explained —
// `subject` (the file, folder or name it concerns), `detail` (a reason, a server's text, a
// parser message) and `number` (an errno value, an HTTP status, a line). None of them ever holds
// a secret. Thrown by every component; coroutines pass it through co_await unchanged.
class Error : public std::exception
{
public:
    template <ErrorCode Code>
    explicit Error(Code code, QString detail = {}, int number = 0, QString subject = {})
        : Error(errorDomain(code), static_cast<int>(code), std::move(detail), number, std::move(subject))
    {
    }
    Error(const ErrorDomain &domain, int code, QString detail, int number, QString subject);

    const ErrorDomain &domain() const { return *m_domain; }
    int code() const { return m_code; }
    QString detail() const { return m_detail; }
    int number() const { return m_number; }
    QString subject() const { return m_subject; }

    QString userText() const { return m_domain->userText(*this); }
    QString logText() const { return m_domain->logText(*this); }
    QString codeName() const { return m_domain->codeName(m_code); }

    // Whether this is exactly that code of that domain.
    template <ErrorCode Code>
    bool is(Code code) const
    {
        return m_domain == &errorDomain(code) && m_code == static_cast<int>(code);
    }
    // The code when the error belongs to the domain of `Code`.
    template <ErrorCode Code>
    std::optional<Code> codeIn() const
    {
        if (m_domain != &errorDomain(Code{}))
            return std::nullopt;
        return static_cast<Code>(m_code);
    }

    // The user text, for code that only knows std::exception.
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    const ErrorDomain *m_domain;
    int m_code;
    QString m_detail;
    int m_number;
    QString m_subject;
    std::string m_what;
};

// The log text of whatever an operation threw: an Error's own, else the exception's message.
QString errorLogText(const std::exception_ptr &error);
// The user text of whatever an operation threw.
QString errorUserText(const std::exception_ptr &error);

// The Error behind an exception pointer, or nullopt for anything else.
std::optional<Error> errorOf(const std::exception_ptr &error);

} // namespace varnel
