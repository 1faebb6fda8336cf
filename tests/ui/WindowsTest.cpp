/*
 * Checks, with Google Test on live Qt widgets, what the windows made by WidgetWindowFactory show:
 * titles, sizes, window flags, content, shortcuts, the main window's kept frame, the keys that
 * close them and the contrast of their text; a last test checks fittedLook's sizes for given
 * screens. The Windows fixture builds a temporary environment, a test context, a defaults store in
 * that environment's config folder and two command actions, in that order. make() asks the factory
 * for a window and finds the widget it made by comparing the top-level widgets before and after.
 */
#include "UiTestContext.h"
#include "app/ShellWindows.h"
#include "platform/UserDefaults.h"
#include "stores/SettingsStore.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"
#include "ui/WidgetWindowFactory.h"
#include "ui/menu/MainWindow.h"
#include "ui/menu/MenuContentView.h"
#include "ui/shared/TextStyles.h"
#include "ui/windows/AuxiliaryWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The top-level widget a window of the factory was made as: the one that is new.
QWidget *newTopLevel(const QWidgetList &before)
{
    // A QMenu is itself a top-level window, so a menu made along with a window is skipped here;
    // the first new, parentless window that remains is taken.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!before.contains(widget) && widget->isWindow() && !widget->parentWidget() && !qobject_cast<QMenu *>(widget))
            return widget;
    }
    // No new top-level widget was made; callers assert on this before using the widget.
    return nullptr;
}

class Windows : public ::testing::Test
{
protected:
    // The defaults file sits in the temporary config folder, so a frame one test keeps does not
    // reach another.
    Windows()
        : defaults(env.configHome() + QStringLiteral("/settings.conf"))
    {
        // Both actions are owned by `owner` and go with the fixture; tests compare each window's
        // actions and the main menu to this exact list, in this order.
        commands = {new QAction(QStringLiteral("About Varnel Captions"), &owner),
                    new QAction(QStringLiteral("Quit Varnel Captions"), &owner)};
    }

    // Makes a window and finds its widget.
    std::pair<std::unique_ptr<ShellWindow>, QWidget *> make(WindowKind kind)
    {
        // Taken before create() so newTopLevel can tell the widget this call made from those
        // already open.
        const QWidgetList before = QApplication::topLevelWidgets();
        std::unique_ptr<ShellWindow> window
            = factory.create(kind, {commands, &defaults, &context->settings(), &context->status(), &context->usage(),
                                    &context->prompts(), &context->analytics(), &context->runs()});
        return {std::move(window), newTopLevel(before)};
    }

    // Declared first, so it is built before the context and defaults that are made on its folders.
    test::TempEnvironment env;
    // What the windows show.
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext();
    // Where MainWindow keeps its frame under frameKey; the kept-frame test writes and reads it
    // directly.
    UserDefaults defaults;
    QObject owner;
    QList<QAction *> commands;
    ui::WidgetWindowFactory factory;
};

TEST_F(Windows, HaveTheirTitlesSizesAndPlaceholders)
{
    const struct {
        WindowKind kind;
        QString title;
        QSize size;
        QSize minimum; // empty: none set (the layout's own applies); equal to the size: fixed
        bool minimisable;
        QString placeholder; // empty: the window has its real content
        QString content;     // the object name of that content
    } rows[] = {
        {WindowKind::main, "Varnel Captions", {480, 600}, {}, true, "", ""},
        {WindowKind::onboarding, "Welcome to Varnel Captions", {600, 500}, {600, 500}, false, "", "onboardingView"},
        {WindowKind::about, "About Varnel Captions", {400, 450}, {400, 450}, false, "", "aboutView"},
        {WindowKind::help, "Help - IPTC Preset Guide", {900, 820}, {900, 720}, false, "", "helpView"},
        {WindowKind::settings, "Settings", {550, 575}, {500, 400}, false, "", "settingsView"},
        {WindowKind::analytics, "Analytics Dashboard", {800, 700}, {700, 600}, false, "", "analyticsView"},
    };
    // SCOPED_TRACE puts the window's title on every failure in the row.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        auto [window, widget] = make(row.kind);
        ASSERT_NE(widget, nullptr);
        EXPECT_FALSE(window->isVisible()) << "made hidden";
        EXPECT_EQ(widget->windowTitle(), row.title);
        EXPECT_FALSE(widget->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(widget->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), row.minimisable);
        EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowCloseButtonHint));

        window->bringToFront();
        EXPECT_TRUE(window->isVisible());
        // On a screen too small for it, a window other than the main one is cut to fit.
        const QSize room = row.kind == WindowKind::main ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)
                                                        : ui::roomOnScreen(*widget->screen());
        // The main window's size belongs to its MenuContentView; the menu bar and toolbar add only
        // height, so the frame's width still equals the content's.
        if (row.kind == WindowKind::main) {
            // The content has the size; the menu bar and the toolbar come on top of it.
            auto *content = widget->findChild<ui::MenuContentView *>();
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->size(), row.size);
            EXPECT_EQ(window->frame().width(), row.size.width());
        } else {
            // A frame cut to the room on the screen: help's 900x820 on a 1350x688 room becomes
            // 900x688.
            EXPECT_EQ(window->frame().size(), row.size.boundedTo(room));
        }
        // Fixed when the minimum equals the size, as for the onboarding and about rows.
        const bool fixed = row.minimum == row.size;
        // The main row leaves the minimum empty, so only the other windows' minimums are compared.
        if (!row.minimum.isEmpty()) {
            EXPECT_EQ(widget->minimumSize(), row.minimum.boundedTo(room));
        }
        // Equal maximum and minimum sizes mean the user cannot resize the window.
        EXPECT_EQ(widget->maximumSize() == widget->minimumSize(), fixed) << "resizable unless fixed";

        if (row.kind == WindowKind::main) {
            EXPECT_NE(widget->findChild<ui::MenuContentView *>(), nullptr) << "the main window's content";
        } else if (row.placeholder.isEmpty()) {
            // The content is found by its object name and must cover the whole window.
            QWidget *content = widget->findChild<QWidget *>(row.content);
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->geometry(), widget->rect()) << "fills the window";
            EXPECT_EQ(widget->findChild<QLabel *>(QStringLiteral("placeholder")), nullptr);
        } else {
            const QList<QLabel *> labels = widget->findChildren<QLabel *>();
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels.first()->text(), row.placeholder);
        }
        // Every window takes the application menu's shortcuts.
        EXPECT_EQ(widget->actions(), commands);

        // Closing only hides: the same window, where the user left it, comes back.
        window->setFrame(QRect(QPoint(40, 30), window->frame().size()));
        // Goes through the close event; WA_DeleteOnClose is not set, so the widget lives on to be
        // shown again.
        widget->close();
        EXPECT_FALSE(window->isVisible());
        window->bringToFront();
        EXPECT_TRUE(window->isVisible());
        // The position set before closing survives the hide and the show.
        EXPECT_EQ(window->frame().topLeft(), QPoint(40, 30));
    }
}

TEST_F(Windows, MainWindowShowsTheApplicationMenuAndAnEmptyToolbar)
{
    auto [window, widget] = make(WindowKind::main);
    auto *main = qobject_cast<QMainWindow *>(widget);
    ASSERT_NE(main, nullptr);
    const QList<QAction *> menus = main->menuBar()->actions();
    // One menu, named after the program, holding the shared commands in the fixture's order.
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.first()->text(), "Varnel Captions");
    EXPECT_EQ(menus.first()->menu()->actions(), commands);

    auto *toolbar = main->findChild<QToolBar *>(QStringLiteral("MainToolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // The toolbar exists but has no actions yet.
    EXPECT_TRUE(toolbar->actions().isEmpty());
}

// The main window's frame is kept under "MainWindow" and replaces the centred frame of the next
// run; a frame that lies on no screen is not used.
TEST_F(Windows, MainWindowTakesTheFrameOfTheLastRun)
{
    // The frame a main window gets when nothing usable is kept; the last loop expects it for each
    // bad kept value.
    QRect centred;
    {
        auto [window, widget] = make(WindowKind::main);
        centred = window->frame();
        window->bringToFront();
        window->setFrame(QRect(60, 70, 520, 640));
        // Closing stores the frame as "x y width height" under frameKey.
        widget->close();
    }
    EXPECT_EQ(defaults.string(ui::MainWindow::frameKey), QStringLiteral("60 70 520 640"));
    {
        auto [window, widget] = make(WindowKind::main);
        // The next main window starts from the kept frame instead of the centred one.
        EXPECT_EQ(window->frame(), QRect(60, 70, 520, 640));
        // Moved and left open: kept when the window goes.
        window->bringToFront();
        // Left open on purpose: the frame is stored when the window goes at the end of the block.
        window->setFrame(QRect(80, 90, 500, 610));
    }
    EXPECT_EQ(defaults.string(ui::MainWindow::frameKey), QStringLiteral("80 90 500 610"));

    // One frame on no screen, one with a field that is not a number and one with a negative width;
    // each must give way to the centred frame.
    for (const QString kept : {"90000 90000 480 600", "1 2 three 4", "10 10 -5 600"}) {
        defaults.setString(ui::MainWindow::frameKey, kept);
        auto [window, widget] = make(WindowKind::main);
        EXPECT_EQ(window->frame(), centred) << kept.toStdString();
    }
}

TEST_F(Windows, CtrlWClosesEveryWindowAndEscapeThoseWithoutSteps)
{
    const struct {
        WindowKind kind;
        // The main and onboarding windows ignore Escape; Ctrl+W closes every window.
        bool escapeCloses;
    } rows[] = {
        {WindowKind::main, false}, {WindowKind::onboarding, false}, {WindowKind::about, true},
        {WindowKind::help, true},  {WindowKind::settings, true},    {WindowKind::analytics, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.kind));
        auto [window, widget] = make(row.kind);
        ASSERT_NE(widget, nullptr);
        // The structured bindings are named by init-captures, as capturing them directly is not
        // allowed before C++20.
        const auto press = [&, &widget = widget, &window = window](QKeyCombination key) {
            window->bringToFront();
            // The key is sent only once the window is active, so it arrives as a user's keystroke
            // would; the lambda reports whether the window is still visible afterwards.
            EXPECT_TRUE(QTest::qWaitForWindowActive(widget));
            // Where the keyboard is in the window, as a user would type.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
            return window->isVisible();
        };
        // Escape comes first; if it hid the window, Ctrl+W's press shows it again, so each key
        // starts from a visible window.
        EXPECT_EQ(press(Qt::Key_Escape), !row.escapeCloses);
        EXPECT_FALSE(press(Qt::CTRL | Qt::Key_W));
    }
}

// What a user reads in the windows: every text of a label or a button, in every state shown
// here, at least 4.5 times as bright or dark as the ground it is drawn on.
TEST_F(Windows, EveryTextReadsOnItsGround)
{
    SettingsStore &settings = context->settings();
    const auto check = [](QWidget &window, const char *state) {
        SCOPED_TRACE(state);
        for (QWidget *widget : window.findChildren<QWidget *>()) {
            // Hidden and disabled widgets are not held to the ratio.
            if (!widget->isVisibleTo(&window) || !widget->isEnabled())
                continue;
            QString text;
            QPalette::ColorRole ground = QPalette::Window;
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                // Rich text can carry its own colours in markup, which a palette check cannot see,
                // so such labels are skipped.
                if (label->textFormat() == Qt::RichText
                    || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                    continue;
                text = label->text();
            } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                text = button->text();
                // Buttons draw their text on the Button role, labels on the Window role.
                ground = QPalette::Button;
            }
            if (text.trimmed().isEmpty())
                continue;
            const QPalette &palette = widget->palette();
            EXPECT_GE(ui::contrastRatio(palette.color(widget->foregroundRole()), palette.color(ground)), 4.5)
                << widget->objectName().toStdString() << ": " << text.toStdString();
        }
    };
    auto [main, mainWidget] = make(WindowKind::main);
    main->bringToFront();
    // Two states: a local source with football and no key, then FTP with soccer.
    for (const SourceType source : {SourceType::local, SourceType::ftp}) {
        settings.setSourceType(source);
        settings.setSport(source == SourceType::local ? Sport::football : Sport::soccer);
        // Lets queued updates reach the view before its colours are read.
        QCoreApplication::processEvents();
        check(*mainWidget, source == SourceType::local ? "main window, local, no key" : "main window, FTP, soccer");
    }
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-0123456789")));
    settings.setHasAPIKey(true);
    // Ready: the actions are enabled.
    const QString watch = env.path() + QStringLiteral("/watch");
    QDir().mkpath(watch);
    // An empty replacements file in the watch folder; with a key and a local source it makes the
    // view ready, which the assertion below confirms.
    QFile roster(watch + QStringLiteral("/code-replacements.txt"));
    ASSERT_TRUE(roster.open(QIODevice::WriteOnly));
    roster.close();
    settings.setSourceType(SourceType::local);
    settings.setIngestFolder(QUrl::fromLocalFile(watch));
    QCoreApplication::processEvents();
    ASSERT_TRUE(mainWidget->findChild<QWidget *>(QStringLiteral("captionAllLocalImages"))->isEnabled());
    check(*mainWidget, "main window, ready");
    for (const WindowKind kind : {WindowKind::onboarding, WindowKind::about, WindowKind::help, WindowKind::analytics})
        check(*make(kind).second, "an auxiliary window");
    auto [settingsWindow, settingsWidget] = make(WindowKind::settings);
    settingsWindow->bringToFront();
    auto *tabs = settingsWidget->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    // Each tab is shown in turn, since widgets on hidden tabs are skipped by check.
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        check(*settingsWidget, "a settings tab, a key stored");
    }
    // With the key removed, the first tab is checked again, this time without a key.
    ASSERT_TRUE(settings.removeOpenAIAPIKey());
    settings.setHasAPIKey(false);
    tabs->setCurrentIndex(0);
    check(*settingsWidget, "the key tab without a key");
}

TEST(WindowLook, FitsTheScreenWithItsFrame)
{
    const struct {
        const char *screen;
        QRect available;
        QSize guide, guideMinimum, dashboard;
    } rows[] = {
        // Nothing but the screen (a virtual display, no panel).
        {"1366 x 768, no bar", {0, 0, 1366, 768}, {900, 720}, {900, 720}, {800, 700}},
        // A desktop with a top bar.
        {"1366 x 768, a top bar", {0, 32, 1366, 736}, {900, 688}, {900, 688}, {800, 688}},
        {"1920 x 1080, a top bar", {0, 32, 1920, 1048}, {900, 820}, {900, 720}, {800, 700}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.screen);
        // The room is the available area less 16 across and 48 down: 1366x736 gives 1350x688, so
        // help's 900x820 and its 900x720 minimum both become 900x688 and the dashboard's 800x700
        // becomes 800x688; 1904x1000 cuts nothing.
        const QSize room = row.available.size() - QSize(16, 48);
        const ui::WindowLook guide = ui::fittedLook(ui::helpLook(), room);
        EXPECT_EQ(guide.size, row.guide);
        EXPECT_EQ(guide.minimumSize, row.guideMinimum);
        EXPECT_EQ(ui::fittedLook(ui::analyticsLook(), room).size, row.dashboard);
        // Each window, its title bar included, on the screen.
        for (const ui::WindowLook &look :
             {ui::onboardingLook(), ui::aboutLook(), ui::helpLook(), ui::settingsLook(), ui::analyticsLook()}) {
            const ui::WindowLook fitted = ui::fittedLook(look, room);
            // Allows 40 for the title bar: 688 + 40 = 728 fits in 736.
            EXPECT_LE(fitted.size.height() + 40, row.available.height()) << look.title.toStdString();
            EXPECT_LE(fitted.minimumSize.value_or(QSize()).height() + 40, row.available.height());
        }
    }
}

} // namespace
} // namespace varnel
