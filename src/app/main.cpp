#include "platform/AppIdentity.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/gui/MessageBoxAlertPresenter.h"
#include "services/NotificationManager.h"
#include "stores/SettingsStore.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(varnel::kApplicationName);
    QApplication::setDesktopFileName(varnel::kBundleIdentifier);

    varnel::MessageBoxAlertPresenter alerts;
    varnel::AlertPresenter::setCurrent(&alerts);

    varnel::SettingsStore::shared();
    varnel::NotificationManager notifications;
    varnel::NotificationManager::setShared(&notifications);

    QMainWindow mainWindow;
    mainWindow.setWindowTitle(varnel::kApplicationName);
    mainWindow.resize(480, 600);
    mainWindow.show();

    // Runs once the event loop has started, after the window is up; the answer is only logged.
    varnel::startLater([] { return varnel::NotificationManager::shared().requestPermission(); });

    const int status = app.exec();
    varnel::AlertPresenter::setCurrent(nullptr);
    return status;
}
