/*
 * Implements the parts of Error that need its domain at run time, and three helpers that find out
 * what an exception_ptr holds by rethrowing it and catching by type. The constructor fixes the
 * user text once, and every later what() call returns that text.
 */
#include "platform/Error.h"

namespace varnel {

QString ErrorDomain::logText(const Error &error) const
{
    return userText(error);
}

// Members are initialised in declaration order and m_what is last, so the domain, code, detail,
// number and subject are all set when userText() runs here.
Error::Error(const ErrorDomain &domain, int code, QString detail, int number, QString subject)
    : m_domain(&domain)
    , m_code(code)
    , m_detail(std::move(detail))
    , m_number(number)
    , m_subject(std::move(subject))
    , m_what(userText().toStdString())
{
}

std::optional<Error> errorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

QString errorLogText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.logText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorUserText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.userText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace varnel
