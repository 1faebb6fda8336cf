// "Select Images to Caption" in the real application, on the test session's own display and
// accessibility bus: the image panel is answered by typing names into it, the selection is
// captioned by the real engine against a fake model, and a RAW file without its sidecar is
// refused before anything is sent.

#include "DrivenApplication.h"

#include "stores/SettingsStore.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::drive;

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
        ASSERT_TRUE(app.prompts().isListening());
        test::captionEveryImage(app.model());
        const QString watch = test::watchFolderOfJpegs(app, QStringLiteral("Sunday game"),
                                                       {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                                        QStringLiteral("c.jpg")});
        ASSERT_TRUE(test::writeFile(watch + QStringLiteral("/DSC_0001.NEF"), QByteArray("not really a raw file")));
        app.configure([](SettingsStore &settings) { ASSERT_TRUE(settings.saveOpenAIAPIKey(kAPIKey)); });
    }

    // Presses the button, types `names` into the panel's name field and opens them.
    bool pick(const QString &names)
    {
        return drive(app, QStringLiteral("press"), {kSelect}) && drive(app, QStringLiteral("wait-dialog"), {kPanelTitle})
               && drive(app, QStringLiteral("set-text"), {QStringLiteral("text"), names})
               && drive(app, QStringLiteral("press"), {QStringLiteral("Open"), QStringLiteral("push button")});
    }

    test::FakeNotificationService notifications;
    test::ApplicationProcess app;
};

TEST_F(ManualSelectionEndToEnd, ARawFileAloneIsRefusedThenThreeJpegsAreCaptioned)
{
    app.start();
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));

    ASSERT_TRUE(pick(QStringLiteral("\"DSC_0001.NEF\"")));
    ASSERT_TRUE(drive(app, QStringLiteral("wait-dialog"), {QStringLiteral("RAW files selected without XMP sidecars")}));
    ASSERT_TRUE(drive(app, QStringLiteral("press"), {QStringLiteral("OK"), QStringLiteral("push button")}));
    EXPECT_EQ(app.model().requestCount(), 0u);

    ASSERT_TRUE(pick(QStringLiteral("\"a.jpg\" \"b.jpg\" \"c.jpg\"")));
    EXPECT_TRUE(test::waitForNotification(notifications, QStringLiteral("Successfully captioned 3 images.")))
        << app.output().toStdString();
    EXPECT_EQ(app.model().requestCount(), 1u);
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
