/*
 * Places, raises and closes top-level windows, and keeps a window's frame as "x y width height"
 * text, read back only when the text is well formed and the frame still touches some screen.
 */
#include "ui/windows/WindowPlacement.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStringList>
#include <QWidget>

namespace varnel::ui {

void centreOnScreen(QWidget &window)
{
    // A widget with no screen yet falls back to the primary screen; with no screen at all the
    // window is left where it is.
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // For example, an available area of 1920x1080 at the origin has centre (959, 539), so a
    // 480x600 window moves to (719, 239).
    window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

void bringToFront(QWidget &window)
{
    // show() alone would leave a minimised window minimised; showNormal restores it.
    if (window.isMinimized())
        window.showNormal();
    else
        window.show();
    window.raise();
    window.activateWindow();
}

void addCloseShortcuts(QWidget &window, bool escapeCloses)
{
    QList<QKeySequence> keys = {QKeySequence(Qt::CTRL | Qt::Key_W)};
    if (escapeCloses)
        keys.append(QKeySequence(Qt::Key_Escape));
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, &window);
        // WindowShortcut makes the keys act only while this window is the active one.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

QString frameText(const QRect &frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> frameFromText(const QString &text)
{
    // SkipEmptyParts accepts repeated or surrounding spaces, so "  1  2 3 4 " still gives four
    // parts.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    // A zero or negative width or height is rejected even when all four numbers parse.
    if (frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    // A frame kept from a screen that is gone would put the window out of reach.
    for (const QScreen *screen : QGuiApplication::screens()) {
        // A frame that touches any screen's available area, even in part, is kept as it is.
        if (screen->availableGeometry().intersects(frame))
            return frame;
    }
    return std::nullopt;
}

} // namespace varnel::ui
