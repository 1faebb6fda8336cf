#include "app/ApplicationContext.h"
#include "platform/AppIdentity.h"
#include "platform/MainThread.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "services/NotificationManager.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(varnel::kApplicationName);
    QApplication::setDesktopFileName(varnel::kBundleIdentifier);

    varnel::MessageBoxAlertPresenter alerts;
    // Goes before the application object: the notification manager's bus connection with it.
    varnel::ApplicationContext context({.alerts = &alerts});

    QMainWindow mainWindow;
    mainWindow.setWindowTitle(varnel::kApplicationName);
    mainWindow.resize(480, 600);
    mainWindow.show();

    // Runs once the event loop has started, after the window is up; the answer is only logged.
    varnel::NotificationManager &notifications = context.notifications();
    varnel::startLater([&notifications] { return notifications.requestPermission(); });

    return app.exec();
}
