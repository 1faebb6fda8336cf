#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace varnel {

enum class ExtractError { cannotOpen, cannotCreateThumbnail, cannotEncodeJPEG };

// The case name ("cannotOpen" …): the error has no user-facing text of its own.
QString caseName(ExtractError error);

class ExtractException : public std::runtime_error
{
public:
    explicit ExtractException(ExtractError code);
    ExtractError code() const { return m_code; }

private:
    ExtractError m_code;
};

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
    // ExtractException: cannotOpen when the file cannot be opened, cannotCreateThumbnail when
    // it cannot be decoded (or is too large), cannotEncodeJPEG when encoding fails.
    QByteArray extractJPEG(const QString &imagePath, double maxPixelSize, double quality) const;
};

} // namespace varnel
