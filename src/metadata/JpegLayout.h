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

// One marker and its segment.
struct JpegSegment {
    unsigned char marker = 0;  // the byte after 0xFF
    qsizetype offset = 0;      // of the 0xFF that starts the marker, after any fill bytes
    qsizetype payload = 0;     // first byte after the length field (after the marker when standalone)
    qsizetype payloadSize = 0; // the length field less its own two bytes; 0 when standalone
    qsizetype end() const { return payload + payloadSize; }
};

// Walks marker segments the way a decoder does: fill bytes (0xFF) before a marker are skipped,
// standalone markers (TEM, RSTn, SOI, EOI) have no length field, and every other segment's
// length is checked against the bytes that remain, so a segment never reaches past the data.
// It reads only marker segments: whoever walks on past a start-of-scan must first skip the
// entropy-coded data (seek()).
class JpegMarkerWalker
{
public:
    JpegMarkerWalker(const char *data, qsizetype size, qsizetype position)
        : m_bytes(reinterpret_cast<const unsigned char *>(data))
        , m_size(size)
        , m_position(position)
    {
    }

    // The segment at the current position, which is then moved past it; nullopt (and no move)
    // when the bytes there are no complete marker segment, at the end of the data included.
    std::optional<JpegSegment> next();

    qsizetype position() const { return m_position; }
    void seek(qsizetype position) { m_position = position; }

private:
    const unsigned char *m_bytes;
    qsizetype m_size;
    qsizetype m_position;
};

} // namespace varnel
