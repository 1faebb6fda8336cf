#pragma once

#include <QUrl>

namespace varnel {
class InstallationConfig;
}

namespace varnel::ui {

// The About window's content. For now only its two page openers, which the main window's footer
// uses as well.
class AboutView
{
public:
    // Opens the product page (VARNEL_PRODUCT_PAGE_URL) or the feedback page
    // (VARNEL_FEEDBACK_PAGE_URL) through UrlOpener::current(). Without a valid web address
    // configured, a log line says so and nothing opens.
    static void openProductPage();
    static void openFeedbackPage();
    // The same with the installation values given.
    static void openProductPage(const InstallationConfig &installation);
    static void openFeedbackPage(const InstallationConfig &installation);
};

} // namespace varnel::ui
