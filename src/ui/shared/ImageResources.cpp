/*
 * Loads the application's pictures from built-in resources or the install folder, and draws
 * pictures for widgets: SVGs at a fixed width, shipped symbols recoloured, and images cut into
 * rounded squares. Symbol and rounded pictures are drawn at pixel size, points times the device
 * pixel ratio, then tagged with that ratio so they show at their point size.
 */
#include "ui/shared/ImageResources.h"

#include "platform/Symbols.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace varnel::ui {
namespace {

constexpr int kDrawnWidth = 512;

QImage drawnSvg(const QString &path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // A renderer with no default size counts as square, which avoids dividing by zero; a 200 by
    // 100 SVG is drawn 512 by 256.
    const QSizeF size = renderer.defaultSize().isEmpty() ? QSizeF(1, 1) : QSizeF(renderer.defaultSize());
    QImage image(kDrawnWidth, qRound(kDrawnWidth * size.height() / size.width()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
    return image;
}

} // namespace

QString applicationResourceFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/varnel-captions"));
}

QImage applicationImage(const QString &name)
{
    if (name.isEmpty())
        return {};
    // The order decides which wins when several exist: a PNG resource over an SVG of the same
    // name, and any resource over the install folder's file.
    const QString png = QStringLiteral(":/images/") + name + QStringLiteral(".png");
    if (QFile::exists(png))
        return QImage(png);
    const QString svg = QStringLiteral(":/images/") + name + QStringLiteral(".svg");
    if (QFile::exists(svg))
        return drawnSvg(svg);
    const QString file = applicationResourceFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    if (QFile::exists(file))
        return QImage(file);
    return {};
}

QPixmap symbolPicture(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio)
{
    if (!hasShippedSymbol(name) || size.isEmpty())
        return {};
    QSvgRenderer renderer(QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"));
    if (!renderer.isValid())
        return {};
    // A 16 by 16 point symbol at ratio 2.0 is drawn on a 32 by 32 pixmap and tagged 2.0.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    // SourceIn keeps each pixel's alpha from the rendered symbol and replaces its colour, so
    // partly covered edge pixels keep their coverage in the new colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap roundedPicture(const QImage &image, int side, int radius, qreal devicePixelRatio)
{
    const int pixels = qRound(side * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), radius * devicePixelRatio, radius * devicePixelRatio);
    painter.setClipPath(clip);
    // Expanding covers the whole square, and the clip cuts the centred overflow: a 400 by 200
    // image in a 64 pixel square scales to 128 by 64 and is drawn at x −32.
    const QImage scaled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPointF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0), scaled);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

ImageLookup applicationImages()
{
    return [](const QString &name) { return applicationImage(name); };
}

} // namespace varnel::ui
