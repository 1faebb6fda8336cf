// varnel-captions: the application. The one place that puts the layers together: the windows
// library makes the windows the application object asks for.
#include "app/AppDelegate.h"
#include "platform/AppIdentity.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationRequests.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "platform/gui/ScrollAreaAccessibility.h"
#include "ui/WidgetWindowFactory.h"

#include <QAction>
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(varnel::kApplicationName);
    QApplication::setDesktopFileName(varnel::kBundleIdentifier);
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    // A second start only brings the running instance's main window forward.
    varnel::SingleInstance instance(varnel::SingleInstance::defaultSocketPath());
    if (instance.claim() == varnel::SingleInstance::Role::second)
        return 0;

    // Screen readers read the windows while they change: a scroll area losing its scroll bar
    // must not take the application down.
    varnel::installScrollAreaAccessibility();
    varnel::MessageBoxAlertPresenter alerts;
    varnel::ui::WidgetWindowFactory windows;
    // Both outlive the application object, which uses them to the end.
    varnel::AppDelegate delegate({.context = {.alerts = &alerts}, .windows = &windows, .instance = &instance});

    // A request to end the process (logout, `kill`, Ctrl+C in a terminal) quits like the Quit
    // command.
    varnel::TerminationRequests termination;
    QObject::connect(&termination, &varnel::TerminationRequests::requested,
                     delegate.command(varnel::AppDelegate::Command::quit), &QAction::trigger);

    delegate.applicationDidFinishLaunching();
    return app.exec();
}
