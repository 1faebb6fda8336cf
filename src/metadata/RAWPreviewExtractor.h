#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

namespace varnel {

// The preview's failures. They have no user-facing sentence of their own: user and log texts
// are the case names ("cannotOpen" …).
enum class ExtractError { cannotOpen, cannotCreateThumbnail, cannotEncodeJPEG };
const ErrorDomain &errorDomain(ExtractError);

// Makes the small JPEG preview of a RAW or JPEG file that is sent to the language model.
// Stateless and safe to call from several threads at once.
class RAWPreviewExtractor
{
public:
    // Images claiming more pixels than this are refused (a crafted header can claim anything).
    static constexpr qint64 maximumPixels = 200'000'000;

    // Decodes the file's main image (RAW files are developed from their sensor data, never
    // from an embedded preview), scales it so that its longer side is at most the whole part
    // of maxPixelSize (smaller images are not enlarged), keeps the orientation in which the
    // file stores it, and encodes it as JPEG at quality (0…1) without metadata. Throws
    // an ExtractError: cannotOpen when the file cannot be opened, cannotCreateThumbnail when
    // it cannot be decoded (or is too large), cannotEncodeJPEG when encoding fails.
    QByteArray extractJPEG(const QString &imagePath, double maxPixelSize, double quality) const;
};

} // namespace varnel
