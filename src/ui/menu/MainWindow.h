#pragma once

#include "ui/menu/MenuContentView.h"

#include <QList>
#include <QMainWindow>
#include <QTimer>

class QAction;

namespace varnel {
class UserDefaults;
}

namespace varnel::ui {

// The main window: the application menu in its menu bar, an empty toolbar and the menu
// window's content (MenuContentView, over the services it is given). Its frame is kept in the settings
// under "MainWindow" once it has been shown, and a frame kept by an earlier run replaces the
// centred one it starts with. Closing it (Ctrl+W too) only hides it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The settings key of the kept frame.
    static inline const QString frameKey = QStringLiteral("WindowFrames/MainWindow");

    // `defaults` and the content's services must outlive the window.
    MainWindow(const QList<QAction *> &commands, UserDefaults &defaults, MenuContentView::Services content,
               QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void saveFrame();

    UserDefaults &m_defaults;
    // A move or resize is kept once the window has stayed put a moment, not at every step of a
    // drag.
    QTimer m_saveTimer;
    bool m_shown = false;
};

} // namespace varnel::ui
