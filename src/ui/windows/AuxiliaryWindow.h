#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class QScreen;

namespace varnel::ui {

// How one of the windows besides the main window looks when it is made.
struct WindowLook {
    QString title;
    QSize size;
    std::optional<QSize> minimumSize;
    // A window that cannot be resized keeps its size; no window but the main one can be
    // minimised.
    bool resizable = false;
    // Names the window until its content is built.
    QString placeholder;
    // Escape closes the window (Ctrl+W closes every window).
    bool escapeCloses = true;
};

// The look with its size and minimum size cut down to `room`, so that the whole window, frame
// included, fits the screen (the content scrolls instead).
WindowLook fittedLook(WindowLook look, const QSize &room);
// The room a window of `screen` has: its available area (without the desktop's bars) less what
// a window manager adds around a window (title bar and borders), which is not known before the
// window is shown.
QSize roomOnScreen(const QScreen &screen);

WindowLook onboardingLook();
WindowLook aboutLook();
WindowLook helpLook();
WindowLook settingsLook();
WindowLook analyticsLook();

// The onboarding, About, help, Settings and analytics windows: a top-level window with its
// title, size (fitted to its screen) and placeholder content, centred when made. Closing it only hides it. It takes
// the shortcuts of the application menu's commands, and closes on Ctrl+W (and, as its look says,
// on Escape).
class AuxiliaryWindow : public QWidget
{
    Q_OBJECT

public:
    AuxiliaryWindow(const WindowLook &look, const QList<QAction *> &commands, QWidget *parent = nullptr);

    // Puts the window's real content in place of its placeholder, filling the window.
    void setContent(QWidget *content);
};

} // namespace varnel::ui
