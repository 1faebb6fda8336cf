/*
 * Keeps one process-wide URL opener: the installed one while set, else a static desktop opener,
 * created on first use, that passes the URL to QDesktopServices.
 */
#include "ui/shared/UrlOpener.h"

#include <QDesktopServices>

namespace varnel::ui {
namespace {

UrlOpener *g_installed = nullptr;

} // namespace

UrlOpener &UrlOpener::current()
{
    static DesktopUrlOpener desktop;
    return g_installed ? *g_installed : desktop;
}

void UrlOpener::setCurrent(UrlOpener *opener)
{
    g_installed = opener;
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace varnel::ui
