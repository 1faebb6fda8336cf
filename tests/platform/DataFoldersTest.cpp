/*
 * Checks where the folders helpers place configuration, data, diagnostics and runtime files, using
 * test::TempEnvironment to set or unset XDG variables for each case. configHome() and dataHome()
 * honour XDG_CONFIG_HOME and XDG_DATA_HOME only when they are set and absolute. runtimeFolder()
 * uses XDG_RUNTIME_DIR only when the folder is private to its owner, as the rows show, and
 * otherwise falls back to diagnosticsFolder().
 */
#include "platform/DataFolders.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace varnel;

TEST(DataFolders, FollowTheXdgVariables)
{
    test::TempEnvironment env;
    EXPECT_EQ(folders::applicationConfig(), env.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions"));
    // Three different spellings of the application name are expected for the manifest, prompt
    // cache and diagnostics folders, so each helper must keep its own.
    EXPECT_EQ(folders::manifestFolder(), env.dataHome() + QStringLiteral("/Varnel Captions"));
    EXPECT_EQ(folders::promptCacheFolder(), env.dataHome() + QStringLiteral("/VarnelCaptions"));
    EXPECT_EQ(folders::diagnosticsFolder(), env.dataHome() + QStringLiteral("/com.quorvex.VarnelCaptions"));
}

TEST(DataFolders, FallBackToTheXdgDefaultsWhenUnsetOrRelative)
{
    test::TempEnvironment env;
    env.unsetVariable("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one, so both helpers fall back to the home-based
    // defaults.
    env.setVariable("XDG_DATA_HOME", QStringLiteral("relative/data"));
    EXPECT_EQ(folders::configHome(), QDir::homePath() + QStringLiteral("/.config"));
    EXPECT_EQ(folders::dataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
}

// Sockets go only where no other user can reach them.
TEST(DataFolders, RuntimeFolderIsTheUsersPrivateOne)
{
    test::TempEnvironment env;
    const QString runtime = env.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    const struct {
        const char *name;
        std::optional<QFile::Permissions> mode; // none: the variable is unset
        bool used;
    } rows[] = {
        {"private", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, true},
        {"open to the group", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup, false},
        {"open to all", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther,
         false},
        {"unset", std::nullopt, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row rewrites the mode of the same folder before setting the variable, so each row
        // sees only its own mode.
        if (row.mode) {
            QFile::setPermissions(runtime, *row.mode);
            env.setVariable("XDG_RUNTIME_DIR", runtime);
        } else {
            env.unsetVariable("XDG_RUNTIME_DIR");
        }
        // A refused case yields the diagnostics folder, never an empty path.
        EXPECT_EQ(folders::runtimeFolder(), row.used ? runtime : folders::diagnosticsFolder());
    }
    // A relative value is refused even though the last row left a private folder in place.
    env.setVariable("XDG_RUNTIME_DIR", QStringLiteral("relative/run"));
    EXPECT_EQ(folders::runtimeFolder(), folders::diagnosticsFolder());
}
