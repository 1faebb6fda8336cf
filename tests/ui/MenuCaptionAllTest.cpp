// "Caption All" from the main window with the real engine: a watch folder of three JPEGs and a
// roster, the real prompt-template service and a fake model on 127.0.0.1.

#include "ScriptedFilePanel.h"

#include "app/ApplicationContext.h"
#include "engine/Analyzer.h"
#include "platform/MemorySecretStore.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/FakeOpenAIServer.h"
#include "support/ImageFixtures.h"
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

const QString kPromptKey = QStringLiteral("menu-caption-all-prompt-key-5521");

TEST(MenuCaptionAll, CaptionsTheWatchFolderInOneBatchOnlyWhenConfirmed)
{
    test::TempEnvironment env;
    // The prompt-template service runs as a separate process with this key; the assertion stops
    // the test at once and prints the process's output when it is not listening.
    test::PromptServiceProcess prompts(kPromptKey);
    ASSERT_TRUE(prompts.isListening()) << prompts.output().toStdString();
    FakeOpenAIServer model;
    // The fake model answers a batch request with one caption per image, naming that image's file,
    // and answers any other request from its text alone with a fixed caption.
    model.http().setHandler(FakeOpenAIServer::batchAwareHandler(
        [](const FakeOpenAIServer::BatchImage &image) {
            return QStringLiteral("Running back Dale Vornholt (12) carries the ball in %1.").arg(image.fileName);
        },
        [](const QString &) { return QStringLiteral("Running back Dale Vornholt (12) carries the ball."); }));
    QNetworkAccessManager network;
    test::ScriptedAlerts alerts;

    ApplicationContext::Options options;
    // The installation points the engine at the fake model and the local prompt service; the
    // prompt key is passed as the Base64 of its UTF-8 bytes.
    options.installation = InstallationConfig(
        {{InstallationConfig::openAIBaseURLName, model.baseURL().toString()},
         {InstallationConfig::promptURLName, prompts.endpoint().toString()},
         {InstallationConfig::promptKeyName, QString::fromLatin1(kPromptKey.toUtf8().toBase64())}});
    options.secrets = std::make_shared<MemorySecretStore>();
    options.alerts = &alerts;
    // The connection is made by a name that no bus connection was opened under, so notifications
    // have nothing to deliver to.
    options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")),
                                                 std::chrono::seconds(1));
    options.network = &network;
    // With both delays at zero the run never waits on a timer, so it can finish well within the
    // 30-second wait below.
    options.settleDelay = std::chrono::milliseconds(0);
    options.batchPacing = std::chrono::milliseconds(0);
    ApplicationContext context(std::move(options));
    SettingsStore &settings = context.settings();
    StatusStore &status = context.status();

    const QString watch = env.path() + QStringLiteral("/Saturday game");
    QDir().mkpath(watch);
    // Three 320×240 JPEGs, all of which must travel together in the single batch request checked
    // below.
    for (const char *name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"})
        ASSERT_TRUE(test::writeFile(watch + QLatin1Char('/') + QLatin1String(name), test::makeJpeg(320, 240)));
    const QString roster = env.path() + QStringLiteral("/roster.txt");
    // Each roster line is a number and a name separated by a tab.
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (RB)\n44\tRay Quandt (LB)\n"));
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-menu-0123456789")));
    // Saving the key and setting hasAPIKey are separate steps; both are needed before the button
    // is checked for being enabled.
    settings.setHasAPIKey(true);
    settings.setIngestFolder(QUrl::fromLocalFile(watch));
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));

    test::ScriptedFilePanel panel;
    ui::MenuContentView view(ui::MenuContentView::Services{&settings, &status, &panel, &alerts, &context.runs()});
    view.resize(480, 600);
    view.show();
    // Let the queued work run so the view reflects the settings above before the button is looked
    // up.
    test::processQueuedEvents();
    auto *button = view.findChild<QPushButton *>(QStringLiteral("captionAllLocalImages"));
    ASSERT_TRUE(button && button->isEnabled());

    // "Cancel" sends nothing.
    alerts.answer = QStringLiteral("Cancel");
    QTest::mouseClick(button, Qt::LeftButton);
    // One confirmation has been shown and none is up any more.
    EXPECT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 1 && alerts.up == 0; }));
    // The pause gives any request the click might have started time to reach the model before zero
    // requests and no status message are taken as proof that nothing was sent.
    QTest::qWait(300);
    EXPECT_EQ(model.requestCount(), 0u);
    EXPECT_EQ(status.lastMessage(), std::nullopt);

    // "Caption All": one batch request for the three images, and the run's own summary.
    alerts.answer = QStringLiteral("Caption All");
    QTest::mouseClick(button, Qt::LeftButton);
    // Three images in one successful batch give 3 processed and 0 failed.
    const QString done = QStringLiteral("Done. Processed: 3, Failed 0.");
    EXPECT_TRUE(test::waitUntil([&] { return status.lastMessage() == done; }, std::chrono::seconds(30)))
        << status.lastMessage().value_or(QStringLiteral("(none)")).toStdString();
    // Exactly one request: the three images went out as one batch, not one request each.
    ASSERT_EQ(model.requestCount(), 1u);
    QStringList names;
    for (const FakeOpenAIServer::BatchImage &image : FakeOpenAIServer::batchImages(model.requests().front()))
        names.append(image.fileName);
    // Sorting makes the check independent of the order in which the images were packed into the
    // request.
    names.sort();
    EXPECT_EQ(names, (QStringList{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));
    // Both alerts are the two confirmations, one per click.
    EXPECT_EQ(alerts.shown.size(), 2) << "no alert of the run itself";
    EXPECT_FALSE(status.isProcessing());
    // Once the run ends, processing is off and its progress block is hidden again.
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("processingProgressBlock"))->isVisibleTo(&view));
}

} // namespace
} // namespace varnel
