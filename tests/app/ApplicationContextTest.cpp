/*
 * Checks that building an ApplicationContext makes its settings, stores, services and analyzer the
 * process-wide shared instances, replacing those of any earlier context. It also checks that a
 * value written through one context persists for the next. quietOptions gives each context
 * in-memory secrets and notifications on an unconnected bus, so no desktop services are touched.
 */
#include "app/ApplicationContext.h"
#include "engine/Analyzer.h"
#include "platform/MemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "services/PromptService.h"
#include "stores/AnalyticsStore.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/TempEnvironment.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace varnel {
namespace {

ApplicationContext::Options quietOptions()
{
    ApplicationContext::Options options;
    options.installation = InstallationConfig();
    options.secrets = std::make_shared<MemorySecretStore>();
    // A connection looked up by a name never opened is disconnected, so notifications reach no
    // session bus.
    options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
    return options;
}

// Each context installs its own instances, and a later one (a test's, say) replaces them.
TEST(ApplicationContext, InstallsItsInstancesAsTheSharedOnes)
{
    test::TempEnvironment environment;
    // Round 0 stores true and round 1 stores false, so the second round's context must take over
    // the shared instances after the first is destroyed.
    for (int round = 0; round < 2; ++round) {
        ApplicationContext context(quietOptions());
        EXPECT_EQ(&SettingsStore::shared(), &context.settings());
        EXPECT_EQ(&StatusStore::shared(), &context.status());
        EXPECT_EQ(&UsageTracker::shared(), &context.usage());
        EXPECT_EQ(&AnalyticsStore::shared(), &context.analytics());
        EXPECT_EQ(&ProcessedFilesManifest::shared(), &context.manifest());
        EXPECT_EQ(&PromptService::shared(), &context.prompts());
        EXPECT_EQ(&NotificationManager::shared(), &context.notifications());
        EXPECT_EQ(&Analyzer::shared(), &context.analyzer());

        // Every store of the program reads and writes the one settings file.
        context.settings().setAlwaysOverwriteCaptions(round == 0);
        // The path is rooted in the temporary environment's config home, so the real user's
        // settings stay untouched.
        EXPECT_EQ(context.defaults().filePath(), environment.configHome() + QStringLiteral(
                                                     "/com.quorvex.VarnelCaptions/settings.conf"));
    }
    // A fresh context reads the file again and sees round 1's false, not round 0's true.
    ApplicationContext again(quietOptions());
    EXPECT_FALSE(again.settings().alwaysOverwriteCaptions()); // what the second round stored
}

} // namespace
} // namespace varnel
