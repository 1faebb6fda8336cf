// The real application read by a screen reader while its main window changes: the test session
// walks every control's tree continuously (with-test-session.sh --walk) while the test saves a
// key (the "No API Key Set" banner goes), captions the watch folder with "Caption All" and then
// a selection of its images (the progress rows go at the end of each run), and clears the key
// again, several times in one run of the application. The application must live through all of
// it and show each run's result.

#include "DrivenApplication.h"

#include "platform/UserDefaults.h"
#include "support/FakeOpenAIServer.h"
#include "support/PrivateSession.h"
#include "support/RunCoroutine.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::ApplicationProcess;
using test::drive;

const QString kAPIKey = QStringLiteral("sk-test-walk-e2e-0123456789abcdef");
const QString kBanner = QStringLiteral("\u26A0\uFE0F No API Key Set");
const QString kPanelTitle = QStringLiteral("Select images to caption (select XMP files too for RAW images)");
// A crash here came in about every second run before: enough rounds that one would show.
constexpr int kRounds = 5;

class AccessibilityWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SECRET_SERVICE();
        if (qEnvironmentVariable("VARNEL_TEST_WALK") != QLatin1String("1"))
            GTEST_SKIP() << "needs with-test-session.sh --walk";
        ASSERT_TRUE(app.prompts().isListening());
        test::captionEveryImage(app.model());
        // No key yet; a watch folder of three JPEGs and a roster.
        test::watchFolderOfJpegs(app, QStringLiteral("Saturday game"),
                                 {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
        // A main window left so short that its content just fits: the key's banner and a run's
        // progress rows each bring the scroll bar, which goes again with them.
        UserDefaults(UserDefaults::standardPath())
            .setString(QStringLiteral("WindowFrames/MainWindow"), QStringLiteral("100 100 480 600"));
    }

    ApplicationProcess app;
};

bool run(const ApplicationProcess &app, const QString &command, const QStringList &args)
{
    return drive(app, command, args).has_value();
}

TEST_F(AccessibilityWalk, TheApplicationLivesThroughRunsAndKeyChangesWhileItIsRead)
{
    app.start();
    ASSERT_TRUE(run(app, QStringLiteral("wait-dialog"), {QStringLiteral("Varnel Captions")}));
    ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("Settings..."), QStringLiteral("push button")}));
    ASSERT_TRUE(run(app, QStringLiteral("wait-dialog"), {QStringLiteral("Settings")}));

    const auto count = [this](const QString &line) { return app.output().count(line); };
    const QString captionedAll = QStringLiteral("[Analyzer] Completed. Processed 3, Failed 0");
    const QString captionedSelection = QStringLiteral(
        "[MenuContentView] Manual selection completed: success=3, failed=0, permission errors=0");
    // A press waits for its button, so the alerts' buttons are pressed as soon as they show.
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        // The key saved: the banner goes.
        ASSERT_TRUE(run(app, QStringLiteral("set-text"), {QStringLiteral("OpenAI API Key"), kAPIKey}));
        ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("Save"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("OK"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("wait-hidden"), {kBanner, QStringLiteral("label")}));
        ASSERT_TRUE(run(app, QStringLiteral("wait-hidden"), {QString(), QStringLiteral("scroll bar")}))
            << "the window no longer loses its scroll bar here: make it shorter";

        // "Caption All": the progress rows go when the run ends.
        ASSERT_TRUE(run(app, QStringLiteral("press"),
                        {QStringLiteral("Caption All Local Images"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("Caption All"), QStringLiteral("push button")}));
        ASSERT_TRUE(test::waitUntil([&] { return count(captionedAll) == round; }, 60s)) << app.output().toStdString();
        ASSERT_TRUE(run(app, QStringLiteral("find-hidden"), {QStringLiteral("Done. Processed: 3, Failed 0.")}));

        // The same images picked in the panel.
        ASSERT_TRUE(run(app, QStringLiteral("press"),
                        {QStringLiteral("Select Images to Caption"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("wait-dialog"), {kPanelTitle}));
        ASSERT_TRUE(run(app, QStringLiteral("set-text"),
                        {QStringLiteral("text"), QStringLiteral("\"a.jpg\" \"b.jpg\" \"c.jpg\"")}));
        ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("Open"), QStringLiteral("push button")}));
        ASSERT_TRUE(test::waitUntil([&] { return count(captionedSelection) == round; }, 60s))
            << app.output().toStdString();
        ASSERT_TRUE(run(app, QStringLiteral("find-hidden"), {QStringLiteral("Successfully captioned 3 images")}));

        // The key cleared: the banner comes back.
        ASSERT_TRUE(
            run(app, QStringLiteral("press"), {QStringLiteral("Clear API Key"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("press"), {QStringLiteral("Clear"), QStringLiteral("push button")}));
        ASSERT_TRUE(run(app, QStringLiteral("states"), {kBanner, QStringLiteral("label")}));
        ASSERT_TRUE(run(app, QStringLiteral("states"), {QString(), QStringLiteral("scroll bar")}))
            << "the window no longer gets a scroll bar here: make it shorter";
    }
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.model().requestCount(), 2u * kRounds);
    app.stop();
    EXPECT_FALSE(app.output().contains(kAPIKey)) << "the key never reaches the log";
}

} // namespace
} // namespace varnel
