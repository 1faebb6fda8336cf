#pragma once

#include "SecretStore.h"

#include <QHash>
#include <QPair>

namespace varnel {

// A secret store that keeps its items in memory for the life of the object: for tests and
// test tools that must not touch the user's real secret store.
class MemorySecretStore : public SecretStore
{
public:
    SecretResult store(const QString &service, const QString &account, const QByteArray &secret) override;
    SecretResult find(const QString &service, const QString &account) override;
    SecretResult remove(const QString &service, const QString &account) override;

    // While false, every operation answers `unavailable` and changes nothing.
    void setAvailable(bool available) { m_available = available; }

private:
    QHash<QPair<QString, QString>, QByteArray> m_items;
    bool m_available = true;
};

} // namespace varnel
