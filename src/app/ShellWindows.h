#pragma once

#include <QList>
#include <QRect>

#include <memory>

class QAction;

namespace varnel {

class AnalyticsStore;
class PromptService;
class RunCoordinator;
class SettingsStore;
class StatusStore;
class UsageTracker;
class UserDefaults;

// The application's six windows.
enum class WindowKind { main, onboarding, about, help, settings, analytics };

// One window as the application object handles it. The windows library makes them; the
// application object keeps each for the rest of the run and only shows it again.
class ShellWindow
{
public:
    virtual ~ShellWindow() = default;
    // Shows the window (restored when minimised) in front of the others as the one that takes
    // the keyboard, and activates the application.
    virtual void bringToFront() = 0;
    // The window's area on the screen without the frame the window manager draws around it;
    // y grows downwards.
    virtual QRect frame() const = 0;
    virtual void setFrame(const QRect &frame) = 0;
    virtual bool isVisible() const = 0;
};

// What every window is made with: the application object fills it from its composition root, and
// the windows reach no store or service but through it.
struct WindowEnvironment {
    // The application menu's commands, separators included: the main window shows them in its
    // menu bar, and every window takes their shortcuts.
    QList<QAction *> commands;
    // Where the main window keeps its frame from one run to the next.
    UserDefaults *defaults = nullptr;
    // What the windows show and start; all must outlive the windows.
    SettingsStore *settings = nullptr;
    StatusStore *status = nullptr;
    UsageTracker *usage = nullptr;
    PromptService *prompts = nullptr;
    AnalyticsStore *analytics = nullptr;
    RunCoordinator *runs = nullptr;
};

// Makes the windows; the windows library implements it.
class WindowFactory
{
public:
    virtual ~WindowFactory() = default;
    // A new window of that kind with its title, size and minimum size, centred on the screen
    // and not shown. Closing it only hides it.
    virtual std::unique_ptr<ShellWindow> create(WindowKind kind, const WindowEnvironment &environment) = 0;
};

} // namespace varnel
