#include "platform/HttpExchange.h"

#include "platform/TransportError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace varnel {

QNetworkAccessManager &defaultNetworkAccessManager()
{
    static QNetworkAccessManager *network = new QNetworkAccessManager();
    return *network;
}

namespace {

constexpr int kMaxRedirects = 10;

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request without following redirects.
QCoro::Task<HttpReply> exchangeOnce(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                    QByteArray body, QUrl *location)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network.sendCustomRequest(request, verb, body), [](QNetworkReply *r) { r->deleteLater(); });
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // The request is never aborted here, so a cancellation can only be the transfer time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw TransportError(TransportError::Kind::timedOut, error, QStringLiteral("The request timed out."));
    // Network and proxy failures (codes below 200) can cut a reply short after its status line.
    if (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))
        throw TransportError(TransportError::Kind::connection, error, reply->errorString());
    *location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status.isValid())
        co_return HttpReply{true, status.toInt(), reply->readAll()};
    co_return HttpReply{false, 0, reply->readAll()};
}

} // namespace

// Redirects are followed here rather than by Qt: Qt 6.4 sometimes fails a redirected POST with
// "Unknown error", and may send a request again after refusing a redirect.
QCoro::Task<HttpReply> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                QByteArray body, std::chrono::milliseconds timeout)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));
    const QUrl origin = request.url();

    for (int hop = 0;; ++hop) {
        QUrl location;
        HttpReply reply = co_await exchangeOnce(network, request, verb, body, &location);
        if (!reply.isHTTP || !isRedirect(reply.status) || location.isEmpty())
            co_return reply;
        const QUrl target = request.url().resolved(location);
        if (!sameOrigin(origin, target))
            throw TransportError(TransportError::Kind::redirectRefused, QNetworkReply::InsecureRedirectError,
                                 QStringLiteral("The server redirected the request elsewhere: %1")
                                     .arg(target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                              .toString()));
        if (hop + 1 >= kMaxRedirects)
            throw TransportError(TransportError::Kind::redirectRefused, QNetworkReply::TooManyRedirectsError,
                                 QStringLiteral("The server redirected the request too many times."));
        // 307 and 308 repeat the request as it was; the others turn it into a GET, as browsers do.
        if (reply.status != 307 && reply.status != 308 && verb != "GET" && verb != "HEAD") {
            verb = "GET";
            body.clear();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        request.setUrl(target);
    }
}

} // namespace varnel
