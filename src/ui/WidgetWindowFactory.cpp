/*
 * Builds each kind of window as a Qt widget and wraps it in a ShellWindow that the application can
 * raise, move and query. The main kind becomes a MainWindow fed from the environment's commands,
 * defaults, settings, status and runs. Every other kind becomes an AuxiliaryWindow with that
 * kind's look, plus the content view that contentOf builds for it, if any. The wrapper owns the
 * widget, so the window lives exactly as long as the returned ShellWindow.
 */
#include "ui/WidgetWindowFactory.h"

#include "ui/menu/MainWindow.h"
#include "ui/windows/AboutView.h"
#include "ui/windows/AnalyticsView.h"
#include "ui/windows/AuxiliaryWindow.h"
#include "ui/windows/HelpView.h"
#include "ui/windows/OnboardingView.h"
#include "ui/windows/SettingsView.h"
#include "ui/windows/WindowPlacement.h"

#include <QWidget>

namespace varnel::ui {
namespace {

// A widget window as the application object handles it.
class WidgetWindow : public ShellWindow
{
public:
    explicit WidgetWindow(std::unique_ptr<QWidget> widget)
        : m_widget(std::move(widget))
    {
    }

    // Each override forwards to the owned widget, so the application sees the widget's real
    // geometry and visibility.
    void bringToFront() override { ui::bringToFront(*m_widget); }
    QRect frame() const override { return m_widget->geometry(); }
    void setFrame(const QRect &frame) override { m_widget->setGeometry(frame); }
    bool isVisible() const override { return m_widget->isVisible(); }

private:
    std::unique_ptr<QWidget> m_widget;
};

// Only create calls this, and only for kinds other than main; the main window has no look, so
// reaching main here is treated as impossible.
WindowLook lookOf(WindowKind kind)
{
    switch (kind) {
    case WindowKind::onboarding:
        return onboardingLook();
    case WindowKind::about:
        return aboutLook();
    case WindowKind::help:
        return helpLook();
    case WindowKind::settings:
        return settingsLook();
    case WindowKind::analytics:
        return analyticsLook();
    case WindowKind::main:
        break;
    }
    Q_UNREACHABLE();
}

// The content of a window besides the main one; null while the window has only its
// placeholder.
QWidget *contentOf(WindowKind kind, const WindowEnvironment &environment)
{
    switch (kind) {
    case WindowKind::about:
        return new AboutView();
    case WindowKind::onboarding:
        // The onboarding view and the main window both dereference environment.defaults, so it
        // must be set whenever either kind is created.
        return new OnboardingView(*environment.defaults);
    case WindowKind::analytics:
        return new AnalyticsView(
            AnalyticsView::Services{.analytics = environment.analytics, .status = environment.status});
    case WindowKind::help:
        return new HelpView();
    case WindowKind::settings: {
        SettingsView::Services services;
        services.settings = environment.settings;
        services.status = environment.status;
        services.usage = environment.usage;
        services.prompts = environment.prompts;
        services.analytics = environment.analytics;
        return new SettingsView(std::move(services));
    }
    case WindowKind::main:
        break;
    }
    // The main kind gets no content here; create builds that window on its own path.
    return nullptr;
}

} // namespace

std::unique_ptr<ShellWindow> WidgetWindowFactory::create(WindowKind kind, const WindowEnvironment &environment)
{
    std::unique_ptr<QWidget> widget;
    if (kind == WindowKind::main)
        widget = std::make_unique<MainWindow>(environment.commands, *environment.defaults,
                                              MenuContentView::Services{environment.settings, environment.status,
                                                                        nullptr, nullptr, environment.runs});
    else {
        auto window = std::make_unique<AuxiliaryWindow>(lookOf(kind), environment.commands);
        // When there is no content, setContent is skipped, and the auxiliary window keeps what it
        // was constructed with.
        if (QWidget *content = contentOf(kind, environment))
            window->setContent(content);
        widget = std::move(window);
    }
    return std::make_unique<WidgetWindow>(std::move(widget));
}

} // namespace varnel::ui
