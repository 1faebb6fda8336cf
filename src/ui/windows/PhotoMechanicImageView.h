#pragma once

#include "ui/shared/ImageResources.h"

#include <QImage>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <map>
#include <optional>

namespace varnel::ui {

// The six fields of an ingest preset that the captions rely on.
enum class IPTCField { dateTime, city, state, venue, event, copyright };

// "Date/Time", "City", "State/Province", "Venue/Location", "Event", "Copyright".
QString rawValue(IPTCField field);
// The field of exactly that text; none for any other.
std::optional<IPTCField> iptcFieldFromRawValue(const QString &text);

// A field's place on the screenshot, in fractions of its width (x, width) and laid-out height
// (y, height) from the top-left corner.
struct FieldRect {
    double x, y, width, height;
};
using FieldCoordinates = std::map<IPTCField, FieldRect>;

// The screenshot of the preset dialog with the hovered field outlined in red, in one painted
// widget: laid out W × 0.8597 (the picture's own proportions) and shown to W × 0.7911 from the
// top, cut at rounded corners of 8 and edged in gray. Without the picture, a gray placeholder
// says where it belongs; the outline is drawn over either.
class PhotoMechanicImageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double laidOutRatio = 0.859704641350211;
    static constexpr double shownRatio = 0.7911392405063291;
    static constexpr double outlineWidth = 3;
    static inline const QString screenshotName = QStringLiteral("PhotoMechanicScreenshot");

    PhotoMechanicImageView(int width, FieldCoordinates coordinates, ImageLookup images = applicationImages(),
                           QWidget *parent = nullptr);

    std::optional<IPTCField> hoveredField() const { return m_hoveredField; }
    void setHoveredField(std::optional<IPTCField> field);

    double laidOutHeight() const { return width() * laidOutRatio; }
    double shownHeight() const { return width() * shownRatio; }
    // The outlined rectangle (the middle of its line); none without a hovered field.
    std::optional<QRectF> outlineRect() const;
    bool showsPicture() const { return !m_picture.isNull(); }
    // The placeholder's three texts, empty while the picture shows.
    QStringList placeholderTexts() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FieldCoordinates m_coordinates;
    ImageLookup m_images;
    QImage m_picture;
    std::optional<IPTCField> m_hoveredField;
};

} // namespace varnel::ui
