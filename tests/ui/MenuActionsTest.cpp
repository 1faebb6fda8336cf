// The lower half of the main window: the readiness of the manual actions and the auto-mode
// switch, the confirmations of "Caption All" and "Download All", the progress blocks and the
// footer; real stores on a temporary XDG home, alerts answered by a script.

#include "ScriptedFilePanel.h"
#include "UiTestContext.h"
#include "ViewProbe.h"

#include "app/Readiness.h"
#include "app/RunCoordinator.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/ElidedLabel.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/ProgressIndicators.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"
#include "ui/shared/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using readiness::AlertText;

// Member declaration order sets the construction order: env comes before context, so the stores
// open under the temporary home; context comes before the settings and status references taken
// from it; and panel and alerts come before the view that is given their addresses.
class MenuActionsTest : public ::testing::Test, protected test::ViewProbe
{
protected:
    MenuActionsTest()
        : settings(context->settings())
        , status(context->status())
        , view(ui::MenuContentView::Services{&settings, &status, &panel, &alerts, &context->runs()})
    {
        // Hands the view to ViewProbe, whose find, enabled, shown and text helpers the tests use
        // with object names.
        probeView(view);
        view.resize(480, 600);
        view.show();
        // Collects every posted notification name; the view is the connection's context, so the
        // connection ends when the view does.
        QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &view,
                         [this](const QString &name) { posted.append(name); });
        settle();
    }

    void click(const QString &name)
    {
        // Clicks the widget found by object name, then settles so that the queued reactions to the
        // click have run before the test looks.
        QTest::mouseClick(find(name), Qt::LeftButton);
        settle();
    }
    void settle() const
    {
        // Queued work runs both before and after processEvents, so work queued by event handlers
        // during the Qt pass is also finished.
        test::processQueuedEvents();
        QCoreApplication::processEvents();
        test::processQueuedEvents();
    }
    QString folder(const QString &name) const
    {
        const QString path = env.path() + QLatin1Char('/') + name;
        // mkpath also succeeds when the folder already exists, so repeated calls with one name are
        // harmless.
        QDir().mkpath(path);
        return path;
    }
    void setKey(const QString &key)
    {
        // An empty key removes the stored key, and any other string is saved; a blank "  " counts
        // as a key here.
        if (key.isEmpty())
            ASSERT_TRUE(settings.removeOpenAIAPIKey());
        else
            ASSERT_TRUE(settings.saveOpenAIAPIKey(key));
        // Keeps the store's has-key flag in step with what was just saved or removed.
        settings.setHasAPIKey(!key.isEmpty());
    }
    // What settings.conf holds under "autoMode" (false when nothing was written).
    static bool storedAutoMode()
    {
        // Reads the INI file at UserDefaults::standardPath() directly, so the check sees what
        // reached disk rather than the store's memory.
        QSettings file(UserDefaults::standardPath(), QSettings::IniFormat);
        return file.value(QStringLiteral("autoMode"), false).toBool();
    }
    // `before` is the alert count taken before the action: with no new alert this returns nullopt;
    // otherwise it expects exactly one new warning with only an OK button and returns its title
    // and text.
    std::optional<AlertText> lastAlert(qsizetype before) const
    {
        // Equal counts mean the action raised no alert.
        if (alerts.shown.size() == before)
            return std::nullopt;
        EXPECT_EQ(alerts.shown.size(), before + 1) << "one alert at most";
        const ModalAlert &alert = alerts.shown.last();
        EXPECT_EQ(alert.style, ModalAlert::Style::warning);
        EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
        return AlertText{alert.title, alert.text};
    }

    test::TempEnvironment env;
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext();
    SettingsStore &settings;
    StatusStore &status;
    test::ScriptedFilePanel panel;
    test::ScriptedAlerts alerts;
    ui::MenuContentView view;
    QStringList posted;
};

// Alert texts expected when switching auto mode on fails; they end in "enabling auto-processing",
// unlike the manual-processing messages.
const QString kKeyTitle = QStringLiteral("OpenAI API Key Required");
const QString kKeyMessage = QStringLiteral(
    "Please add your OpenAI API key in Settings before enabling auto-processing. "
    "You need your own API key to use Varnel Captions.");
const QString kCodesTitle = QStringLiteral("Code Replacements File Required");
const QString kCodesMessage = QStringLiteral("Please select a Code Replacements File before enabling auto-processing.");
// Log line written when a manual download request reaches the run coordinator; the tests count its
// occurrences.
const QString kDownloadRequested = QStringLiteral("[AppDelegate] Manual FTP download requested");

// Every combination of key, source, folder of the source and Code Replacements file: the
// readiness of the actions, the missing list, the buttons, and what switching auto mode on does.
TEST_F(MenuActionsTest, ConfigurationTable)
{
    // chosen: a file set in the settings; defaultNamed: a file named code-replacements.txt in the
    // watch folder; folderOfThatName: a directory with that name there; none: neither.
    enum class Codes { chosen, defaultNamed, folderOfThatName, none };
    const QString watch = folder(QStringLiteral("watch"));
    const QString downloads = folder(QStringLiteral("downloads"));
    const QString chosen = env.path() + QStringLiteral("/roster.txt");
    QFile roster(chosen);
    ASSERT_TRUE(roster.open(QIODevice::WriteOnly));
    // The chosen roster holds one real line, so it is a non-empty file on disk.
    roster.write("12\tDale Vornholt\n");
    roster.close();
    const QString defaultName = watch + QStringLiteral("/code-replacements.txt");

    // Three keys × two sources × folder set or not × four code states gives 48 cases; the blank
    // key counts as present because hasKey only tests isEmpty.
    for (const QString &key : {QString(), QStringLiteral("  "), QStringLiteral("k")}) {
        for (const SourceType source : {SourceType::local, SourceType::ftp}) {
            for (const bool folderSet : {true, false}) {
                for (const Codes codes : {Codes::chosen, Codes::defaultNamed, Codes::folderOfThatName, Codes::none}) {
                    const bool ftp = source == SourceType::ftp;
                    SCOPED_TRACE(testing::Message()
                                 << "key '" << key.toStdString() << "', " << rawValue(source).toStdString()
                                 << ", folder " << folderSet << ", codes " << int(codes));
                    // The watch folder holds the default-named item; for the FTP source it is set
                    // whatever the destination folder is, so that only the source decides.
                    QFile::remove(defaultName);
                    QDir(defaultName).removeRecursively();
                    if (codes == Codes::defaultNamed) {
                        QFile file(defaultName);
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    } else if (codes == Codes::folderOfThatName) {
                        ASSERT_TRUE(QDir().mkpath(defaultName));
                    }
                    setKey(key);
                    settings.setSourceType(source);
                    // For FTP the watch folder is always set, so any difference there comes from
                    // the source type and the destination folder.
                    settings.setIngestFolder(ftp || folderSet ? std::optional(QUrl::fromLocalFile(watch))
                                                              : std::nullopt);
                    settings.setDestinationFolder(ftp && folderSet ? std::optional(QUrl::fromLocalFile(downloads))
                                                                   : std::nullopt);
                    settings.setCodeReplacementsFile(codes == Codes::chosen ? std::optional(QUrl::fromLocalFile(chosen))
                                                                            : std::nullopt);
                    // Auto mode starts off in every case, so the later click is always an attempt
                    // to switch it on.
                    settings.setAutoMode(false);
                    settle();

                    const bool hasKey = !key.isEmpty();
                    // A default-named file counts only for the local source, in a watch folder that is set.
                    const bool hasCodes = codes == Codes::chosen || (codes == Codes::defaultNamed && !ftp && folderSet);
                    const QString item = ftp ? QStringLiteral("Destination Folder") : QStringLiteral("Watch Folder");
                    // The missing list keeps a fixed order: key, then the folder item for the
                    // source, then the codes file.
                    QStringList missing;
                    if (!hasKey)
                        missing << QStringLiteral("OpenAI API Key");
                    if (!folderSet)
                        missing << item;
                    if (!hasCodes)
                        missing << QStringLiteral("Code Replacements File");
                    const bool ready = missing.isEmpty();
                    EXPECT_EQ(view.isReadyToProcess(), ready);
                    EXPECT_EQ(view.missingConfiguration(), missing);
                    EXPECT_EQ(enabled(QStringLiteral("selectImagesToCaption")), ready);
                    EXPECT_EQ(enabled(QStringLiteral("captionAllLocalImages")), ready);
                    // The FTP row is shown for the FTP source, whether or not the configuration is
                    // ready.
                    EXPECT_EQ(shown(QStringLiteral("ftpActionRow")), ftp);
                    EXPECT_EQ(enabled(QStringLiteral("downloadCaptionALLFromFTPServer")), ready);

                    // Alert precedence: the missing key wins; then a missing folder alone; then
                    // folder and codes together; then codes alone. Example: key "k", local source,
                    // no folder, chosen codes gives "Watch Folder Required".
                    std::optional<AlertText> expected;
                    if (!hasKey)
                        expected = AlertText{kKeyTitle, kKeyMessage};
                    else if (!folderSet && hasCodes)
                        expected = AlertText{item + QStringLiteral(" Required"),
                                             QStringLiteral("Please select a ") + item
                                                 + QStringLiteral(" before enabling auto-processing.")};
                    else if (!folderSet)
                        expected = AlertText{
                            QStringLiteral("Configuration Required"),
                            ftp ? QStringLiteral("Please set both the Destination Folder and Code Replacements File "
                                                 "before enabling auto-processing.")
                                : QStringLiteral("Please set both the Watch Folder and Code Replacements File before "
                                                 "enabling auto-processing. You can also place a "
                                                 "'code-replacements.txt' file in the watch folder.")};
                    else if (!hasCodes)
                        expected = AlertText{kCodesTitle, kCodesMessage};

                    // Count taken before the click, so lastAlert can tell whether the click raised
                    // an alert.
                    const qsizetype before = alerts.shown.size();
                    auto *autoSwitch = find<ui::Switch>(QStringLiteral("autoModeSwitch"));
                    click(QStringLiteral("autoModeSwitch"));
                    EXPECT_EQ(lastAlert(before), expected);
                    // Auto mode switches on exactly when no alert is expected; the store, the file
                    // on disk and the switch must all agree.
                    EXPECT_EQ(settings.autoMode(), !expected);
                    EXPECT_EQ(storedAutoMode(), !expected);
                    EXPECT_EQ(autoSwitch->isChecked(), !expected) << "the switch shows the store";
                }
            }
        }
    }

    // Switching off always works, without an alert, even with nothing configured.
    setKey(QString());
    settings.setIngestFolder(std::nullopt);
    settings.setSourceType(SourceType::local);
    // With nothing configured, auto mode is forced on in the store so that the click switches it
    // off.
    settings.setAutoMode(true);
    settle();
    const qsizetype before = alerts.shown.size();
    click(QStringLiteral("autoModeSwitch"));
    EXPECT_EQ(alerts.shown.size(), before);
    EXPECT_FALSE(settings.autoMode());
    EXPECT_FALSE(storedAutoMode());
}

// These are the manual-processing messages: a single missing item gets its own sentence, and
// several get a bulleted list in the given order.
TEST_F(MenuActionsTest, ConfigurationAlertMessages)
{
    const QString title = QStringLiteral("Configuration Required");
    const struct {
        QStringList missing;
        QString message;
    } rows[] = {
        {{"OpenAI API Key"},
         "Please add your OpenAI API key in Settings before processing. You need your own API key to use Varnel "
         "Captions."},
        {{"Watch Folder"},
         "Please select a Watch Folder before processing. You can also place a 'code-replacements.txt' file in the "
         "watch folder."},
        {{"Destination Folder"}, "Please select a Destination Folder before processing."},
        {{"Code Replacements File"}, "Please select a Code Replacements File before processing."},
        {{"FTP Server"}, "Please configure FTP Server before processing."},
        {{}, "Please configure the following before processing:\n\u2022 "},
        {{"OpenAI API Key", "Watch Folder", "Code Replacements File"},
         "Please configure the following before processing:\n\u2022 OpenAI API Key\n\u2022 Watch Folder\n\u2022 Code "
         "Replacements File"},
        {{"Destination Folder", "Code Replacements File"},
         "Please configure the following before processing:\n\u2022 Destination Folder\n\u2022 Code Replacements "
         "File"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.missing.join(QLatin1Char(',')).toStdString());
        // The extra parentheses keep the comma inside the braces from splitting the macro
        // arguments.
        EXPECT_EQ(readiness::configurationAlert(row.missing), (AlertText{title, row.message}));
    }
}

// The buttons are drawn disabled while not ready, so the guard's alert shows only when
// readiness went away unobserved: here the default-named roster leaves the watch folder.
TEST_F(MenuActionsTest, GuardReadsTheDiskAgainAtThePress)
{
    const QString watch = folder(QStringLiteral("watch"));
    // This roster in the watch folder is what makes the local source ready; the assertion below
    // confirms it.
    const QString roster = watch + QStringLiteral("/code_replacements.txt");
    QFile file(roster);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    setKey(QStringLiteral("k"));
    settings.setIngestFolder(QUrl::fromLocalFile(watch));
    settle();
    ASSERT_TRUE(enabled(QStringLiteral("captionAllLocalImages")));

    struct Press {
        const char *button;
        ui::Flag *confirmation;
    };
    // Caption All has a confirmation flag that must stay false; selecting images has none.
    for (const Press press : {Press{"captionAllLocalImages", &view.showForceCaptionAllConfirmation},
                              Press{"selectImagesToCaption", nullptr}}) {
        SCOPED_TRACE(press.button);
        // The OR accepts a file that is already gone.
        ASSERT_TRUE(QFile::remove(roster) || !QFile::exists(roster));
        const qsizetype before = alerts.shown.size();
        // A selection signal would mean the guard let the press through.
        QSignalSpy selections(&view, &ui::MenuContentView::selectImagesToCaption);
        // Pressed as drawn before the file went (a redraw would disable it).
        find<QPushButton>(QLatin1String(press.button))->click();
        settle();
        ASSERT_EQ(alerts.shown.size(), before + 1);
        EXPECT_EQ(alerts.shown.last().title, QStringLiteral("Configuration Required"));
        EXPECT_EQ(alerts.shown.last().text,
                  QStringLiteral("Please select a Code Replacements File before processing."));
        // The guard stops the action: no selection starts and no confirmation is raised.
        EXPECT_EQ(selections.size(), 0);
        if (press.confirmation) {
            EXPECT_FALSE(press.confirmation->value());
        }
        EXPECT_FALSE(enabled(QLatin1String(press.button))) << "drawn again after the press";
        // The file comes back: the window shows it when it is next shown or activated.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // Hiding and showing again makes the view read the disk once more, which enables the
        // button.
        view.hide();
        view.show();
        settle();
        EXPECT_TRUE(enabled(QLatin1String(press.button)));
    }
    QSignalSpy selections(&view, &ui::MenuContentView::selectImagesToCaption);
    // With the roster back, the fixture's click reaches the selection, which is signalled exactly
    // once.
    click(QStringLiteral("selectImagesToCaption"));
    EXPECT_EQ(selections.size(), 1) << "ready: the selection starts";
}

TEST_F(MenuActionsTest, ConfirmationsStartTheirWorkOnlyWhenConfirmed)
{
    const QString downloads = folder(QStringLiteral("downloads"));
    setKey(QStringLiteral("k"));
    settings.setSourceType(SourceType::ftp);
    settings.setDestinationFolder(QUrl::fromLocalFile(downloads));
    // This codes path is never created, and the buttons must still open their confirmations.
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(downloads + QStringLiteral("/gone.txt")));
    // Incomplete FTP settings: the window posts all the same, the application refuses.
    settings.setFtpHost(QString());
    settle();

    // downloads: expected count of download-request log lines; folderRun: whether a folder run
    // with a final status message follows.
    const struct {
        const char *button;
        QString answer;
        QString title;
        QStringList buttons;
        int downloads;
        bool folderRun;
    } rows[] = {
        {"downloadCaptionALLFromFTPServer",
         "Cancel",
         "Download and Caption All Files?",
         {"Cancel", "Download All"},
         0,
         false},
        {"downloadCaptionALLFromFTPServer",
         "Download All",
         "Download and Caption All Files?",
         {"Cancel", "Download All"},
         1,
         false},
        {"captionAllLocalImages", "Cancel", "Caption All Local Images?", {"Cancel", "Caption All"}, 0, false},
        {"captionAllLocalImages", "Caption All", "Caption All Local Images?", {"Cancel", "Caption All"}, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.button << " " << row.answer.toStdString());
        // The notification list, last message and scripted answer are reset so each row sees only
        // its own effects.
        posted.clear();
        status.setLastMessage(std::nullopt);
        alerts.answer = row.answer;
        const qsizetype before = alerts.shown.size();
        // Captures the log only for this row's click.
        test::LogCapture log;
        click(QLatin1String(row.button));
        ASSERT_EQ(alerts.shown.size(), before + 1);
        const ModalAlert &alert = alerts.shown.last();
        EXPECT_EQ(alert.title, row.title);
        EXPECT_EQ(alert.buttons, row.buttons);
        // Cancel, the first button, is the cancel button at index 0.
        EXPECT_EQ(alert.cancelButton, 0);
        // Once answered, both confirmation flags are back to false whatever the answer was.
        EXPECT_FALSE(view.showForceCaptionAllConfirmation.value());
        EXPECT_FALSE(view.showManualDownloadConfirmation.value());
        // The request reaches the run coordinator, which has no download here to start.
        EXPECT_EQ(log.matching(kDownloadRequested).size(), row.downloads);
        // The folder run of the FTP source works on the destination folder, which holds no image.
        if (row.folderRun) {
            // The folder run finishes asynchronously, so the test waits for the status message
            // instead of reading it at once.
            EXPECT_TRUE(test::waitUntil([&] { return status.lastMessage().has_value(); }));
            EXPECT_EQ(status.lastMessage(), QStringLiteral("No new files to process."));
        } else {
            EXPECT_EQ(status.lastMessage(), std::nullopt);
        }
    }
    // Index 0 is the first row's download confirmation and index 2 the third row's Caption All
    // confirmation.
    EXPECT_EQ(alerts.shown[0].text,
              QStringLiteral("This will download and caption ALL image files from the FTP server. This may take a "
                             "while depending on the number of files."));
    EXPECT_EQ(alerts.shown[2].text,
              QStringLiteral("This will caption ALL images in the configured folder. This may take a while depending "
                             "on the number of files."));
}

// While a confirmation is up, time goes on and further presses do nothing.
TEST_F(MenuActionsTest, PressesWhileAConfirmationIsUpDoNothing)
{
    const QString downloads = folder(QStringLiteral("downloads"));
    setKey(QStringLiteral("k"));
    settings.setSourceType(SourceType::ftp);
    settings.setDestinationFolder(QUrl::fromLocalFile(downloads));
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(downloads + QStringLiteral("/codes.txt")));
    settle();
    // hold keeps the alert open, with up counting it, until release() answers it.
    alerts.hold = true;
    alerts.answer = QStringLiteral("Download All");
    click(QStringLiteral("downloadCaptionALLFromFTPServer"));
    ASSERT_EQ(alerts.up, 1);
    EXPECT_TRUE(view.showManualDownloadConfirmation.value());
    // The auto-mode switch is pressed too, so the test also covers toggles while the confirmation
    // is open.
    for (const char *other : {"downloadCaptionALLFromFTPServer", "captionAllLocalImages", "autoModeSwitch"})
        find<QAbstractButton>(QLatin1String(other))->click();
    settle();
    // Only the original confirmation is recorded, and auto mode stays off in both the store and
    // the switch.
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_FALSE(settings.autoMode());
    EXPECT_FALSE(find<ui::Switch>(QStringLiteral("autoModeSwitch"))->isChecked());
    // The status goes on being shown meanwhile.
    settings.setAutoMode(true);
    // A countdown of 4 must show as "(next scan: 4s)" while the modal is still open.
    status.setNextScanCountdown(4);
    EXPECT_EQ(text(QStringLiteral("autoProcessingStatus")), QStringLiteral("Auto Processing: On (next scan: 4s)"));
    test::LogCapture log;
    // Releasing gives the scripted "Download All", which produces exactly one download request and
    // clears the flag.
    alerts.release();
    settle();
    EXPECT_EQ(log.matching(kDownloadRequested).size(), 1);
    EXPECT_FALSE(view.showManualDownloadConfirmation.value());
}

TEST_F(MenuActionsTest, ImageProcessingRowsFollowTheStores)
{
    EXPECT_TRUE(find<ui::Switch>(QStringLiteral("alwaysOverwriteExistingCaptions"))->isChecked()) << "default on";
    const struct {
        bool autoMode;
        std::optional<int> countdown;
        SourceType source;
        std::optional<QString> status;
        QString label;
        bool ftpRow;
    } rows[] = {
        {true, std::nullopt, SourceType::local, "Auto Processing: On", "Automatically Caption New Images", false},
        {true, 0, SourceType::local, "Auto Processing: On (next scan: 0s)", "Automatically Caption New Images", false},
        {true, 9, SourceType::ftp, "Auto Processing: On (next scan: 9s)",
         "Automatically Download/Caption New Images Added to FTP Server", true},
        {false, 5, SourceType::ftp, std::nullopt, "Automatically Download/Caption New Images Added to FTP Server",
         true},
        {false, std::nullopt, SourceType::local, std::nullopt, "Automatically Caption New Images", false},
    };
    // No settle runs between the setters and the checks, so the rows must follow the store setters
    // immediately.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label.toStdString() + " " + std::to_string(row.countdown.value_or(-1)));
        settings.setAutoMode(row.autoMode);
        settings.setSourceType(row.source);
        status.setNextScanCountdown(row.countdown);
        // The status line shows only with auto mode on, with a countdown suffix when one is set; a
        // countdown of 0 still shows "(next scan: 0s)".
        EXPECT_EQ(shown(QStringLiteral("autoProcessingStatus")), row.status.has_value());
        if (row.status) {
            EXPECT_EQ(text(QStringLiteral("autoProcessingStatus")), *row.status);
        }
        EXPECT_EQ(text(QStringLiteral("autoModeLabel")), row.label);
        EXPECT_EQ(find(QStringLiteral("autoModeSwitch"))->accessibleName(), row.label);
        EXPECT_EQ(find<ui::Switch>(QStringLiteral("autoModeSwitch"))->isChecked(), row.autoMode);
        EXPECT_EQ(shown(QStringLiteral("ftpActionRow")), row.ftpRow);
    }

    // The overwrite switch starts on, so one click stores false.
    click(QStringLiteral("alwaysOverwriteExistingCaptions"));
    EXPECT_FALSE(settings.alwaysOverwriteCaptions());

    // The popover: 340 wide, three dividers, its texts in order.
    auto *popover = find<ui::InfoPopover>(QStringLiteral("overwriteCaptionsInfoPopover"));
    click(QStringLiteral("overwriteCaptionsInfoButton"));
    EXPECT_TRUE(view.showOverwriteCaptionsInfo.value());
    EXPECT_TRUE(popover->isVisible());
    QStringList texts;
    // Each text label is laid out 340 wide, tall enough for its wrapped lines.
    for (QLabel *label : popover->texts()) {
        texts.append(label->text());
        EXPECT_EQ(label->width(), 340);
        EXPECT_GE(label->height(), label->heightForWidth(340)) << "wrapped lines are not cut";
    }
    EXPECT_EQ(texts.size(), 15);
    EXPECT_EQ(texts.first(), QStringLiteral("Always Overwrite Existing Captions"));
    EXPECT_EQ(texts[2], QStringLiteral("When ENABLED (default):"));
    EXPECT_TRUE(popover->texts()[2]->font().bold());
    EXPECT_EQ(texts.last(), QStringLiteral("\u2713 Automatic folder watching"));
    // QLabel derives from QFrame, so subtracting the text labels from the direct QFrame children
    // leaves the dividers.
    EXPECT_EQ(popover->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).size() - popover->texts().size(),
              3)
        << "three dividers";
    // Kept on the screen beside its button.
    EXPECT_TRUE(popover->screen()->availableGeometry().contains(popover->geometry()));
    // A second click on the info button hides the popover.
    click(QStringLiteral("overwriteCaptionsInfoButton"));
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(MenuActionsTest, FtpButtonFollowsTheWatcherNotTheRun)
{
    const QString downloads = folder(QStringLiteral("downloads"));
    setKey(QStringLiteral("k"));
    settings.setSourceType(SourceType::ftp);
    settings.setDestinationFolder(QUrl::fromLocalFile(downloads));
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(downloads + QStringLiteral("/codes.txt")));
    const struct {
        // The button is enabled unless the FTP watcher is checking or downloading; a processing
        // run alone leaves it enabled.
        bool checking, downloading, processing, enabled;
    } rows[] = {
        {false, false, false, true}, {true, false, false, false}, {false, true, false, false},
        {false, false, true, true},  {true, true, true, false},
    };
    for (const auto &row : rows) {
        status.setFtpIsChecking(row.checking);
        status.setFtpIsDownloading(row.downloading);
        status.setIsProcessing(row.processing);
        EXPECT_EQ(enabled(QStringLiteral("downloadCaptionALLFromFTPServer")), row.enabled)
            << row.checking << row.downloading << row.processing;
        // The local Caption All button stays enabled in every row.
        EXPECT_TRUE(enabled(QStringLiteral("captionAllLocalImages"))) << "a run in progress disables nothing";
    }
}

// The progress blocks over status values: which rows, texts and bars show, and where the bars
// stand; a bar never sticks at an out-of-range value.
TEST_F(MenuActionsTest, ProgressTable)
{
    // Defaults describe a local run in progress with nothing counted and no FTP activity.
    struct Values {
        SourceType source = SourceType::local;
        bool processing = true;
        std::optional<QString> file, message;
        int index = 0, total = 0, batchStart = 0, batchSize = 0, batchNumber = 0, batches = 0, processed = 0;
        bool waiting = false;
        bool ftpChecking = false, ftpDownloading = false;
        std::optional<QString> ftpMessage;
        qint64 ftpBytes = 0;
        double ftpProgress = 0;
    };
    // Empty strings and -1 bars stand for hidden widgets, so one value compares both visibility
    // and content.
    struct Shown {
        // Local block; an empty text is a hidden label.
        QString current, count, batch, batches;
        bool waitSpinner = false;
        double batchBar = -1, overallBar = -1;
        // FTP block.
        QString ftpFile, ftpPosition, ftpMessage;
        bool ftpSpinner = false;
        double ftpBar = -1; // -1: not shown
    };
    // Each row names only the values it needs; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const struct {
        const char *what;
        Values values;
        Shown shown;
    } rows[] = {
        {"one batch of 7, 3 done",
         {.file = "IMG_3.JPG", .index = 4, .total = 7, .batchSize = 7, .batchNumber = 1, .batches = 1, .processed = 3},
         {.current = "IMG_3.JPG", .count = "7 images", .batch = "Batch 1: 7 images", .batchBar = 3.0 / 7}},
        {"25 in three batches, the second under way",
         {.message = "Processing batch 2 of 3 (10 images)...",
          .index = 11,
          .total = 25,
          .batchStart = 10,
          .batchSize = 10,
          .batchNumber = 2,
          .batches = 3,
          .processed = 10,
          .waiting = true},
         {.current = "Processing batch 2 of 3 (10 images)...",
          .count = "Processing 25 images total",
          .batch = "Batch 2: 10 images",
          .batches = "Batch 2/3",
          .waitSpinner = true,
          .batchBar = 0.8,
          .overallBar = 18.0 / 25}},
        {"one image",
         {.file = "solo.jpg", .index = 1, .total = 1, .batchSize = 1, .batchNumber = 1, .batches = 1},
         {.current = "solo.jpg", .count = "1 images", .batch = "Batch 1: 1 image", .batchBar = 0}},
        {"no batches",
         {.file = "a.jpg", .index = 1, .total = 2},
         {.current = "a.jpg", .count = "2 images", .batchBar = 0}},
        {"neither file name nor message",
         {.total = 3},
         {.current = "Processing...", .count = "3 images", .batchBar = 0}},
        {"more finished than the run holds: full bars",
         {.total = 10, .batchSize = 10, .batchNumber = 1, .batches = 2, .processed = 13},
         {.current = "Processing...",
          .count = "Processing 10 images total",
          .batch = "Batch 1: 10 images",
          .batches = "Batch 1/2",
          .batchBar = 1,
          .overallBar = 1}},
        {"batch share of -0.2: empty bar",
         {.total = 20, .batchStart = 10, .batchSize = 10, .batchNumber = 2, .batches = 2, .processed = 8},
         {.current = "Processing...",
          .count = "Processing 20 images total",
          .batch = "Batch 2: 10 images",
          .batches = "Batch 2/2",
          .batchBar = 0,
          .overallBar = 0.4}},
        {"ftp idle", {.source = SourceType::ftp, .processing = false}, {}},
        {"ftp listing without a message",
         {.source = SourceType::ftp, .processing = false, .ftpChecking = true},
         {.ftpSpinner = true}},
        {"ftp downloading, 0 bytes",
         {.source = SourceType::ftp, .processing = false, .ftpDownloading = true, .ftpMessage = "Downloading 2 files"},
         {.ftpMessage = "Downloading 2 files", .ftpSpinner = true}},
        {"ftp downloading",
         {.source = SourceType::ftp,
          .processing = false,
          .ftpDownloading = true,
          .ftpMessage = "Downloading",
          .ftpBytes = 2048,
          .ftpProgress = 0.25},
         {.ftpMessage = "Downloading", .ftpSpinner = true, .ftpBar = 0.25}},
        {"ftp download share over 1",
         {.source = SourceType::ftp, .processing = false, .ftpDownloading = true, .ftpBytes = 10, .ftpProgress = 1.3},
         {.ftpSpinner = true, .ftpBar = 1}},
        {"ftp message only",
         {.source = SourceType::ftp, .processing = false, .ftpMessage = "Directory is empty"},
         {.ftpMessage = "Directory is empty"}},
        {"ftp processing without a name",
         {.source = SourceType::ftp, .index = 2, .total = 3},
         {.ftpFile = "Processing and Captioning: ", .ftpPosition = "2/3", .ftpBar = 2.0 / 3}},
        {"ftp processing over the count",
         {.source = SourceType::ftp, .file = "x.jpg", .index = 4, .total = 3},
         {.ftpFile = "Processing and Captioning: x.jpg", .ftpPosition = "4/3", .ftpBar = 1}},
    };
#pragma GCC diagnostic pop
    // Gives -1 when the bar is missing or hidden within the view; isVisibleTo ignores whether the
    // window itself is on screen.
    const auto bar = [this](const char *name) -> double {
        auto *widget = find<ui::ProgressBar>(QLatin1String(name));
        return widget && widget->isVisibleTo(&view) ? widget->value() : -1;
    };
    // A hidden label reads as the empty string, matching the Shown convention.
    const auto label = [this](const char *name) -> QString {
        return shown(QLatin1String(name)) ? text(QLatin1String(name)) : QString();
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const Values &v = row.values;
        {
            // All the status values are set while one Update on the store is alive; its scope
            // closes before the source type changes and the view settles.
            StatusStore::Update update(status);
            status.setIsProcessing(v.processing);
            status.setCurrentFileName(v.file);
            status.setLastMessage(v.message);
            status.setCurrentFileIndex(v.index);
            status.setTotalFiles(v.total);
            status.setCurrentBatchStartIndex(v.batchStart);
            status.setCurrentBatchSize(v.batchSize);
            status.setCurrentBatchNumber(v.batchNumber);
            status.setTotalBatchCount(v.batches);
            status.setProcessed(v.processed);
            // failed is fixed at 0 so that only the listed values vary between rows.
            status.setFailed(0);
            status.setIsWaitingForAPI(v.waiting);
            status.setFtpIsChecking(v.ftpChecking);
            status.setFtpIsDownloading(v.ftpDownloading);
            status.setFtpStatusMessage(v.ftpMessage);
            status.setFtpTotalBytesToDownload(v.ftpBytes);
            status.setFtpDownloadProgress(v.ftpProgress);
        }
        settings.setSourceType(v.source);
        settle();
        const Shown &s = row.shown;
        const bool local = v.source == SourceType::local;
        // ASSERT stops the row when the wrong block shows, before its label checks cascade into
        // failures.
        ASSERT_EQ(shown(QStringLiteral("processingProgressBlock")), local && v.processing);
        ASSERT_EQ(shown(QStringLiteral("ftpProgressBlock")), !local);
        if (local) {
            EXPECT_EQ(label("processingCurrent"), s.current);
            EXPECT_EQ(label("processingCount"), s.count);
            EXPECT_EQ(label("processingBatch"), s.batch);
            EXPECT_EQ(label("processingBatches"), s.batches);
            EXPECT_EQ(shown(QStringLiteral("waitingSpinner")), s.waitSpinner);
            EXPECT_EQ(find<ui::Spinner>(QStringLiteral("waitingSpinner"))->isSpinning(), s.waitSpinner);
            EXPECT_NEAR(bar("currentBatchProgress"), s.batchBar, 1e-9);
            EXPECT_NEAR(bar("batchAwareProgress"), s.overallBar, 1e-9);
            // The overall bar keeps a height of 2 in every local row.
            EXPECT_EQ(find(QStringLiteral("batchAwareProgress"))->height(), 2);
        } else {
            EXPECT_EQ(label("ftpCurrentFile"), s.ftpFile);
            EXPECT_EQ(label("ftpFilePosition"), s.ftpPosition);
            EXPECT_EQ(label("ftpStatusMessage"), s.ftpMessage);
            EXPECT_EQ(shown(QStringLiteral("ftpSpinner")), s.ftpSpinner);
            EXPECT_EQ(find<ui::Spinner>(QStringLiteral("ftpSpinner"))->isSpinning(), s.ftpSpinner);
            EXPECT_EQ(shown(QStringLiteral("ftpStateRow")), s.ftpSpinner || !s.ftpMessage.isEmpty());
            // A processing run on FTP shows the overall bar; otherwise the download bar shows, and
            // only with bytes to download, as the 0-byte row gives -1.
            EXPECT_NEAR(v.processing ? bar("ftpOverallProgress") : bar("ftpDownloadProgress"), s.ftpBar, 1e-9);
        }
    }
}

// A bar draws its clamped share: the fill of a 1.3 bar is the whole track, of a -0.2 bar nothing.
TEST_F(MenuActionsTest, BarsDrawTheirClampedShare)
{
    ui::ProgressBar bar;
    // On a 100×6 bar, x = 10 and x = 90 sample the left and right tenths of the track at
    // mid-height.
    bar.resize(100, 6);
    const QColor fill = ui::accentColor(bar.palette());
    const struct {
        double value;
        bool leftFilled, rightFilled;
    } rows[] = {{1.3, true, true}, {-0.2, false, false}, {0.5, true, false}, {std::nan(""), false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        bar.setValue(row.value);
        const QImage image = bar.grab().toImage();
        EXPECT_EQ(image.pixelColor(10, 3) == fill, row.leftFilled);
        EXPECT_EQ(image.pixelColor(90, 3) == fill, row.rightFilled);
    }
}

class RecordingOpener : public ui::UrlOpener
{
public:
    // Records each URL and reports success, so the footer sees a successful open without any real
    // browser.
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

TEST_F(MenuActionsTest, FooterOpensFeedbackAndHelp)
{
    // The feedback target comes from this environment variable, set on the temporary environment.
    env.setVariable("VARNEL_FEEDBACK_PAGE_URL", QStringLiteral("https://feedback.example.com/varnel"));
    RecordingOpener opener;
    // The recording opener is installed only for this click and reset to nullptr at once, so no
    // other test reaches the stack object.
    ui::UrlOpener::setCurrent(&opener);
    click(QStringLiteral("sendFeedback"));
    ui::UrlOpener::setCurrent(nullptr);
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://feedback.example.com/varnel"))});
    auto *feedback = find<QPushButton>(QStringLiteral("sendFeedback"));
    EXPECT_TRUE(feedback->isFlat());
    // The flat feedback button takes its text colour from textColor of (0, 122, 255).
    EXPECT_EQ(feedback->palette().color(QPalette::ButtonText), ui::textColor(QColor(0, 122, 255)));
    // Caption All uses the warning orange and Download All the error red, both read from the
    // Active colour group.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("captionAllLocalImages"))
                  ->palette()
                  .color(QPalette::Active, QPalette::ButtonText),
              ui::textColor(ui::kWarningOrange));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("downloadCaptionALLFromFTPServer"))
                  ->palette()
                  .color(QPalette::Active, QPalette::ButtonText),
              ui::textColor(ui::kErrorRed));
    click(QStringLiteral("iptcHelp"));
    // The help button posts "ShowHelpWindow", and it must be the only notification posted since
    // the fixture was built.
    EXPECT_EQ(posted, QStringList{QStringLiteral("ShowHelpWindow")});
}

} // namespace
} // namespace varnel
