#include "UiTestContext.h"
#include "app/ShellWindows.h"
#include "platform/UserDefaults.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"
#include "ui/WidgetWindowFactory.h"
#include "ui/menu/MainWindow.h"
#include "ui/menu/MenuContentView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// The top-level widget a window of the factory was made as: the one that is new.
QWidget *newTopLevel(const QWidgetList &before)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!before.contains(widget) && widget->isWindow() && !widget->parentWidget() && !qobject_cast<QMenu *>(widget))
            return widget;
    }
    return nullptr;
}

class Windows : public ::testing::Test
{
protected:
    Windows()
        : defaults(env.configHome() + QStringLiteral("/settings.conf"))
    {
        commands = {new QAction(QStringLiteral("About Varnel Captions"), &owner),
                    new QAction(QStringLiteral("Quit Varnel Captions"), &owner)};
    }

    // Makes a window and finds its widget.
    std::pair<std::unique_ptr<ShellWindow>, QWidget *> make(WindowKind kind)
    {
        const QWidgetList before = QApplication::topLevelWidgets();
        std::unique_ptr<ShellWindow> window = factory.create(kind, {commands, &defaults});
        return {std::move(window), newTopLevel(before)};
    }

    test::TempEnvironment env;
    // The main window's content shows the shared stores.
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext();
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
        if (row.kind == WindowKind::main) {
            // The content has the size; the menu bar and the toolbar come on top of it.
            auto *content = widget->findChild<ui::MenuContentView *>();
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->size(), row.size);
            EXPECT_EQ(window->frame().width(), row.size.width());
        } else {
            EXPECT_EQ(window->frame().size(), row.size);
        }
        const bool fixed = row.minimum == row.size;
        if (!row.minimum.isEmpty()) {
            EXPECT_EQ(widget->minimumSize(), row.minimum);
        }
        EXPECT_EQ(widget->maximumSize() == widget->minimumSize(), fixed) << "resizable unless fixed";

        if (row.kind == WindowKind::main) {
            EXPECT_NE(widget->findChild<ui::MenuContentView *>(), nullptr) << "the main window's content";
        } else if (row.placeholder.isEmpty()) {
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
        widget->close();
        EXPECT_FALSE(window->isVisible());
        window->bringToFront();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->frame().topLeft(), QPoint(40, 30));
    }
}

TEST_F(Windows, MainWindowShowsTheApplicationMenuAndAnEmptyToolbar)
{
    auto [window, widget] = make(WindowKind::main);
    auto *main = qobject_cast<QMainWindow *>(widget);
    ASSERT_NE(main, nullptr);
    const QList<QAction *> menus = main->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.first()->text(), "Varnel Captions");
    EXPECT_EQ(menus.first()->menu()->actions(), commands);

    auto *toolbar = main->findChild<QToolBar *>(QStringLiteral("MainToolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(toolbar->actions().isEmpty());
}

// The main window's frame is kept under "MainWindow" and replaces the centred frame of the next
// run; a frame that lies on no screen is not used.
TEST_F(Windows, MainWindowTakesTheFrameOfTheLastRun)
{
    QRect centred;
    {
        auto [window, widget] = make(WindowKind::main);
        centred = window->frame();
        window->bringToFront();
        window->setFrame(QRect(60, 70, 520, 640));
        widget->close();
    }
    EXPECT_EQ(defaults.string(ui::MainWindow::frameKey), QStringLiteral("60 70 520 640"));
    {
        auto [window, widget] = make(WindowKind::main);
        EXPECT_EQ(window->frame(), QRect(60, 70, 520, 640));
        // Moved and left open: kept when the window goes.
        window->bringToFront();
        window->setFrame(QRect(80, 90, 500, 610));
    }
    EXPECT_EQ(defaults.string(ui::MainWindow::frameKey), QStringLiteral("80 90 500 610"));

    for (const QString kept : {"90000 90000 480 600", "1 2 three 4", "10 10 -5 600"}) {
        defaults.setString(ui::MainWindow::frameKey, kept);
        auto [window, widget] = make(WindowKind::main);
        EXPECT_EQ(window->frame(), centred) << kept.toStdString();
    }
}

} // namespace
} // namespace varnel
