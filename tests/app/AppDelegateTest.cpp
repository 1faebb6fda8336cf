#include "app/AppDelegate.h"
#include "app/LaunchAgent.h"
#include "engine/Analyzer.h"
#include "app/UpdateChecker.h"
#include "platform/AppIdentity.h"
#include "platform/DesktopNotifications.h"
#include "platform/Log.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "stores/AnalyticsStore.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/ApplicationProcess.h"
#include "support/FakeNotificationService.h"
#include "support/FakeOpenAIServer.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PromptServiceProcess.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"
#include "ui/WidgetWindowFactory.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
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
        // systemctl is the tests' stand-in: the launch applies the Photo Mechanic setting.
        env.setVariable("PATH", QStringLiteral(VARNEL_FAKE_SYSTEMCTL_DIR ":") + qEnvironmentVariable("PATH"));
        env.setVariable("FAKE_SYSTEMCTL_LOG", systemctlCalls());
        env.unsetVariable("FAKE_SYSTEMCTL_FAIL");
    }

    QString systemctlCalls() const { return env.path() + QStringLiteral("/systemctl.log"); }
    QString unitPath() const { return env.configHome() + QStringLiteral("/systemd/user/") + LaunchAgent::unitName; }

    QString runtime() const { return env.path() + QStringLiteral("/runtime"); }

    // Stores a value in the settings file before the application starts.
    void storeSetting(const QString &key, bool value) const
    {
        UserDefaults(UserDefaults::standardPath()).setBool(key, value);
    }

    // The update feed the application reads: `server` answers it with `body` after `delay`.
    void serveUpdateFeed(test::HttpTestServer &server, std::string body, std::chrono::milliseconds delay)
    {
        server.setHandler([body = std::move(body), delay](const test::RecordedRequest &) {
            test::ScriptedReply reply = test::ScriptedReply::json(200, body);
            reply.delay = delay;
            return reply;
        });
        installation = InstallationConfig(
            {{InstallationConfig::updateFeedURLName, server.url(QStringLiteral("/feed.json")).toString()}});
    }

    // With `sessionNotifications` the notifications go to whatever service the session bus has.
    AppDelegate &start(SingleInstance *instance = nullptr, bool sessionNotifications = false)
    {
        AppDelegate::Options options;
        options.context.installation = installation;
        options.context.alerts = alerts;
        options.context.secrets = std::make_shared<MemorySecretStore>();
        // No notification service: the permission request answers at once.
        if (!sessionNotifications)
            options.context.notifications = DesktopNotifications(
                QDBusConnection(QStringLiteral("varnel-tests-no-bus")));
        options.context.settleDelay = 0ms;
        options.context.batchPacing = 0ms;
        options.windows = &windows;
        options.instance = instance;
        options.autoMode.quietTime = 20ms;
        options.launchAgent.applicationFolder = QFileInfo(QStringLiteral(VARNEL_APPLICATION_PATH)).path();
        options.launchAgent.pause = [](std::chrono::milliseconds) {};
        options.launchAgent.verifyDelay = 0ms;
        options.launchAgent.recheckDelay = 0ms;
        options.photoMechanicWatchInterval = 100ms;
        options.updateCheckDelay = 50ms;
        delegate = std::make_unique<AppDelegate>(std::move(options));
        return *delegate;
    }

    bool visible(WindowKind kind) const
    {
        ShellWindow *window = delegate->window(kind);
        return window && window->isVisible();
    }

    test::TempEnvironment env;
    InstallationConfig installation;
    AlertPresenter *alerts = nullptr;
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
        // The Photo Mechanic service's own lines come from its worker, at their own time.
        if (line.startsWith(QLatin1String("[UsageAnalytics] Event")) || line.startsWith(QLatin1String("[Test]"))
            || line.startsWith(QLatin1String("[NotificationManager]"))
            || line.startsWith(QLatin1String("[AppDelegate] Auto mode"))
            || line.startsWith(QLatin1String("[AppDelegate] setupPhotoMechanicMonitoring"))
            || line.startsWith(QLatin1String("[AppDelegate] Photo Mechanic")))
            steps.append(line.section(QLatin1Char(' '), 0, 2));
    }
    EXPECT_EQ(steps, (QStringList{"[UsageAnalytics] Event first_launch", "[UsageAnalytics] Event app_launched",
                                  "[Test] shown Varnel", "[AppDelegate] setupPhotoMechanicMonitoring() called",
                                  "[AppDelegate] Photo Mechanic", "[AppDelegate] Photo Mechanic",
                                  "[NotificationManager] Permission request", "[AppDelegate] Auto mode"}));
    EXPECT_EQ(app.context().analytics().totalLaunches(), 1);
    EXPECT_EQ(app.context().status().lastMessage(), QStringLiteral("Auto mode: Off"));
    // With the Photo Mechanic setting off and no user service to remove, nothing is run.
    app.launchAgent().waitUntilIdle();
    EXPECT_FALSE(QFileInfo::exists(systemctlCalls())) << "systemctl was run";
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
    // The FTP name reaches the manual download, which with the local source leaves only its line.
    const std::optional<QString> ftpStatus = delegate->context().status().ftpStatusMessage();
    test::LogCapture log;
    NotificationCenter::defaultCenter().post(notifications::triggerManualFTPDownload);
    test::processQueuedEvents();
    EXPECT_EQ(log.matching(QStringLiteral("Manual FTP download")),
              QStringList{QStringLiteral("[AppDelegate] Manual FTP download requested but source type is not FTP")});
    EXPECT_EQ(delegate->context().status().ftpStatusMessage(), ftpStatus);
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

// "Open Settings" of the missing-key alert asks for the Settings window as the menu does: open
// already, on its API Key tab with the keyboard elsewhere, it puts the keyboard in the key field.
TEST_F(Shell, TheMissingKeyAlertsOpenSettingsPutsTheKeyboardInTheKeyField)
{
    storeSetting(kHasCompletedOnboarding, true);
    test::ScriptedAlerts scripted;
    scripted.answer = QStringLiteral("Open Settings");
    alerts = &scripted;
    AppDelegate &app = start();
    app.applicationDidFinishLaunching();
    app.command(AppDelegate::Command::settings)->trigger();
    QWidget *settings = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<QLineEdit *>(QStringLiteral("apiKeyField")))
            settings = widget;
    }
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    auto *field = settings->findChild<QLineEdit *>(QStringLiteral("apiKeyField"));
    auto *other = settings->findChild<QWidget *>(QStringLiteral("autoLaunchWithPhotoMechanic"));
    ASSERT_NE(other, nullptr);
    other->setFocus();
    ASSERT_FALSE(field->hasFocus());

    // Auto mode's road meets the missing key.
    const QString image = env.path() + QStringLiteral("/shot.jpg");
    const QString roster = env.path() + QStringLiteral("/roster.txt");
    ASSERT_TRUE(test::writeFile(image, test::makeJpeg(64, 48)));
    ASSERT_TRUE(test::writeFile(roster, "12\tJane Doe\n"));
    app.context().settings().setCodeReplacementsFile(QUrl::fromLocalFile(roster));
    test::runCoroutine([&]() -> QCoro::Task<> { co_await app.context().analyzer().analyzeSingle(image); });
    EXPECT_EQ(scripted.titles(), QStringList{QStringLiteral("OpenAI API Key Required")});
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(field->hasFocus());
    alerts = nullptr;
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
// Ctrl+Comma; without an update feed, updates cannot be checked; Quit ends the program.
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

    test::ApplicationProcess second(test::ApplicationProcess::Home::callers);
    second.start();
    ASSERT_TRUE(second.waitForExit(20s));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
    EXPECT_TRUE(second.lines().isEmpty()) << "it built nothing of the program: " << second.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return visible(WindowKind::main); }));
    EXPECT_TRUE(visible(WindowKind::onboarding)) << "the other windows stay as they are";
}

// The settings window's toggle stores "launchWithPhotoMechanic" and posts its cross-window
// name: the user service is written and enabled when it is on and removed when it is off; the
// launch applies the stored value the same way.
TEST_F(Shell, PhotoMechanicSettingInstallsAndRemovesTheService)
{
    storeSetting(QStringLiteral("launchWithPhotoMechanic"), true);
    test::LogCapture log;
    AppDelegate &app = start();
    app.applicationDidFinishLaunching();
    app.launchAgent().waitUntilIdle();
    EXPECT_TRUE(log.contains("[AppDelegate] Photo Mechanic auto-launch setting: ENABLED"));
    EXPECT_TRUE(log.contains("[AppDelegate] Photo Mechanic monitoring enabled"));
    ASSERT_TRUE(QFileInfo::exists(unitPath()));
    QFile unit(unitPath());
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The helper script the build put beside the application.
    const QString script = QDir::cleanPath(QFileInfo(QStringLiteral(VARNEL_APPLICATION_PATH)).path()
                                           + QStringLiteral("/../share/varnel-captions/VarnelCaptionsHelper.sh"));
    EXPECT_TRUE(QString::fromUtf8(unit.readAll()).contains("ExecStart=\"" + script + "\"\n"));
    EXPECT_TRUE(QFileInfo(script).isExecutable());

    const struct {
        bool on;
        bool unitAfter;
        QString command; // one of the commands the flip ran
    } flips[] = {{false, false, "daemon-reload"}, {true, true, "enable --now"}, {false, false, "daemon-reload"}};
    for (const auto &flip : flips) {
        SCOPED_TRACE(flip.on);
        QFile::remove(systemctlCalls());
        app.context().settings().setLaunchWithPhotoMechanic(flip.on);
        NotificationCenter::defaultCenter().post(notifications::photoMechanicSettingChanged);
        app.launchAgent().waitUntilIdle();
        EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] Photo Mechanic setting changed notification "
                                                "received - current value: ")
                                 + (flip.on ? "true" : "false")));
        EXPECT_EQ(QFileInfo::exists(unitPath()), flip.unitAfter);
        QFile calls(systemctlCalls());
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
        EXPECT_TRUE(
            QString::fromUtf8(calls.readAll()).contains(QStringLiteral("systemctl --user %1").arg(flip.command)));
    }
}

// While the setting is on, a newly started Photo Mechanic brings the main window forward; with
// it off, or for a program whose name only looks alike, nothing happens.
TEST_F(Shell, PhotoMechanicStartingBringsTheMainWindowForward)
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleep.isEmpty());
    const struct {
        const char *name;
        bool on;
        QString program;
        bool detected;
    } rows[] = {
        {"on", true, "Photo Mechanic 6", true},
        {"off", false, "Photo Mechanic 6", false},
        {"lower case", true, "photo mechanic 6", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        test::TempEnvironment profile;
        storeSetting(kHasCompletedOnboarding, true);
        storeSetting(QStringLiteral("launchWithPhotoMechanic"), row.on);
        // A copy of sleep under the program's name, made before the application's worker starts
        // commands: a child forked while the copy is open for writing would keep it busy.
        const QString program = profile.path() + QLatin1Char('/') + row.program;
        ASSERT_TRUE(QFile::copy(sleep, program));
        AppDelegate &app = start();
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(visible(WindowKind::main));
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->hide();
        ASSERT_FALSE(visible(WindowKind::main));

        test::LogCapture log;
        QProcess photoMechanic;
        photoMechanic.start(program, {QStringLiteral("30")});
        ASSERT_TRUE(photoMechanic.waitForStarted());
        const QString detected = QStringLiteral("[AppDelegate] Photo Mechanic detected - activating Varnel Captions");
        if (row.detected) {
            EXPECT_TRUE(test::waitUntil([&] { return visible(WindowKind::main); }, 5s));
            EXPECT_EQ(log.matching(detected).size(), 1);
        } else {
            // Several looks of the watch.
            QTest::qWait(600);
            EXPECT_FALSE(visible(WindowKind::main));
            EXPECT_TRUE(log.matching(detected).isEmpty());
        }
        photoMechanic.kill();
        photoMechanic.waitForFinished();
        delegate.reset();
    }
}

// The background check, 2 seconds after start in the application, speaks only of a newer
// version; "Check for Updates..." always tells its result, and cannot be chosen while it runs.
TEST_F(Shell, UpdateChecksTellTheUser)
{
    const QString newer = QStringLiteral("A new version of Varnel Captions is available");
    const struct {
        const char *name;
        std::string body;
        QStringList background;
        QString asked;
    } rows[] = {
        {"newer", R"({"version": "999.0", "page": "https://example.com/varnel"})", {newer}, newer},
        {"same",
         R"({"version": ")" + std::string(kApplicationVersion.data()) + R"(", "page": "https://example.com/"})",
         {},
         "You're up to date"},
        {"malformed", "{\"version\"", {}, "Update check failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        test::TempEnvironment profile;
        test::HttpTestServer server;
        serveUpdateFeed(server, row.body, 100ms);
        test::ScriptedAlerts recorded;
        alerts = &recorded;
        AppDelegate &app = start();
        QAction *item = app.command(AppDelegate::Command::checkForUpdates);
        app.applicationDidFinishLaunching();
        EXPECT_TRUE(item->isEnabled());

        // The background check (after 50 ms in these tests).
        ASSERT_TRUE(test::waitUntil([&] { return !item->isEnabled(); }, 5s));
        ASSERT_TRUE(test::waitUntil([&] { return item->isEnabled(); }, 5s));

        // The user's check: its alert comes after whatever the background check told.
        item->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return !item->isEnabled(); }, 5s));
        ASSERT_TRUE(test::waitUntil([&] { return item->isEnabled(); }, 5s));
        const QStringList told = row.background + QStringList{row.asked};
        EXPECT_TRUE(test::waitUntil([&] { return recorded.shown.size() >= told.size(); }, 5s));
        EXPECT_EQ(recorded.titles(), told);
        EXPECT_EQ(server.requestCount(), 2u);
        delegate.reset();
        alerts = nullptr;
    }
    installation = InstallationConfig();
}

// A check the user starts before the background check's time does not take its place: the
// background check still runs, once the user's has ended, and tells of the newer version too.
TEST_F(Shell, TheBackgroundUpdateCheckRunsAfterACheckTheUserStarted)
{
    test::HttpTestServer server;
    serveUpdateFeed(server, R"({"version": "999.0", "page": "https://example.com/varnel"})", 300ms);
    test::ScriptedAlerts recorded;
    alerts = &recorded;
    AppDelegate &app = start();
    app.applicationDidFinishLaunching();
    QAction *item = app.command(AppDelegate::Command::checkForUpdates);
    // At once: the background check is due 50 ms after start in these tests.
    item->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !item->isEnabled(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return server.requestCount() == 2u && item->isEnabled(); }, 5s))
        << server.requestCount() << " requests";
    EXPECT_TRUE(test::waitUntil([&] { return recorded.shown.size() >= 2; }, 5s));
    const QString newer = QStringLiteral("A new version of Varnel Captions is available");
    EXPECT_EQ(recorded.titles(), (QStringList{newer, newer}));
    delegate.reset();
    alerts = nullptr;
    installation = InstallationConfig();
}

// The main window's "download and caption everything" request, through its cross-window name,
// against a real FTP server and the caption engine's whole road, the model failing one image.
TEST_F(Shell, TheManualFtpDownloadCaptionsWhatIsNewAndReportsTheCounts)
{
    test::FakeNotificationService notificationService;
    ASSERT_TRUE(notificationService.start()) << notificationService.errorString().toStdString();
    test::FtpTestServer server;
    ASSERT_TRUE(server.isListening()) << server.output().toStdString();
    for (const QString &name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")})
        server.put(name, test::makeJpeg(320, 240));
    const QString promptKey = QStringLiteral("shell-prompt-service-key-5521");
    test::PromptServiceProcess promptService(promptKey);
    ASSERT_TRUE(promptService.isListening());
    test::FakeOpenAIServer openAI;
    auto requests = std::make_shared<std::atomic<int>>(0);
    openAI.http().setHandler([requests](const test::RecordedRequest &) {
        if (++*requests == 2)
            return test::FakeOpenAIServer::apiError(400, QStringLiteral("The image could not be read."));
        return test::FakeOpenAIServer::captionReply(QStringLiteral("A quarterback throws a pass."));
    });
    installation = InstallationConfig(
        {{InstallationConfig::openAIBaseURLName, openAI.baseURL().toString()},
         {InstallationConfig::promptURLName, promptService.endpoint().toString()},
         {InstallationConfig::promptKeyName, QString::fromLatin1(promptKey.toUtf8().toBase64())}});
    const QString photos = env.path() + QStringLiteral("/photos");
    const QString roster = env.path() + QStringLiteral("/roster.txt");
    QDir().mkpath(photos);
    ASSERT_TRUE(test::writeFile(roster, "12\tDale Vornholt (QB)\n"));

    AppDelegate &app = start(nullptr, true);
    app.applicationDidFinishLaunching();
    SettingsStore &settings = app.context().settings();
    ASSERT_TRUE(settings.saveOpenAIAPIKey(QStringLiteral("sk-test-shell-0123456789abcdef")));
    settings.setCodeReplacementsFile(QUrl::fromLocalFile(roster));
    settings.setDestinationFolder(QUrl::fromLocalFile(photos));
    settings.setFtpHost(QStringLiteral("127.0.0.1"));
    settings.setFtpPort(server.port());
    settings.setFtpUsername(server.options().user);
    settings.setFtpPassword(server.options().password);
    settings.setSourceType(SourceType::ftp);
    test::LogCapture log;

    NotificationCenter::defaultCenter().post(notifications::triggerManualFTPDownload);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !log.matching(QStringLiteral("[AppDelegate] Manual FTP download notification sent")).isEmpty(); },
        60s));
    ASSERT_TRUE(test::waitUntil([&] { return notificationService.received().size() == 2; }));
    EXPECT_EQ(app.context().status().ftpStatusMessage(), QStringLiteral("Finished captioning 3 files"));
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] Creating FTP watcher for manual download")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("[AppDelegate] Manual FTP download notification sent: 2 successful, 1 failed")));
    EXPECT_EQ(notificationService.received().at(0).body, QStringLiteral("Successfully captioned 2 images."));
    EXPECT_EQ(notificationService.received().at(1).body,
              QStringLiteral("Failed to caption 1 image. Check permissions and try again."));
    EXPECT_EQ(openAI.requestCount(), 3u);
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(server.options().password)) << line.toStdString();
}

} // namespace
} // namespace varnel
