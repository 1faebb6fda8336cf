/*
 * Tests for the About window. A table-driven test builds the view with and without an icon picture
 * and a version string. It checks which image name the view asks for, the icon label's size and
 * accessible name, the top-to-bottom order of the column's widgets, and that every child fits
 * inside the window. A second test installs a URL opener that records calls, then sets and clears
 * the installation's page addresses in a temporary environment. It checks which URLs the two
 * buttons and the static feedback call hand to that opener.
 */
#include "platform/InstallationConfig.h"
#include "support/TempEnvironment.h"
#include "ui/shared/UrlOpener.h"
#include "ui/windows/AboutView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Returns a filled 64 × 64 image for the image provider to hand back. With a picture the rows
// still expect a 128 × 128 label, so the label's size does not come from this image's size.
QImage squarePicture()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    return image;
}

// The names of the column's widgets, top to bottom.
QStringList columnOrder(const ui::AboutView &view)
{
    QStringList names;
    const QLayout *layout = view.layout();
    // Only layout items that hold a widget are counted, so spacers and nested layouts are skipped
    // and the list holds widget names alone.
    for (int i = 0; i < layout->count(); ++i) {
        if (const QWidget *widget = layout->itemAt(i)->widget())
            names.append(widget->objectName());
    }
    return names;
}

TEST(AboutView, ShowsTheIconAndTheVersionLineOnlyWhenThereAreSome)
{
    // Each row gives whether the provider returns a picture, the optional version, the expected
    // icon label size (128 × 128 with a picture, 80 × 64 without) and the expected column order.
    // The icon label is present in every row.
    const struct {
        bool hasIcon;
        std::optional<QString> version;
        QSize iconSize;
        QStringList order;
    } rows[] = {
        {true, QStringLiteral("1.4.2"), {128, 128}, {"appIcon", "productName", "versionLine", "rightsNotice"}},
        {true, std::nullopt, {128, 128}, {"appIcon", "productName", "rightsNotice"}},
        {false, QStringLiteral("0.1.0 beta"), {80, 64}, {"appIcon", "productName", "versionLine", "rightsNotice"}},
        {false, std::nullopt, {80, 64}, {"appIcon", "productName", "rightsNotice"}},
    };
    for (const auto &row : rows) {
        // The four rows share one loop, so this labels each failure with its row, for example "1
        // 1.4.2" or "0 none".
        SCOPED_TRACE(::testing::Message() << row.hasIcon << " " << row.version.value_or("none").toStdString());
        QStringList asked;
        ui::AboutView::Options options;
        // Records every name the view requests. Each row expects exactly one request, for
        // "AppIcon", whether or not a picture comes back.
        options.images = [&](const QString &name) {
            asked.append(name);
            return row.hasIcon ? squarePicture() : QImage();
        };
        options.version = row.version;
        ui::AboutView view(options);
        // This size is what the bounds check at the end measures against. Showing the view lays
        // out its children, so their positions are real.
        view.resize(400, 450);
        view.show();

        EXPECT_EQ(asked, QStringList{"AppIcon"});
        EXPECT_EQ(view.showsApplicationIcon(), row.hasIcon);
        auto *icon = view.findChild<QLabel *>(QStringLiteral("appIcon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->size(), row.iconSize);
        // Even when the provider returns a null image, the label still shows a non-null pixmap.
        EXPECT_FALSE(icon->pixmap().isNull());
        // The accessible name tells which image is shown: the requested name when the provider
        // gives a picture, otherwise a symbol name.
        EXPECT_EQ(icon->accessibleName(), row.hasIcon ? "AppIcon" : "camera.fill");

        EXPECT_EQ(columnOrder(view), row.order);
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("productName"))->text(), "Varnel Captions");
        auto *version = view.findChild<QLabel *>(QStringLiteral("versionLine"));
        if (row.version) {
            ASSERT_NE(version, nullptr);
            // The version is put after "Version " and a blank with nothing else changed, so
            // trailing words such as "beta" in the third row stay.
            EXPECT_EQ(version->text(), "Version " + *row.version) << "shown unchanged after one blank";
        } else {
            EXPECT_EQ(version, nullptr);
        }
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("rightsNotice"))->text(),
                  QStringLiteral("\u00a9 Quorvex\nAll rights reserved."));
        // Nothing sticks out of the 400 × 450 window.
        for (const QWidget *child : view.findChildren<QWidget *>()) {
            // Each child's top-left corner is mapped into view coordinates, so nested widgets are
            // checked against the window's rectangle as well.
            EXPECT_TRUE(view.rect().contains(QRect(child->mapTo(&view, QPoint(0, 0)), child->size())))
                << child->objectName().toStdString();
        }
    }
}

// Registers itself as the current opener when built and clears the registration when destroyed, so
// it must outlive every click it records. open() appends each URL and reports success.
class RecordingOpener : public ui::UrlOpener
{
public:
    RecordingOpener() { setCurrent(this); }
    ~RecordingOpener() override { setCurrent(nullptr); }
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The window's buttons read the installation's addresses when pressed; the main window's
// footer calls the same feedback opener.
TEST(AboutView, ButtonsOpenTheConfiguredPagesAndNothingWithoutThem)
{
    // Declared first, so it is destroyed after the opener and the view.
    test::TempEnvironment env;
    RecordingOpener opener;
    // Built with no image provider and no version, because only the two buttons matter here.
    ui::AboutView view(ui::AboutView::Options{.images = {}, .version = std::nullopt});
    auto *learnMore = view.findChild<QPushButton *>(QStringLiteral("learnMore"));
    auto *feedback = view.findChild<QPushButton *>(QStringLiteral("sendFeedback"));
    ASSERT_NE(learnMore, nullptr);
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(learnMore->text(), "Learn More");
    EXPECT_EQ(feedback->text(), "Send Feedback");
    // Learn More is the dialog's default button and Send Feedback is drawn flat.
    EXPECT_TRUE(learnMore->isDefault());
    EXPECT_TRUE(feedback->isFlat());

    env.setVariable(InstallationConfig::productPageURLName.toUtf8(), QStringLiteral("https://example.com/product"));
    env.setVariable(InstallationConfig::feedbackPageURLName.toUtf8(), QStringLiteral("https://example.com/feedback"));
    feedback->click();
    ui::AboutView::openFeedbackPage();
    // The button's click and the static call each open the feedback address once, so the opener
    // holds two identical entries in call order.
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl("https://example.com/feedback"), QUrl("https://example.com/feedback")}));
    opener.opened.clear();
    learnMore->click();
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl("https://example.com/product")});

    opener.opened.clear();
    // With both variables removed, neither press nor the static call reaches the opener at all; an
    // empty URL would have shown up as an entry.
    env.unsetVariable(InstallationConfig::productPageURLName.toUtf8());
    env.unsetVariable(InstallationConfig::feedbackPageURLName.toUtf8());
    feedback->click();
    learnMore->click();
    ui::AboutView::openFeedbackPage();
    EXPECT_TRUE(opener.opened.isEmpty());
}

} // namespace
} // namespace varnel
