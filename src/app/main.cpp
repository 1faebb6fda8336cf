#include "platform/AppIdentity.h"
#include "stores/SettingsStore.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(varnel::kApplicationName);
    QApplication::setDesktopFileName(varnel::kBundleIdentifier);

    varnel::SettingsStore::shared();

    QMainWindow mainWindow;
    mainWindow.setWindowTitle(varnel::kApplicationName);
    mainWindow.resize(480, 600);
    mainWindow.show();

    return app.exec();
}
