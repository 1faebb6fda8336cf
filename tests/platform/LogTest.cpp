/*
 * Checks logLine's format, a bracketed component followed by the message. Also checks that
 * registerLogSecret makes later lines show *** in place of each registered text.
 */
#include "platform/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;

TEST(Log, WritesComponentInBracketsThenTheMessage)
{
    test::LogCapture log;
    logLine(u"SettingsStore", QStringLiteral("Bookmark for ingestFolder is stale - clearing"));
    // Exactly one line is captured, with a single space after the closing bracket.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[SettingsStore] Bookmark for ingestFolder is stale - clearing")});
}

TEST(Log, MasksRegisteredSecretsButNotShortTexts)
{
    test::LogCapture log;
    registerLogSecret(QStringLiteral("sk-test-0123456789abcdef"));
    registerLogSecret(QStringLiteral("ftp")); // too short to mask without garbling other words
    logLine(u"OpenAIClient", QStringLiteral("HTTP 401: Incorrect API key provided: sk-test-0123456789abcdef via ftp"));
    // The long key is replaced but ftp stays, so registration ignores texts below some minimum
    // length.
    EXPECT_EQ(log.lines().value(0), QStringLiteral("[OpenAIClient] HTTP 401: Incorrect API key provided: *** via ftp"));
}
