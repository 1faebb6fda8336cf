#include "HttpExchange.h"

#include "TransportError.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <memory>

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
    }
    return QStringLiteral("NetworkError");
}

FileReadError::FileReadError(QString path, QString message)
    : m_path(std::move(path))
    , m_message(std::move(message))
    , m_what(m_message.toStdString())
{
}

QNetworkAccessManager &defaultNetworkAccessManager()
{
    static QNetworkAccessManager *network = new QNetworkAccessManager();
    return *network;
}

QCoro::Task<HttpReply> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                QByteArray body, std::chrono::milliseconds timeout)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network.sendCustomRequest(request, verb, body), [](QNetworkReply *r) { r->deleteLater(); });
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A refused redirect still carries the 3xx status; it is no answer to the request.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        throw TransportError(TransportError::Kind::redirectRefused, error,
                             QStringLiteral("The server redirected the request elsewhere: %1").arg(reply->errorString()));
    // The request is never aborted here, so a cancellation can only be the transfer time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw TransportError(TransportError::Kind::timedOut, error, QStringLiteral("The request timed out."));
    // Network and proxy failures (codes below 200) can cut a reply short after its status line.
    if (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))
        throw TransportError(TransportError::Kind::connection, error, reply->errorString());
    if (status.isValid())
        co_return HttpReply{true, status.toInt(), reply->readAll()};
    co_return HttpReply{false, 0, reply->readAll()};
}

} // namespace varnel
