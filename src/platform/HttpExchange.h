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

// The largest reply body an exchange reads. The services' answers are a few kilobytes (a batch
// of ten captions, a set of prompt templates); a peer that sends more is broken or hostile.
inline constexpr qint64 maxReplyBodyBytes = 8 * 1024 * 1024;

// How long a whole exchange may take, redirects included, as a multiple of its idle time-out:
// the idle time-out alone lets a peer that trickles a byte now and then hold a request for
// ever. A sound exchange waits in silence at most once, while the server works out its answer
// (the idle time-out is chosen to allow for that), and otherwise moves its bodies: at most 25 MB
// up (an audio note at the transcription limit) and a few megabytes down. At the default
// 60-second time-out the four further periods move 25 MB at under 1 Mbit/s, so only a stalled
// or hostile peer meets this limit.
inline constexpr int exchangeDeadlineFactor = 5;

// Sends one request and waits for the whole reply; any HTTP status, 4xx and 5xx included, is a
// reply. Redirects are followed only within the request's origin (scheme, host and port), so a
// credential in a header never travels to another server. `timeout` bounds each wait for data,
// `exchangeDeadlineFactor` times `timeout` the whole exchange. A body over maxReplyBodyBytes is
// not read: the transfer stops as soon as more has arrived.
// Throws TransportError when no HTTP reply arrives, when the time runs out (timedOut) or the
// body is too large (tooLarge). Runs on the main thread; `network` must outlive the call.
QCoro::Task<HttpReply> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                                QByteArray body, std::chrono::milliseconds timeout);

} // namespace varnel
