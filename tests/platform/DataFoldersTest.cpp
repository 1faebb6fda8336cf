#include "platform/DataFolders.h"
#include "support/TempEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace varnel;

TEST(DataFolders, FollowTheXdgVariables)
{
    test::TempEnvironment env;
    EXPECT_EQ(folders::applicationConfig(), env.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions"));
    EXPECT_EQ(folders::manifestFolder(), env.dataHome() + QStringLiteral("/Varnel Captions"));
    EXPECT_EQ(folders::promptCacheFolder(), env.dataHome() + QStringLiteral("/VarnelCaptions"));
    EXPECT_EQ(folders::diagnosticsFolder(), env.dataHome() + QStringLiteral("/com.quorvex.VarnelCaptions"));
}

TEST(DataFolders, FallBackToTheXdgDefaultsWhenUnsetOrRelative)
{
    test::TempEnvironment env;
    env.unsetVariable("XDG_CONFIG_HOME");
    env.setVariable("XDG_DATA_HOME", QStringLiteral("relative/data"));
    EXPECT_EQ(folders::configHome(), QDir::homePath() + QStringLiteral("/.config"));
    EXPECT_EQ(folders::dataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
}
