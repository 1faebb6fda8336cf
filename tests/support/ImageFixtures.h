#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace varnel::test {

// Generators of small image files for the metadata and preview tests and benchmarks. Every
// fixture is made fresh in the test's own temporary folder.

// A baseline JPEG of the given size with a camera-like picture (gradients and sensor-like
// noise), the left half clearly brighter than the right half.
QByteArray makeJpeg(int width, int height, int quality = 90);

// Metadata to embed: Exiv2 keys ("Iptc.Application2.City", "Exif.Image.Artist",
// "Iptc.Application2.Keywords" repeated for several keywords …) with their values as raw bytes,
// plus an optional XMP packet.
struct EmbeddedFields {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string xmpPacket;
};

// Writes `jpeg` to `path` with the fields embedded. Returns false on failure.
bool writeJpegWithMetadata(const QString &path, const QByteArray &jpeg, const EmbeddedFields &metadata);

// A DNG: a 16-bit RGGB CFA image (left half bright, right half dark) that LibRaw develops,
// with an optional embedded JPEG preview whose picture is the opposite (left dark, right
// bright), and the given EXIF orientation.
QByteArray makeDng(int width, int height, bool withPreview, int orientation = 1);

// The bytes of a JPEG stream from its first start-of-scan marker to the end: what must stay
// identical when only metadata changes. Empty when no scan is found.
QByteArray scanDataOf(const QByteArray &jpeg);

// Writes bytes to a file; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Mean brightness (0…255) of the left and right thirds of a JPEG, decoded at full size.
struct Halves {
    double left = 0;
    double right = 0;
    int width = 0;
    int height = 0;
};
Halves brightnessOfHalves(const QByteArray &jpeg);

} // namespace varnel::test
