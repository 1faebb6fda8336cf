#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace varnel::ui {

// Puts a new window in the middle of the screen it will appear on.
void centreOnScreen(QWidget &window);

// Shows the window, restored when minimised, raised above the application's others and active.
void bringToFront(QWidget &window);

// The desktop's keys for closing a window: Ctrl+W, and Escape too when `escapeCloses` (a window
// the user only looks at or sets up, never one that leads through steps).
void addCloseShortcuts(QWidget &window, bool escapeCloses);

// A window's frame as it is kept in the settings: "x y width height".
QString frameText(const QRect &frame);
// The frame of such a text; none when it is not one, or the frame would lie on no screen.
std::optional<QRect> frameFromText(const QString &text);

} // namespace varnel::ui
