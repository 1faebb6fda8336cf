/*
 * Checks KeychainHelper, which saves, reads and deletes string passwords by account name under its
 * own service. The same parameterised cases run against an in-memory store and against the desktop
 * Secret Service through libsecret. Each test builds a fresh store, wraps it in a helper and first
 * removes the accounts the tests touch, so items left in a real keyring cannot change a result.
 * Tests work through the helper, and where a case needs it they write to or read from the store
 * directly to see what the helper left behind. A separate test uses the memory store's
 * availability switch to make saves and reads fail.
 */
#include "support/PrivateSession.h"

#include "platform/LibsecretSecretStore.h"
#include "platform/MemorySecretStore.h"
#include "stores/KeychainHelper.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

// Selects the SecretStore that the parameterised tests run against; the instantiation below gives
// each value a readable test-name suffix.
enum class Backend { memory, secretService };

// The same behaviour is asked of the in-memory store the tests use and of the real one.
class KeychainHelperTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        // The real-keyring case needs a private session with a Secret Service, so the macro is
        // checked before the libsecret store is built.
        if (GetParam() == Backend::secretService) {
            REQUIRE_PRIVATE_SECRET_SERVICE();
            store = std::make_shared<LibsecretSecretStore>();
        } else {
            store = std::make_shared<MemorySecretStore>();
        }
        // The helper shares the store with the fixture, so tests can reach past the helper to
        // plant or inspect raw items.
        keychain = std::make_unique<KeychainHelper>(store);
        // Cleanup runs before each test rather than after it, so items left by any earlier run are
        // gone before a test reads them.
        for (const char *account : {"FTPPassword", "OPENAI_API_KEY"})
            store->remove(KeychainHelper::service, QString::fromLatin1(account));
        // The other service's item is removed too, because one test plants it and then checks that
        // it survives a delete by account name.
        store->remove(QStringLiteral("com.example.Other"), QStringLiteral("FTPPassword"));
    }

    std::shared_ptr<SecretStore> store;
    std::unique_ptr<KeychainHelper> keychain;
};

} // namespace

TEST_P(KeychainHelperTest, SavingTwiceLeavesOneItemWithTheSecondPassword)
{
    EXPECT_TRUE(keychain->savePassword(QStringLiteral("first-pässword"), QStringLiteral("FTPPassword")));
    EXPECT_TRUE(keychain->savePassword(QStringLiteral("second-pässword"), QStringLiteral("FTPPassword")));
    EXPECT_EQ(keychain->getPassword(QStringLiteral("FTPPassword")), QStringLiteral("second-pässword"));
    // An account that was never saved reads as nullopt, not as an empty string.
    EXPECT_EQ(keychain->getPassword(QStringLiteral("OPENAI_API_KEY")), std::nullopt);
}

TEST_P(KeychainHelperTest, AnEmptyPasswordIsStoredAsTheEmptyStringNotAsNone)
{
    // A null QString is saved, and reading it back must give a present but empty value, which
    // keeps "no password" apart from "empty password".
    EXPECT_TRUE(keychain->savePassword(QString(), QStringLiteral("OPENAI_API_KEY")));
    const std::optional<QString> read = keychain->getPassword(QStringLiteral("OPENAI_API_KEY"));
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isEmpty());
}

TEST_P(KeychainHelperTest, DeletingIsQuietForMissingItemsAndSparesOtherServices)
{
    // The same account name under a different service is not visible through the helper, which
    // reads only under its own service.
    ASSERT_TRUE(store->store(QStringLiteral("com.example.Other"), QStringLiteral("FTPPassword"), "other-app").isOk());
    EXPECT_EQ(keychain->getPassword(QStringLiteral("FTPPassword")), std::nullopt);

    EXPECT_TRUE(keychain->savePassword(QStringLiteral("ours"), QStringLiteral("FTPPassword")));
    EXPECT_TRUE(keychain->deletePassword(QStringLiteral("FTPPassword")));
    // Deleting an item that is already gone still reports success.
    EXPECT_TRUE(keychain->deletePassword(QStringLiteral("FTPPassword")));
    EXPECT_EQ(keychain->getPassword(QStringLiteral("FTPPassword")), std::nullopt);

    const SecretResult other = store->find(QStringLiteral("com.example.Other"), QStringLiteral("FTPPassword"));
    EXPECT_TRUE(other.isOk());
    EXPECT_EQ(other.secret, QByteArray("other-app"));
}

TEST_P(KeychainHelperTest, BytesThatAreNoUtf8ReadAsNone)
{
    // These bytes are written straight to the store under the helper's service, bypassing
    // savePassword, to see how the helper treats raw secrets it cannot decode.
    ASSERT_TRUE(store->store(KeychainHelper::service, QStringLiteral("FTPPassword"), QByteArray("\xff\xfe\x80", 3)).isOk());
    EXPECT_EQ(keychain->getPassword(QStringLiteral("FTPPassword")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainHelperTest, ::testing::Values(Backend::memory, Backend::secretService),
                         [](const auto &instance) {
                             // Naming the instances makes the test names end in Memory or
                             // SecretService instead of an index.
                             return instance.param == Backend::memory ? std::string("Memory") : std::string("SecretService");
                         });

TEST(KeychainHelper, AFailedSaveKeepsTheOldItemAndSaysSo)
{
    auto memory = std::make_shared<MemorySecretStore>();
    KeychainHelper keychain(memory);
    ASSERT_TRUE(keychain.savePassword(QStringLiteral("old-password"), QStringLiteral("FTPPassword")));
    // While the store is unavailable, both saves and the read fail, but the item saved earlier is
    // untouched and comes back once the store is available again.
    memory->setAvailable(false);
    test::LogCapture log;
    EXPECT_FALSE(keychain.savePassword(QStringLiteral("new-password"), QStringLiteral("FTPPassword")));
    EXPECT_FALSE(keychain.savePassword(QStringLiteral("new-password"), QStringLiteral("FTPPassword")));
    EXPECT_EQ(keychain.getPassword(QStringLiteral("FTPPassword")), std::nullopt);
    // Two failed saves and one failed read produce only one such line here, not one line per call.
    EXPECT_EQ(log.matching(QStringLiteral("[KeychainHelper] No secret service is available")).size(), 1);
    memory->setAvailable(true);
    EXPECT_EQ(keychain.getPassword(QStringLiteral("FTPPassword")), QStringLiteral("old-password"));
}
