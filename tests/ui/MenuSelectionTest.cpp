// "Select Images to Caption" from the main window: the image panel and what it asks for, the
// checks of the choice (images present, RAW sidecars picked), and one manual run at a time; the
// engine's road is scripted here.

#include "ScriptedFilePanel.h"
#include "UiTestContext.h"

#include "app/HeldSelectionEngine.h"
#include "app/RunCoordinator.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/menu/MenuContentView.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

namespace varnel {
namespace {

class MenuSelectionTest : public ::testing::Test
{
protected:
    MenuSelectionTest()
        : settings(context->settings())
        , status(context->status())
        , view(ui::MenuContentView::Services{&settings, &status, &panel, &alerts, &context->runs()})
    {
        watch = env.path() + QStringLiteral("/watch");
        QDir().mkpath(watch);
        const QString roster = watch + QStringLiteral("/roster.txt");
        EXPECT_TRUE(test::writeFile(roster, "12\tDale Vornholt\n"));
        EXPECT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-selection-0123456789")));
        settings.setHasAPIKey(true);
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
        view.resize(480, 600);
        view.show();
        test::processQueuedEvents();
    }

    QList<QUrl> files(const QStringList &names) const
    {
        QList<QUrl> urls;
        for (const QString &name : names) {
            const QString path = watch + QLatin1Char('/') + name;
            EXPECT_TRUE(test::writeFile(path, test::makeJpeg(8, 8)));
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    void press()
    {
        auto *button = view.findChild<QPushButton *>(QStringLiteral("selectImagesToCaption"));
        ASSERT_TRUE(button && button->isEnabled());
        button->click();
    }

    test::TempEnvironment env;
    test::HeldSelectionEngine engine;
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext(nullptr, &engine);
    SettingsStore &settings;
    StatusStore &status;
    test::ScriptedFilePanel panel;
    test::ScriptedAlerts alerts;
    ui::MenuContentView view;
    QString watch;
};

TEST_F(MenuSelectionTest, ThePanelAsksForImagesAndSidecarsFromTheSourcesFolder)
{
    test::LogCapture log;
    press();
    ASSERT_TRUE(test::waitUntil([&] { return panel.requests.size() == 1; }));
    const ui::FilePanelRequest &request = panel.requests[0];
    EXPECT_EQ(request.choose, ui::FilePanelRequest::Choose::files);
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.suffixes, (QStringList{"cr3", "cr2", "nef", "orf", "arw", "dng", "jpg", "jpeg", "xmp"}));
    EXPECT_EQ(request.title, QStringLiteral("Select images to caption (select XMP files too for RAW images)"));
    EXPECT_EQ(request.startFolder, watch);
    EXPECT_EQ(log.matching(QStringLiteral("[MenuContentView] Opening file picker")),
              QStringList{QStringLiteral("[MenuContentView] Opening file picker in watch folder: ") + watch});

    // Each press opens a panel of its own.
    press();
    EXPECT_TRUE(test::waitUntil([&] { return panel.requests.size() == 2; }));
}

TEST_F(MenuSelectionTest, TheStartFolderIsUsedOnlyWhenItIsAFolderNow)
{
    const QString downloads = env.path() + QStringLiteral("/downloads");
    QDir().mkpath(downloads);
    const QString deleted = env.path() + QStringLiteral("/deleted");
    QDir().mkpath(deleted);
    const QString plainFile = watch + QStringLiteral("/roster.txt");
    // A name that would break the log line and send a terminal a command.
    const QString oddName = env.path() + QStringLiteral("/Game\nday\x1b[2J");
    QDir().mkpath(oddName);
    struct Case {
        const char *name;
        SourceType source;
        std::optional<QString> folder;
        QString expectedStart;
        QString expectedLine;
    };
    const QList<Case> cases = {
        {"no watch folder", SourceType::local, std::nullopt, QString(), QString()},
        {"a start folder deleted after it was chosen", SourceType::local, deleted, QString(), QString()},
        {"a file where the folder was", SourceType::local, plainFile, QString(), QString()},
        {"the FTP destination folder", SourceType::ftp, downloads, downloads,
         QStringLiteral("[MenuContentView] Opening file picker in FTP destination folder: ") + downloads},
        {"a folder name with control characters", SourceType::local, oddName, oddName,
         QStringLiteral("[MenuContentView] Opening file picker in watch folder: ") + env.path()
             + QStringLiteral("/Game\\nday\\x1b[2J")},
    };
    QDir(deleted).removeRecursively();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setSourceType(c.source);
        const std::optional<QUrl> url = c.folder ? std::optional<QUrl>(QUrl::fromLocalFile(*c.folder)) : std::nullopt;
        if (c.source == SourceType::ftp)
            settings.setDestinationFolder(url);
        else
            settings.setIngestFolder(url);
        panel.requests.clear();
        test::LogCapture log;
        ASSERT_TRUE(test::runCoroutine([&] { return view.chooseImagesToCaption(); }));
        ASSERT_EQ(panel.requests.size(), 1);
        EXPECT_EQ(panel.requests[0].startFolder, c.expectedStart);
        const QStringList lines = log.matching(QStringLiteral("[MenuContentView] Opening file picker"));
        EXPECT_EQ(lines, c.expectedLine.isEmpty() ? QStringList{} : QStringList{c.expectedLine});
    }
}

TEST_F(MenuSelectionTest, TheChoiceNeedsImagesAndEveryRawFilesSidecar)
{
    QStringList tenRaw;
    QStringList nineSidecars;
    for (int i = 0; i < 10; ++i) {
        tenRaw.append(QStringLiteral("DSC_%1.NEF").arg(i));
        if (i < 9)
            nineSidecars.append(QStringLiteral("DSC_%1.xmp").arg(i));
    }
    struct Case {
        const char *name;
        QStringList picked;
        QString alert;          // empty: none
        bool alertAtOnce;       // shown before the choice's handling has returned
        QStringList captioned;  // the images the run was given
    };
    const QList<Case> cases = {
        {"only sidecars", {"IMG_1.xmp", "IMG_2.XMP"}, "No Images Selected", false, {}},
        {"only JPEGs", {"a.jpg", "B.JPEG"}, {}, false, {"a.jpg", "B.JPEG"}},
        {"a RAW file with its sidecar in other capitals", {"IMG_1.CR3", "img_1.XMP"}, {}, false, {"IMG_1.CR3"}},
        {"a sidecar named after the RAW file's full name", {"IMG_1.CR3", "IMG_1.CR3.xmp"},
         "RAW files selected without XMP sidecars", true, {}},
        {"ten RAW files with nine sidecars", tenRaw + nineSidecars, "RAW files selected without XMP sidecars", true, {}},
        {"cancelled", {}, {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        engine.requests.clear();
        const QList<QUrl> urls = files(c.picked);
        ASSERT_TRUE(test::runCoroutine([&] { return view.handleSelectedImages(urls); }));
        EXPECT_EQ(alerts.shown.size(), c.alert.isEmpty() || !c.alertAtOnce ? 0 : 1);
        EXPECT_TRUE(engine.requests.isEmpty()) << "the run starts on a later turn";
        test::processQueuedEvents();
        EXPECT_TRUE(test::waitUntil([&] { return !context->runs().isRunUnderWay(); }));
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.shown.isEmpty());
        } else {
            ASSERT_EQ(alerts.shown.size(), 1);
            EXPECT_EQ(alerts.shown[0].title, c.alert);
            EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
            EXPECT_EQ(alerts.shown[0].style, ModalAlert::Style::warning);
            EXPECT_EQ(alerts.shown[0].text,
                      c.alertAtOnce
                          ? QStringLiteral("Please also select the matching .xmp sidecar files for RAW images to proceed.")
                          : QStringLiteral("Please select at least one image file to caption."));
        }
        QStringList captioned;
        for (const QStringList &request : engine.requests)
            for (const QString &path : request)
                captioned.append(QFileInfo(path).fileName());
        EXPECT_EQ(captioned, c.captioned);
    }
}

TEST_F(MenuSelectionTest, OneRunAtATimeAndEveryRefusalIsAnAlert)
{
    const auto lastAlert = [this] {
        EXPECT_FALSE(alerts.shown.isEmpty());
        return alerts.shown.isEmpty() ? ModalAlert() : alerts.shown.takeLast();
    };
    const QString busy = QStringLiteral("Captioning is already running. Try again when it has finished.");
    engine.hold = true;
    panel.answers.push_back(files({"a.jpg", "b.jpg"}));
    press();
    ASSERT_TRUE(test::waitUntil([&] { return engine.requests.size() == 1; }));
    EXPECT_TRUE(status.isProcessing());
    const QString running = QStringLiteral("Processing 2 selected images...");
    EXPECT_EQ(status.lastMessage(), running);

    // A second press opens no panel; "Caption All" is refused the same way, also after its
    // confirmation.
    press();
    test::processQueuedEvents();
    EXPECT_EQ(panel.requests.size(), 1);
    ModalAlert alert = lastAlert();
    EXPECT_EQ(alert.title, QStringLiteral("Captioning Already Running"));
    EXPECT_EQ(alert.text, busy);
    EXPECT_EQ(alert.buttons, QStringList{"OK"});
    EXPECT_EQ(alert.style, ModalAlert::Style::warning);
    view.findChild<QPushButton *>(QStringLiteral("captionAllLocalImages"))->click();
    test::processQueuedEvents();
    EXPECT_EQ(lastAlert().text, busy) << "no confirmation first";
    view.captionAllLocalImages();
    test::processQueuedEvents();
    EXPECT_EQ(lastAlert().text, busy);
    EXPECT_EQ(status.lastMessage(), QStringLiteral("Processing 2 selected images...")) << "no folder run began";

    // A choice from a panel opened before the run started is refused, and the user is told
    // that the files picked there were not captioned.
    const struct {
        QStringList names;
        QString text;
    } late[] = {
        {{"c.jpg"},
         "Captioning is already running, so the image you picked was not captioned. Pick it again when "
         "the run has finished."},
        {{"c.jpg", "d.jpg", "c.xmp"},
         "Captioning is already running, so the 2 images you picked were not "
         "captioned. Pick them again when the run has finished."},
    };
    for (const auto &choice : late) {
        const QList<QUrl> urls = files(choice.names);
        ASSERT_TRUE(test::runCoroutine([&] { return view.handleSelectedImages(urls); }));
        test::processQueuedEvents();
        EXPECT_EQ(engine.requests.size(), 1);
        alert = lastAlert();
        EXPECT_EQ(alert.title, QStringLiteral("Captioning Already Running"));
        EXPECT_EQ(alert.text, choice.text);
    }
    EXPECT_EQ(status.lastMessage(), running) << "the run's own status line stays";

    engine.release();
    EXPECT_TRUE(test::waitUntil([&] { return !context->runs().isRunUnderWay(); }));
    EXPECT_EQ(status.lastMessage(), QStringLiteral("Successfully captioned 2 images"));
    EXPECT_FALSE(status.isProcessing());
    press();
    EXPECT_TRUE(test::waitUntil([&] { return panel.requests.size() == 2; }));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(MenuSelectionTest, ARunThatThrowsStillEndsAndTheNextOneStarts)
{
    engine.throws = true;
    panel.answers.push_back(files({"a.jpg"}));
    press();
    ASSERT_TRUE(test::waitUntil([&] { return engine.requests.size() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return !context->runs().isRunUnderWay(); }));
    EXPECT_FALSE(status.isProcessing());

    engine.throws = false;
    panel.answers.push_back(files({"b.jpg"}));
    press();
    ASSERT_TRUE(test::waitUntil([&] { return engine.requests.size() == 2; }));
    EXPECT_TRUE(
        test::waitUntil([&] { return status.lastMessage() == QStringLiteral("Successfully captioned 1 image"); }));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

} // namespace
} // namespace varnel
