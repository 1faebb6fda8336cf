#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

namespace varnel {

struct HttpReply {
    bool isHTTP = false; // false when the peer answered with something that is not HTTP
    int status = 0;
    QByteArray body;
};

// The network access manager of the main thread, made on first use.
QNetworkAccessManager &defaultNetworkAccessManager();

// Sends one request and waits for the whole reply; any HTTP status, 4xx and 5xx included, is a
// reply. Redirects are followed only within the request's origin (scheme, host and port), so a
// credential in a header never travels to another server. `timeout` bounds each wait for data.
// Throws TransportError when no HTTP reply arrives. Runs on the main thread; `network` must
// outlive the call.
QCoro::Task<HttpReply> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                QByteArray body, std::chrono::milliseconds timeout);

} // namespace varnel
