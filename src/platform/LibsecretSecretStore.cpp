/*
 * Keeps secrets in the Secret Service through libsecret's synchronous password calls. Every item
 * is matched by one fixed schema with "service" and "account" string attributes. Each method
 * converts the Qt strings to UTF-8 buffers that outlive the call and lets an ErrorHolder collect
 * any GError. It then turns the outcome into a SecretResult: an empty one for success, or one
 * whose status tells an unreachable service apart from a refusal.
 */
#include "LibsecretSecretStore.h"

#include <libsecret/secret.h>

namespace varnel {
namespace {

const SecretSchema *schema()
{
    // This is static, so the pointer handed to libsecret stays valid for every call. The attribute
    // list ends with a null name, as libsecret requires.
    static const SecretSchema s = {
        "com.quorvex.VarnelCaptions.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Frees the GError on whichever return path the method takes.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

// No bus, or a bus on which no Secret Service answers, is "unavailable"; an answer that refuses
// the request (a locked collection, say) is a plain failure.
SecretResult failure(const GError *error)
{
    const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
    return {unreachable ? SecretResult::Status::unavailable : SecretResult::Status::failed, {},
            QString::fromUtf8(error->message)};
}

} // namespace

SecretResult LibsecretSecretStore::store(const QString &service, const QString &account, const QByteArray &secret)
{
    // The value is released right after the store call, whatever that call's outcome.
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    const QByteArray label = QStringLiteral("Varnel Captions: %1").arg(account).toUtf8();
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    ErrorHolder holder;
    // The variadic attribute list ends with nullptr. The error is checked before the returned
    // flag, so a failure that carries an error reports its message.
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                              value, nullptr, &holder.error, "service",
                                                              serviceUtf8.constData(), "account",
                                                              accountUtf8.constData(), nullptr);
    secret_value_unref(value);
    if (holder.error)
        return failure(holder.error);
    if (!stored)
        return {SecretResult::Status::failed, {}, QStringLiteral("the secret service did not store the item")};
    return {};
}

SecretResult LibsecretSecretStore::find(const QString &service, const QString &account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    ErrorHolder holder;
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error, "service",
                                                            serviceUtf8.constData(), "account",
                                                            accountUtf8.constData(), nullptr);
    // An error takes precedence; any value returned alongside it is released so that it does not
    // leak.
    if (holder.error) {
        if (value)
            secret_value_unref(value);
        return failure(holder.error);
    }
    if (!value)
        return {SecretResult::Status::notFound, {}, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    // The bytes belong to the SecretValue, so they are copied into the QByteArray before the value
    // is released on the next line.
    SecretResult result{SecretResult::Status::ok, QByteArray(bytes, qsizetype(length)), {}};
    secret_value_unref(value);
    return result;
}

SecretResult LibsecretSecretStore::remove(const QString &service, const QString &account)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    ErrorHolder holder;
    // FALSE without an error only means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &holder.error, "service", serviceUtf8.constData(), "account",
                               accountUtf8.constData(), nullptr);
    // Success is returned whether or not an item existed.
    if (holder.error)
        return failure(holder.error);
    return {};
}

} // namespace varnel
