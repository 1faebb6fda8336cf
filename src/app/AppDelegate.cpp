#include "app/AppDelegate.h"

#include "engine/Analyzer.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SingleInstance.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "stores/AnalyticsStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>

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

    Analyzer &analyzer = m_context->analyzer();
    AutoModeDriver::Services services;
    services.settings = &m_context->settings();
    services.status = &m_context->status();
    services.notifications = &m_context->notifications();
    services.manifest = &m_context->manifest();
    services.caption = [&analyzer](QString imagePath) { return analyzer.analyzeSingle(std::move(imagePath)); };
    services.clock = m_context->clock();
    m_autoMode = std::make_unique<AutoModeDriver>(std::move(services), m_options.autoMode);

    if (m_options.instance) {
        connect(m_options.instance, &SingleInstance::activationRequested, this,
                &AppDelegate::applicationShouldHandleReopen);
    }
}

AppDelegate::~AppDelegate() = default;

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
    // Update checking comes later; until then the item is there but cannot be chosen.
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
    observe(notifications::triggerManualFTPDownload, &AppDelegate::handleManualFTPDownload);
}

void AppDelegate::handlePhotoMechanicSettingChanged()
{
    // Starting with Photo Mechanic is not part of the program yet; nothing follows the toggle.
}

void AppDelegate::handleManualFTPDownload()
{
    // The FTP download is not part of the program yet; the request is not acted on.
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
        m_mainWindow = m_options.windows->create(WindowKind::main, {m_commands, &m_context->defaults()});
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

void AppDelegate::showWindow(WindowKind kind)
{
    std::unique_ptr<ShellWindow> &window = field(kind);
    if (!window)
        window = m_options.windows->create(kind, {m_commands, &m_context->defaults()});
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
