#include "app/AppDelegate.h"

#include "app/PhotoMechanicWatch.h"
#include "app/UpdateChecker.h"
#include "ingest/AutoModeDriver.h"
#include "ingest/FTPAutoMode.h"
#include "ingest/FTPDownloadRecord.h"
#include "ingest/LocalAutoMode.h"
#include "ingest/ManualFTPDownload.h"
#include "platform/AppIdentity.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "platform/SingleInstance.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "stores/AnalyticsStore.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <utility>

namespace varnel {
namespace {

const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");

// The key that carries D on a US keyboard, as X11 and Wayland number it (evdev 32 + 8): the
// shortcut still works where that key types another letter.
constexpr quint32 kDKeyScanCode = 40;

} // namespace

AppDelegate::AppDelegate(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_context(std::make_unique<ApplicationContext>(std::move(m_options.context)))
{
    Q_ASSERT(m_options.windows);
    // Auto mode goes on with every window closed: only the Quit command ends the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_context->usageAnalytics().configure();
    makeCommands();

    // Auto mode's three parts over the run coordinator's checks of each file and its guard, and
    // the follower of the settings that starts and stops the first two.
    SettingsStore &settings = m_context->settings();
    StatusStore &status = m_context->status();
    RunCoordinator &runs = m_context->runs();
    const AutoModeTiming &timing = m_options.autoMode;
    ProcessedFilesManifest &manifest = m_context->manifest();
    FTPDownloadRecord &downloads = m_context->ftpDownloads();
    m_localAutoMode = std::make_unique<LocalAutoMode>(LocalAutoMode::Services{&settings, &status, &runs.files()},
                                                      timing);
    const FTPServices ftp{&settings, &status, &manifest, &downloads, &runs.files(), &runs.guard()};
    m_ftpAutoMode = std::make_unique<FTPAutoMode>(ftp, timing);
    m_ftpDownload = std::make_unique<ManualFTPDownload>(ftp, *m_ftpAutoMode, timing);
    const AutoModeDriver::Services driver{&settings, &status, &m_context->notifications(), m_localAutoMode.get(),
                                          m_ftpAutoMode.get()};
    m_autoMode = std::make_unique<AutoModeDriver>(driver, timing);
    m_launchAgent = std::make_unique<LaunchAgent>(m_options.launchAgent);
    m_photoMechanicWatch = new PhotoMechanicWatch(m_options.photoMechanicWatchInterval, QStringLiteral("/proc"), this);
    connect(m_photoMechanicWatch, &PhotoMechanicWatch::photoMechanicLaunched, this,
            &AppDelegate::handlePhotoMechanicLaunch);

    // The menu item can be chosen while a check can start: a feed is configured and no check
    // runs.
    m_updateChecker = new UpdateChecker(m_context->installation().updateFeedURL(), QString(kApplicationVersion),
                                        m_context->network(), std::chrono::seconds(30), this);
    m_checkForUpdates->setEnabled(m_updateChecker->canCheckForUpdates());
    connect(m_updateChecker, &UpdateChecker::canCheckForUpdatesChanged, m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, this,
            [this] { startLater(this, [this] { return checkForUpdates(true); }); });
    // Once per start, whether or not a window has been shown by then, and whether or not the
    // user has checked meanwhile.
    QTimer::singleShot(m_options.updateCheckDelay, this, [this] {
        if (m_updateChecker->hasUsableFeed())
            startLater(this, [this] { return backgroundUpdateCheck(); });
    });

    if (m_options.instance) {
        connect(m_options.instance, &SingleInstance::activationRequested, this,
                &AppDelegate::applicationShouldHandleReopen);
    }
    // The runs' alerts ask this object for windows; the manual FTP download is auto mode's.
    runs.attachShell(this);
    runs.attachFTPDownload(m_ftpDownload.get());
}

AppDelegate::~AppDelegate()
{
    m_context->runs().attachShell(nullptr);
    m_context->runs().attachFTPDownload(nullptr);
}

void AppDelegate::makeCommands()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto separator = [this] {
        auto *action = new QAction(this);
        action->setSeparator(true);
        return action;
    };

    m_about = new QAction(QStringLiteral("About Varnel Captions"), this);
    connect(m_about, &QAction::triggered, this, [&center] { center.post(notifications::showAboutWindow); });
    m_settings = new QAction(QStringLiteral("Settings..."), this);
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(m_settings, &QAction::triggered, this, [&center] { center.post(notifications::showSettingsWindow); });
    // Enabled by the update checker when a check can start.
    m_checkForUpdates = new QAction(QStringLiteral("Check for Updates..."), this);
    m_checkForUpdates->setEnabled(false);
    m_quit = new QAction(QStringLiteral("Quit Varnel Captions"), this);
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });

    m_commands = {m_about, separator(), m_settings, separator(), m_checkForUpdates, separator(), m_quit};
}

QAction *AppDelegate::command(Command command) const
{
    switch (command) {
    case Command::about:
        return m_about;
    case Command::settings:
        return m_settings;
    case Command::checkForUpdates:
        return m_checkForUpdates;
    case Command::quit:
        return m_quit;
    }
    return nullptr;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;

    m_context->analytics().trackAppLaunch();
    setupMainWindow();
    if (m_context->defaults().boolValue(kHasCompletedOnboarding))
        m_mainWindow->bringToFront();
    else
        showOnboardingWindow();

    // Starts once this sequence has returned, so always after the first window is up; the answer
    // is only logged.
    NotificationManager &notifications = m_context->notifications();
    startLater(this, [&notifications] { return notifications.requestPermission(); });

    setupPhotoMechanicMonitoring();
    observeCrossWindowNames();
    m_autoMode->setupAutoModeObservers();
    // Sees every key press of the application before any window does.
    qApp->installEventFilter(this);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    showMainWindow();
    return true;
}

void AppDelegate::observeCrossWindowNames()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    const auto observe = [this, &center](const QString &name, void (AppDelegate::*handler)()) {
        connect(&center, &NotificationCenter::posted, this, [this, name, handler](const QString &posted) {
            if (posted == name)
                (this->*handler)();
        });
    };
    observe(notifications::showAboutWindow, &AppDelegate::showAboutWindow);
    observe(notifications::showSettingsWindow, &AppDelegate::showSettingsWindow);
    observe(notifications::showHelpWindow, &AppDelegate::showHelpWindow);
    observe(notifications::showMainWindow, &AppDelegate::showMainWindow);
    observe(notifications::showOnboardingWindow, &AppDelegate::showOnboardingWindow);
    observe(notifications::showAnalyticsWindow, &AppDelegate::showAnalyticsWindow);
    observe(notifications::photoMechanicSettingChanged, &AppDelegate::handlePhotoMechanicSettingChanged);
    // Whoever posts it gets the main window's "Download & Caption ALL from FTP Server".
    RunCoordinator &runs = m_context->runs();
    connect(&center, &NotificationCenter::posted, this, [&runs](const QString &posted) {
        if (posted == notifications::triggerManualFTPDownload)
            runs.downloadEverythingFromFTP();
    });
}

void AppDelegate::handlePhotoMechanicSettingChanged()
{
    // The toggle has stored its new value before it posts.
    logLine(u"AppDelegate",
            QStringLiteral("Photo Mechanic setting changed notification received - current value: ")
                + (m_context->settings().launchWithPhotoMechanic() ? QLatin1String("true") : QLatin1String("false")));
    setupPhotoMechanicMonitoring();
}

void AppDelegate::setupPhotoMechanicMonitoring()
{
    logLine(u"AppDelegate", QStringLiteral("setupPhotoMechanicMonitoring() called"));
    m_photoMechanicWatch->stop();
    const bool enabled = m_context->settings().launchWithPhotoMechanic();
    logLine(u"AppDelegate", QStringLiteral("Photo Mechanic auto-launch setting: ")
                                + (enabled ? QLatin1String("ENABLED") : QLatin1String("DISABLED")));
    // On the agent's own worker: the commands and pauses take seconds.
    m_launchAgent->apply(enabled);
    if (enabled) {
        m_photoMechanicWatch->start();
        logLine(u"AppDelegate", QStringLiteral("Photo Mechanic monitoring enabled"));
    } else {
        logLine(u"AppDelegate", QStringLiteral("Photo Mechanic monitoring disabled"));
    }
}

void AppDelegate::handlePhotoMechanicLaunch()
{
    // Read again: the setting may have been switched off since the watch last looked.
    if (!m_context->settings().launchWithPhotoMechanic())
        return;
    logLine(u"AppDelegate", QStringLiteral("Photo Mechanic detected - activating Varnel Captions"));
    if (m_mainWindow)
        m_mainWindow->bringToFront();
    else
        setupMainWindow();
}

QCoro::Task<> AppDelegate::backgroundUpdateCheck()
{
    // The application object may go while a check waits (at quit, at a test's end): nothing of it
    // is touched after a suspension unless `self` says that it is still there.
    const QPointer<AppDelegate> self(this);
    // One check runs at a time: the checker refuses a second one.
    while (!m_updateChecker->canCheckForUpdates()) {
        co_await qCoro(m_updateChecker, &UpdateChecker::canCheckForUpdatesChanged);
        if (!self)
            co_return;
    }
    QCoro::Task<> checking = checkForUpdates(false);
    co_await std::move(checking);
}

QCoro::Task<> AppDelegate::checkForUpdates(bool userInitiated)
{
    const QPointer<AppDelegate> self(this);
    QCoro::Task<UpdateChecker::Result> checking = m_updateChecker->check();
    const UpdateChecker::Result result = co_await std::move(checking);
    if (!self)
        co_return;
    ModalAlert alert;
    switch (result.outcome) {
    case UpdateChecker::Result::Outcome::newer: {
        // Only a link: the distribution's package manager or the page installs the update.
        alert.title = QStringLiteral("A new version of Varnel Captions is available");
        alert.text = QStringLiteral("Varnel Captions %1 is available; you have %2. Install it with your package "
                                    "manager, or get it from its page:\n%3")
                         .arg(result.latestVersion, m_updateChecker->currentVersion(), result.page.toDisplayString());
        alert.buttons = {QStringLiteral("Open Page"), QStringLiteral("Later")};
        alert.defaultButton = 0;
        alert.cancelButton = 1;
        QCoro::Task<int> asking = m_context->alerts().present(alert);
        if (co_await std::move(asking) == 0)
            QDesktopServices::openUrl(result.page);
        co_return;
    }
    case UpdateChecker::Result::Outcome::current:
        alert.title = QStringLiteral("You're up to date");
        alert.text = QStringLiteral("Varnel Captions %1 is the newest version available.")
                         .arg(m_updateChecker->currentVersion());
        break;
    case UpdateChecker::Result::Outcome::failed:
        alert.style = ModalAlert::Style::warning;
        alert.title = QStringLiteral("Update check failed");
        alert.text = QStringLiteral("The update information could not be read. Please try again later.");
        break;
    }
    // A background check speaks only of a newer version.
    if (!userInitiated)
        co_return;
    alert.buttons = {QStringLiteral("OK")};
    QCoro::Task<int> answering = m_context->alerts().present(alert);
    co_await std::move(answering);
}

std::unique_ptr<ShellWindow> &AppDelegate::field(WindowKind kind)
{
    switch (kind) {
    case WindowKind::main:
        return m_mainWindow;
    case WindowKind::onboarding:
        return m_onboardingWindow;
    case WindowKind::about:
        return m_aboutWindow;
    case WindowKind::help:
        return m_helpWindow;
    case WindowKind::settings:
        return m_settingsWindow;
    case WindowKind::analytics:
        return m_analyticsWindow;
    }
    Q_UNREACHABLE();
}

ShellWindow *AppDelegate::window(WindowKind kind) const
{
    switch (kind) {
    case WindowKind::main:
        return m_mainWindow.get();
    case WindowKind::onboarding:
        return m_onboardingWindow.get();
    case WindowKind::about:
        return m_aboutWindow.get();
    case WindowKind::help:
        return m_helpWindow.get();
    case WindowKind::settings:
        return m_settingsWindow.get();
    case WindowKind::analytics:
        return m_analyticsWindow.get();
    }
    return nullptr;
}

void AppDelegate::setupMainWindow()
{
    if (!m_mainWindow)
        m_mainWindow = m_options.windows->create(WindowKind::main, windowEnvironment());
}

void AppDelegate::showMainWindow()
{
    if (!m_mainWindow) {
        // Before the launch has made it: made now, shown by the launch.
        setupMainWindow();
        return;
    }
    m_mainWindow->bringToFront();
}

WindowEnvironment AppDelegate::windowEnvironment()
{
    WindowEnvironment environment;
    environment.commands = m_commands;
    environment.defaults = &m_context->defaults();
    environment.settings = &m_context->settings();
    environment.status = &m_context->status();
    environment.usage = &m_context->usage();
    environment.prompts = &m_context->prompts();
    environment.analytics = &m_context->analytics();
    environment.runs = &m_context->runs();
    return environment;
}

void AppDelegate::showWindow(WindowKind kind)
{
    std::unique_ptr<ShellWindow> &window = field(kind);
    if (!window)
        window = m_options.windows->create(kind, windowEnvironment());
    window->bringToFront();
}

void AppDelegate::showOnboardingWindow()
{
    showWindow(WindowKind::onboarding);
}

void AppDelegate::showAboutWindow()
{
    showWindow(WindowKind::about);
}

void AppDelegate::showHelpWindow()
{
    showWindow(WindowKind::help);
}

void AppDelegate::showSettingsWindow()
{
    if (m_settingsWindow) {
        // Back to its first height, the bottom edge where it was and the width as the user left
        // it; its minimum size does not enter into it.
        const QRect frame = m_settingsWindow->frame();
        const int bottom = frame.y() + frame.height();
        m_settingsWindow->setFrame(QRect(frame.x(), bottom - settingsHeight, frame.width(), settingsHeight));
    }
    showWindow(WindowKind::settings);
}

void AppDelegate::showAnalyticsWindow()
{
    showWindow(WindowKind::analytics);
}

void AppDelegate::openFolder(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool AppDelegate::isDashboardShortcut(const QKeyEvent &event)
{
    // Other modifiers (Alt, Meta, keypad) may be held as well.
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::ShiftModifier;
    if ((event.modifiers() & chord) != chord)
        return false;
    return event.key() == Qt::Key_D || event.nativeScanCode() == kDKeyScanCode;
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isDashboardShortcut(*key))
        return QObject::eventFilter(watched, event);
    // Claimed before any shortcut of a window can take it; the press itself opens the dashboard
    // and goes no further.
    key->accept();
    if (type == QEvent::KeyPress)
        showAnalyticsWindow();
    return true;
}

} // namespace varnel
