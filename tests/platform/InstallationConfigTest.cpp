/*
 * Tests InstallationConfig::load, which reads KEY=VALUE lines from installation.conf in the config
 * home and lets environment variables of the same name win. load also registers the loaded
 * credentials with the logger, so they are masked in later lines. mayCarryCredentials allows only
 * https or http to a loopback host. checkCredentialDestination logs a refusal with the URL's user
 * info and query removed.
 */
#include "platform/InstallationConfig.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace varnel;

namespace {

void writeInstallationFile(const test::TempEnvironment &env, const QByteArray &content)
{
    const QString folder = env.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/installation.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(InstallationConfig, ReadsTheFileAndLetsTheEnvironmentOverrideIt)
{
    test::TempEnvironment env;
    // Clearing the four variables first keeps the caller's own environment from overriding the
    // file.
    for (const QString &name : {InstallationConfig::openAIBaseURLName, InstallationConfig::promptURLName,
                                InstallationConfig::promptKeyName, InstallationConfig::analyticsTokenName})
        env.unsetVariable(name.toLatin1());
    // The key's value ends in '=' and is read whole, so a line splits only at its first '='. The
    // comment, the unknown key and the line without '=' must not disturb the two known keys.
    writeInstallationFile(env, "# written by the installer\n"
                               "VARNEL_PROMPT_URL = https://prompts.example/api/prompt\n"
                               "VARNEL_PROMPT_KEY=c2VydmljZS1rZXktMTIz==\n"
                               "VARNEL_UNKNOWN=ignored\n"
                               "not a line\n");
    env.setVariable("VARNEL_PROMPT_URL", QStringLiteral("http://127.0.0.1:8089/api/prompt"));

    const InstallationConfig config = InstallationConfig::load();
    EXPECT_EQ(config.promptURL(), QUrl(QStringLiteral("http://127.0.0.1:8089/api/prompt")));
    EXPECT_EQ(config.promptKey(), QStringLiteral("c2VydmljZS1rZXktMTIz=="));
    // Keys found nowhere fall back: the base URL to a built-in default, the analytics URL to
    // empty.
    EXPECT_EQ(config.openAIBaseURL(), QUrl(QStringLiteral("https://api.openai.com")));
    EXPECT_TRUE(config.analyticsURL().isEmpty());
    // An unknown key is dropped, not kept for value().
    EXPECT_TRUE(config.value(QStringLiteral("VARNEL_UNKNOWN")).isEmpty());
}

TEST(InstallationConfig, LoadedCredentialsNeverReachTheLog)
{
    test::TempEnvironment env;
    env.setVariable("VARNEL_ANALYTICS_TOKEN", QStringLiteral("analytics-token-4711"));
    env.setVariable("VARNEL_PROMPT_KEY", QStringLiteral("c2VydmljZS1rZXktMTIz")); // "service-key-123"
    test::LogCapture log;
    InstallationConfig::load();
    // All three words come out masked, so load() registered the token, the key and the key's
    // decoded text as log secrets.
    logLine(u"Test", QStringLiteral("analytics-token-4711 service-key-123 c2VydmljZS1rZXktMTIz"));
    EXPECT_EQ(log.lines().value(0), QStringLiteral("[Test] *** *** ***"));
}

TEST(InstallationConfig, CredentialsGoOnlyOverHttpsOrToLoopback)
{
    struct Case {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.openai.com", true},
        {"https://prompts.example/api/prompt", true},
        {"http://127.0.0.1:8089/api/prompt", true},
        {"http://127.8.9.10/", true},
        {"http://localhost:9000", true},
        {"http://[::1]:9000/v1", true},
        {"http://api.openai.com", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://192.168.1.10/", false},
        {"ftp://127.0.0.1/", false},
        {"", false},
        {"not a url", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mayCarryCredentials(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(InstallationConfig, ARefusedDestinationIsLoggedWithoutUserInfoOrQuery)
{
    test::LogCapture log;
    // The user name, password and query are stripped from the logged URL, so a key in the query
    // does not reach the log.
    EXPECT_FALSE(checkCredentialDestination(QUrl(QStringLiteral("http://user:pw@example.com/api?key=abc")), u"PromptService"));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[PromptService] Refusing to send credentials to "
                                                      "http://example.com/api: only https or a loopback address is allowed")});
}
