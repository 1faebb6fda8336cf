/*
 * Paints the preset dialog's screenshot, or a gray placeholder when the image lookup cannot find
 * it, and outlines the hovered field in red over either. A field's place comes from the fractional
 * coordinates given at construction, scaled by the widget width and the laid-out height. The
 * picture is looked up at construction and again on each hover change. rawValue and
 * iptcFieldFromRawValue convert between a field and its dialog label.
 */
#include "ui/windows/PhotoMechanicImageView.h"

#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace varnel::ui {
namespace {

// The placeholder's three texts; the title also serves as the accessible name when no picture is
// found.
const QString kTitle = QStringLiteral("Photo Mechanic Screenshot");
const QString kNotFound = QStringLiteral("Image not found");
// Spoken to the photographer: what is missing, and that the guide still works without it.
const QString kWhere = QStringLiteral("The picture of Photo Mechanic's IPTC preset dialog is not installed.\n"
                                      "Pointing at a field still outlines where it sits.");

// The corner radius is shared by the clip and the border; the margin insets the placeholder texts
// on both sides, and the spacing separates them.
constexpr double kCornerRadius = 8;
constexpr int kMargin = 16;
constexpr int kTextSpacing = 8;

} // namespace

// The empty string at the end covers any value outside the six enumerators.
QString rawValue(IPTCField field)
{
    switch (field) {
    case IPTCField::dateTime:
        return QStringLiteral("Date/Time");
    case IPTCField::city:
        return QStringLiteral("City");
    case IPTCField::state:
        return QStringLiteral("State/Province");
    case IPTCField::venue:
        return QStringLiteral("Venue/Location");
    case IPTCField::event:
        return QStringLiteral("Event");
    case IPTCField::copyright:
        return QStringLiteral("Copyright");
    }
    return {};
}

// Compares the text with each field's label in turn, exactly and case-sensitively: "City" gives
// city, "city" gives none.
std::optional<IPTCField> iptcFieldFromRawValue(const QString &text)
{
    for (IPTCField field : {IPTCField::dateTime, IPTCField::city, IPTCField::state, IPTCField::venue, IPTCField::event,
                            IPTCField::copyright}) {
        if (rawValue(field) == text)
            return field;
    }
    return std::nullopt;
}

// The widget is only as tall as the shown part: a width of 520 gives 520 × 0.79114 = 411.39,
// rounded up to 412.
PhotoMechanicImageView::PhotoMechanicImageView(int width, FieldCoordinates coordinates, ImageLookup images,
                                               QWidget *parent)
    : QWidget(parent)
    , m_coordinates(std::move(coordinates))
    , m_images(std::move(images))
{
    setObjectName(QStringLiteral("photoMechanicImage"));
    setFixedSize(width, int(std::ceil(width * shownRatio)));
    m_picture = m_images ? m_images(screenshotName) : QImage();
    setAccessibleName(showsPicture() ? screenshotName : kTitle);
}

// A repeated hover on the same field returns early, with neither a new lookup nor a repaint.
void PhotoMechanicImageView::setHoveredField(std::optional<IPTCField> field)
{
    if (field == m_hoveredField)
        return;
    m_hoveredField = field;
    // Looked up whenever the view is drawn anew, so a picture put in place shows up.
    m_picture = m_images ? m_images(screenshotName) : QImage();
    update();
}

// Fractions scale by the width and by the laid-out height, not the shown one. At width 520
// (laid-out height 447.05), x 0.1 and y 0.5 map to 52 and 223.5; any part below the shown height
// is cut by the clip in paintEvent.
std::optional<QRectF> PhotoMechanicImageView::outlineRect() const
{
    if (!m_hoveredField)
        return std::nullopt;
    const auto found = m_coordinates.find(*m_hoveredField);
    if (found == m_coordinates.end())
        return std::nullopt;
    const FieldRect &place = found->second;
    const double w = width();
    const double h = laidOutHeight();
    return QRectF(place.x * w, place.y * h, place.width * w, place.height * h);
}

// Empty while the picture shows, otherwise the three placeholder texts in drawing order.
QStringList PhotoMechanicImageView::placeholderTexts() const
{
    if (showsPicture())
        return {};
    return {kTitle, kNotFound, kWhere};
}

// Everything but the border is clipped to a rounded rectangle of the shown height, so the lower
// part of the laid-out frame is never visible.
void PhotoMechanicImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const QRectF laidOut(0, 0, w, laidOutHeight());
    const QRectF shown(0, 0, w, shownHeight());
    QPainterPath window;
    window.addRoundedRect(shown, kCornerRadius, kCornerRadius);

    painter.save();
    painter.setClipPath(window);
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fills the laid-out frame at the picture's proportions; the cut is the clip's.
        const QSizeF size = QSizeF(m_picture.size()).scaled(laidOut.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((w - size.width()) / 2, 0), size), m_picture);
    } else {
        QPainterPath ground;
        ground.addRoundedRect(laidOut, kCornerRadius, kCornerRadius);
        painter.fillPath(ground, withOpacity(kGray, 0.2));
        // The texts read on the grey ground, which is darker than the window.
        const QColor window = palette().color(QPalette::Window);
        const QColor grey = withOpacity(kGray, 0.2);
        // Mixes 80% window colour with 20% of the gray's colour components to approximate the
        // ground's colour, so that readableOn can pick a placeholder text colour legible on it.
        const QColor groundColor = QColor::fromRgbF(window.redF() * 0.8f + grey.redF() * 0.2f,
                                                    window.greenF() * 0.8f + grey.greenF() * 0.2f,
                                                    window.blueF() * 0.8f + grey.blueF() * 0.2f);
        const QColor secondaryText = readableOn(palette().color(QPalette::PlaceholderText), groundColor);

        const QFont headline = fontFor(TextStyle::headline);
        const QFont caption = fontFor(TextStyle::caption);
        const QFont caption2 = fontFor(TextStyle::caption2);
        const double textWidth = w - 2 * kMargin;
        // Measures wrapped text at the text width; the 1e6 height bound keeps the measurement from
        // being cut short.
        const auto heightOf = [textWidth](const QFont &font, const QString &text) {
            return QFontMetricsF(font)
                .boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text)
                .height();
        };
        const double h1 = heightOf(headline, kTitle);
        const double h2 = heightOf(caption, kNotFound);
        const double h3 = heightOf(caption2, kWhere);
        // Centres the stack of three texts and two gaps on the laid-out frame's middle: heights
        // 20, 16 and 32 with 8-point gaps total 84, so at width 520 the first text starts at 223.5
        // − 42 = 181.5.
        double y = laidOut.center().y() - (h1 + h2 + h3 + 2 * kTextSpacing) / 2;
        // Each text gets exactly its measured height, and y then moves past it plus one gap.
        const auto draw = [&](const QFont &font, const QColor &color, const QString &text, double height) {
            painter.setFont(font);
            painter.setPen(color);
            painter.drawText(QRectF(kMargin, y, textWidth, height), Qt::AlignHCenter | Qt::TextWordWrap, text);
            y += height + kTextSpacing;
        };
        draw(headline, primaryTextColor(palette()), kTitle, h1);
        draw(caption, secondaryText, kNotFound, h2);
        draw(caption2, secondaryText, kWhere, h3);
    }

    // Drawn inside the clip, over the picture or the placeholder; the pen is centred on the
    // rectangle's edge, and the flat cap and miter join keep the corners square.
    if (const std::optional<QRectF> outline = outlineRect()) {
        QPen pen(kRed, outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(*outline);
    }
    // Restoring drops the clip, so the border below can be drawn in full.
    painter.restore();

    painter.setPen(QPen(withOpacity(kGray, 0.3), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-point inset puts the 1-point gray border on pixel centres inside the widget.
    painter.drawRoundedRect(shown.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

} // namespace varnel::ui
