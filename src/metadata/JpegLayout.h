#pragma once

#include <QtGlobal>

#include <optional>

namespace varnel {

// Where the image data of a JPEG stream lies.
struct JpegLayout {
    qsizetype scanStart = 0; // offset of the first start-of-scan marker
    qsizetype imageEnd = 0;  // offset just after the end-of-image marker
};

// The layout of a complete JPEG stream: a start-of-image marker, well-formed marker segments up
// to the first scan, and an end-of-image marker after it. nullopt for anything else (not a
// JPEG, cut off in its headers or in its image data).
std::optional<JpegLayout> locateJpegImageData(const char *data, qsizetype size);

} // namespace varnel
