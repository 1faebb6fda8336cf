#include "ui/windows/AboutView.h"

#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "ui/shared/UrlOpener.h"

namespace varnel::ui {
namespace {

void openPage(const QUrl &url, const QString &which, const QString &name)
{
    const bool web = url.isValid() && !url.host().isEmpty()
                     && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    if (!web) {
        logLine(QStringLiteral("AboutView"),
                QStringLiteral("No %1 page address is configured (%2); nothing opened").arg(which, name));
        return;
    }
    if (!UrlOpener::current().open(url))
        logLine(QStringLiteral("AboutView"), QStringLiteral("The desktop could not open the %1 page").arg(which));
}

} // namespace

void AboutView::openProductPage()
{
    openProductPage(InstallationConfig::load());
}

void AboutView::openFeedbackPage()
{
    openFeedbackPage(InstallationConfig::load());
}

void AboutView::openProductPage(const InstallationConfig &installation)
{
    openPage(installation.productPageURL(), QStringLiteral("product"), InstallationConfig::productPageURLName);
}

void AboutView::openFeedbackPage(const InstallationConfig &installation)
{
    openPage(installation.feedbackPageURL(), QStringLiteral("feedback"), InstallationConfig::feedbackPageURLName);
}

} // namespace varnel::ui
