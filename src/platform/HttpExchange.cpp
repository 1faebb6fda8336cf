#include "platform/HttpExchange.h"

#include "platform/TransportError.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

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

// Qt's own buffer for a reply's body. Qt reads a reply on a thread of its own and, unbounded,
// passes on whatever arrives faster than this thread takes it, so that megabytes pile up before
// the size check below sees any of them. With a limit it stops reading from the connection.
constexpr qint64 kReadBufferBytes = 256 * 1024;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'g', 3);
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'g', 3);
}

// What ended a transfer before its end, shared with the reply's signal handlers.
struct TransferState {
    enum class Stop { none, deadline, tooLarge };
    Stop stop = Stop::none;
    QByteArray body;
};

// One request without following redirects, within the exchange's deadline.
QCoro::Task<HttpReply> exchangeOnce(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                    QByteArray body, QUrl *location, QDeadlineTimer deadline,
                                    std::chrono::milliseconds allowed)
{
    const auto timedOut = [allowed] {
        return transportError(TransportError::timedOut, QNetworkReply::TimeoutError,
                              QStringLiteral("The request timed out: no complete reply within %1 s.").arg(seconds(allowed)));
    };
    if (deadline.hasExpired())
        throw timedOut();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network.sendCustomRequest(request, verb, body), [](QNetworkReply *r) {
            r->disconnect();
            r->deleteLater();
        });
    QNetworkReply *const r = reply.get();
    auto state = std::make_shared<TransferState>();
    const auto refuse = [r, state](TransferState::Stop why) {
        if (state->stop != TransferState::Stop::none)
            return;
        state->stop = why;
        state->body.clear();
        r->abort();
    };
    // Qt 6.4 passes the limit on to its reading thread only once the request has started there:
    // set at once, it would be lost.
    QMetaObject::invokeMethod(r, [r] { r->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
    // A declared length over the limit is refused before any of the body is read.
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, refuse] {
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxReplyBodyBytes)
            refuse(TransferState::Stop::tooLarge);
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, state, refuse] {
        if (state->stop != TransferState::Stop::none)
            return;
        const QByteArray chunk = r->readAll();
        if (chunk.size() > maxReplyBodyBytes - state->body.size())
            refuse(TransferState::Stop::tooLarge);
        else
            state->body += chunk;
    });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, r, [refuse] { refuse(TransferState::Stop::deadline); });
    limit.start(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())));

    if (!r->isFinished())
        co_await qCoro(r, &QNetworkReply::finished);
    limit.stop();
    if (state->stop == TransferState::Stop::none) {
        const QByteArray rest = r->readAll();
        if (rest.size() > maxReplyBodyBytes - state->body.size())
            state->stop = TransferState::Stop::tooLarge;
        else
            state->body += rest;
    }
    if (state->stop == TransferState::Stop::deadline)
        throw timedOut();
    if (state->stop == TransferState::Stop::tooLarge)
        throw transportError(TransportError::tooLarge, QNetworkReply::UnknownContentError,
                             QStringLiteral("The reply was larger than %1 MB and was not read.")
                                 .arg(megabytes(maxReplyBodyBytes)));

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    // Aborts by this function are handled above, so a cancellation can only be the transfer
    // (idle) time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw transportError(TransportError::timedOut, error, QStringLiteral("The request timed out."));
    // Network and proxy failures (codes below 200) can cut a reply short after its status line.
    if (error != QNetworkReply::NoError && (error < 200 || !status.isValid()))
        throw transportError(TransportError::connection, error, r->errorString());
    *location = r->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status.isValid())
        co_return HttpReply{true, status.toInt(), std::move(state->body)};
    co_return HttpReply{false, 0, std::move(state->body)};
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
    const std::chrono::milliseconds allowed = timeout * exchangeDeadlineFactor;
    const QDeadlineTimer deadline(allowed);

    for (int hop = 0;; ++hop) {
        QUrl location;
        HttpReply reply = co_await exchangeOnce(network, request, verb, body, &location, deadline, allowed);
        if (!reply.isHTTP || !isRedirect(reply.status) || location.isEmpty())
            co_return reply;
        const QUrl target = request.url().resolved(location);
        if (!sameOrigin(origin, target))
            throw transportError(TransportError::redirectRefused, QNetworkReply::InsecureRedirectError,
                                 QStringLiteral("The server redirected the request elsewhere: %1")
                                     .arg(target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                              .toString()));
        if (hop + 1 >= kMaxRedirects)
            throw transportError(TransportError::redirectRefused, QNetworkReply::TooManyRedirectsError,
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
