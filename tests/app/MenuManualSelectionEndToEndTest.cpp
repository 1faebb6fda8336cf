// "Select Images to Caption" in the real application, on the test session's own display and
// accessibility bus: the image panel is answered by typing names into it, the selection is
// captioned by the real engine against a fake model, and a RAW file without its sidecar is
// refused before anything is sent.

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

#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::Application;
using test::drive;
using test::FakeOpenAIServer;

const QString kPromptKey = QStringLiteral("manual-e2e-prompt-service-key-5120");
const QString kAPIKey = QStringLiteral("sk-test-manual-e2e-0123456789abcdef");
const QString kSelect = QStringLiteral("Select Images to Caption");
const QString kPanelTitle = QStringLiteral("Select images to caption (select XMP files too for RAW images)");

class ManualSelectionEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SECRET_SERVICE();
        if (qEnvironmentVariable("VARNEL_TEST_DISPLAY") != QLatin1String("1"))
            GTEST_SKIP() << "needs with-test-session.sh --display";
        ASSERT_TRUE(notifications.start()) << notifications.errorString().toStdString();
        prompts = std::make_unique<test::PromptServiceProcess>(kPromptKey);
        ASSERT_TRUE(prompts->isListening()) << prompts->output().toStdString();
        model.http().setHandler(FakeOpenAIServer::batchAwareHandler(
            [](const FakeOpenAIServer::BatchImage &image) {
                return QStringLiteral("Running back Dale Vornholt (12) carries the ball in %1.").arg(image.fileName);
            },
            [](const QString &) { return QStringLiteral("Running back Dale Vornholt (12) carries the ball."); }));

        const QString home = qEnvironmentVariable("HOME");
        watch = home + QStringLiteral("/Shoots/Sunday game");
        QDir().mkpath(watch);
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(test::writeFile(watch + QLatin1Char('/') + QLatin1String(name), test::makeJpeg(320, 240)));
        ASSERT_TRUE(test::writeFile(watch + QStringLiteral("/DSC_0001.NEF"), QByteArray("not really a raw file")));
        const QString roster = home + QStringLiteral("/roster.txt");
        ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (RB)\n"));
        UserDefaults defaults(UserDefaults::standardPath());
        defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
        KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
        SettingsStore settings(defaults, keychain);
        ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey));
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        test::processQueuedEvents();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), model.baseURL().toString());
        env.insert(QStringLiteral("VARNEL_PROMPT_URL"), prompts->endpoint().toString());
        env.insert(QStringLiteral("VARNEL_PROMPT_KEY"), QString::fromLatin1(kPromptKey.toUtf8().toBase64()));
        return env;
    }

    // Presses the button, types `names` into the panel's name field and opens them.
    bool pick(const Application &app, const QString &names)
    {
        return drive(app, QStringLiteral("press"), {kSelect}) && drive(app, QStringLiteral("wait-dialog"), {kPanelTitle})
               && drive(app, QStringLiteral("set-text"), {QStringLiteral("text"), names})
               && drive(app, QStringLiteral("press"), {QStringLiteral("Open"), QStringLiteral("push button")});
    }

    test::FakeNotificationService notifications;
    std::unique_ptr<test::PromptServiceProcess> prompts;
    FakeOpenAIServer model;
    QString watch;
};

TEST_F(ManualSelectionEndToEnd, ARawFileAloneIsRefusedThenThreeJpegsAreCaptioned)
{
    Application app(environment());
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));

    ASSERT_TRUE(pick(app, QStringLiteral("\"DSC_0001.NEF\"")));
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("RAW files selected without XMP sidecars")}));
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("OK"), QStringLiteral("push button")}));
    EXPECT_EQ(model.requestCount(), 0u);

    ASSERT_TRUE(pick(app, QStringLiteral("\"a.jpg\" \"b.jpg\" \"c.jpg\"")));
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
    EXPECT_TRUE(app.output().contains(
        QStringLiteral("[MenuContentView] Manual selection completed: success=3, failed=0, permission errors=0")))
        << app.output().toStdString();
    EXPECT_TRUE(drive(app, QStringLiteral("find-hidden"), {QStringLiteral("Successfully captioned 3 images")}));
    app.stop();
    EXPECT_FALSE(app.output().contains(kAPIKey)) << "the key never reaches the log";
    notifications.stop();
}

} // namespace
} // namespace varnel
