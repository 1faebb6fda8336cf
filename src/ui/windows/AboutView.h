#pragma once

#include "ui/shared/ImageResources.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace varnel {
class InstallationConfig;
}

namespace varnel::ui {

// QCoreApplication::applicationVersion(); none when it is empty.
std::optional<QString> applicationVersion();

// The About window's content: the application's icon, its name, the version, the rights notice
// and the buttons to the product and feedback pages, in one centred column. It reads no store
// and holds no state.
class AboutView : public QWidget
{
    Q_OBJECT

public:
    struct Options {
        // Where "AppIcon" comes from.
        ImageLookup images = applicationImages();
        // The version shown after "Version "; none: no line.
        std::optional<QString> version = applicationVersion();
    };

    static constexpr int iconSide = 128;
    static constexpr int iconRadius = 16;
    static constexpr QSize fallbackIconSize{80, 64};
    static inline const QString rightsHolderLine = QStringLiteral("\u00a9 Quorvex");
    static inline const QString rightsReservedLine = QStringLiteral("All rights reserved.");

    explicit AboutView(QWidget *parent = nullptr);
    explicit AboutView(Options options, QWidget *parent = nullptr);

    // Opens the product page (VARNEL_PRODUCT_PAGE_URL) or the feedback page
    // (VARNEL_FEEDBACK_PAGE_URL) through UrlOpener::current(). Without a valid web address
    // configured, a log line says so and nothing opens. The main window's footer uses the
    // feedback opener as well.
    static void openProductPage();
    static void openFeedbackPage();
    // The same with the installation values given.
    static void openProductPage(const InstallationConfig &installation);
    static void openFeedbackPage(const InstallationConfig &installation);

    // Whether the icon is the application's picture (false: the camera symbol).
    bool showsApplicationIcon() const { return m_showsApplicationIcon; }

private:
    bool m_showsApplicationIcon = false;
};

} // namespace varnel::ui
