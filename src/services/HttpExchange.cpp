#include "HttpExchange.h"

#include "TransportError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace varnel {

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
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
