#pragma once

#include "SecretStore.h"

namespace varnel {

// Secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC, ...) through
// libsecret, as items with the attributes "service" and "account" in the default collection.
// Every call is a blocking D-Bus round trip.
class LibsecretSecretStore : public SecretStore
{
public:
    SecretResult store(const QString &service, const QString &account, const QByteArray &secret) override;
    SecretResult find(const QString &service, const QString &account) override;
    SecretResult remove(const QString &service, const QString &account) override;
};

} // namespace varnel
