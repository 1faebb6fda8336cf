/*
 * Derives fonts from the application font and text colours from the palette. fontFor scales the
 * application font per style, and applyTextStyle sets the result on a widget. readableOn is the
 * core of the colour helpers: it lays a translucent colour over the background and measures WCAG
 * contrast with contrastRatio. When the contrast is too low, it bisects the lightness towards
 * black or white. textColor, secondaryColor and setForeground all pass through it, with the window
 * colour as background.
 */
#include "ui/shared/TextStyles.h"

#include <QApplication>
#include <QFrame>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace varnel::ui {
namespace {

constexpr qreal kSmallestPointSize = 8.0;

// Sizes relative to the body's; a font given in pixels is scaled the same way.
QFont scaled(QFont font, qreal factor, qreal offsetPoints)
{
    // A 13-point body gives a 12-point caption (13 × 1.0 − 1), and an 8-point body gives 7, raised
    // to 8. A font with neither size set is returned unchanged.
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
    // Reached only by a value outside the enum's listed values.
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
    return textColor(palette.color(QPalette::PlaceholderText), palette);
}

QColor accentColor(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor primaryTextColor(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance of an sRGB colour.
    const auto luminance = [](const QColor &color) {
        const auto linear = [](float channel) {
            // sRGB decoding: linear below the 0.04045 threshold, the 2.4 power curve above it.
            return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 added to each side bounds the ratio: white against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &color, const QColor &background, double minimum)
{
    QColor text = color.toRgb();
    // Each channel is blended by alpha: black at alpha 0.5 over white becomes a grey of 0.5 in
    // every channel.
    if (text.alpha() < 255) {
        const float a = text.alphaF();
        const auto over = [a](float fore, float back) { return fore * a + back * (1 - a); };
        text = QColor::fromRgbF(over(text.redF(), background.redF()), over(text.greenF(), background.greenF()),
                                over(text.blueF(), background.blueF()));
    }
    if (contrastRatio(text, background) >= minimum)
        return text;
    // Towards black on a light background, towards white on a dark one; hue and saturation stay.
    const bool darken = contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background);
    float hue = 0, saturation = 0, lightness = 0;
    text.getHslF(&hue, &saturation, &lightness);
    const auto shade = [&](float l) { return QColor::fromHslF(hue, saturation, l); };
    // The lightness nearest to the colour's own that still reads: readable at `far`, not at
    // `near`.
    float near = lightness;
    // The loop moves far only to lightnesses that read and near only to ones that do not. After 24
    // halvings the gap is far below one step of an 8-bit channel.
    float far = darken ? 0.0f : 1.0f;
    for (int step = 0; step < 24; ++step) {
        const float middle = (near + far) / 2;
        (contrastRatio(shade(middle), background) >= minimum ? far : near) = middle;
    }
    // Drawn with 8 bits a channel: the rounded colour must read too.
    QColor shown = QColor(shade(far).rgb());
    for (int step = 1; contrastRatio(shown, background) < minimum && step <= 50; ++step)
        shown = QColor(shade(std::clamp(far + (darken ? -0.002f : 0.002f) * step, 0.0f, 1.0f)).rgb());
    return shown;
}

QColor textColor(const QColor &color, const QPalette &palette)
{
    return readableOn(color, palette.color(QPalette::Window));
}

void setForeground(QWidget &widget, const QColor &color)
{
    QPalette palette = widget.palette();
    // The widget's own palette may already hold a colour from an earlier call, so the reference
    // colours come from the parent, or from the application when there is none.
    const QPalette base = widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette();
    const QColor shown = color.isValid() ? textColor(color, base) : QColor();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // Only the Active and Inactive groups change; the Disabled group keeps its colours.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, role, shown.isValid() ? shown : base.color(group, role));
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
