#pragma once

#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace varnel::test {

// A settings store on a temporary configuration folder, launched and relaunched like the
// application would be across runs, over the secret store a test chooses.
class SettingsStoreFixture
{
public:
    explicit SettingsStoreFixture(std::shared_ptr<SecretStore> secretStore)
        : secrets(std::move(secretStore))
        , keychain(secrets)
    {
    }

    SettingsStore &launch()
    {
        store.reset();
        defaults = std::make_unique<UserDefaults>(settingsPath());
        store = std::make_unique<SettingsStore>(*defaults, keychain);
        processQueuedEvents(); // lets the start-up's scheduled bookmark save run
        return *store;
    }

    QString settingsPath() const
    {
        return env.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions/settings.conf");
    }

    void writeSettings(const QByteArray &ini) const
    {
        QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
        QFile file(settingsPath());
        if (!file.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write " << settingsPath().toStdString();
        file.write("[General]\n" + ini);
    }

    QByteArray settingsText() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The keys and values as the file holds them now, read by a separate reader.
    QVariant stored(const QString &key) const { return QSettings(settingsPath(), QSettings::IniFormat).value(key); }
    QStringList storedKeys() const
    {
        QStringList keys = QSettings(settingsPath(), QSettings::IniFormat).allKeys();
        keys.sort();
        return keys;
    }

    TempEnvironment env;
    std::shared_ptr<SecretStore> secrets;
    KeychainHelper keychain;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsStore> store;
};

} // namespace varnel::test
