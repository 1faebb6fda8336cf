/*
 * Walks the marker segments of a JPEG held in memory to find where its scan data starts and where
 * the image ends. JpegMarkerWalker::next reads one marker at the current position, skipping fill
 * bytes, and steps past the marker's payload when it has a length. locateJpegImageData starts the
 * walker just after the start marker. Once the first start-of-scan is seen, it searches the
 * entropy-coded bytes for the next real marker before each step. Any malformed or truncated
 * structure gives nullopt.
 */
#include "metadata/JpegLayout.h"

#include <cstring>

namespace varnel {

namespace {

// Markers without a length field: the walker steps over just their two bytes.
bool isStandalone(unsigned char marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

constexpr unsigned char startOfScan = 0xDA;
constexpr unsigned char endOfImage = 0xD9;

} // namespace

std::optional<JpegSegment> JpegMarkerWalker::next()
{
    qsizetype pos = m_position;
    // The walker must stand on an 0xFF; otherwise it reports nothing rather than searching ahead.
    if (pos < 0 || pos >= m_size || m_bytes[pos] != 0xFF)
        return std::nullopt;
    while (pos + 1 < m_size && m_bytes[pos + 1] == 0xFF) // fill bytes
        ++pos;
    if (pos + 1 >= m_size)
        return std::nullopt;
    JpegSegment segment;
    segment.marker = m_bytes[pos + 1];
    segment.offset = pos;
    if (segment.marker == 0x00)
        return std::nullopt; // a stuffed zero belongs to entropy-coded data, not to a marker
    if (isStandalone(segment.marker)) {
        segment.payload = pos + 2;
        m_position = segment.payload;
        return segment;
    }
    // A marker with a length needs its two length bytes. The length counts itself, so 2 means an
    // empty payload, and 16 means 14 payload bytes starting at pos + 4.
    if (m_size - pos < 4)
        return std::nullopt;
    const qsizetype length = (qsizetype(m_bytes[pos + 2]) << 8) | m_bytes[pos + 3];
    if (length < 2 || length > m_size - pos - 2)
        return std::nullopt;
    segment.payload = pos + 4;
    segment.payloadSize = length - 2;
    m_position = segment.end();
    return segment;
}

std::optional<JpegLayout> locateJpegImageData(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    // The data must open with 0xFF 0xD8, the JPEG start-of-image marker, and hold at least four
    // bytes.
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;

    JpegLayout layout;
    JpegMarkerWalker walker(data, size, 2);
    // Before the first scan, segments follow one another directly; after it, entropy-coded data
    // lies between them.
    bool inScans = false;
    for (;;) {
        if (inScans) {
            // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker
            // or a fill byte, so the next other marker is found by looking at each 0xFF.
            qsizetype pos = walker.position();
            for (;;) {
                if (pos >= size)
                    return std::nullopt;
                const void *found = std::memchr(bytes + pos, 0xFF, size_t(size - pos));
                if (!found)
                    return std::nullopt;
                pos = static_cast<const unsigned char *>(found) - bytes;
                if (pos + 1 >= size)
                    return std::nullopt;
                const unsigned char following = bytes[pos + 1];
                // Only a byte that is not a stuffed zero, a fill byte or a restart marker ends the
                // search; the others are stepped over one byte at a time.
                if (following != 0x00 && following != 0xFF && !(following >= 0xD0 && following <= 0xD7))
                    break;
                pos += 1;
            }
            walker.seek(pos);
        }
        const std::optional<JpegSegment> segment = walker.next();
        if (!segment)
            return std::nullopt;
        if (segment->marker == endOfImage) {
            // An end marker before any scan means there is no image data.
            if (!inScans)
                return std::nullopt;
            layout.imageEnd = segment->end();
            return layout;
        }
        // Only the first start-of-scan sets scanStart; any later scan leaves it unchanged.
        if (segment->marker == startOfScan && !inScans) {
            inScans = true;
            layout.scanStart = segment->offset;
        }
    }
}

} // namespace varnel
