#pragma once

#include "platform/Error.h"

#include <QNetworkReply>
#include <QString>

namespace varnel {

// A request that got no HTTP reply: no connection, a time-out, a refused redirect, an address
// that may not carry credentials, a reply too large to read. The services hand it to their
// callers unchanged, the way the platform's own network errors travel. `detail` is the
// user-facing message (never a credential), `number` the QNetworkReply::NetworkError behind it.
enum class TransportError {
    connection,         // no connection, reset, host not found, TLS failure, ...
    timedOut,           // nothing arrived within the request's time-out
    redirectRefused,    // a redirect to another origin
    credentialsRefused, // the address is neither https nor plain http on loopback
    tooLarge,           // the reply's body is larger than the exchange reads
};
const ErrorDomain &errorDomain(TransportError);

Error transportError(TransportError kind, QNetworkReply::NetworkError code, const QString &message);

// The name of a transport failure, e.g. "ConnectionRefusedError", for log lines.
QString transportTypeName(const Error &error);

} // namespace varnel
