// The main window's actions in the real application, on the test session's own display and
// accessibility bus, driven the way a screen reader drives them (tests/support/atspi-driver.py):
// with nothing configured the actions are disabled and auto mode is refused; with a key in the
// private keyring, a watch folder of three JPEGs and a roster, "Caption All" captions them in one
// request to a fake model, with the real prompt-template service and a fake notification server.

#include "DrivenApplication.h"

#include "platform/UserDefaults.h"
#include "stores/SettingsStore.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::drive;

const QString kAPIKey = QStringLiteral("sk-test-menu-e2e-0123456789abcdef");
const QString kCaptionAll = QStringLiteral("Caption All Local Images");

bool storedAutoMode()
{
    QSettings file(UserDefaults::standardPath(), QSettings::IniFormat);
    return file.value(QStringLiteral("autoMode"), false).toBool();
}

class MenuWindowActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SECRET_SERVICE();
        if (qEnvironmentVariable("VARNEL_TEST_DISPLAY") != QLatin1String("1"))
            GTEST_SKIP() << "needs with-test-session.sh --display";
    }

    test::ApplicationProcess app;
};

TEST_F(MenuWindowActions, NothingConfiguredThenCaptionAll)
{
    {
        app.start();
        ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));
        // Nothing configured: both actions read as disabled.
        for (const QString &button : {QStringLiteral("Select Images to Caption"), kCaptionAll}) {
            const std::optional<QString> states = drive(app, QStringLiteral("states"), {button});
            ASSERT_TRUE(states);
            EXPECT_FALSE(states->split(QLatin1Char(' ')).contains(QStringLiteral("enabled"))) << states->toStdString();
        }
        // Auto mode is refused with the first missing item, and stays off.
        ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("Automatically Caption New Images")}));
        ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("OpenAI API Key Required")}));
        ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("OK"), QStringLiteral("push button")}));
        EXPECT_FALSE(storedAutoMode());
        const std::optional<QString> states = drive(app, QStringLiteral("states"),
                                                    {QStringLiteral("Automatically Caption New Images")});
        ASSERT_TRUE(states);
        EXPECT_FALSE(states->split(QLatin1Char(' ')).contains(QStringLiteral("checked"))) << states->toStdString();
        app.stop();
    }

    // The key in the private keyring, a watch folder of three JPEGs and a roster.
    test::FakeNotificationService notifications;
    ASSERT_TRUE(notifications.start()) << notifications.errorString().toStdString();
    ASSERT_TRUE(app.prompts().isListening());
    test::captionEveryImage(app.model());
    test::watchFolderOfJpegs(app, QStringLiteral("Saturday game"),
                             {QStringLiteral("IMG_0001.jpg"), QStringLiteral("IMG_0002.jpg"),
                              QStringLiteral("IMG_0003.jpg")});
    app.configure([](SettingsStore &settings) { ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey)); });

    app.start();
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));
    const std::optional<QString> states = drive(app, QStringLiteral("states"), {kCaptionAll});
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->split(QLatin1Char(' ')).contains(QStringLiteral("enabled"))) << states->toStdString();
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {kCaptionAll}));
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Caption All Local Images?")}));
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("Caption All"), QStringLiteral("push button")}));

    EXPECT_TRUE(test::waitForNotification(notifications, QStringLiteral("Successfully captioned 3 images.")))
        << app.output().toStdString();
    EXPECT_EQ(app.model().requestCount(), 1u);
    EXPECT_TRUE(app.output().contains(QStringLiteral("[Analyzer] Completed. Processed 3, Failed 0")));
    // The status line, as the processing block's text holds it once the run has ended (the block
    // itself is hidden then).
    EXPECT_TRUE(drive(app, QStringLiteral("find-hidden"), {QStringLiteral("Done. Processed: 3, Failed 0.")}));
    app.stop();
    EXPECT_FALSE(app.output().contains(kAPIKey)) << "the key never reaches the log";
    notifications.stop();
}

} // namespace
} // namespace varnel
