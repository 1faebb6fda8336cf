/*
 * Builds a multi-size icon from a shipped SVG symbol tinted in one colour, and falls back to the
 * icon theme for names the application does not ship.
 */
#include "ui/shared/SymbolIcon.h"

#include "platform/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace varnel::ui {

QIcon symbolIcon(const QString &name, const QColor &color)
{
    if (!hasShippedSymbol(name))
        return QIcon::fromTheme(name);
    QSvgRenderer renderer(QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"));
    // A shipped name whose drawing fails to load gives a null icon, not the theme's icon.
    if (!renderer.isValid())
        return {};
    const QColor tint = color.isValid() ? color : QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    // QIcon chooses the nearest of these sizes when asked for one.
    for (const int side : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // SourceIn keeps each pixel's alpha from the drawing and takes its colour from the fill,
        // so the black line art becomes the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace varnel::ui
