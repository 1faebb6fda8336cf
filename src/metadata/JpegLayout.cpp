#include "metadata/JpegLayout.h"

#include <cstring>

namespace varnel {

namespace {

bool isStandalone(unsigned char marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

} // namespace

std::optional<JpegLayout> locateJpegImageData(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return std::nullopt;

    JpegLayout layout;
    qsizetype pos = 2;
    bool inScans = false;
    while (pos < size) {
        if (inScans) {
            // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker
            // or a fill byte, so the next other marker is found by looking at each 0xFF.
            for (;;) {
                const void *next = std::memchr(bytes + pos, 0xFF, size_t(size - pos));
                if (!next)
                    return std::nullopt;
                pos = static_cast<const unsigned char *>(next) - bytes;
                if (pos + 1 >= size)
                    return std::nullopt;
                const unsigned char following = bytes[pos + 1];
                if (following != 0x00 && following != 0xFF && !(following >= 0xD0 && following <= 0xD7))
                    break;
                pos += 1;
            }
        }
        if (bytes[pos] != 0xFF)
            return std::nullopt;
        while (pos + 1 < size && bytes[pos + 1] == 0xFF) // fill bytes
            ++pos;
        if (pos + 1 >= size)
            return std::nullopt;
        const unsigned char marker = bytes[pos + 1];
        if (marker == 0xD9) {
            if (!inScans)
                return std::nullopt;
            layout.imageEnd = pos + 2;
            return layout;
        }
        if (isStandalone(marker)) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= size)
            return std::nullopt;
        const qsizetype length = (qsizetype(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return std::nullopt;
        if (marker == 0xDA && !inScans) {
            inScans = true;
            layout.scanStart = pos;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

} // namespace varnel
