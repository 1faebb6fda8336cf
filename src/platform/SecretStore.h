#pragma once

#include <QByteArray>
#include <QString>

namespace varnel {

// The outcome of one secret-store operation. `detail` explains a failure for a log line; it
// never holds the secret.
struct SecretResult {
    enum class Status {
        ok,
        notFound,    // find: there is no such item
        unavailable, // no secret service can be reached at all
        failed,      // the service answered with an error (refused, locked, ...)
    };

    Status status = Status::ok;
    QByteArray secret; // find: the item's bytes
    QString detail;

    bool isOk() const { return status == Status::ok; }
};

// Secrets of the user, one item per (service, account), kept by the desktop's secret store.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Adds the item, or replaces the existing one in place: when storing fails, an item that
    // was there before stays as it was.
    virtual SecretResult store(const QString &service, const QString &account, const QByteArray &secret) = 0;
    virtual SecretResult find(const QString &service, const QString &account) = 0;
    // Removing an account that has no item succeeds.
    virtual SecretResult remove(const QString &service, const QString &account) = 0;
};

} // namespace varnel
