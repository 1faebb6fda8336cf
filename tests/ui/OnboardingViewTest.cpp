/*
 * Tests the onboarding view's seven steps as a user meets them: forward and back navigation, each
 * step's title, buttons, header and dots, the finish that writes hasCompletedOnboarding to the
 * settings file and posts ShowMainWindow, and the layout at the window's fixed size. Each test
 * calls make() once (the header test twice) before using child(); make builds the view inside a
 * plain window and connects to the default notification center, so every posted name lands in
 * posts. The image lookup passed to make decides whether the header is a picture or a step symbol,
 * and the destructor drops the last connection.
 */
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempEnvironment.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/TextStyles.h"
#include "ui/windows/OnboardingView.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// Opaque and a single colour, so a centre pixel of dark red proves the picture is shown, and a
// clear corner pixel can only come from the rounding.
QImage anyPicture()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkRed);
    return image;
}

// The window owns the view through Qt parenting, so replacing the window in a second make()
// destroys the earlier view with it.
class Onboarding : public ::testing::Test
{
protected:
    // The view in a window of the onboarding window's size, as the shell makes it.
    void make(ui::ImageLookup images)
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ui::OnboardingView(defaults, std::move(images), window.get());
        layout->addWidget(view);
        // A fixed size, so the layout test measures every step at the one size the onboarding
        // window has.
        window->setFixedSize(600, 500);
        window->show();
        // The lambda captures this, so the connection must be dropped before the fixture goes
        // away; the header test also drops it before calling make() again, otherwise each post
        // would be appended twice.
        connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                      [this](const QString &name) { posts.append(name); });
    }
    ~Onboarding() override { QObject::disconnect(connection); }

    template <typename T>
    T *child(const char *name) const
    {
        // Searches the view's whole widget tree by object name and gives nullptr when no child of
        // that type and name exists.
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    QString settingsText() const
    {
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::TempEnvironment env;
    // The settings file lives under the temporary config home, so nothing the view writes reaches
    // the user's own settings.
    UserDefaults defaults{env.configHome() + QStringLiteral("/settings.conf")};
    std::unique_ptr<QWidget> window;
    ui::OnboardingView *view = nullptr;
    QStringList posts;
    QMetaObject::Connection connection;
};

TEST_F(Onboarding, WalksTheSevenStepsAndFinishesOnce)
{
    make([](const QString &) { return QImage(); });
    // Back is hidden only on the first step; the help button and the second description only show
    // on the last, where forward reads "Get Started". With no picture, the header's accessible
    // name is the step's symbol name.
    const struct {
        const char *title;
        bool back, help, second;
        const char *forward;
        const char *symbol;
    } steps[] = {
        {"Welcome to Varnel Captions", false, false, false, "Next", "camera.fill"},
        {"Step 1:\nSelect Your Watch Folder", true, false, false, "Next", "folder.fill"},
        {"Step 2:\nLoad Your Code Replacements File", true, false, false, "Next", "list.number"},
        {"Step 3:\nChoose Your Caption Style", true, false, false, "Next", "text.alignleft"},
        {"Want Better Captions?\nTry Advanced Options", true, false, false, "Next", "sportscourt.fill"},
        {"Need Remote Access?\nTry FTP Mode", true, false, false, "Next", "network"},
        {"For Best Results:\nInclude IPTC Metadata", true, true, true, "Get Started", "list.bullet.rectangle"},
    };
    auto *forward = child<QPushButton>("forward");
    // Step 0 is checked as first shown; every later step is reached by one forward click.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            QTest::mouseClick(forward, Qt::LeftButton);
        EXPECT_EQ(view->currentStep(), i);
        EXPECT_EQ(child<QLabel>("title")->text(), steps[i].title);
        EXPECT_EQ(child<QPushButton>("back")->isVisible(), steps[i].back);
        EXPECT_EQ(child<QPushButton>("viewTheHelpGuide")->isVisible(), steps[i].help);
        EXPECT_EQ(child<QLabel>("description2")->isVisible(), steps[i].second);
        EXPECT_EQ(forward->text(), steps[i].forward);
        EXPECT_EQ(child<QLabel>("header")->accessibleName(), steps[i].symbol);
        // Counts dots whose target colour is the accent: exactly one may be, the current step's,
        // while every other dot targets grey at 30% opacity.
        int accented = 0;
        for (int d = 0; d < 7; ++d) {
            const QColor target = child<ui::OnboardingDot>(qPrintable(QStringLiteral("dot%1").arg(d)))->target();
            accented += target == ui::accentColor(view->palette());
            if (d == i)
                EXPECT_EQ(target, ui::accentColor(view->palette()));
            else
                EXPECT_EQ(target, ui::withOpacity(ui::kGray, 0.3));
        }
        EXPECT_EQ(accented, 1);
    }
    EXPECT_EQ(child<QLabel>("description2")->text(),
              "The more complete your metadata, the better your captions will be.");
    // Reaching the last step writes nothing and posts nothing; only the forward click there
    // finishes.
    EXPECT_FALSE(settingsText().contains("hasCompletedOnboarding"));
    EXPECT_TRUE(posts.isEmpty());

    // The finishing click writes the flag, posts ShowMainWindow and hides the window while the
    // view stays alive.
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_TRUE(settingsText().contains("hasCompletedOnboarding=true")) << settingsText().toStdString();
    EXPECT_EQ(posts, QStringList{"ShowMainWindow"});
    EXPECT_FALSE(window->isVisible()) << "hidden, not destroyed";

    // Shown again, the window is on the last step and finishes the same way.
    window->show();
    // The step is not reset on hide, so showing the window again lands on step 6 and a second
    // finish posts ShowMainWindow again.
    EXPECT_EQ(view->currentStep(), 6);
    EXPECT_EQ(forward->text(), "Get Started");
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(posts, (QStringList{"ShowMainWindow", "ShowMainWindow"}));
}

TEST_F(Onboarding, BackReturnsAStepAndTheHelpButtonAsksForTheGuide)
{
    make([](const QString &) { return QImage(); });
    auto *forward = child<QPushButton>("forward");
    // Forward then back returns to step 0, where back is hidden again.
    QTest::mouseClick(forward, Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("back"), Qt::LeftButton);
    EXPECT_EQ(view->currentStep(), 0);
    EXPECT_FALSE(child<QPushButton>("back")->isVisible());
    // Six forward clicks from step 0 reach the last step, the only one with the help button.
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(forward, Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("viewTheHelpGuide"), Qt::LeftButton);
    // The help button posts ShowHelpWindow only: the step stays 6 and nothing finishes, since no
    // ShowMainWindow was posted.
    EXPECT_EQ(posts, QStringList{"ShowHelpWindow"});
    EXPECT_EQ(view->currentStep(), 6);
}

// The header is the application's picture on every step when there is one, else the step's
// symbol in the step's colour.
TEST_F(Onboarding, HeaderIsThePictureElseTheStepSymbolInItsColour)
{
    // Each pass builds a fresh window; two forward clicks reach step 2, whose symbol is
    // "list.number" and whose colour is orange.
    for (const bool picture : {false, true}) {
        SCOPED_TRACE(picture);
        make([picture](const QString &name) { return picture && name == "AppIcon" ? anyPicture() : QImage(); });
        QTest::mouseClick(child<QPushButton>("forward"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("forward"), Qt::LeftButton);
        auto *header = child<QLabel>("header");
        if (picture) {
            // With the picture, the header is 120 by 120 and carries a drop shadow of 20% black,
            // blur 10, offset 5 down.
            EXPECT_EQ(header->size(), QSize(120, 120));
            EXPECT_EQ(header->accessibleName(), "AppIcon");
            auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(header->graphicsEffect());
            ASSERT_NE(shadow, nullptr);
            EXPECT_EQ(shadow->color(), ui::withOpacity(Qt::black, 0.2));
            EXPECT_EQ(shadow->blurRadius(), 10);
            EXPECT_EQ(shadow->offset(), QPointF(0, 5));
            // Corners cut at radius 20: the corner pixel is clear, the middle is the picture.
            const QImage shown = header->pixmap().toImage();
            EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0);
            EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::darkRed));
        } else {
            // Without it, the header is 80 by 80, has no effect, and at least one pixel of the
            // drawn symbol is exactly the step's orange.
            EXPECT_EQ(header->size(), QSize(80, 80));
            EXPECT_EQ(header->accessibleName(), "list.number");
            EXPECT_EQ(header->graphicsEffect(), nullptr);
            const QImage shown = header->pixmap().toImage();
            bool orange = false;
            for (int y = 0; y < shown.height() && !orange; ++y)
                for (int x = 0; x < shown.width() && !orange; ++x)
                    orange = shown.pixelColor(x, y) == ui::kOrange;
            EXPECT_TRUE(orange) << "drawn in the step's colour";
        }
        QObject::disconnect(connection);
    }
}

// Every step's texts fit the 180-point area at the window's size, the longest (step 5) included,
// and nothing overlaps the buttons or the dots.
TEST_F(Onboarding, EveryStepFitsTheWindow)
{
    make([](const QString &name) { return name == "AppIcon" ? anyPicture() : QImage(); });
    auto *forward = child<QPushButton>("forward");
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            QTest::mouseClick(forward, Qt::LeftButton);
        // Lets the layout settle after the step change before any geometry is read.
        QApplication::processEvents();
        QWidget &area = view->textArea();
        EXPECT_EQ(area.height(), ui::OnboardingView::textAreaHeight);
        for (QLabel *label : area.findChildren<QLabel *>()) {
            if (!label->isVisible())
                continue;
            // A visible label at least as tall as its wrapped text needs shows all of that text;
            // it must also lie inside the area's height.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
            EXPECT_GE(label->y(), 0);
            EXPECT_LE(label->geometry().bottom(), area.height());
        }
        // The text area must end above the forward button's top and begin below the header's
        // bottom, in view coordinates.
        const int areaBottom = area.mapTo(view, QPoint(0, area.height())).y();
        EXPECT_LE(areaBottom, forward->mapTo(view, QPoint(0, 0)).y());
        EXPECT_GE(area.mapTo(view, QPoint(0, 0)).y(),
                  child<QLabel>("header")->mapTo(view, QPoint(0, child<QLabel>("header")->height())).y());
        // The point 8 pixels below the first dot's top must sit at least 30 pixels above the
        // view's bottom edge.
        EXPECT_LE(child<ui::OnboardingDot>("dot0")->mapTo(view, QPoint(0, 8)).y(), view->height() - 30);
    }
}

} // namespace
} // namespace varnel
