#pragma once

#include <QUrl>

namespace varnel::ui {

// Opens a web page (or any URL) in the user's default application.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool open(const QUrl &url) = 0;

    // The opener the windows use: the desktop's, unless a test installed its own.
    static UrlOpener &current();
    // Installs `opener` (null: the desktop's again); the caller keeps it alive meanwhile.
    static void setCurrent(UrlOpener *opener);
};

// Through QDesktopServices.
class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override;
};

} // namespace varnel::ui
