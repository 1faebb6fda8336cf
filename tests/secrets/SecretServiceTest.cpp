/*
 * Exercises LibsecretSecretStore against a real Secret Service in a private session, along with
 * the SettingsStore built on it. The first test walks through the store's calls and uses the
 * secret-tool client to confirm that a second store call replaced the item instead of adding
 * another. The second test launches settings repeatedly through a fixture that keeps the settings
 * file. It shows that a key found in the file moves into the keyring, and that both secrets
 * survive a relaunch. The third test runs with no Secret Service: the legacy key still works,
 * saves fail, and a single log line explains why without leaking either secret.
 */
#include "support/PrivateSession.h"

#include "platform/LibsecretSecretStore.h"
#include "stores/SettingsStoreFixture.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace varnel;

TEST(SecretService, StoresReplacesFindsAndRemovesByServiceAndAccount)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    LibsecretSecretStore store;
    const QString service = QStringLiteral("com.quorvex.VarnelCaptions.Test");
    // Removing the item when nothing is there still reports ok, so the test starts from an empty
    // slot regardless of earlier runs.
    ASSERT_TRUE(store.remove(service, QStringLiteral("a")).isOk());

    EXPECT_EQ(store.find(service, QStringLiteral("a")).status, SecretResult::Status::notFound);
    ASSERT_TRUE(store.store(service, QStringLiteral("a"), "one").isOk());
    // A second store call for the same service and account must replace the first value.
    ASSERT_TRUE(store.store(service, QStringLiteral("a"), "two").isOk());
    const SecretResult found = store.find(service, QStringLiteral("a"));
    EXPECT_TRUE(found.isOk());
    EXPECT_EQ(found.secret, QByteArray("two"));
    EXPECT_EQ(store.find(service, QStringLiteral("b")).status, SecretResult::Status::notFound);

    // Replaced in place: one item, as another Secret Service client sees it.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // secret-tool matches items by attribute, and --all lists every match instead of only the
    // first, so a duplicate item would show up as a second "secret = " line.
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                                               service, QStringLiteral("account"), QStringLiteral("a")});
    // The wait is bounded at 10000 ms, so a tool that hangs fails the test instead of blocking it.
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(tool.readAll()).count(QStringLiteral("secret = ")), 1);

    EXPECT_TRUE(store.remove(service, QStringLiteral("a")).isOk());
    EXPECT_EQ(store.find(service, QStringLiteral("a")).status, SecretResult::Status::notFound);
}

TEST(SecretService, SettingsKeepTheFtpPasswordAndMoveALegacyKeyIntoTheKeyring)
{
    REQUIRE_PRIVATE_SECRET_SERVICE();
    test::SettingsStoreFixture f(std::make_shared<LibsecretSecretStore>());
    // The fixture's keychain uses the same keyring, so clearing both accounts first keeps items
    // from an earlier run out of this one.
    f.keychain.deletePassword(QStringLiteral("OPENAI_API_KEY"));
    f.keychain.deletePassword(QStringLiteral("FTPPassword"));

    // The key is written as a plain line in the settings file before the first launch.
    f.writeSettings("OPENAI_API_KEY=sk-legacy-0123456789\n");
    SettingsStore &s = f.launch();
    EXPECT_TRUE(s.hasAPIKey());
    s.setFtpPassword(QStringLiteral("ftp-secret-99"));
    // After the launch and the FTP save, the settings text holds neither secret: the legacy key
    // has left the file and the FTP password never went into it.
    EXPECT_FALSE(f.settingsText().contains("sk-legacy"));
    EXPECT_FALSE(f.settingsText().contains("ftp-secret"));

    // Both secrets are read back on relaunch even though the file no longer holds them.
    SettingsStore &relaunched = f.launch();
    EXPECT_EQ(relaunched.openAIAPIKey(), QStringLiteral("sk-legacy-0123456789"));
    EXPECT_EQ(relaunched.ftpPassword(), QStringLiteral("ftp-secret-99"));
    // Setting an empty FTP password and relaunching reads back an empty string.
    relaunched.setFtpPassword(QString());
    EXPECT_EQ(f.launch().ftpPassword(), QString());
}

TEST(NoSecretService, KeyFallsBackSavingFailsAndOneLineSaysWhy)
{
    // This case needs the opposite session: private, but with no Secret Service running.
    REQUIRE_PRIVATE_SESSION_WITHOUT_SECRET_SERVICE();
    test::LogCapture log;
    test::SettingsStoreFixture f(std::make_shared<LibsecretSecretStore>());
    f.writeSettings("OPENAI_API_KEY=sk-legacy-0123456789\n");

    QElapsedTimer clock;
    clock.start();
    SettingsStore &s = f.launch();
    EXPECT_LT(clock.elapsed(), 5000); // an absent service answers at once
    EXPECT_TRUE(s.hasAPIKey());
    EXPECT_EQ(s.openAIAPIKey(), QStringLiteral("sk-legacy-0123456789"));
    EXPECT_EQ(s.ftpPassword(), QString());
    // Saving a new key fails, and the checks below show that the new value does not fall back into
    // the settings file.
    EXPECT_FALSE(s.saveOpenAIAPIKey(QStringLiteral("sk-other-0123456789")));
    // The FTP password is written nowhere, yet the in-memory settings object still returns it.
    s.setFtpPassword(QStringLiteral("ftp-secret-99"));
    EXPECT_EQ(s.ftpPassword(), QStringLiteral("ftp-secret-99")); // kept for this run

    EXPECT_TRUE(f.settingsText().contains("sk-legacy-0123456789")); // not lost
    EXPECT_FALSE(f.settingsText().contains("sk-other"));
    EXPECT_FALSE(f.settingsText().contains("ftp-secret"));
    EXPECT_EQ(log.matching(QStringLiteral("[KeychainHelper] No secret service is available")).size(), 1);
    // No captured line may contain any part of either secret, checked here by their prefixes.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("sk-")) || line.contains(QStringLiteral("ftp-secret"))) << line.toStdString();
}
