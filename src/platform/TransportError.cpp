#include "platform/TransportError.h"

#include <QMetaEnum>

namespace varnel {

TransportError::TransportError(Kind kind, QNetworkReply::NetworkError code, QString message)
    : m_kind(kind)
    , m_code(code)
    , m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

QString TransportError::typeName() const
{
    switch (m_kind) {
    case Kind::connection:
    case Kind::timedOut:
    case Kind::redirectRefused: {
        const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(m_code);
        return name ? QString::fromLatin1(name) : QStringLiteral("NetworkError");
    }
    case Kind::credentialsRefused:
        return QStringLiteral("CredentialsRefused");
    case Kind::tooLarge:
        return QStringLiteral("ReplyTooLarge");
    }
    return QStringLiteral("NetworkError");
}

FileReadError::FileReadError(QString path, QString message)
    : m_path(std::move(path))
    , m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

} // namespace varnel
