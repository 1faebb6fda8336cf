#include "ui/shared/TextStyles.h"

#include <QApplication>
#include <QFrame>
#include <QWidget>

#include <algorithm>

namespace varnel::ui {
namespace {

constexpr qreal kSmallestPointSize = 8.0;

// Sizes relative to the body's; a font given in pixels is scaled the same way.
QFont scaled(QFont font, qreal factor, qreal offsetPoints)
{
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(kSmallestPointSize, font.pointSizeF() * factor + offsetPoints));
    } else if (font.pixelSize() > 0) {
        // A point is 4/3 pixels at the 96 dpi the pixel sizes assume.
        const qreal points = font.pixelSize() * 0.75 * factor + offsetPoints;
        font.setPointSizeF(std::max(kSmallestPointSize, points));
    }
    return font;
}

} // namespace

QFont fontFor(TextStyle style)
{
    const QFont body = QApplication::font();
    switch (style) {
    case TextStyle::body:
        return body;
    case TextStyle::headline: {
        QFont font = body;
        font.setBold(true);
        return font;
    }
    case TextStyle::title:
        return scaled(body, 1.7, 0);
    case TextStyle::title2:
        return scaled(body, 1.3, 0);
    case TextStyle::subheadline:
    case TextStyle::caption:
    case TextStyle::caption2:
    case TextStyle::footnote:
        return scaled(body, 1.0, -1.0);
    }
    return body;
}

void applyTextStyle(QWidget &widget, TextStyle style, bool bold)
{
    QFont font = fontFor(style);
    if (bold)
        font.setBold(true);
    widget.setFont(font);
}

QColor secondaryColor(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor accentColor(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor primaryTextColor(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

void setForeground(QWidget &widget, const QColor &color)
{
    QPalette palette = widget.palette();
    const QPalette base = widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, role, color.isValid() ? color : base.color(group, role));
        }
    }
    widget.setPalette(palette);
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace varnel::ui
