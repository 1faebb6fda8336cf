/*
 * Defines the error domain for transport failures, builds errors of it, and names them for log
 * lines. One static domain object gives each `TransportError` value its name and uses an error's
 * detail as its user text. `transportError` puts the `QNetworkReply` code into the error's number,
 * and `transportTypeName` reads that number back.
 */
#include "platform/TransportError.h"

#include <QMetaEnum>

namespace varnel {
namespace {

class TransportErrorDomain : public ErrorDomain
{
public:
    TransportErrorDomain()
        : ErrorDomain(QLatin1StringView("TransportError"))
    {
    }
    QString codeName(int code) const override
    {
        switch (TransportError(code)) {
        case TransportError::connection:
            return QStringLiteral("connection");
        case TransportError::timedOut:
            return QStringLiteral("timedOut");
        case TransportError::redirectRefused:
            return QStringLiteral("redirectRefused");
        case TransportError::credentialsRefused:
            return QStringLiteral("credentialsRefused");
        case TransportError::tooLarge:
            return QStringLiteral("tooLarge");
        }
        // A number outside the enumeration, say 7, is named by its digits: "7".
        return QString::number(code);
    }
    // The user sees only the message given to `transportError`, without the code.
    QString userText(const Error &error) const override { return error.detail(); }
};

} // namespace

const ErrorDomain &errorDomain(TransportError)
{
    // Built once, on the first call; every later call returns the same object.
    static const TransportErrorDomain domain;
    return domain;
}

Error transportError(TransportError kind, QNetworkReply::NetworkError code, const QString &message)
{
    return Error(kind, message, int(code));
}

QString transportTypeName(const Error &error)
{
    // An error of another domain counts as a connection failure here.
    switch (error.codeIn<TransportError>().value_or(TransportError::connection)) {
    case TransportError::connection:
    case TransportError::timedOut:
    case TransportError::redirectRefused: {
        // `valueToKey` returns null for a number that is no enumerator of `NetworkError`.
        const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error.number());
        return name ? QString::fromLatin1(name) : QStringLiteral("NetworkError");
    }
    case TransportError::credentialsRefused:
        return QStringLiteral("CredentialsRefused");
    case TransportError::tooLarge:
        return QStringLiteral("ReplyTooLarge");
    }
    return QStringLiteral("NetworkError");
}

} // namespace varnel
