/*
 * Checks that the main window's column follows the settings and status stores it draws: which rows
 * show for each source, the FTP and API-key warnings, the folder panels, team and sport controls,
 * colour swatches, layout and scrolling, and the info popovers. The fixture builds one context on
 * a counting secret store, a scripted file panel and the view at 480×600, and ViewProbe looks
 * widgets up by object name. Most checks read widgets right after a store setter, so they rely on
 * the view redrawing within that call; settle() is used where layout or queued work must finish
 * first.
 */
#include "ScriptedFilePanel.h"
#include "UiTestContext.h"
#include "ViewProbe.h"

#include "platform/NotificationCenter.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"
#include "ui/menu/ColorSwatchPicker.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/ElidedLabel.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/SegmentedControl.h"
#include "ui/shared/Switch.h"
#include "ui/shared/TextStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace varnel {
namespace {

// Counts the reads that reach the secret store.
class CountingSecretStore : public MemorySecretStore
{
public:
    // Each read is counted and then answered by the memory store, so a test can compare the count
    // before and after redraws.
    SecretResult find(const QString &service, const QString &account) override
    {
        ++finds;
        return MemorySecretStore::find(service, account);
    }
    int finds = 0;
};

// find, shown and text come from ViewProbe and work on the view passed to probeView.
class MenuContentViewTest : public ::testing::Test, protected test::ViewProbe
{
protected:
    // Members are built in declaration order (env, secrets, context, settings, status, panel,
    // view), so the view is constructed on a context that already uses the counting store; no
    // alerts service is given here.
    MenuContentViewTest()
        : settings(context->settings())
        , status(context->status())
        , view(ui::MenuContentView::Services{&settings, &status, &panel, nullptr, &context->runs()})
    {
        probeView(view);
        view.resize(480, 600);
        view.show();
        QCoreApplication::processEvents();
    }

    // Returns an invalid QColor when no widget has the name, so a comparison fails instead of
    // dereferencing null.
    QColor textColor(const QString &name) const
    {
        auto *widget = find(name);
        return widget ? widget->palette().color(QPalette::WindowText) : QColor();
    }
    // Runs the test's queued work first and then one more pass of Qt's events, so resizes and
    // layout changes have taken effect before sizes are read.
    void settle() const
    {
        test::processQueuedEvents();
        QCoreApplication::processEvents();
    }
    // mkpath also creates missing parents and leaves an existing folder as it is; the result is a
    // file URL under the temporary environment.
    QUrl makeFolder(const QString &name) const
    {
        const QString path = env.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return QUrl::fromLocalFile(path);
    }

    test::TempEnvironment env;
    std::shared_ptr<CountingSecretStore> secrets = std::make_shared<CountingSecretStore>();
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext(secrets);
    SettingsStore &settings;
    StatusStore &status;
    test::ScriptedFilePanel panel;
    ui::MenuContentView view;
};

// The table covers each way FTP settings are incomplete (blank host or user, port 0 or below,
// empty password, empty path) and values that still count as complete (port 70000, a host with
// surrounding blanks).
TEST_F(MenuContentViewTest, SourceRowShowsTheHostOrTheWarningOnlyForTheFtpSource)
{
    const struct {
        const char *what;
        SourceType source;
        QString host, user, password, path;
        int port;
        bool hostShown, warningShown;
    } rows[] = {
        {"local, complete", SourceType::local, "ftp.example.com", "me", "pw", "/", 21, false, false},
        {"local, incomplete", SourceType::local, "", "", "", "", 0, false, false},
        {"ftp, complete, default path", SourceType::ftp, "ftp.example.com", "me", "pw", "/", 21, true, false},
        {"ftp, host of blanks", SourceType::ftp, "   ", "me", "pw", "/", 21, false, true},
        {"ftp, port 0", SourceType::ftp, "ftp.example.com", "me", "pw", "/", 0, false, true},
        {"ftp, port -1", SourceType::ftp, "ftp.example.com", "me", "pw", "/", -1, false, true},
        {"ftp, no upper bound on the port", SourceType::ftp, "ftp.example.com", "me", "pw", "/", 70000, true, false},
        {"ftp, empty password", SourceType::ftp, "ftp.example.com", "me", "", "/", 21, false, true},
        {"ftp, user of blanks", SourceType::ftp, "ftp.example.com", " \t", "pw", "/", 21, false, true},
        {"ftp, empty path", SourceType::ftp, "ftp.example.com", "me", "pw", "", 21, false, true},
        {"ftp, host with blanks", SourceType::ftp, "  ftp.example.com ", "me", "pw", "/", 21, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        settings.setFtpHost(row.host);
        settings.setFtpUsername(row.user);
        settings.setFtpPassword(row.password);
        settings.setFtpPath(row.path);
        settings.setFtpPort(row.port);
        settings.setSourceType(row.source);
        const bool ftp = row.source == SourceType::ftp;
        // isFTPConfigured does not look at the source: for FTP rows it matches whether the host is
        // shown, and for local rows whether the fields are complete, which the port marks here
        // ("local, complete" has 21 and gives true, "local, incomplete" has 0 and gives false).
        EXPECT_EQ(ui::MenuContentView::isFTPConfigured(settings), row.hostShown || (!ftp && row.port == 21));
        EXPECT_EQ(shown(QStringLiteral("ftpHostLabel")), row.hostShown);
        EXPECT_EQ(shown(QStringLiteral("ftpWarningRow")), row.warningShown);
        if (row.hostShown) {
            // The padded host "  ftp.example.com " is shown with its blanks.
            EXPECT_EQ(text(QStringLiteral("ftpHostLabel")), row.host) << "as stored, not trimmed";
        }
        if (row.warningShown) {
            EXPECT_EQ(text(QStringLiteral("incompleteFtpSettings")), QStringLiteral("Incomplete FTP settings"));
            // Whole, in the window's own width and in the narrowest (the text wraps, no word is
            // cut, and the column scrolls below its minimum).
            for (const int width : {480, 300}) {
                // 300 is below the column's minimum, so there the column keeps its minimum width
                // and the view scrolls rather than cutting the warning.
                view.resize(width, 600);
                settle();
                QWidget *warning = find(QStringLiteral("incompleteFtpSettings"));
                EXPECT_GE(warning->width(), warning->minimumSizeHint().width()) << width;
                EXPECT_GE(warning->height(), warning->heightForWidth(warning->width())) << width;
                EXPECT_GE(view.column().width(), ui::MenuContentView::minimumColumnWidth);
            }
            // Back to the fixture's width so the next row starts from the same layout.
            view.resize(480, 600);
        }
        // Exactly one of the watch folder and destination folder rows shows, chosen by the source.
        EXPECT_EQ(shown(QStringLiteral("watchFolderRow")), !ftp);
        EXPECT_EQ(shown(QStringLiteral("destinationFolderRow")), ftp);
        EXPECT_EQ(shown(QStringLiteral("ftpProgressBlock")), ftp);
        auto *picker = find<ui::SegmentedControl>(QStringLiteral("sourcePicker"));
        // Segment 0 is the local source and segment 1 FTP.
        EXPECT_EQ(picker->currentIndex(), ftp ? 1 : 0);
    }

    // The warning's button brings up the settings window.
    QStringList posted;
    // Collects every notification name posted to the default centre while the view exists.
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &view,
                     [&posted](const QString &name) { posted.append(name); });
    // The warning row's own button, named "settings".
    QTest::mouseClick(find(QStringLiteral("ftpWarningRow"))->findChild<QAbstractButton *>(QStringLiteral("settings")),
                      Qt::LeftButton);
    EXPECT_EQ(posted, QStringList{QStringLiteral("ShowSettingsWindow")});
}

TEST_F(MenuContentViewTest, SourcePickerWritesOnlyAChoiceThatDiffersAndFoldersKeepTheirValues)
{
    const QUrl watch = makeFolder(QStringLiteral("watch"));
    const QUrl destination = makeFolder(QStringLiteral("downloads"));
    settings.setIngestFolder(watch);
    settings.setDestinationFolder(destination);
    settle();
    QSignalSpy sourceWrites(&settings, &SettingsStore::sourceTypeChanged);
    auto *picker = find<ui::SegmentedControl>(QStringLiteral("sourcePicker"));
    // Clicking the segment already selected must not emit sourceTypeChanged; the two real switches
    // that follow make the count 2.
    QTest::mouseClick(picker->button(0), Qt::LeftButton); // already local
    EXPECT_EQ(sourceWrites.size(), 0);
    QTest::mouseClick(picker->button(1), Qt::LeftButton);
    EXPECT_EQ(settings.sourceType(), SourceType::ftp);
    // Folder labels show the path after one leading space.
    EXPECT_EQ(text(QStringLiteral("destinationFolderLabel")), QStringLiteral(" ") + destination.toLocalFile());
    QTest::mouseClick(picker->button(0), Qt::LeftButton);
    EXPECT_EQ(settings.sourceType(), SourceType::local);
    EXPECT_EQ(sourceWrites.size(), 2);
    EXPECT_EQ(text(QStringLiteral("ingestFolderLabel")), QStringLiteral(" ") + watch.toLocalFile());
    // Switching back to local leaves the stored destination folder as it was.
    EXPECT_EQ(settings.destinationFolder(), destination);
}

// The FTP progress block shows for the FTP source whether or not a run is processing; the
// processing block shows only for a local source while processing.
TEST_F(MenuContentViewTest, ProgressBlocksFollowTheSourceAndTheRun)
{
    const struct {
        SourceType source;
        bool processing;
        bool ftpBlock, processingBlock;
    } rows[] = {
        {SourceType::local, false, false, false},
        {SourceType::local, true, false, true},
        {SourceType::ftp, false, true, false},
        {SourceType::ftp, true, true, false},
    };
    for (const auto &row : rows) {
        // rawValue gives the source's stored string for the trace message.
        SCOPED_TRACE(testing::Message() << rawValue(row.source).toStdString() << " processing " << row.processing);
        settings.setSourceType(row.source);
        status.setIsProcessing(row.processing);
        EXPECT_EQ(shown(QStringLiteral("ftpProgressBlock")), row.ftpBlock);
        EXPECT_EQ(shown(QStringLiteral("processingProgressBlock")), row.processingBlock);
        // These rows show in all four combinations of source and processing.
        for (const char *always : {"imageProcessingHeaderRow", "autoProcessingRow", "overwriteRow", "actionsBox",
                                   "footerRow", "footerDivider"})
            EXPECT_TRUE(shown(QLatin1String(always))) << always;
    }
}

TEST_F(MenuContentViewTest, BannerFollowsTheStoredKeyAsTheSettingsWindowChangesIt)
{
    QStringList posted;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &view,
                     [&posted](const QString &name) { posted.append(name); });
    // Removal appears twice so the banner is seen to come back after a key was stored.
    const struct {
        QString key;
        bool warning;
    } rows[] = {
        {QStringLiteral("k"), false},
        {QString(), true},
        {QStringLiteral("  "), false}, // blanks count as a key
        {QStringLiteral("sk-0123456789"), false},
        {QString(), true},
    };
    // The banner row is looked up once and reused for every row.
    QWidget *banner = find(QStringLiteral("apiKeyBannerRow"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        // As the settings window does it: store or remove the key, then set hasAPIKey.
        if (row.key.isEmpty()) {
            ASSERT_TRUE(settings.removeOpenAIAPIKey());
            settings.setHasAPIKey(false);
        } else {
            ASSERT_TRUE(settings.saveOpenAIAPIKey(row.key));
            settings.setHasAPIKey(true);
        }
        // The warning text and the banner's Settings button both follow the stored key; a key of
        // blanks counts as a key.
        EXPECT_EQ(shown(QStringLiteral("noApiKeySet")), row.warning);
        EXPECT_EQ(banner->findChild<QPushButton *>(QStringLiteral("settings"))->isVisibleTo(&view), row.warning);
    }
    // The texts, colour and button are checked after the last row, which leaves the banner shown.
    EXPECT_EQ(text(QStringLiteral("noApiKeySet")), QStringLiteral("\u26A0\uFE0F No API Key Set"));
    EXPECT_EQ(textColor(QStringLiteral("noApiKeySet")), ui::textColor(ui::kWarningOrange));
    auto *button = banner->findChild<QPushButton *>(QStringLiteral("settings"));
    EXPECT_EQ(button->text(), QStringLiteral("Settings..."));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(posted, QStringList{QStringLiteral("ShowSettingsWindow")});
}

// A status that changes each second (the countdown) redraws the view without writing a setting
// and without asking the secret store for the key.
TEST_F(MenuContentViewTest, RedrawsNeverWriteAStoreNorReadTheSecretStore)
{
    settings.setUseTeamIdentification(true);
    settings.setSport(Sport::horseRacing);
    settings.setTeam1Color(QStringLiteral("Teal"));
    // The spy is attached after the setup writes, so only writes made during redraws are counted.
    QSignalSpy writes(&settings, &SettingsStore::changed);
    // Baseline of secret-store reads before the redraws.
    const int secretReads = secrets->finds;
    // Ten countdown steps from 9 to 0, then processing on and off again.
    for (int second = 9; second >= 0; --second)
        status.setNextScanCountdown(second);
    status.setIsProcessing(true);
    status.setIsProcessing(false);
    settle();
    EXPECT_EQ(writes.size(), 0);
    EXPECT_EQ(secrets->finds, secretReads);
    // horseRacing is a sport the menu does not offer and Teal a colour it does not offer, so a
    // redraw that wrote the pickers' selection back would change these stored values.
    EXPECT_EQ(settings.sport(), Sport::horseRacing);
    EXPECT_EQ(settings.team1Color(), QStringLiteral("Teal"));
}

TEST_F(MenuContentViewTest, LocationLabelsShowThePathOrNoneInRed)
{
    const QUrl watch = makeFolder(QStringLiteral("watch"));
    const struct {
        const char *label;
        bool leadingSpace;
    } rows[] = {{"ingestFolderLabel", true}, {"codeReplacementsFileLabel", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        const QString prefix = row.leadingSpace ? QStringLiteral(" ") : QString();
        // With nothing chosen, each label reads "None" in error red.
        EXPECT_EQ(text(QLatin1String(row.label)), prefix + QStringLiteral("None"));
        EXPECT_EQ(textColor(QLatin1String(row.label)), ui::textColor(ui::kErrorRed));
    }
    settings.setIngestFolder(watch);
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(watch.toLocalFile() + QStringLiteral("/codes.txt")));
    EXPECT_EQ(text(QStringLiteral("ingestFolderLabel")), QStringLiteral(" ") + watch.toLocalFile());
    EXPECT_EQ(text(QStringLiteral("codeReplacementsFileLabel")), watch.toLocalFile() + QStringLiteral("/codes.txt"));
    // Once a path is set, the watch folder label turns to the secondary colour.
    EXPECT_EQ(textColor(QStringLiteral("ingestFolderLabel")), ui::secondaryColor(view.palette()));

    // A long path is cut at its end to the label's width, and cut again when the width changes.
    const QUrl deep = makeFolder(QStringLiteral("a-rather-long-folder-name/of-the-shoot-on-saturday/in-the-stadium"));
    // The long nested folder path cannot fit at the narrow width below, so it has to be cut.
    settings.setIngestFolder(deep);
    auto *label = find<ui::ElidedLabel>(QStringLiteral("ingestFolderLabel"));
    view.resize(360, 600);
    settle();
    // The cut is at the end: an ellipsis replaces the tail while the leading space and the start
    // of the path stay.
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(label->text().startsWith(QStringLiteral(" ") + env.path().left(4)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    const QString narrow = label->text();
    view.resize(800, 600);
    settle();
    // A wider window shows more of the path, so the label recomputes its text on resize.
    EXPECT_GT(label->text().size(), narrow.size());
}

TEST_F(MenuContentViewTest, FolderPanelsWriteTheChoiceAndACancelWritesNothing)
{
    const QUrl watch = makeFolder(QStringLiteral("watch"));
    const QUrl other = makeFolder(QStringLiteral("other"));
    const QUrl codes = QUrl::fromLocalFile(watch.toLocalFile() + QStringLiteral("/codes.txt"));
    // Answers are used in order: the first click gets the watch folder, the second an empty answer
    // (a cancel), the third the codes file.
    panel.answers = {{watch}, {}, {codes}};
    QSignalSpy folderWrites(&settings, &SettingsStore::ingestFolderChanged);

    QTest::mouseClick(find<QPushButton>(QStringLiteral("selectWatchFolder")), Qt::LeftButton);
    // The panel's answer arrives asynchronously, hence the wait for the store.
    EXPECT_TRUE(test::waitUntil([&] { return settings.ingestFolder() == watch; }));
    ASSERT_EQ(panel.requests.size(), 1);
    const ui::FilePanelRequest &folderRequest = panel.requests[0];
    EXPECT_EQ(folderRequest.choose, ui::FilePanelRequest::Choose::folders);
    EXPECT_FALSE(folderRequest.multiple);
    EXPECT_TRUE(folderRequest.canCreateFolders);
    EXPECT_EQ(folderRequest.acceptLabel, QStringLiteral("Choose"));
    // The folder panel starts at the desktop folder.
    EXPECT_EQ(folderRequest.startFolder, ui::desktopFolder());
    EXPECT_EQ(text(QStringLiteral("ingestFolderLabel")), QStringLiteral(" ") + watch.toLocalFile());

    QTest::mouseClick(find<QPushButton>(QStringLiteral("selectWatchFolder")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return panel.requests.size() == 2; }));
    // After the cancel's request is seen, settling gives any write time to happen before checking
    // that none did.
    settle();
    EXPECT_EQ(settings.ingestFolder(), watch) << "cancelled";
    // Only the first choice emitted ingestFolderChanged.
    EXPECT_EQ(folderWrites.size(), 1);

    QTest::mouseClick(find<QPushButton>(QStringLiteral("selectCodeReplacementsFile")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return settings.codeReplacementsFile() == codes; }));
    ASSERT_EQ(panel.requests.size(), 3);
    EXPECT_EQ(panel.requests[2].choose, ui::FilePanelRequest::Choose::files);
    // No suffixes means the panel accepts any file.
    EXPECT_TRUE(panel.requests[2].suffixes.isEmpty()) << "any file";
    EXPECT_FALSE(panel.requests[2].multiple);

    // The destination folder's button, on the FTP source.
    settings.setSourceType(SourceType::ftp);
    // The destination folder button only shows for the FTP source, which is why the source is
    // switched first.
    panel.answers = {{other}};
    QTest::mouseClick(find<QPushButton>(QStringLiteral("selectDestinationFolder")), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return settings.destinationFolder() == other; }));
    // Choosing the destination leaves the watch folder unchanged.
    EXPECT_EQ(settings.ingestFolder(), watch);
}

TEST_F(MenuContentViewTest, TeamRowsFollowTheJerseySwitchAndShowTheStoredTeams)
{
    // Team rows are hidden until jersey-colour identification is turned on.
    EXPECT_FALSE(shown(QStringLiteral("teamRows")));
    auto *jersey = find<ui::Switch>(QStringLiteral("identifyByJerseyColor"));
    QTest::mouseClick(jersey, Qt::LeftButton);
    EXPECT_TRUE(settings.useTeamIdentification());
    EXPECT_TRUE(shown(QStringLiteral("teamRows")));
    // Defaults: empty names behind their placeholders, Blue and White.
    const struct {
        int team;
        const char *placeholder;
        const char *color;
    } defaults[] = {{1, "Team 1 Name", "Blue"}, {2, "Team 2 Name", "White"}};
    for (const auto &row : defaults) {
        auto *field = find<QLineEdit>(QStringLiteral("team%1Name").arg(row.team));
        EXPECT_EQ(field->text(), QString());
        EXPECT_EQ(field->placeholderText(), QLatin1String(row.placeholder));
        auto *picker = find<ui::ColorSwatchPicker>(QStringLiteral("team%1ColorPicker").arg(row.team));
        EXPECT_EQ(picker->currentText(), QLatin1String(row.color));
        // The colour pickers have a fixed width of 140.
        EXPECT_EQ(picker->width(), 140);
    }

    // Typing writes the store at each key; the redraw that follows leaves the cursor alone.
    auto *name = find<QLineEdit>(QStringLiteral("team1Name"));
    // A store write shows in the field.
    settings.setTeam1Name(QStringLiteral("Hawks"));
    EXPECT_EQ(name->text(), QStringLiteral("Hawks"));
    name->setFocus();
    // With the cursor after "Ha", typing x gives "Haxwks" in the store and leaves the cursor at 3.
    name->setCursorPosition(2);
    QTest::keyClick(name, Qt::Key_X);
    EXPECT_EQ(settings.team1Name(), QStringLiteral("Haxwks"));
    EXPECT_EQ(name->cursorPosition(), 3);
    settings.setTeam2Name(QStringLiteral("Owls"));
    // A redraw caused by another team's name keeps the cursor where the user left it.
    EXPECT_EQ(name->cursorPosition(), 3);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team2Name"))->text(), QStringLiteral("Owls"));

    // Turning the switch off hides the rows but keeps the names stored.
    QTest::mouseClick(jersey, Qt::LeftButton);
    EXPECT_FALSE(shown(QStringLiteral("teamRows")));
    EXPECT_EQ(settings.team1Name(), QStringLiteral("Haxwks")) << "kept while hidden";
    // A store write turns the switch back on, as well as showing the rows.
    settings.setUseTeamIdentification(true);
    EXPECT_TRUE(shown(QStringLiteral("teamRows")));
    EXPECT_TRUE(jersey->isChecked());
}

TEST_F(MenuContentViewTest, SportMenuAndTheFootballOnlyOption)
{
    auto *picker = find<QComboBox>(QStringLiteral("sportPicker"));
    // The sport picker has a fixed width of 170, and every item has an icon.
    EXPECT_EQ(picker->width(), 170);
    QStringList names;
    for (int i = 0; i < picker->count(); ++i) {
        names.append(picker->itemText(i));
        EXPECT_FALSE(picker->itemIcon(i).isNull()) << picker->itemText(i).toStdString();
    }
    EXPECT_EQ(names, (QStringList{"Baseball", "Basketball", "Cross Country", "Football", "Lacrosse", "Soccer",
                                  "Softball", "Track & Field", "Volleyball"}));
    // Football is the default sport.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Football"));

    auto *option = find<ui::Switch>(QStringLiteral("includeBothOffenseDefenseInCaptions"));
    auto *optionRow = find<ui::OptionRow>(QStringLiteral("offenseDefenseRow"));
    auto *note = find<QLabel>(QStringLiteral("footballOnlyNote"));
    // The option is turned on while Football is chosen, so the steps below can see it switched
    // off.
    QTest::mouseClick(option, Qt::LeftButton);
    EXPECT_TRUE(settings.includeOffenseDefense());

    // setCurrentIndex alone does not emit activated, which QComboBox emits only for user choices,
    // so the helper emits it to act as the user.
    const auto choose = [picker](const QString &sport) {
        const int index = picker->findText(sport);
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    };
    // Leaving Football turns the option off and disables it; returning to Football enables it
    // again but leaves it off.
    const struct {
        const char *sport;
        bool football;
        bool optionOn;
    } steps[] = {{"Soccer", false, false}, {"Football", true, false}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.sport);
        choose(QLatin1String(step.sport));
        EXPECT_EQ(displayName(settings.sport()), QLatin1String(step.sport));
        EXPECT_EQ(settings.includeOffenseDefense(), step.optionOn);
        EXPECT_EQ(option->isChecked(), step.optionOn);
        EXPECT_EQ(option->isEnabled(), step.football);
        // The option's label uses the primary text colour when enabled and the secondary colour
        // when disabled.
        EXPECT_EQ(optionRow->label().palette().color(QPalette::WindowText),
                  step.football ? ui::primaryTextColor(view.palette()) : ui::secondaryColor(view.palette()));
        // The note is checked relative to its parent, so it shows only when the sport is not
        // Football.
        EXPECT_EQ(note->isVisibleTo(note->parentWidget()), !step.football);
    }
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("\nNote: This option is only available for Football.")));

    // A disabled switch cannot be changed.
    choose(QStringLiteral("Soccer"));
    // A click on the disabled switch leaves the option off.
    QTest::mouseClick(option, Qt::LeftButton);
    EXPECT_FALSE(settings.includeOffenseDefense());

    // Choosing the sport already chosen writes nothing.
    QSignalSpy sportWrites(&settings, &SettingsStore::sportChanged);
    // Choosing the sport already stored must not emit sportChanged.
    choose(QStringLiteral("Soccer"));
    EXPECT_EQ(sportWrites.size(), 0);

    // A stored sport the menu does not offer selects nothing and stays stored.
    settings.setSport(Sport::horseRacing);
    // An index of -1 means the picker shows no item for a sport the menu lacks.
    EXPECT_EQ(picker->currentIndex(), -1);
    // An unrelated write forces a redraw, which must leave horseRacing stored.
    settings.setTeam1Name(QStringLiteral("redraw"));
    EXPECT_EQ(settings.sport(), Sport::horseRacing);
}

TEST_F(MenuContentViewTest, SwatchesAreTheNamedColoursAndAnUnknownNameSelectsNothing)
{
    settings.setUseTeamIdentification(true);
    auto *picker = find<ui::ColorSwatchPicker>(QStringLiteral("team1ColorPicker"));
    // Thirteen colours, listed with their RGB values in menu order.
    ASSERT_EQ(picker->count(), 13);
    const struct {
        const char *name;
        int r, g, b;
    } rows[] = {
        {"Black", 0, 0, 0},      {"White", 255, 255, 255}, {"Gray", 128, 128, 128}, {"Red", 255, 0, 0},
        {"Maroon", 128, 0, 0},   {"Orange", 255, 128, 0},  {"Yellow", 255, 255, 0}, {"Gold", 255, 214, 0},
        {"Tan", 209, 181, 140},  {"Green", 0, 255, 0},     {"Blue", 0, 0, 255},     {"Navy", 0, 0, 128},
        {"Purple", 128, 0, 128},
    };
    for (int i = 0; i < 13; ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(picker->itemText(i), QLatin1String(row.name)) << "in menu order";
        // The centre pixel of the item's swatch, as the menu draws it.
        const QImage image = picker->itemIcon(i).pixmap(16, 16).toImage();
        const QColor centre = image.pixelColor(8, 8);
        EXPECT_NEAR(centre.red(), row.r, 1);
        EXPECT_NEAR(centre.green(), row.g, 1);
        EXPECT_NEAR(centre.blue(), row.b, 1);
    }
    // Names are matched with their case: lower-case spellings, an unknown name and the empty name
    // all get Blue's colour.
    for (const char *unknown : {"Teal", "navy", "blue", ""})
        EXPECT_EQ(ui::colorForName(QLatin1String(unknown)), ui::colorForName(QStringLiteral("Blue"))) << unknown;

    // The user's choice is stored by name.
    const int tan = picker->findText(QStringLiteral("Tan"));
    picker->setCurrentIndex(tan);
    // Activating an item stores the colour's name, here "Tan", not its value.
    Q_EMIT picker->activated(tan);
    EXPECT_EQ(settings.team1Color(), QStringLiteral("Tan"));
    EXPECT_FALSE(picker->itemIcon(picker->currentIndex()).isNull()) << "the closed menu shows the swatch too";

    // A stored name the menu does not offer selects nothing and is kept.
    settings.setTeam2Color(QStringLiteral("Teal"));
    auto *second = find<ui::ColorSwatchPicker>(QStringLiteral("team2ColorPicker"));
    // A stored name the menu lacks, Teal, leaves the second picker with no selection.
    EXPECT_EQ(second->currentIndex(), -1);
    // An unrelated write forces a redraw, which must keep "Teal" stored.
    settings.setTeam1Name(QStringLiteral("redraw"));
    EXPECT_EQ(settings.team2Color(), QStringLiteral("Teal"));
}

TEST_F(MenuContentViewTest, ColumnIsCentredBetweenItsWidthsAndScrollsInsteadOfSqueezing)
{
    // At 300 the column keeps its minimum of 360 and scrolls; at 480 it fills the viewport; at 800
    // it stops at its maximum of 520.
    const struct {
        int windowWidth;
        int columnWidth;
    } rows[] = {{300, 360}, {480, 0 /* the whole viewport */}, {800, 520}};
    QWidget &column = view.column();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.windowWidth);
        view.resize(row.windowWidth, 600);
        settle();
        if (row.windowWidth == 480) {
            EXPECT_EQ(column.width(), view.viewport()->width());
        } else if (row.windowWidth < 360) {
            // The minimum, or what the widest row needs when that is more (the action buttons).
            EXPECT_EQ(column.width(), std::max(row.columnWidth, column.minimumSizeHint().width()));
            // The column is at least 360 wide even though the window is only 300.
            EXPECT_GE(column.width(), 360);
        } else {
            EXPECT_EQ(column.width(), row.columnWidth);
        }
        // The horizontal scroll bar appears only below the 360 minimum.
        EXPECT_EQ(view.horizontalScrollBar()->isVisible(), row.windowWidth < 360);
        if (row.windowWidth > 520) {
            // The side margins differ by at most 1; for example, a viewport 790 wide leaves 135 on
            // each side of a 520 column.
            const int left = column.x();
            const int right = view.viewport()->width() - column.geometry().right() - 1;
            EXPECT_NEAR(left, right, 1) << "centred";
        }
    }

    // All that can show: taller than the window, so the column keeps its height and scrolls.
    view.resize(480, 600);
    // Team rows and the FTP source together show the most rows, making the column taller than 600.
    settings.setUseTeamIdentification(true);
    settings.setSourceType(SourceType::ftp);
    settle();
    // Its height at its width: texts that wrap take the lines they need there.
    EXPECT_EQ(column.height(), column.hasHeightForWidth() ? column.heightForWidth(column.width())
                                                          : column.sizeHint().height());
    // The column's height is what its width calls for and never below its minimum.
    EXPECT_GE(column.height(), column.minimumSizeHint().height());
    if (column.height() > view.viewport()->height()) {
        EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    }
    // Every child of the column keeps its own height: none is squeezed below what it asks for.
    for (QWidget *child : column.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Only direct children visible in the column are checked; separate windows are skipped.
        if (child->isVisibleTo(&column) && !child->isWindow()) {
            EXPECT_GE(child->height(), child->minimumSizeHint().height()) << child->objectName().toStdString();
            if (child->hasHeightForWidth()) {
                EXPECT_GE(child->height(), child->heightForWidth(child->width())) << child->objectName().toStdString();
            }
        }
    }
}

// At the window's width of 480 the column fits beside the vertical scroll bar whatever it shows:
// the longest texts (the FTP source's auto-mode label) wrap, so no horizontal bar appears.
TEST_F(MenuContentViewTest, AtItsWidthOnlyTheVerticalScrollBarAppears)
{
    // The cases range from the fewest rows to the most, ending with FTP, teams and auto mode,
    // whose auto-mode label is the longest text.
    const struct {
        const char *name;
        SourceType source;
        bool teams;
        bool autoMode;
    } rows[] = {
        {"local", SourceType::local, false, false},
        {"FTP", SourceType::ftp, false, false},
        {"FTP with teams", SourceType::ftp, true, false},
        {"FTP with teams in auto mode", SourceType::ftp, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Incomplete FTP settings, which the source row warns of, and complete ones.
        settings.setFtpHost(row.teams ? QStringLiteral("ftp.example.com") : QString());
        // Rows with teams get complete FTP settings and the others empty ones, so both the warning
        // row and the host label are measured.
        settings.setFtpUsername(row.teams ? QStringLiteral("camera") : QString());
        settings.setFtpPassword(row.teams ? QStringLiteral("secret") : QString());
        settings.setFtpPath(row.teams ? QStringLiteral("/uploads") : QString());
        settings.setSourceType(row.source);
        settings.setUseTeamIdentification(row.teams);
        settings.setAutoMode(row.autoMode);
        // At a height of 400 every case is taller than the viewport, so vertical scrolling must
        // not bring a horizontal bar with it.
        for (const int height : {600, 400}) {
            view.resize(480, height);
            settle();
            const QWidget &column = view.column();
            // The vertical bar is required only when the column is taller than the viewport even
            // counting the horizontal bar's height.
            if (column.height() > view.viewport()->height() + view.horizontalScrollBar()->height()) {
                EXPECT_TRUE(view.verticalScrollBar()->isVisible()) << height;
            }
            EXPECT_FALSE(view.horizontalScrollBar()->isVisible()) << height;
            // The column never gets wider than the viewport.
            EXPECT_LE(column.width(), view.viewport()->width()) << height;
        }
    }
    settings.setAutoMode(false);
}

TEST_F(MenuContentViewTest, EachInfoButtonOpensItsNamedPopoverThroughItsFlag)
{
    // The FTP source is needed for the destination folder's info button to show.
    settings.setSourceType(SourceType::ftp);
    // Each row pairs a button with its popover, the view's Flag behind it, the title that is also
    // the button's accessible name, and the title label's width.
    const struct {
        const char *button;
        const char *popover;
        ui::Flag *flag;
        const char *title;
        int width;
    } rows[] = {
        {"sportInfoButton", "sportInfoPopover", &view.showSportInfo, "Why Choose a Sport?", 300},
        {"audioFilesInfoButton", "audioFilesInfoPopover", &view.showAudioFilesInfo, "Prioritize Audio Files", 280},
        {"jerseyColorInfoButton", "jerseyColorInfoPopover", &view.showJerseyColorInfo, "Identify by Jersey Color", 280},
        {"offenseDefenseInfoButton", "offenseDefenseInfoPopover", &view.showOffenseDefenseInfo,
         "Include Offense/Defense", 280},
        {"destinationFolderInfoButton", "destinationFolderInfoPopover", &view.showDestinationFolderInfo,
         "FTP Destination Folder", 280},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.popover);
        auto *button = find<ui::InfoButton>(QLatin1String(row.button));
        auto *popover = find<ui::InfoPopover>(QLatin1String(row.popover));
        ASSERT_TRUE(button && popover);
        EXPECT_EQ(button->accessibleName(), QLatin1String(row.title));
        EXPECT_FALSE(row.flag->value());
        // A click sets the flag and shows the popover; a second click clears the flag and hides it
        // again.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(row.flag->value());
        EXPECT_TRUE(popover->isVisible());
        EXPECT_EQ(popover->texts().first()->text(), QLatin1String(row.title));
        EXPECT_EQ(popover->texts().first()->font().bold(), true);
        // The title label is 300 wide in the sport popover and 280 in the others.
        EXPECT_EQ(popover->texts().first()->width(), row.width);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(row.flag->value());
        EXPECT_FALSE(popover->isVisible());
    }
    // The destination folder's info button also carries the same explanation as a tooltip.
    EXPECT_EQ(find(QStringLiteral("destinationFolderInfoButton"))->toolTip(),
              QStringLiteral("Files will be downloaded from the FTP server to this folder for local editing and "
                             "captioning"));
}

} // namespace
} // namespace varnel
