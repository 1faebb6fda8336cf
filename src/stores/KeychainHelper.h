#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <memory>
#include <optional>

namespace varnel {

// The application's secrets (the FTP password and the user's OpenAI API key), one secret-store
// item per account under the service "com.quorvex.VarnelCaptions". Main thread only; every
// call is a synchronous round trip to the secret store.
class KeychainHelper
{
public:
    static inline const QString service = QStringLiteral("com.quorvex.VarnelCaptions");

    explicit KeychainHelper(std::shared_ptr<SecretStore> store);
    virtual ~KeychainHelper();

    // Stores the account's password, replacing any earlier item in place. Returns false, and
    // logs why, when the store refused it or cannot be reached; an earlier item then stays.
    virtual bool savePassword(const QString &password, const QString &account);
    // The account's password, or nullopt when there is none, it is no UTF-8 text, or the store
    // cannot be read. An item of zero bytes is the empty string.
    virtual std::optional<QString> getPassword(const QString &account);
    // Removes the account's item; an account without one succeeds. False when the store failed.
    virtual bool deletePassword(const QString &account);

private:
    void noteUnavailable(const SecretResult &result);

    std::shared_ptr<SecretStore> m_store;
    bool m_unavailableLogged = false;
};

} // namespace varnel
