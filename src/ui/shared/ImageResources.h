#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>

namespace varnel::ui {

// Finds a picture of the application by name ("AppIcon", "PhotoMechanicScreenshot"); a null
// image when there is none. Windows take one so that tests can try both roads.
using ImageLookup = std::function<QImage(const QString &name)>;

// The application's own pictures: the resource ":/images/<name>.png" (or ".svg", drawn 512
// pixels wide), else the file "<name>.png" in applicationResourceFolder(). Looked up at each
// call; nothing is kept.
QImage applicationImage(const QString &name);
ImageLookup applicationImages();

// Where an installation may put pictures that are not built into the program:
// "../share/varnel-captions" beside the folder of the executable.
QString applicationResourceFolder();

// The picture scaled to fill a square of `side` points and cut to a rounded square with corners
// of `radius` (the application icon of the About and onboarding windows), sharp at the ratio.
// The shipped symbol of that name (SymbolIcon.h) stretched to fill `size` points, every opaque
// pixel in `color`; a null pixmap when the application has no such symbol.
QPixmap symbolPicture(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio = 1.0);

QPixmap roundedPicture(const QImage &image, int side, int radius, qreal devicePixelRatio = 1.0);

} // namespace varnel::ui
