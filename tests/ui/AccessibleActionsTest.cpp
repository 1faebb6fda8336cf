// The windows driven the way a screen reader drives them: every switch and segment toggled
// through its accessible action stores its value once, a redraw from the store stores nothing,
// and every info button opens and closes its popover through its accessible action.

#include "ScriptedFilePanel.h"
#include "UiTestContext.h"

#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/ImageFixtures.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/Binding.h"
#include "ui/shared/InfoPopover.h"
#include "ui/windows/SettingsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QDir>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace varnel {
namespace {

// Runs the action a screen reader offers for the widget, as the accessibility bridge does.
void doAccessibleAction(QWidget *widget, const QString &action)
{
    // Follows the same route the platform's accessibility bridge takes: the widget's accessible
    // interface first, then its action interface. An ASSERT inside this void helper ends only the
    // helper, not the calling test.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface *actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    // When the requested action is missing, the failure message lists every action name that is
    // offered.
    ASSERT_TRUE(actions->actionNames().contains(action)) << actions->actionNames().join(u',').toStdString();
    actions->doAction(action);
}

// Searches only the methods declared by the object's own class, starting at methodOffset, so
// signals inherited from base classes are not found. If no signal has the name, it records a
// failure and returns an invalid QMetaMethod.
QMetaMethod signalNamed(const QObject &object, const char *name)
{
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name() == name)
            return method;
    }
    ADD_FAILURE() << "no signal " << name;
    return {};
}

class AccessibleActions : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so env and context exist before settings is
    // bound to the context's store, and both views are built after settings.
    AccessibleActions()
        : settings(context->settings())
        , menu(ui::MenuContentView::Services{&settings, &context->status(), &panel, &alerts, &context->runs()})
        , settingsView(ui::SettingsView::Services{
              &settings, &context->status(), &context->usage(), &context->prompts(), nullptr, &alerts, {}})
    {
        // Auto mode turns on only when everything it needs is there.
        const QString watch = env.path() + QStringLiteral("/watch");
        QDir().mkpath(watch);
        const QString roster = env.path() + QStringLiteral("/roster.txt");
        EXPECT_TRUE(test::writeFile(roster, "12\tDale Vornholt\n"));
        // An API key, a watch folder and a roster file are all in place before the views are
        // shown; the switch test later asserts that every control, including the auto-mode switch,
        // is enabled.
        EXPECT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-0123456789")));
        settings.setHasAPIKey(true);
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));

        menu.resize(480, 600);
        menu.show();
        settingsView.resize(550, 575);
        settingsView.show();
        // Lets the work posted by showing both windows run before any test looks at a widget.
        settle();
    }

    // Searches the menu first and the settings window second, and the first match wins. A name
    // used in both windows therefore resolves to the menu's widget. Returns null after recording a
    // failure when neither window has it.
    QWidget *find(const QString &name) const
    {
        for (const QWidget *window :
             {static_cast<const QWidget *>(&menu), static_cast<const QWidget *>(&settingsView)}) {
            if (auto *widget = window->findChild<QWidget *>(name))
                return widget;
        }
        ADD_FAILURE() << "no widget named " << name.toStdString();
        return nullptr;
    }

    // Runs the queued processing, one pass of the Qt event loop, then the queued processing again.
    // Work posted during the event pass is therefore also run before the test checks anything.
    static void settle()
    {
        test::processQueuedEvents();
        QCoreApplication::processEvents();
        test::processQueuedEvents();
    }

    test::TempEnvironment env;
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext();
    SettingsStore &settings;
    test::ScriptedFilePanel panel;
    test::ScriptedAlerts alerts;
    ui::MenuContentView menu;
    ui::SettingsView settingsView;
};

TEST_F(AccessibleActions, EverySwitchAndSegmentStoresItsValueOnceAndARedrawStoresNothing)
{
    // A checkable control, the name of the store signal that reports its setting, and the two
    // callbacks below.
    struct Row {
        const char *control;
        const char *changedSignal;
        // Puts the store in the state before the action, and back there after it.
        std::function<void()> before;
        // The store holds what the action chose.
        std::function<bool()> stored;
    };
    SettingsStore &s = settings;
    // Most rows clear the setting in before() and check that the action turned it on. The
    // overwrite and append-credit rows start from true and check for false. Each segment row
    // starts on a different choice and checks for its own.
    const QList<Row> rows = {
        // Main window.
        {"localFolder", "sourceTypeChanged", [&] { s.setSourceType(SourceType::ftp); },
         [&] { return s.sourceType() == SourceType::local; }},
        {"ftpServer", "sourceTypeChanged", [&] { s.setSourceType(SourceType::local); },
         [&] { return s.sourceType() == SourceType::ftp; }},
        {"prioritizeAudioFiles", "prioritizeAudioFilesChanged", [&] { s.setPrioritizeAudioFiles(false); },
         [&] { return s.prioritizeAudioFiles(); }},
        {"identifyByJerseyColor", "useTeamIdentificationChanged", [&] { s.setUseTeamIdentification(false); },
         [&] { return s.useTeamIdentification(); }},
        {"includeBothOffenseDefenseInCaptions", "includeOffenseDefenseChanged",
         [&] { s.setIncludeOffenseDefense(false); }, [&] { return s.includeOffenseDefense(); }},
        {"autoModeSwitch", "autoModeChanged", [&] { s.setAutoMode(false); }, [&] { return s.autoMode(); }},
        {"alwaysOverwriteExistingCaptions", "alwaysOverwriteCaptionsChanged",
         [&] { s.setAlwaysOverwriteCaptions(true); }, [&] { return !s.alwaysOverwriteCaptions(); }},
        // Settings window.
        {"autoLaunchWithPhotoMechanic", "launchWithPhotoMechanicChanged", [&] { s.setLaunchWithPhotoMechanic(false); },
         [&] { return s.launchWithPhotoMechanic(); }},
        {"ap", "captionStyleChanged", [&] { s.setCaptionStyle(CaptionStyle::simple); },
         [&] { return s.captionStyle() == CaptionStyle::apSports; }},
        {"getty", "captionStyleChanged", [&] { s.setCaptionStyle(CaptionStyle::apSports); },
         [&] { return s.captionStyle() == CaptionStyle::gettySports; }},
        {"imagn", "captionStyleChanged", [&] { s.setCaptionStyle(CaptionStyle::apSports); },
         [&] { return s.captionStyle() == CaptionStyle::imagnImages; }},
        {"simple", "captionStyleChanged", [&] { s.setCaptionStyle(CaptionStyle::apSports); },
         [&] { return s.captionStyle() == CaptionStyle::simple; }},
        {"appendCreditToCaption", "appendCreditToCaptionChanged", [&] { s.setAppendCreditToCaption(true); },
         [&] { return !s.appendCreditToCaption(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.control);
        row.before();
        settle();
        auto *control = qobject_cast<QAbstractButton *>(find(QLatin1String(row.control)));
        ASSERT_NE(control, nullptr);
        // A disabled control would ignore the toggle, so every row first needs it enabled; for
        // auto mode that is what the fixture's setup provides.
        ASSERT_TRUE(control->isEnabled());
        const bool checkedBefore = control->isChecked();
        // The spy is attached after before() has settled, so its count starts at zero and counts
        // only the action's write and the reset's write.
        QSignalSpy writes(&settings, signalNamed(settings, row.changedSignal));

        doAccessibleAction(control, QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_TRUE(row.stored());
        // Exactly one write: a control that echoed its own change back into the store would
        // produce a second one.
        EXPECT_EQ(writes.size(), 1);
        EXPECT_NE(control->isChecked(), checkedBefore);
        // No row may raise an alert, not even the auto-mode switch.
        EXPECT_TRUE(alerts.shown.isEmpty());

        // Set back from the store: the control follows, and only the store's own write is seen.
        row.before();
        settle();
        // Two writes: the action's and before()'s. A third would mean the control wrote the value
        // back while following the store.
        EXPECT_EQ(writes.size(), 2);
        EXPECT_EQ(control->isChecked(), checkedBefore);
    }
}

TEST_F(AccessibleActions, EveryTextFieldStoresTextAScreenReaderSetsOnce)
{
    // A text field, the store signal for its value, the text a screen reader sets, and how to read
    // the stored value back as text.
    struct Row {
        const char *field;
        const char *changedSignal;
        QString text;
        std::function<QString()> stored;
    };
    SettingsStore &s = settings;
    // The port row reads back the stored integer turned into text, so the typed "2121" must come
    // back unchanged as a number.
    const QList<Row> rows = {
        {"team1Name", "team1NameChanged", "Lions", [&] { return s.team1Name(); }},
        {"team2Name", "team2NameChanged", "Bears", [&] { return s.team2Name(); }},
        {"defaultRightsFallback", "defaultRightsFallbackChanged", "Photo by Jane Doe",
         [&] { return s.defaultRightsFallback(); }},
        {"ftpHost", "ftpHostChanged", "camera.local", [&] { return s.ftpHost(); }},
        {"ftpUsername", "ftpUsernameChanged", "camera", [&] { return s.ftpUsername(); }},
        {"ftpPath", "ftpPathChanged", "/DCIM", [&] { return s.ftpPath(); }},
        {"ftpPort", "ftpPortChanged", "2121", [&] { return QString::number(s.ftpPort()); }},
        // Stored once the typing has paused.
        {"ftpPassword", "ftpPasswordChanged", "secret pass", [&] { return s.ftpPassword(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        QWidget *field = find(QLatin1String(row.field));
        ASSERT_NE(field, nullptr);
        // Attached before the text is replaced, so every write the edit causes is counted.
        QSignalSpy writes(&settings, signalNamed(settings, row.changedSignal));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_TRUE(accessible && accessible->editableTextInterface() && accessible->textInterface());
        // What the accessibility bridge does for a screen reader's "set text contents".
        accessible->editableTextInterface()->replaceText(0, accessible->textInterface()->characterCount(), row.text);
        // Polls until the store holds the new text, since some fields store only after a pause. On
        // failure it prints what was stored.
        EXPECT_TRUE(test::waitUntil([&] { return row.stored() == row.text; })) << row.stored().toStdString();
        // A short extra wait after the match gives any delayed second write time to arrive before
        // the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(writes.size(), 1);
    }
}

TEST_F(AccessibleActions, EveryInfoButtonOpensAndClosesItsPopover)
{
    settings.setSourceType(SourceType::ftp);
    settle();
    // Each info button is paired with the view flag that should follow its popover's visibility.
    const struct {
        const char *button;
        ui::Flag *flag;
    } rows[] = {
        {"destinationFolderInfoButton", &menu.showDestinationFolderInfo},
        {"sportInfoButton", &menu.showSportInfo},
        {"audioFilesInfoButton", &menu.showAudioFilesInfo},
        {"jerseyColorInfoButton", &menu.showJerseyColorInfo},
        {"offenseDefenseInfoButton", &menu.showOffenseDefenseInfo},
        {"overwriteCaptionsInfoButton", &menu.showOverwriteCaptionsInfo},
        {"apiKeyInfoButton", &settingsView.showingAPIKeyInfo},
        {"fallbackInfoButton", &settingsView.showFallbackInfo},
        {"appendCreditInfoButton", &settingsView.showAppendCreditInfo},
        {"rightsFallbackInfoButton", &settingsView.showRightsFallbackInfo},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button);
        auto *button = qobject_cast<ui::InfoButton *>(find(QLatin1String(row.button)));
        ASSERT_NE(button, nullptr);
        // The popover appears asynchronously, so the test waits for it to be visible before
        // reading the flag.
        doAccessibleAction(button, QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(test::waitUntil([&] { return button->popover().isVisible(); }));
        EXPECT_TRUE(row.flag->value());
        // A second press on the same button closes the popover and clears the flag, so no row
        // leaves a popover open for the next.
        doAccessibleAction(button, QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(test::waitUntil([&] { return !button->popover().isVisible(); }));
        EXPECT_FALSE(row.flag->value());
    }
}

} // namespace
} // namespace varnel
