#include "app/AppDelegate.h"
#include "platform/DesktopNotifications.h"
#include "platform/Log.h"
#include "platform/MemorySecretStore.h"
#include "platform/NotificationCenter.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "stores/AnalyticsStore.h"
#include "stores/StatusStore.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"
#include "ui/WidgetWindowFactory.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");

// Logs the first show of every top-level window, so its place among the launch's lines is seen.
class ShowLogger : public QObject
{
public:
    ShowLogger() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            logLine(u"Test", QStringLiteral("shown ") + widget->windowTitle());
        return false;
    }
};

// A top-level window with the keyboard focus that records the key presses it receives, the
// presses of modifier keys aside.
class KeyRecorder : public QWidget
{
public:
    KeyRecorder()
    {
        setFocusPolicy(Qt::StrongFocus);
        show();
        activateWindow();
        setFocus();
    }
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keys.append(event->keyCombination());
    }
};

class Shell : public ::testing::Test
{
protected:
    Shell()
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.setVariable("XDG_RUNTIME_DIR", runtime());
    }

    QString runtime() const { return env.path() + QStringLiteral("/runtime"); }

    // Stores a value in the settings file before the application starts.
    void storeSetting(const QString &key, bool value) const
    {
        UserDefaults(UserDefaults::standardPath()).setBool(key, value);
    }

    AppDelegate &start(SingleInstance *instance = nullptr)
    {
        AppDelegate::Options options;
        options.context.installation = InstallationConfig();
        options.context.secrets = std::make_shared<MemorySecretStore>();
        // No notification service: the permission request answers at once.
        options.context.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        options.windows = &windows;
        options.instance = instance;
        options.autoMode.quietTime = 20ms;
        delegate = std::make_unique<AppDelegate>(std::move(options));
        return *delegate;
    }

    bool visible(WindowKind kind) const
    {
        ShellWindow *window = delegate->window(kind);
        return window && window->isVisible();
    }

    test::TempEnvironment env;
    ui::WidgetWindowFactory windows;
    std::unique_ptr<AppDelegate> delegate;
};

// The launch's steps show in its lines: the launch recorded, the first window shown, and only
// after the launch has returned the permission request, then auto mode following the settings.
TEST_F(Shell, LaunchesInOrder)
{
    storeSetting(kHasCompletedOnboarding, true);
    ShowLogger shows;
    test::LogCapture log;
    AppDelegate &app = start();
    app.applicationDidFinishLaunching();
    EXPECT_TRUE(log.matching(QStringLiteral("[NotificationManager]")).isEmpty()) << "asked only after the launch";
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("[AppDelegate] Auto mode off - stopped watching"); }));

    QStringList steps;
    for (const QString &line : log.lines()) {
        if (line.startsWith(QLatin1String("[UsageAnalytics] Event")) || line.startsWith(QLatin1String("[Test]"))
            || line.startsWith(QLatin1String("[NotificationManager]"))
            || line.startsWith(QLatin1String("[AppDelegate]")))
            steps.append(line.section(QLatin1Char(' '), 0, 2));
    }
    EXPECT_EQ(steps, (QStringList{"[UsageAnalytics] Event first_launch", "[UsageAnalytics] Event app_launched",
                                  "[Test] shown Varnel", "[NotificationManager] Permission request",
                                  "[AppDelegate] Auto mode"}));
    EXPECT_EQ(app.context().analytics().totalLaunches(), 1);
    EXPECT_EQ(app.context().status().lastMessage(), QStringLiteral("Auto mode: Off"));
    // Closing every window does not end the program while auto mode may run.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

// The first window: onboarding until "hasCompletedOnboarding" is stored as true, then the main
// window. The main window exists from launch on either way.
TEST_F(Shell, OpensOnboardingUntilItIsCompleted)
{
    const struct {
        const char *name;
        std::optional<bool> completed;
        bool mainShown;
    } rows[] = {{"absent", std::nullopt, false}, {"false", false, false}, {"true", true, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        test::TempEnvironment profile;
        if (row.completed)
            storeSetting(kHasCompletedOnboarding, *row.completed);
        start().applicationDidFinishLaunching();
        ASSERT_NE(delegate->window(WindowKind::main), nullptr);
        EXPECT_EQ(visible(WindowKind::main), row.mainShown);
        EXPECT_EQ(visible(WindowKind::onboarding), !row.mainShown);
        EXPECT_EQ(delegate->window(WindowKind::onboarding) != nullptr, !row.mainShown) << "made only when shown";

        // Finishing onboarding asks for the main window; the onboarding window is left alone.
        NotificationCenter::defaultCenter().post(notifications::showMainWindow);
        EXPECT_TRUE(visible(WindowKind::main));
        EXPECT_EQ(visible(WindowKind::onboarding), !row.mainShown);
        delegate.reset();
    }
}

// Each cross-window name opens its window once and then brings the same one back.
TEST_F(Shell, CrossWindowNamesOpenTheirWindows)
{
    start().applicationDidFinishLaunching();
    const struct {
        QString name;
        WindowKind kind;
    } rows[] = {
        {notifications::showAboutWindow, WindowKind::about},
        {notifications::showSettingsWindow, WindowKind::settings},
        {notifications::showHelpWindow, WindowKind::help},
        {notifications::showMainWindow, WindowKind::main},
        {notifications::showOnboardingWindow, WindowKind::onboarding},
        {notifications::showAnalyticsWindow, WindowKind::analytics},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        NotificationCenter::defaultCenter().post(row.name);
        ShellWindow *window = delegate->window(row.kind);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->frameGeometry().contains(window->frame()))
                widget->close();
        }
        EXPECT_FALSE(window->isVisible());
        NotificationCenter::defaultCenter().post(row.name);
        EXPECT_EQ(delegate->window(row.kind), window);
        EXPECT_TRUE(window->isVisible());
    }
    // The two names whose actions come later are bound and do nothing yet.
    NotificationCenter::defaultCenter().post(notifications::photoMechanicSettingChanged);
    NotificationCenter::defaultCenter().post(notifications::triggerManualFTPDownload);
}

// Shown again, the Settings window gets back its height of 575 with its bottom edge and width
// where the user left them.
TEST_F(Shell, SettingsComesBackAtItsFirstHeight)
{
    start().applicationDidFinishLaunching();
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    ShellWindow *settings = delegate->window(WindowKind::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->frame().size(), QSize(550, 575));

    settings->setFrame(QRect(100, 50, 640, 900));
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    EXPECT_EQ(delegate->window(WindowKind::settings), settings);
    EXPECT_EQ(settings->frame(), QRect(100, 50 + 900 - 575, 640, 575));

    // Below the minimum height the window grows back the same way, its bottom edge kept.
    settings->setFrame(QRect(100, 400, 640, 450));
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    EXPECT_EQ(settings->frame(), QRect(100, 400 + 450 - 575, 640, 575));
}

// Ctrl+Shift+D opens the dashboard from any window and goes no further; other keys pass.
TEST_F(Shell, ControlShiftDOpensTheDashboard)
{
    start().applicationDidFinishLaunching();
    KeyRecorder focused;

    QTest::keyClick(&focused, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ShellWindow *dashboard = delegate->window(WindowKind::analytics);
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(dashboard->isVisible());
    focused.activateWindow();
    QTest::keyClick(&focused, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(delegate->window(WindowKind::analytics), dashboard) << "one dashboard";
    QTest::keyClick(&focused, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_TRUE(focused.keys.isEmpty()) << "the shortcut is consumed";

    // The key that carries D on a US keyboard, where the layout types another letter on it (a
    // Russian layout: Cyrillic Ve, whose key code is its character).
    QKeyEvent cyrillic(QEvent::KeyPress, Qt::Key(0x0412), Qt::ControlModifier | Qt::ShiftModifier, 40, 0, 0,
                       QStringLiteral("В"));
    QApplication::sendEvent(&focused, &cyrillic);
    EXPECT_TRUE(focused.keys.isEmpty());

    QTest::keyClick(&focused, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(&focused, Qt::Key_D, Qt::ShiftModifier);
    EXPECT_EQ(focused.keys, (QList<QKeyCombination>{Qt::ControlModifier | Qt::Key_D, Qt::ShiftModifier | Qt::Key_D}));
}

// The application menu's commands: About and Settings... post their names, Settings... on
// Ctrl+Comma; updates cannot be checked yet; Quit ends the program.
TEST_F(Shell, ApplicationMenuCommands)
{
    AppDelegate &app = start();
    app.applicationDidFinishLaunching();
    app.command(AppDelegate::Command::about)->trigger();
    EXPECT_TRUE(visible(WindowKind::about));
    EXPECT_EQ(app.command(AppDelegate::Command::settings)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The shortcut works in every window, here onboarding's while the main window is hidden.
    QWidget *onboarding = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QLatin1String("Welcome to Varnel Captions"))
            onboarding = widget;
    }
    ASSERT_NE(onboarding, nullptr);
    ASSERT_FALSE(visible(WindowKind::main));
    onboarding->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(onboarding));
    QTest::keyClick(onboarding, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(visible(WindowKind::settings));
    EXPECT_EQ(app.command(AppDelegate::Command::checkForUpdates)->text(), "Check for Updates...");
    EXPECT_FALSE(app.command(AppDelegate::Command::checkForUpdates)->isEnabled());
    EXPECT_EQ(app.command(AppDelegate::Command::quit)->shortcut(), QKeySequence(QKeySequence::Quit));

    bool quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    QTimer::singleShot(0, app.command(AppDelegate::Command::quit), &QAction::trigger);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit);
}

// Starting the program again brings the running instance's main window forward; the new
// process ends at once with status 0.
TEST_F(Shell, ASecondStartShowsTheMainWindow)
{
    SingleInstance instance(SingleInstance::defaultSocketPath());
    ASSERT_EQ(instance.claim(), SingleInstance::Role::first);
    start(&instance).applicationDidFinishLaunching();
    ASSERT_FALSE(visible(WindowKind::main)) << "a first run shows onboarding";

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VARNEL_APPLICATION_PATH), {});
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << "it built nothing of the program";
    EXPECT_TRUE(test::waitUntil([&] { return visible(WindowKind::main); }));
    EXPECT_TRUE(visible(WindowKind::onboarding)) << "the other windows stay as they are";
}

} // namespace
} // namespace varnel
