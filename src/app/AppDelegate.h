#pragma once

#include "app/ApplicationContext.h"
#include "app/LaunchAgent.h"
#include "app/RunCoordinator.h"
#include "app/ShellWindows.h"
#include "ingest/AutoMode.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>

class QAction;
class QKeyEvent;

namespace varnel {

class AutoModeDriver;
class FTPAutoMode;
class LocalAutoMode;
class ManualFTPDownload;
class PhotoMechanicWatch;
class UpdateChecker;
class SingleInstance;

// The application object: builds the program on its composition root, runs the launch
// sequence, owns the six windows and auto mode (local and FTP auto mode, the manual FTP download
// and the settings follower that starts and stops the first two, each over the run
// coordinator's checks and guard), answers the cross-window notifications, the run
// coordinator's requests for windows and the analytics dashboard's shortcut, and brings the main
// window forward when the program is started again. One per process; main thread only. It needs
// a QGuiApplication.
//
// Launch, in this order: the launch is recorded with the analytics store; the main window is
// made, not shown; the main window is shown when "hasCompletedOnboarding" is stored as true,
// else the onboarding window; the notification permission is asked for once the launch has
// returned; the eight cross-window names are bound to their handlers; auto mode starts following
// the settings; and Ctrl+Shift+D opens the analytics dashboard from then on. Between the
// permission request and the cross-window names, the Photo Mechanic setting is applied.
class AppDelegate : public QObject, public ShellRequests
{
    Q_OBJECT

public:
    struct Options {
        ApplicationContext::Options context = {};
        // Makes the windows; required, and must outlive the object.
        WindowFactory *windows = nullptr;
        // When given, a later start of the program brings the main window forward.
        SingleInstance *instance = nullptr;
        AutoModeTiming autoMode = {};
        // The user service that starts the application with Photo Mechanic (systemctl, the
        // helper script's place, the pauses between steps).
        LaunchAgent::Options launchAgent = {};
        // How often the running application looks for a newly started Photo Mechanic.
        std::chrono::milliseconds photoMechanicWatchInterval = std::chrono::seconds(2);
        // When the background update check runs, counted from the object's creation.
        std::chrono::milliseconds updateCheckDelay = std::chrono::seconds(2);
    };

    // The application menu's commands.
    enum class Command { about, settings, checkForUpdates, quit };

    explicit AppDelegate(Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    ApplicationContext &context() { return *m_context; }
    QAction *command(Command command) const;

    // The launch sequence; run it once.
    void applicationDidFinishLaunching();
    // Another start of the program: the main window comes forward, whatever else is shown.
    bool applicationShouldHandleReopen();

    // The window of that kind, when it has been made.
    ShellWindow *window(WindowKind kind) const;

    void setupMainWindow();
    void showMainWindow();
    void showOnboardingWindow();
    void showAboutWindow();
    void showHelpWindow();
    void showSettingsWindow();
    void showAnalyticsWindow();
    // The folder in the desktop's file manager.
    void openFolder(const QString &path) override;

    // Applies "launchWithPhotoMechanic" as it is now: the user service is removed and, when the
    // setting is on, installed again; the watch for Photo Mechanic starting runs while it is on.
    void setupPhotoMechanicMonitoring();
    LaunchAgent &launchAgent() { return *m_launchAgent; }
    UpdateChecker &updateChecker() { return *m_updateChecker; }

    // The height the Settings window takes again each time it is shown after the first.
    static constexpr int settingsHeight = 575;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeCommands();
    void observeCrossWindowNames();
    void handlePhotoMechanicSettingChanged();
    void handlePhotoMechanicLaunch();
    // Checks the update feed; tells the user of a newer version, and after a check the user
    // asked for, of every other outcome too.
    QCoro::Task<> checkForUpdates(bool userInitiated);
    // The check once per start: when a check the user started still runs, after it.
    QCoro::Task<> backgroundUpdateCheck();
    // Makes the window on first use, then brings it to the front.
    void showWindow(WindowKind kind);
    // What every window is made with.
    WindowEnvironment windowEnvironment();
    std::unique_ptr<ShellWindow> &field(WindowKind kind);
    static bool isDashboardShortcut(const QKeyEvent &event);

    Options m_options;
    std::unique_ptr<ApplicationContext> m_context;
    QList<QAction *> m_commands;
    QAction *m_about = nullptr;
    QAction *m_settings = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_quit = nullptr;
    std::unique_ptr<ShellWindow> m_mainWindow;
    std::unique_ptr<ShellWindow> m_aboutWindow;
    std::unique_ptr<ShellWindow> m_settingsWindow;
    std::unique_ptr<ShellWindow> m_onboardingWindow;
    std::unique_ptr<ShellWindow> m_analyticsWindow;
    std::unique_ptr<ShellWindow> m_helpWindow;
    std::unique_ptr<LocalAutoMode> m_localAutoMode;
    std::unique_ptr<FTPAutoMode> m_ftpAutoMode;
    std::unique_ptr<ManualFTPDownload> m_ftpDownload;
    std::unique_ptr<AutoModeDriver> m_autoMode;
    std::unique_ptr<LaunchAgent> m_launchAgent;
    PhotoMechanicWatch *m_photoMechanicWatch = nullptr;
    UpdateChecker *m_updateChecker = nullptr;
    bool m_launched = false;
};

} // namespace varnel
