/*
 * Saves, reads and removes the application's passwords in a shared SecretStore under the fixed
 * service name, one item per account. Each call turns the store's SecretResult into a bool or an
 * optional. Failures other than an unavailable store are logged on every call, while an
 * unavailable store is logged once, through noteUnavailable and its flag. Passwords passing
 * through, written or read, are handed to registerLogSecret.
 */
#include "KeychainHelper.h"

#include "platform/LibsecretSecretStore.h"
#include "platform/Log.h"
#include "platform/Text.h"


namespace varnel {
namespace {

const QString kComponent = QStringLiteral("KeychainHelper");

} // namespace

KeychainHelper::KeychainHelper(std::shared_ptr<SecretStore> store)
    : m_store(std::move(store))
{
}

KeychainHelper::~KeychainHelper() = default;

bool KeychainHelper::savePassword(const QString &password, const QString &account)
{
    // Registered before the store call, so the password is handed over even when the save then
    // fails.
    registerLogSecret(password);
    const SecretResult result = m_store->store(service, account, password.toUtf8());
    if (result.isOk())
        return true;
    if (result.status == SecretResult::Status::unavailable)
        noteUnavailable(result);
    else
        logLine(kComponent, QStringLiteral("Failed to save password: %1").arg(result.detail));
    return false;
}

std::optional<QString> KeychainHelper::getPassword(const QString &account)
{
    const SecretResult result = m_store->find(service, account);
    // An unavailable store is noted here, but the following check turns every status that is not
    // ok into nullopt, including this one.
    if (result.status == SecretResult::Status::unavailable)
        noteUnavailable(result);
    if (!result.isOk())
        return std::nullopt;
    // Only text that decodes is registered; a nullopt from strictUtf8 is returned unchanged.
    std::optional<QString> text = strictUtf8(result.secret);
    if (text)
        registerLogSecret(*text);
    return text;
}

bool KeychainHelper::deletePassword(const QString &account)
{
    const SecretResult result = m_store->remove(service, account);
    if (result.isOk())
        return true;
    if (result.status == SecretResult::Status::unavailable)
        noteUnavailable(result);
    else
        logLine(kComponent, QStringLiteral("Failed to delete password: %1").arg(result.detail));
    return false;
}

// Said once: without a secret service every read and write fails the same way, and a line per
// call would bury the rest of the log.
void KeychainHelper::noteUnavailable(const SecretResult &result)
{
    // The flag belongs to the instance, so each KeychainHelper writes this line at most once and
    // later calls return silently.
    if (m_unavailableLogged)
        return;
    m_unavailableLogged = true;
    logLine(kComponent,
            QStringLiteral("No secret service is available (%1); passwords and the API key cannot be stored")
                .arg(result.detail));
}

} // namespace varnel
