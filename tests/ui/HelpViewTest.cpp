/*
 * Tests the help window: the exact mapping between IPTC field values and their text, the field
 * rows and credit examples in table order, the placeholder or picture in the Photo Mechanic image
 * view, and the red outline drawn while a row is hovered. The Guide fixture builds a 900×820
 * HelpView from an image lookup callback, shows it and flushes events before any assertion. Hover
 * is simulated by sending enter and leave events straight to row widgets. The outline is checked
 * by grabbing the image view and sorting its reddish pixels by where they lie against the expected
 * rectangle.
 */
#include "ui/shared/NamedColors.h"
#include "ui/windows/HelpView.h"
#include "ui/windows/PhotoMechanicImageView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using ui::IPTCField;

// Loose thresholds rather than one exact colour, so antialiased or blended outline pixels still
// count; the green test fill (20, 160, 60) fails both the red and the green test.
bool isRed(const QColor &pixel)
{
    return pixel.red() > 180 && pixel.green() < 110 && pixel.blue() < 110;
}

void enter(QWidget *row)
{
    // Local, window and global positions all come from the point (5, 5) inside the row, so the row
    // sees one consistent pointer position; sendEvent delivers synchronously, with no event loop
    // needed.
    QEnterEvent event(QPointF(5, 5), row->mapTo(row->window(), QPointF(5, 5)), row->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(row, &event);
}

void leave(QWidget *row)
{
    // A Leave event carries no position, so a bare QEvent is enough.
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(row, &event);
}

// Red pixels of a grab, in points, with whether each lies within `slack` of the rectangle's
// edge.
struct RedPixels {
    // Every red pixel of the grab, wherever it lies.
    int total = 0;
    // Red pixels outside the band within `slack` of the rectangle's edges, or every red pixel when
    // no rectangle is given.
    int off = 0;
    // Pixels in the band near each edge; a pixel near a corner counts for both adjoining edges.
    int top = 0, bottom = 0, left = 0, right = 0;
};

RedPixels redPixels(const QImage &grab, const std::optional<QRectF> &rect, double slack)
{
    RedPixels found;
    // Grab sizes are in device pixels; dividing by the ratio turns a pixel into logical points,
    // the unit the outline rectangle uses.
    const qreal ratio = grab.devicePixelRatio();
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            if (!isRed(grab.pixelColor(x, y)))
                continue;
            ++found.total;
            // Uses the pixel's centre: on a 2× grab, pixel (10, 4) maps to the point (5.25, 2.25).
            const QPointF at((x + 0.5) / ratio, (y + 0.5) / ratio);
            // The band is the rectangle grown by slack minus the rectangle shrunk by slack; a
            // pixel outside the grown one or inside the shrunk one is off the outline.
            if (!rect || !rect->adjusted(-slack, -slack, slack, slack).contains(at)
                || rect->adjusted(slack, slack, -slack, -slack).contains(at)) {
                ++found.off;
                continue;
            }
            // Each comparison adds 0 or 1; a band pixel far from an edge along one axis is counted
            // only on the edges it is near.
            found.top += std::abs(at.y() - rect->top()) <= slack;
            found.bottom += std::abs(at.y() - rect->bottom()) <= slack;
            found.left += std::abs(at.x() - rect->left()) <= slack;
            found.right += std::abs(at.x() - rect->right()) <= slack;
        }
    }
    return found;
}

// The text lookup is exact: "city" fails on case, "Date/Time " on its trailing space, and the
// empty string maps to no field.
TEST(IPTCField, RawValuesAreExact)
{
    const struct {
        QString text;
        std::optional<IPTCField> field;
    } rows[] = {
        {"Date/Time", IPTCField::dateTime},
        {"City", IPTCField::city},
        {"State/Province", IPTCField::state},
        {"Venue/Location", IPTCField::venue},
        {"Event", IPTCField::event},
        {"Copyright", IPTCField::copyright},
        {"city", std::nullopt},
        {"Date/Time ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &row : rows) {
        // The row text is printed on failure, so the failing entry can be identified in the table.
        EXPECT_EQ(ui::iptcFieldFromRawValue(row.text), row.field) << row.text.toStdString();
        // The round trip back to text is checked only for rows that name a field.
        if (row.field) {
            EXPECT_EQ(ui::rawValue(*row.field), row.text);
        }
    }
}

class Guide : public ::testing::Test
{
protected:
    // Calling it a second time builds the new view before the assignment destroys the previous
    // one; processEvents lets showing and layout finish before the test measures geometry.
    void make(ui::ImageLookup images)
    {
        view = std::make_unique<ui::HelpView>(std::move(images));
        // This size yields the 520-point-wide image view that the outline fractions below are
        // taken against.
        view->resize(900, 820);
        view->show();
        QApplication::processEvents();
    }
    std::unique_ptr<ui::HelpView> view;
};

// Moving down from the Event row to the Date/Time row outlines the Date/Time place and nothing
// else; leaving the list takes the outline away.
TEST_F(Guide, HoveringARowOutlinesItsFieldAndLeavingClearsIt)
{
    // A null image from the lookup makes the view show its placeholder.
    make([](const QString &) { return QImage(); });
    ui::PhotoMechanicImageView &image = view->imageView();
    ASSERT_EQ(image.width(), 520);
    // The shown height, 412 after rounding 411.39, is less than the laid-out height of 447.05 that
    // the outline fractions use.
    EXPECT_EQ(image.height(), 412) << "411.39 shown";
    EXPECT_NEAR(image.laidOutHeight(), 447.05, 0.01);
    // Before any hover nothing red is drawn; with no rectangle, total counts every red pixel.
    EXPECT_EQ(redPixels(image.grab().toImage(), std::nullopt, 2).total, 0);

    ui::FieldRow *event = view->row(IPTCField::event);
    ui::FieldRow *dateTime = view->row(IPTCField::dateTime);
    // Event is entered and left before Date/Time is entered, so only the second row may stay
    // highlighted.
    enter(event);
    EXPECT_TRUE(event->isHighlighted());
    leave(event);
    enter(dateTime);
    EXPECT_EQ(view->hoveredField(), IPTCField::dateTime);
    EXPECT_FALSE(event->isHighlighted());
    EXPECT_TRUE(dateTime->isHighlighted());

    const std::optional<QRectF> outline = image.outlineRect();
    ASSERT_TRUE(outline.has_value());
    // x and width are fractions of the 520-point width: 0.51 × 520 = 265.2 and 0.45 × 520 = 234.
    EXPECT_NEAR(outline->x(), 0.51 * 520, 1e-9);
    // y and height use the laid-out height: 0.074 × 447.05 ≈ 33.08 and 0.032 × 447.05 ≈ 14.31.
    EXPECT_NEAR(outline->y(), 0.074 * 447.05, 0.01) << "fractions of the laid-out height";
    EXPECT_NEAR(outline->width(), 0.45 * 520, 1e-9);
    EXPECT_NEAR(outline->height(), 0.032 * 447.05, 0.01);
    // A slack of 2 covers a 3-point line centred on the edge (1.5 on either side) with half a
    // point to spare.
    const RedPixels red = redPixels(image.grab().toImage(), outline, 2);
    EXPECT_GT(red.total, 0);
    EXPECT_EQ(red.off, 0) << "red only along the Date/Time rectangle";
    // The whole line is there: each edge carries red along its length (3 points thick).
    EXPECT_GE(red.top, outline->width() * 2);
    EXPECT_GE(red.bottom, outline->width() * 2);
    EXPECT_GE(red.left, outline->height() * 2);
    EXPECT_GE(red.right, outline->height() * 2);

    // A leave clears the field whatever it holds, even one entered after it.
    enter(view->row(IPTCField::copyright));
    leave(dateTime);
    EXPECT_EQ(view->hoveredField(), std::nullopt);
    EXPECT_EQ(redPixels(image.grab().toImage(), std::nullopt, 2).total, 0);
    // No row keeps its highlight once the field is cleared.
    for (IPTCField field : {IPTCField::event, IPTCField::dateTime, IPTCField::copyright})
        EXPECT_FALSE(view->row(field)->isHighlighted());
}

TEST_F(Guide, CopyrightOutlineLiesInsideTheShownPart)
{
    make([](const QString &) { return QImage(); });
    enter(view->row(IPTCField::copyright));
    ui::PhotoMechanicImageView &image = view->imageView();
    const std::optional<QRectF> outline = image.outlineRect();
    ASSERT_TRUE(outline.has_value());
    // The stroke is centred on the edge, so half of outlineWidth hangs below the rectangle's
    // bottom.
    EXPECT_LT(outline->bottom() + ui::PhotoMechanicImageView::outlineWidth / 2, image.shownHeight());
    const RedPixels red = redPixels(image.grab().toImage(), outline, 2);
    EXPECT_EQ(red.off, 0);
    EXPECT_GE(red.bottom, outline->width() * 2) << "the bottom edge is shown, not cut";
}

// Without the picture, the placeholder says where it belongs and the outline still shows; with
// it, the picture fills the view.
TEST_F(Guide, PlaceholderOrPicture)
{
    // Records every name the view asks the lookup for.
    QStringList asked;
    make([&](const QString &name) {
        asked.append(name);
        return QImage();
    });
    EXPECT_TRUE(asked.contains("PhotoMechanicScreenshot"));
    EXPECT_FALSE(view->imageView().showsPicture());
    EXPECT_EQ(view->imageView().placeholderTexts(),
              (QStringList{"Photo Mechanic Screenshot", "Image not found",
                           "The picture of Photo Mechanic's IPTC preset dialog is not installed.\nPointing at a "
                           "field still outlines where it sits."}));

    // A solid green 1163×1000 picture, so any sampled pixel that is not outline must be exactly
    // this green.
    QImage picture(1163, 1000, QImage::Format_RGB32);
    picture.fill(QColor(20, 160, 60));
    // The second make replaces the placeholder view with one that finds the picture.
    make([&](const QString &name) { return name == "PhotoMechanicScreenshot" ? picture : QImage(); });
    ui::PhotoMechanicImageView &image = view->imageView();
    EXPECT_TRUE(image.showsPicture());
    EXPECT_TRUE(image.placeholderTexts().isEmpty());
    enter(view->row(IPTCField::city));
    const QImage grab = image.grab().toImage();
    // Samples a point well inside the picture, away from the City outline.
    EXPECT_EQ(grab.pixelColor(grab.width() / 4, grab.height() / 2), QColor(20, 160, 60));
    // The outline over the picture is still red only along its own rectangle.
    EXPECT_EQ(redPixels(grab, image.outlineRect(), 2).off, 0);
    EXPECT_GT(redPixels(grab, image.outlineRect(), 2).total, 0);
}

TEST_F(Guide, RowsAndExamples)
{
    make([](const QString &) { return QImage(); });
    const struct {
        IPTCField field;
        QString title;
        QString description;
    } rows[] = {
        {IPTCField::event, "Event", "Used for team names and context.\nFormat as 'Team A vs. Team B' when possible."},
        {IPTCField::dateTime, "Date/Time",
         "Critical for all caption styles.\nIf missing, date will be omitted from the caption."},
        {IPTCField::city, "City", "Required for location formatting: 'in City, State'"},
        {IPTCField::venue, "Venue/Location", "Creates specific captions: 'at Example Stadium in Anytown, Pa.'"},
        {IPTCField::state, "State/Province", "Required for location formatting: 'in City, State'"},
        {IPTCField::copyright, "Copyright",
         "Required if you want your copyright/credit line at the end of the caption.\nIf missing, your "
         "copyright/credit line will not be included."},
    };
    // Starts below any real position, so a first row at y = 0 still passes.
    int previousTop = -1;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        ui::FieldRow *widget = view->row(row.field);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->findChild<QLabel *>("title")->text(), row.title);
        EXPECT_EQ(widget->findChild<QLabel *>("description")->text(), row.description);
        // Every row is mapped into view->widget() coordinates so that tops can be compared.
        const int top = widget->mapTo(view->widget(), QPoint(0, 0)).y();
        EXPECT_GT(top, previousTop) << "top to bottom in the table's order";
        previousTop = top;
    }
    QStringList credits;
    // The comparison relies on findChildren returning the credit labels in the order they were
    // added.
    for (QLabel *label : view->findChildren<QLabel *>("creditExample"))
        credits.append(label->text());
    EXPECT_EQ(credits, (QStringList{"  ◦ AP: (AP Photo/Jane Doe)", "  ◦ Getty: (Photo by Jane Doe/Getty Images)",
                                    "  ◦ Imagn: (Mandatory Credit: Jane Doe-Imagn Images)"}));
}

} // namespace
} // namespace varnel
