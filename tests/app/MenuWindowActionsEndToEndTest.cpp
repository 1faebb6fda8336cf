// The main window's actions in the real application, on the test session's own display and
// accessibility bus, driven the way a screen reader drives them (tests/support/atspi-driver.py):
// with nothing configured the actions are disabled and auto mode is refused; with a key in the
// private keyring, a watch folder of three JPEGs and a roster, "Caption All" captions them in one
// request to a fake model, with the real prompt-template service and a fake notification server.

#include "DrivenApplication.h"

#include "platform/LibsecretSecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::Application;
using test::drive;
using test::FakeOpenAIServer;

const QString kPromptKey = QStringLiteral("menu-e2e-prompt-service-key-4410");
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
        // The private session's own folders, so that the application (which reads them) and this
        // test agree; nothing outside the session is touched.
        UserDefaults defaults(UserDefaults::standardPath());
        defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), model.baseURL().toString());
        if (prompts)
            env.insert(QStringLiteral("VARNEL_PROMPT_URL"), prompts->endpoint().toString());
        env.insert(QStringLiteral("VARNEL_PROMPT_KEY"), QString::fromLatin1(kPromptKey.toUtf8().toBase64()));
        return env;
    }

    FakeOpenAIServer model;
    std::unique_ptr<test::PromptServiceProcess> prompts;
};

TEST_F(MenuWindowActions, NothingConfiguredThenCaptionAll)
{
    {
        Application app(environment());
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
    prompts = std::make_unique<test::PromptServiceProcess>(kPromptKey);
    ASSERT_TRUE(prompts->isListening()) << prompts->output().toStdString();
    model.http().setHandler(FakeOpenAIServer::batchAwareHandler(
        [](const FakeOpenAIServer::BatchImage &image) {
            return QStringLiteral("Running back Dale Vornholt (12) carries the ball in %1.").arg(image.fileName);
        },
        [](const QString &) { return QStringLiteral("Running back Dale Vornholt (12) carries the ball."); }));
    const QString home = qEnvironmentVariable("HOME");
    const QString watch = home + QStringLiteral("/Shoots/Saturday game");
    QDir().mkpath(watch);
    for (const char *name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"})
        ASSERT_TRUE(test::writeFile(watch + QLatin1Char('/') + QLatin1String(name), test::makeJpeg(320, 240)));
    const QString roster = home + QStringLiteral("/roster.txt");
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (RB)\n44\tRay Quandt (LB)\n"));
    {
        UserDefaults defaults(UserDefaults::standardPath());
        KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
        SettingsStore settings(defaults, keychain);
        ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        test::processQueuedEvents();
    }

    Application app(environment());
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));
    const std::optional<QString> states = drive(app, QStringLiteral("states"), {kCaptionAll});
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->split(QLatin1Char(' ')).contains(QStringLiteral("enabled"))) << states->toStdString();
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {kCaptionAll}));
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Caption All Local Images?")}));
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("Caption All"), QStringLiteral("push button")}));

    const QString done = QStringLiteral("Successfully captioned 3 images.");
    const auto notified = [&] {
        for (const test::FakeNotificationService::Received &received : notifications.received()) {
            if (received.body == done)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(test::waitUntil(notified, 60s)) << app.output().toStdString();
    EXPECT_EQ(model.requestCount(), 1u);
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
