/*
 * Keeps secrets in a hash keyed by service and account, answering as the keyring store does, and
 * reports unavailable for every call while m_available is false.
 */
#include "MemorySecretStore.h"

namespace varnel {
namespace {

SecretResult unavailable()
{
    return {SecretResult::Status::unavailable, {}, QStringLiteral("the in-memory secret store is switched off")};
}

} // namespace

SecretResult MemorySecretStore::store(const QString &service, const QString &account, const QByteArray &secret)
{
    if (!m_available)
        return unavailable();
    // Storing again under the same pair replaces the earlier secret.
    m_items.insert({service, account}, secret);
    return {};
}

SecretResult MemorySecretStore::find(const QString &service, const QString &account)
{
    if (!m_available)
        return unavailable();
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd())
        return {SecretResult::Status::notFound, {}, {}};
    return {SecretResult::Status::ok, *it, {}};
}

SecretResult MemorySecretStore::remove(const QString &service, const QString &account)
{
    if (!m_available)
        return unavailable();
    // Removing an absent pair still succeeds, as the libsecret store's remove does.
    m_items.remove({service, account});
    return {};
}

} // namespace varnel
