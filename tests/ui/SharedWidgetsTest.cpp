/*
 * Tests the shared UI helpers under GoogleTest and a running QApplication. It covers text-style
 * sizing from the application font, contrast-driven colour adjustment, mnemonic escaping and
 * object naming, symbol icons, the switch row, the flag-bound info popover, the dialog-backed file
 * panel and the about view's page opening. Tests that change global state put it back: FontGuard
 * restores the application font, and the about test resets the current URL opener to null. Modal
 * dialogs are driven from zero-delay timers, which poll until the dialog is visible and then
 * answer it.
 */
#include "platform/InstallationConfig.h"
#include "stores/SettingsEnums.h"
#include "support/LogCapture.h"
#include "support/RunCoroutine.h"
#include "ui/shared/Binding.h"
#include "ui/shared/FilePanel.h"
#include "ui/shared/InfoPopover.h"
#include "ui/shared/NamedColors.h"
#include "ui/shared/Switch.h"
#include "ui/shared/SymbolIcon.h"
#include "ui/shared/TextStyles.h"
#include "ui/shared/UrlOpener.h"
#include "ui/windows/AboutView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Restores the application font a test changes.
struct FontGuard {
    // Captured when the guard is built, before the test changes anything, and restored by the
    // destructor.
    QFont saved = QApplication::font();
    ~FontGuard() { QApplication::setFont(saved); }
};

TEST(TextStyles, FollowTheBodyAndNeverGoUnderEightPoints)
{
    FontGuard guard;
    const struct {
        qreal body;
        qreal title, title2, small;
    } rows[] = {
        {9, 15.3, 11.7, 8},
        {13, 22.1, 16.9, 12},
        {8, 13.6, 10.4, 8},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        // A fixed family keeps the sizes independent of the machine's default font.
        QFont body(QStringLiteral("DejaVu Sans"));
        body.setPointSizeF(row.body);
        // fontFor derives every style from the application font, so each row sets that font before
        // asking.
        QApplication::setFont(body);
        EXPECT_DOUBLE_EQ(ui::fontFor(ui::TextStyle::body).pointSizeF(), row.body);
        EXPECT_TRUE(ui::fontFor(ui::TextStyle::headline).bold());
        // Headline differs from body only in weight, not size.
        EXPECT_DOUBLE_EQ(ui::fontFor(ui::TextStyle::headline).pointSizeF(), row.body);
        EXPECT_NEAR(ui::fontFor(ui::TextStyle::title).pointSizeF(), row.title, 0.01);
        EXPECT_NEAR(ui::fontFor(ui::TextStyle::title2).pointSizeF(), row.title2, 0.01);
        for (auto style :
             {ui::TextStyle::subheadline, ui::TextStyle::caption, ui::TextStyle::caption2, ui::TextStyle::footnote})
            EXPECT_NEAR(ui::fontFor(style).pointSizeF(), row.small, 0.01);
    }
}

// Counters and statistics line up without a tabular-figures feature because every digit of the
// default font has the same advance.
TEST(TextStyles, DejaVuSansDigitsShareOneAdvance)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // An ASSERT stops the test if the family was substituted, since the equal-advance check would
    // then test a different font.
    ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans")) << "fonts-dejavu-core is installed";
    // 15.3 is the title size for a 9-point body, so the title style's digits are checked too.
    for (const qreal size : {8.0, 9.0, 11.0, 13.0, 15.3}) {
        font.setPointSizeF(size);
        const QFontMetricsF metrics(font);
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << size << " pt, " << digit;
    }
}

// The rows cover colours that must change, colours already readable that must stay (black on
// light, orange on dark), and a dark colour on a dark ground that has to move lighter.
TEST(TextStyles, AccentColoursReadAsTextInADarkerShadeOfTheirHue)
{
    const QColor light(239, 239, 239);
    const QColor dark(40, 40, 40);
    const struct {
        const char *name;
        QColor color;
        QColor ground;
        bool changed;
    } rows[] = {
        {"warning orange", ui::kWarningOrange, light, true},
        {"green", ui::kGreen, light, true},
        {"error red", ui::kErrorRed, light, true},
        {"blue", ui::kBlue, light, true},
        {"grey", ui::kGray, light, true},
        {"half-transparent black", QColor(0, 0, 0, 128), light, true},
        {"black", Qt::black, light, false},
        {"navy on a dark ground, made lighter", QColor(0, 0, 128), dark, true},
        {"orange on a dark ground", ui::kWarningOrange, dark, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QColor text = ui::readableOn(row.color, row.ground);
        // 4.5 is the contrast the default call must reach.
        EXPECT_GE(ui::contrastRatio(text, row.ground), 4.5);
        EXPECT_EQ(text != row.color, row.changed);
        // Only opaque colours that changed get the hue and minimality checks.
        if (row.changed && row.color.alpha() == 255) {
            EXPECT_NEAR(text.hslHue(), row.color.hslHue(), 3) << "the same hue";
            // Asking for 4.3 must land below 4.5, which shows readableOn stops near the requested
            // ratio rather than overshooting it.
            EXPECT_LT(ui::contrastRatio(ui::readableOn(row.color, row.ground, 4.3), row.ground), 4.5)
                << "no darker than needed";
        }
        // Feeding the result back in must return it unchanged, so the adjustment is idempotent.
        EXPECT_EQ(ui::readableOn(text, row.ground), text) << "a readable colour stays";
    }
}

TEST(Binding, LiteralAmpersandsAreNoMnemonicAndNamesAreLowerCamelCase)
{
    const QString download = QStringLiteral("Download & Caption ALL from FTP Server");
    QPushButton raw(download);
    // The fault it mends: the "&" vanishes and marks the blank after it as the mnemonic.
    EXPECT_FALSE(QKeySequence::mnemonic(raw.text()).isEmpty());
    QPushButton doubled(ui::withLiteralAmpersands(download));
    EXPECT_TRUE(QKeySequence::mnemonic(doubled.text()).isEmpty());
    // Every "&" is doubled, so an already doubled "&&" becomes "&&&&".
    EXPECT_EQ(ui::withLiteralAmpersands(QStringLiteral("A && B & C")), QStringLiteral("A &&&& B && C"));

    const struct {
        const char *text;
        const char *name;
    } names[] = {
        {"Select Watch Folder", "selectWatchFolder"},
        {"Include both Offense/Defense in Captions", "includeBothOffenseDefenseInCaptions"},
        {"FTP Server", "ftpServer"},
        {"Team 1 Name", "team1Name"},
        {"Settings...", "settings"},
        {"\u26A0\uFE0F No API Key Set", "noAPIKeySet"},
    };
    // Per the rows, punctuation, slashes and symbols split or vanish, digits stay, and a leading
    // all-caps word is lowercased ("FTP" → "ftp"). An inner all-caps word keeps its case ("API").
    for (const auto &row : names)
        EXPECT_EQ(ui::lowerCamelCase(QString::fromUtf8(row.text)), QLatin1String(row.name)) << row.text;
}

// The colour of the most opaque pixel of a 32-pixel rendering.
QColor inkOf(const QIcon &icon)
{
    // Converting gives one known pixel format whatever the icon engine produced.
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The strict comparison keeps the first pixel of the highest alpha; a fully
            // transparent rendering yields transparent.
            if (pixel.alpha() > best.alpha())
                best = pixel;
        }
    }
    return best;
}

// Cross country and track and field share "figure.run", so a symbol may serve more than one sport.
TEST(Symbols, EverySportFindsItsFirstSymbolDrawnInTheAskedColour)
{
    const struct {
        Sport sport;
        const char *symbol;
    } rows[] = {
        {Sport::baseball, "baseball.fill"},   {Sport::basketball, "basketball.fill"},
        {Sport::crossCountry, "figure.run"},  {Sport::football, "football.fill"},
        {Sport::horseRacing, "trophy.fill"},  {Sport::lacrosse, "lacrosse.stick.and.ball"},
        {Sport::soccer, "soccerball.fill"},   {Sport::softball, "softball.fill"},
        {Sport::trackAndField, "figure.run"}, {Sport::volleyball, "volleyball.fill"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(iconName(row.sport), QLatin1String(row.symbol));
        const QColor ink = inkOf(ui::symbolIcon(iconName(row.sport), QColor(200, 10, 30)));
        // Full alpha on the most opaque pixel shows the symbol is drawn solid in the asked colour,
        // not blended.
        EXPECT_EQ(ink.alpha(), 255);
        EXPECT_EQ(ink.rgb(), QColor(200, 10, 30).rgb());
    }
    for (const char *name : {"sportscourt", "info.circle", "exclamationmark.triangle.fill"})
        EXPECT_EQ(inkOf(ui::symbolIcon(QLatin1String(name), Qt::blue)).rgb(), QColor(Qt::blue).rgb()) << name;
    // An unknown name gives a null icon rather than a placeholder.
    EXPECT_TRUE(ui::symbolIcon(QStringLiteral("no.such.symbol.anywhere")).isNull());
}

TEST(SwitchAndOptionRow, TheSwitchIsNamedByTheRowAndOnlyTheUserSendsClicked)
{
    // The row derives the switch's object name and accessible name from its label text.
    ui::OptionRow row(QStringLiteral("Prioritize Audio Files"));
    ui::Switch &toggle = row.toggle();
    EXPECT_EQ(toggle.objectName(), QStringLiteral("prioritizeAudioFiles"));
    EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Prioritize Audio Files"));
    EXPECT_EQ(row.label().text(), QStringLiteral("Prioritize Audio Files"));
    QList<bool> clicks;
    QObject::connect(&toggle, &QAbstractButton::clicked, [&clicks](bool checked) { clicks.append(checked); });
    row.show();
    // setCheckedQuietly changes the state without emitting clicked, so only the user's click below
    // is recorded.
    ui::setCheckedQuietly(toggle, true);
    EXPECT_TRUE(toggle.isChecked());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.isChecked());
    // Exactly one entry, holding the state after the user's click turned the switch off.
    EXPECT_EQ(clicks, QList<bool>{false});
}

class InfoPopoverTest : public ::testing::Test
{
protected:
    InfoPopoverTest()
    {
        auto *layout = new QVBoxLayout(&window);
        // 300 is the text column width the test later checks on every label.
        popover = new ui::InfoPopover(QStringLiteral("Why Choose a Sport?"), 300, &window);
        popover->setObjectName(QStringLiteral("sportInfoPopover"));
        popover->addText(QStringLiteral("Selecting the correct sport helps the AI generate more accurate captions "
                                        "by: a text long enough to wrap over several lines of the column."));
        // Button and popover share the flag, which is how each side follows the other.
        button = new ui::InfoButton(popover, flag, &window);
        layout->addWidget(button, 0, Qt::AlignRight);
        // A narrow window puts the button near the screen's content, leaving the popover to choose
        // a side.
        window.resize(200, 80);
        window.show();
    }
    QWidget window;
    ui::Flag flag;
    ui::InfoPopover *popover;
    ui::InfoButton *button;
};

TEST_F(InfoPopoverTest, TheFlagOpensItBesideTheButtonAndASecondPressClosesIt)
{
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Why Choose a Sport?"));
    // With this attribute, the press that closes the popup is not replayed to the widget under the
    // mouse.
    EXPECT_TRUE(popover->testAttribute(Qt::WA_NoMouseReplay));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(flag.value());
    ASSERT_TRUE(popover->isVisible());

    // On the button's leading side, centred on it, on the screen; every text at its full height.
    const QRect buttonArea(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect area = button->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(popover->frameGeometry())) << "kept on the screen";
    // The leading-side placement is only checked when the popover fits there on the screen.
    if (buttonArea.left() - popover->width() >= area.left()) {
        // QRect::right is inclusive, hence the +1 to compare with the button's left edge.
        EXPECT_EQ(popover->geometry().right() + 1, buttonArea.left());
    }
    for (QLabel *text : popover->texts()) {
        EXPECT_EQ(text->width(), 300);
        EXPECT_GE(text->height(), text->heightForWidth(300));
    }
    // at(1) is taken as the long paragraph, so texts() must hold at least two labels.
    EXPECT_GT(popover->texts().at(1)->height(), 2 * popover->texts().at(1)->fontMetrics().height())
        << "wraps instead of clipping";

    // The next press over the button closes the popup, and does not reach the button to open it
    // again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(flag.value());
    // Pending events are processed so a replayed press, if any, would have reopened the popover by
    // now.
    QCoreApplication::processEvents();
    EXPECT_FALSE(popover->isVisible());

    // Closing it any other way clears the flag; clearing the flag closes it.
    flag.setValue(true);
    ASSERT_TRUE(popover->isVisible());
    popover->close();
    EXPECT_FALSE(flag.value());
    flag.setValue(true);
    flag.setValue(false);
    EXPECT_FALSE(popover->isVisible());
}

// Answers the file dialog the panel shows, once it is there.
QFileDialog *openDialog()
{
    // The file dialog is its own top-level window, so it is found among the top-level widgets by
    // object name and visibility.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("filePanel"))
            return dialog;
    }
    return nullptr;
}

TEST(DialogFilePanel, ListsSuffixesInAnyCaseAndAnswersWithTheChosenFilesOrNothing)
{
    // Upper-case suffixes check case-insensitive matching against the lower-case request;
    // notes.txt must not be enabled.
    QTemporaryDir folder;
    for (const char *name : {"IMG_1.CR3", "a.JPG", "IMG_1.XMP", "notes.txt"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ui::DialogFilePanel panel;
    ui::FilePanelRequest request;
    request.choose = ui::FilePanelRequest::Choose::files;
    request.multiple = true;
    request.suffixes = {QStringLiteral("cr3"), QStringLiteral("jpg"), QStringLiteral("xmp")};
    request.acceptLabel = QStringLiteral("Caption");
    request.startFolder = folder.path();
    request.title = QStringLiteral("Select Images");

    QStringList listed;
    QStringList disabledOrHidden;
    bool sawDialog = false;
    // The zero-delay timer fires once an event loop runs, by which time choose has put up its
    // dialog.
    QTimer::singleShot(0, [&] {
        // If waiting gives up, openDialog returns null, the lambda returns early, and sawDialog
        // stays false.
        test::waitUntil([] { return openDialog() != nullptr; });
        QFileDialog *dialog = openDialog();
        if (!dialog)
            return;
        sawDialog = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Images"));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Caption"));
        EXPECT_EQ(dialog->directory().canonicalPath(), QDir(folder.path()).canonicalPath());
        auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        if (!view) {
            ADD_FAILURE() << "the dialog has no list of files";
            // Rejecting still ends the dialog, so the awaiting coroutine can finish.
            static_cast<QDialog *>(dialog)->reject();
            return;
        }
        // The dialog's model fills asynchronously, so the test waits for at least the three
        // matching files.
        test::waitUntil([&] { return view->model()->rowCount(view->rootIndex()) >= 3; });
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            const QString name = index.data().toString();
            (index.flags().testFlag(Qt::ItemIsEnabled) ? listed : disabledOrHidden).append(name);
        }
        // Two quoted names in the file-name field select both files at once.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("\"IMG_1.CR3\" \"a.JPG\""));
        static_cast<QDialog *>(dialog)->accept();
    });
    QList<QUrl> chosen;
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
        auto choice = panel.choose(request);
        chosen = co_await std::move(choice);
    }));
    EXPECT_TRUE(sawDialog);
    listed.sort();
    // Both lists are sorted so the comparison ignores the order the model used.
    QStringList expected = {QStringLiteral("a.JPG"), QStringLiteral("IMG_1.CR3"), QStringLiteral("IMG_1.XMP")};
    expected.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(listed.contains(QStringLiteral("notes.txt")));
    ASSERT_EQ(chosen.size(), 2);
    QStringList names = {chosen[0].fileName(), chosen[1].fileName()};
    EXPECT_TRUE(names.contains(QStringLiteral("a.JPG")) && names.contains(QStringLiteral("IMG_1.CR3")));

    // Cancelled: no URL.
    QTimer::singleShot(0, [] {
        test::waitUntil([] { return openDialog() != nullptr; });
        if (QFileDialog *dialog = openDialog())
            static_cast<QDialog *>(dialog)->reject();
    });
    // A leftover URL is put in first, so an empty result proves choose really answered with
    // nothing.
    chosen = {QUrl(QStringLiteral("file:///left-over"))};
    ASSERT_TRUE(test::runCoroutine([&]() -> QCoro::Task<> {
        auto choice = panel.choose(request);
        chosen = co_await std::move(choice);
    }));
    EXPECT_TRUE(chosen.isEmpty());
}

// Records each requested URL instead of opening anything.
class RecordingUrlOpener : public ui::UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        // Reports success for every URL, so the about view's path after a successful open is the
        // one taken.
        return true;
    }
    QList<QUrl> opened;
};

TEST(AboutView, OpensAConfiguredWebAddressAndOtherwiseOnlyLogs)
{
    RecordingUrlOpener recorder;
    // Made current for the whole test and reset to null at its end.
    ui::UrlOpener::setCurrent(&recorder);
    const struct {
        QString value;
        bool opens;
    } rows[] = {
        {QStringLiteral("https://example.com/feedback"), true},
        {QStringLiteral("http://127.0.0.1:8080/product"), true},
        {QString(), false},
        {QStringLiteral("not an address"), false},
        {QStringLiteral("ftp://example.com/file"), false},
        {QStringLiteral("https://"), false},
    };
    // Only http and https addresses with a host open; empty, non-address, ftp and host-less values
    // are refused.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value.toStdString());
        // Each value is tried under both configuration keys.
        for (const bool feedback : {true, false}) {
            recorder.opened.clear();
            // A fresh capture per call, so the log count belongs to this call alone.
            test::LogCapture log;
            const QString name = feedback ? InstallationConfig::feedbackPageURLName
                                          : InstallationConfig::productPageURLName;
            const InstallationConfig config({{name, row.value}});
            if (feedback)
                ui::AboutView::openFeedbackPage(config);
            else
                ui::AboutView::openProductPage(config);
            EXPECT_EQ(recorder.opened, row.opens ? QList<QUrl>{QUrl(row.value)} : QList<QUrl>{});
            // A refused value produces exactly one "[AboutView] No " line, and an opened one none.
            EXPECT_EQ(log.matching(QStringLiteral("[AboutView] No ")).size(), row.opens ? 0 : 1);
            if (!row.opens) {
                // The log names the configuration key that was missing or unusable.
                EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(name));
            }
        }
    }
    ui::UrlOpener::setCurrent(nullptr);
}

} // namespace
} // namespace varnel
