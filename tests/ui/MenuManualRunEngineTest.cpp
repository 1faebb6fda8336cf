// A manual selection from the main window with the real engine: the real prompt-template
// service, a fake model on 127.0.0.1 and the fake notification service on the private bus.

#include "ScriptedFilePanel.h"

#include "app/ApplicationContext.h"
#include "app/RunCoordinator.h"
#include "engine/Analyzer.h"
#include "metadata/XMPWriter.h"
#include "platform/MemorySecretStore.h"
#include "services/NotificationManager.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
#include "support/PrivateSession.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/menu/MenuContentView.h"

#include <QDBusConnection>
#include <QDir>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using test::FakeOpenAIServer;
using namespace std::chrono_literals;

// The prompt service process is started with this key, and the installation config carries the
// same key base64-encoded, so the app and the service share one key.
const QString kPromptKey = QStringLiteral("menu-manual-run-prompt-key-7730");

// gtest builds a new fixture for each test, so every test gets its own temp folder, notification
// service, prompt process, fake model, context and view.
class MenuManualRunEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_SESSION();
        service = std::make_unique<test::FakeNotificationService>();
        // An ASSERT in SetUp ends setup early and leaves context null, which TearDown checks for.
        ASSERT_TRUE(service->start()) << service->errorString().toStdString();
        prompts = std::make_unique<test::PromptServiceProcess>(kPromptKey);
        ASSERT_TRUE(prompts->isListening()) << prompts->output().toStdString();
        // The default handler captions every image with no delay; a test can call captionAll again
        // to replace it before pressing.
        captionAll();

        ApplicationContext::Options options;
        // The app's model base URL points at the fake server and its prompt URL at the prompt
        // process, so no request leaves the machine.
        options.installation = InstallationConfig(
            {{InstallationConfig::openAIBaseURLName, model.baseURL().toString()},
             {InstallationConfig::promptURLName, prompts->endpoint().toString()},
             {InstallationConfig::promptKeyName, QString::fromLatin1(kPromptKey.toUtf8().toBase64())}});
        options.secrets = std::make_shared<MemorySecretStore>();
        options.alerts = &alerts;
        options.notifications = DesktopNotifications(QDBusConnection::sessionBus(), 5s);
        options.network = &network;
        options.settleDelay = 0ms;
        options.batchPacing = 0ms;
        context = std::make_unique<ApplicationContext>(std::move(options));
        SettingsStore &settings = context->settings();

        // The folder is created before it is saved as the ingest folder, and its name contains a
        // space.
        watch = env.path() + QStringLiteral("/Saturday game");
        QDir().mkpath(watch);
        const QString roster = env.path() + QStringLiteral("/roster.txt");
        // The roster has one tab-separated number and name per line, and it becomes the code
        // replacements file below.
        ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (RB)\n44\tRay Quandt (LB)\n"));
        ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-manual-0123456789")));
        settings.setHasAPIKey(true);
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));

        // The view receives the scripted panel and alerts, so a press takes its picked files from
        // panel.answers and its dialogs land in alerts.shown.
        view = std::make_unique<ui::MenuContentView>(
            ui::MenuContentView::Services{&settings, &context->status(), &panel, &alerts, &context->runs()});
        view->resize(480, 600);
        view->show();
        // Queued events are processed so the shown view is laid out before a test looks up its
        // button.
        test::processQueuedEvents();
    }

    // A run's notifications reach this test's service, never the next test's.
    void TearDown() override
    {
        if (context) {
            EXPECT_TRUE(test::waitUntil([&] { return context->notifications().postsInFlight() == 0; }));
        }
    }

    // Every batch image captioned, except those `fails` picks (an empty caption).
    void captionAll(std::function<bool(const FakeOpenAIServer::BatchImage &)> fails = nullptr,
                    std::chrono::milliseconds delay = 0ms)
    {
        // Each image in a batch gets its own answer, and a caption that names the file proves
        // which image it was for: IMG_0003.jpg gets "...carries the ball in IMG_0003.jpg.".
        auto handler = FakeOpenAIServer::batchAwareHandler(
            [fails](const FakeOpenAIServer::BatchImage &image) {
                // fails may be null, so it is tested before it is called.
                return fails && fails(image)
                           ? QString()
                           : QStringLiteral("Running back Dale Vornholt (12) carries the ball in %1.").arg(image.fileName);
            },
            [](const QString &) { return QStringLiteral("Running back Dale Vornholt (12) carries the ball."); });
        // The handler and delay are captured by value because requests arrive after captionAll has
        // returned.
        model.http().setHandler([handler, delay](const test::RecordedRequest &request) {
            test::ScriptedReply reply = handler(request);
            reply.delay = delay;
            return reply;
        });
    }

    // Writes a width-by-240 JPEG under the watch folder, creating any subfolders, and returns its
    // absolute path. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    QString jpeg(const QString &relative, int width = 320)
    {
        const QString path = watch + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(test::writeFile(path, test::makeJpeg(width, 240)));
        return path;
    }

    // A failed ASSERT here returns only from press, not from the calling test.
    void press()
    {
        auto *button = view->findChild<QPushButton *>(QStringLiteral("selectImagesToCaption"));
        ASSERT_TRUE(button && button->isEnabled());
        button->click();
    }

    bool waitForMessage(const QString &message)
    {
        // lastMessage is optional, so on a timeout the failure reports the last message seen, or
        // "(none)".
        const bool seen = test::waitUntil([&] { return context->status().lastMessage() == message; }, 60s);
        if (!seen)
            ADD_FAILURE() << context->status().lastMessage().value_or(QStringLiteral("(none)")).toStdString();
        return seen;
    }

    // Members are destroyed in reverse order. The view goes before the context it points into, and
    // the context goes before alerts and network, whose addresses it holds.
    test::TempEnvironment env;
    std::unique_ptr<test::FakeNotificationService> service;
    std::unique_ptr<test::PromptServiceProcess> prompts;
    FakeOpenAIServer model;
    QNetworkAccessManager network;
    test::ScriptedAlerts alerts;
    test::ScriptedFilePanel panel;
    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<ui::MenuContentView> view;
    QString watch;
};

TEST_F(MenuManualRunEngine, TwelveJpegsInTwoRequests)
{
    QList<QUrl> picked;
    for (int i = 1; i <= 12; ++i)
        picked.append(QUrl::fromLocalFile(jpeg(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')))));
    panel.answers.push_back(picked);
    // The count is taken before the run because status may already hold times, and one run must
    // add exactly one.
    const qsizetype timesBefore = context->status().processingTimes().size();

    press();
    ASSERT_TRUE(waitForMessage(QStringLiteral("Successfully captioned 12 images")));
    EXPECT_EQ(model.requestCount(), 2u);
    for (const QUrl &url : picked)
        EXPECT_TRUE(context->manifest().isProcessed(url.toLocalFile())) << url.toLocalFile().toStdString();
    EXPECT_EQ(context->status().processingTimes().size(), timesBefore + 1);
    EXPECT_FALSE(context->status().isProcessing());
    ASSERT_TRUE(test::waitUntil([&] { return !service->received().isEmpty(); }));
    // The short wait gives a second, unwanted notification time to arrive before the count is
    // checked.
    QTest::qWait(100);
    ASSERT_EQ(service->received().size(), 1);
    EXPECT_EQ(service->received()[0].summary, QStringLiteral("Varnel Captioning Complete"));
    EXPECT_EQ(service->received()[0].body, QStringLiteral("Successfully captioned 12 images."));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(MenuManualRunEngine, TheSameNameInTwoFoldersIsRecordedForTheFileThatWasCaptioned)
{
    // The two widths give the same-named files different contents.
    const QString first = jpeg(QStringLiteral("Field A/frame.jpg"), 320);
    const QString second = jpeg(QStringLiteral("Field B/frame.jpg"), 400);
    // Image number 1 gets an empty caption. The assertions expect that image to be the Field A
    // file, so the manifest must tell the two same-named files apart by path.
    captionAll([](const FakeOpenAIServer::BatchImage &image) { return image.number == 1; });
    panel.answers.push_back({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});

    press();
    ASSERT_TRUE(waitForMessage(QStringLiteral("Captioned 1 image, failed 1")));
    EXPECT_FALSE(context->manifest().isProcessed(first));
    EXPECT_TRUE(context->manifest().isProcessed(second));
}

TEST_F(MenuManualRunEngine, APressDuringAFolderRunOpensNoPanel)
{
    jpeg(QStringLiteral("IMG_0001.jpg"));
    jpeg(QStringLiteral("IMG_0002.jpg"));
    // Replies are delayed 1500 ms so the folder run is still under way when the button is pressed.
    captionAll(nullptr, 1500ms);
    view->captionAllLocalImages();
    ASSERT_TRUE(test::waitUntil([&] { return context->runs().isRunUnderWay(); }));

    press();
    // Queued events are processed so any alert from the press has been shown before it is counted.
    test::processQueuedEvents();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Captioning Already Running"));
    EXPECT_TRUE(panel.requests.isEmpty());
    // The refused press must not disturb the folder run, which still finishes with both images.
    EXPECT_TRUE(waitForMessage(QStringLiteral("Done. Processed: 2, Failed 0.")));
}

TEST_F(MenuManualRunEngine, WithOverwriteOffImagesThatCarryACaptionAreSkippedNotFailed)
{
    context->settings().setAlwaysOverwriteCaptions(false);
    const QString captioned = jpeg(QStringLiteral("IMG_0001.jpg"));
    // The caption is written before the file is picked, so with overwrite off the run finds it
    // already captioned.
    XMPWriter().writeCaptionToImage(captioned,
                                    QStringLiteral("A caption written earlier, long enough to be kept as it is."));
    const QString fresh = jpeg(QStringLiteral("IMG_0002.jpg"));
    panel.answers.push_back({QUrl::fromLocalFile(captioned), QUrl::fromLocalFile(fresh)});

    press();
    ASSERT_TRUE(waitForMessage(QStringLiteral("Successfully captioned 1 image, skipped 1 already captioned")));
    ASSERT_TRUE(test::waitUntil([&] { return !service->received().isEmpty(); }));
    QTest::qWait(100);
    ASSERT_EQ(service->received().size(), 1);
    EXPECT_EQ(service->received()[0].summary, QStringLiteral("Varnel Captioning Complete"));
    EXPECT_EQ(service->received()[0].body,
              QStringLiteral("Successfully captioned 1 image. Skipped 1 image that already has a caption."));
    // A skipped image is not counted as failed.
    EXPECT_EQ(context->status().failed(), 0);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

} // namespace
} // namespace varnel
