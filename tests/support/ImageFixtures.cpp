/*
 * Builds image fixtures in memory with libjpeg-turbo and by hand, and embeds metadata with Exiv2.
 * makeJpeg and the file helpers produce plain JPEGs; writeJpegWithMetadata saves one and then
 * rewrites its metadata in place; makeDng lays out a small TIFF-structured DNG through
 * TiffBuilder, with a preview from previewJpeg; scanDataOf and brightnessOfHalves inspect JPEGs a
 * test gets back. Pixel noise comes from fixed seeds, so the same arguments give the same bytes
 * under the same standard library.
 */
#include "support/ImageFixtures.h"

#include <QFile>

#include <exiv2/exiv2.hpp>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace varnel::test {

QByteArray makeJpeg(int width, int height, int quality)
{
    // Interleaved RGB, three bytes per pixel, row after row; the size is computed in size_t so
    // large dimensions don't overflow int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    std::mt19937 noise(42);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each channel starts from the half's base plus a vertical ramp of 0 to 29 shifted by
            // −15: the top-left pixel gets 190 + 0 − 15 = 175 and the top-right 60 − 15 = 45, so
            // the left half stays far brighter even with ±12 of grain.
            const int base = x < width / 2 ? 190 : 60;
            const int shade = base + (y * 30) / std::max(1, height) - 15;
            uint8_t *p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            // Red gains up to 19 from left to right and blue loses up to 19 from top to bottom;
            // clamping keeps every value in 0..255.
            p[0] = uint8_t(std::clamp(shade + grain(noise) + (x * 20) / std::max(1, width), 0, 255));
            p[1] = uint8_t(std::clamp(shade + grain(noise), 0, 255));
            p[2] = uint8_t(std::clamp(shade + grain(noise) - (y * 20) / std::max(1, height), 0, 255));
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows are packed at width × 3 bytes; turbojpeg allocates the output buffer
    // and reports its size.
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &buffer, &size, TJSAMP_420, quality, 0);
    // The bytes are copied out before tjFree releases turbojpeg's buffer.
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written; an existing file is truncated
    // first.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeJpegWithMetadata(const QString &path, const QByteArray &jpeg, const EmbeddedFields &metadata)
{
    // The plain JPEG goes to disk first because Exiv2 opens and edits an existing file.
    if (!writeFile(path, jpeg))
        return false;
    try {
        Exiv2::XmpParser::initialize();
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // Reading first keeps whatever metadata the JPEG already carries alongside the new fields.
        image->readMetadata();
        for (const auto &[key, value] : metadata.fields) {
            // The key prefix picks the metadata block; a key starting with neither "Iptc." nor
            // "Exif." is taken as an XMP key.
            if (key.rfind("Iptc.", 0) == 0) {
                Exiv2::IptcKey iptcKey(key);
                // The value's type comes from the IPTC dataset definition, and add() appends
                // rather than replaces, so a key given several times, such as Keywords, yields
                // several datasets.
                Exiv2::Value::AutoPtr v = Exiv2::Value::create(
                    Exiv2::IptcDataSets::dataSetType(iptcKey.tag(), iptcKey.record()));
                v->read(value);
                image->iptcData().add(iptcKey, v.get());
            } else if (key.rfind("Exif.", 0) == 0) {
                // Assignment through operator[] replaces, so for a repeated Exif key only the last
                // value stays.
                image->exifData()[key] = value;
            } else {
                image->xmpData()[key] = value;
            }
        }
        if (!metadata.xmpPacket.empty()) {
            image->setXmpPacket(metadata.xmpPacket);
            // With this set, writeMetadata writes the packet as given rather than one serialized
            // from xmpData.
            image->writeXmpFromPacket(true);
        }
        image->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError &) {
        return false;
    }
}

namespace {

// A little-endian TIFF writer just large enough for a DNG.
class TiffBuilder
{
public:
    // One directory entry; count is in units of the type (values or characters), not bytes.
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        QByteArray data; // the value bytes; placed inline when they fit in 4 bytes
    };

    static Entry shorts(uint16_t tag, std::initializer_list<uint16_t> values)
    {
        QByteArray data;
        for (uint16_t v : values)
            data.append(reinterpret_cast<const char *>(&v), 2);
        // Each value takes two bytes, so up to two values fit inline.
        return {tag, 3, uint32_t(values.size()), data};
    }
    static Entry longs(uint16_t tag, std::initializer_list<uint32_t> values)
    {
        QByteArray data;
        for (uint32_t v : values)
            data.append(reinterpret_cast<const char *>(&v), 4);
        return {tag, 4, uint32_t(values.size()), data};
    }
    static Entry bytes(uint16_t tag, std::initializer_list<uint8_t> values)
    {
        QByteArray data;
        for (uint8_t v : values)
            data.append(char(v));
        return {tag, 1, uint32_t(values.size()), data};
    }
    static Entry ascii(uint16_t tag, const char *text)
    {
        QByteArray data(text);
        data.append('\0');
        // The count includes the terminating NUL: "Varnel" gives count 7 and 7 bytes, which go out
        // of line.
        return {tag, 2, uint32_t(data.size()), data};
    }
    static Entry srationals(uint16_t tag, std::initializer_list<std::pair<int32_t, int32_t>> values)
    {
        QByteArray data;
        for (const auto &[n, d] : values) {
            data.append(reinterpret_cast<const char *>(&n), 4);
            data.append(reinterpret_cast<const char *>(&d), 4);
        }
        return {tag, 10, uint32_t(values.size()), data};
    }
    static Entry rationals(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> values)
    {
        // Starts from an empty srationals entry and switches its type code; each value is eight
        // bytes, numerator then denominator, so even one value is stored out of line.
        Entry e = srationals(tag, {});
        e.type = 5;
        e.count = uint32_t(values.size());
        for (const auto &[n, d] : values) {
            e.data.append(reinterpret_cast<const char *>(&n), 4);
            e.data.append(reinterpret_cast<const char *>(&d), 4);
        }
        return e;
    }

    // Lays out one IFD at `offset` with its out-of-line values after it; returns the bytes.
    static QByteArray ifd(std::vector<Entry> entries, uint32_t offset, uint32_t next = 0)
    {
        // Entries are sorted by tag since TIFF readers expect an IFD in ascending tag order,
        // whatever order the caller listed them in.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
        // Two bytes of count, twelve per entry and four for the next-IFD offset: three entries
        // give 2 + 36 + 4 = 42 bytes, and out-of-line values start right after.
        const uint32_t tableSize = 2 + 12 * uint32_t(entries.size()) + 4;
        QByteArray table;
        QByteArray extra;
        const uint16_t count = uint16_t(entries.size());
        table.append(reinterpret_cast<const char *>(&count), 2);
        for (const Entry &e : entries) {
            table.append(reinterpret_cast<const char *>(&e.tag), 2);
            table.append(reinterpret_cast<const char *>(&e.type), 2);
            table.append(reinterpret_cast<const char *>(&e.count), 4);
            // Values of up to four bytes sit in the entry itself, zero-padded to four.
            if (e.data.size() <= 4) {
                QByteArray inline4 = e.data;
                inline4.append(QByteArray(4 - inline4.size(), '\0'));
                table.append(inline4);
            } else {
                // The absolute file position where this value will land, which is why the caller
                // must pass the IFD's true offset.
                const uint32_t where = offset + tableSize + uint32_t(extra.size());
                table.append(reinterpret_cast<const char *>(&where), 4);
                extra.append(e.data);
                // Each out-of-line value starts on an even offset, so odd-length data gets a pad
                // byte.
                if (extra.size() % 2)
                    extra.append('\0');
            }
        }
        table.append(reinterpret_cast<const char *>(&next), 4);
        return table + extra;
    }
};

QByteArray previewJpeg(int width, int height)
{
    // The opposite picture of the sensor data: dark left, bright right.
    QByteArray jpeg = makeJpeg(width, height, 85);
    // Left half 30, right half 220 in all three channels, the reverse of the sensor data, so a
    // test can tell which picture was decoded.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memset(pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 3, x < width / 2 ? 30 : 220, 3);
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &buffer, &size, TJSAMP_420, 85, 0);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

} // namespace

QByteArray makeDng(int width, int height, bool withPreview, int orientation)
{
    using T = TiffBuilder;
    // 16-bit CFA samples, RGGB: bright neutral on the left, dark on the right, with noise.
    QByteArray raw(qsizetype(width) * height * 2, '\0');
    auto *samples = reinterpret_cast<uint16_t *>(raw.data());
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> grain(-300, 300);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Left half around 40000, right around 6000, each with ±300 of grain, clamped to the
            // 16-bit range.
            const int level = x < width / 2 ? 40000 : 6000;
            samples[size_t(y) * size_t(width) + size_t(x)] = uint16_t(std::clamp(level + grain(noise), 0, 65535));
        }

    // Quarter-size preview but never under 16 pixels a side: 400×300 gives 100×75, 40×30 gives
    // 16×16; buildSubIfd repeats the same formula so its size entries match.
    const QByteArray preview = withPreview ? previewJpeg(std::max(16, width / 4), std::max(16, height / 4)) : QByteArray();

    // The little-endian TIFF header, then IFD0's offset, 8, which points just past these eight
    // bytes.
    QByteArray file("II*\0", 4);
    const uint32_t ifd0Offset = 8;
    file.append(reinterpret_cast<const char *>(&ifd0Offset), 4);

    // First pass with placeholder offsets to learn the IFD sizes; the layout is
    // header | IFD0 | SubIFD | raw data | preview data.
    const auto buildIfd0 = [&](uint32_t rawOffset, uint32_t subIfdOffset) {
        std::vector<T::Entry> entries = {
            T::longs(254, {0}),
            T::longs(256, {uint32_t(width)}),
            T::longs(257, {uint32_t(height)}),
            T::shorts(258, {16}),
            T::shorts(259, {1}),
            T::shorts(262, {32803}),
            T::ascii(271, "Varnel"),
            T::ascii(272, "Test Body"),
            T::longs(273, {rawOffset}),
            T::shorts(274, {uint16_t(orientation)}),
            T::shorts(277, {1}),
            T::longs(278, {uint32_t(height)}),
            T::longs(279, {uint32_t(raw.size())}),
            T::shorts(284, {1}),
            T::shorts(33421, {2, 2}),
            T::bytes(33422, {0, 1, 1, 2}),
            T::bytes(50706, {1, 4, 0, 0}),
            T::bytes(50707, {1, 1, 0, 0}),
            T::ascii(50708, "Varnel Test Body"),
            T::longs(50714, {0}),
            T::longs(50717, {65535}),
            T::srationals(50721, {{10000, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {10000, 10000},
                                  {0, 10000}, {0, 10000}, {0, 10000}, {10000, 10000}}),
            T::shorts(50778, {21}),
            T::rationals(50728, {{1, 1}, {1, 1}, {1, 1}}),
        };
        if (withPreview)
            entries.push_back(T::longs(330, {subIfdOffset}));
        return T::ifd(entries, ifd0Offset);
    };
    const auto buildSubIfd = [&](uint32_t offset, uint32_t previewOffset) {
        const int pw = std::max(16, width / 4), ph = std::max(16, height / 4);
        return T::ifd({T::longs(254, {1}), T::longs(256, {uint32_t(pw)}), T::longs(257, {uint32_t(ph)}),
                       T::shorts(258, {8, 8, 8}), T::shorts(259, {7}), T::shorts(262, {6}),
                       T::longs(273, {previewOffset}), T::shorts(277, {3}), T::longs(278, {uint32_t(ph)}),
                       T::longs(279, {uint32_t(preview.size())}), T::shorts(284, {1})},
                      offset);
    };
    // Offsets are stored as four-byte values whatever they are, so a pass with zeros gives the
    // true sizes of IFD0 and the SubIFD, from which every offset follows.
    const uint32_t ifd0Size = uint32_t(buildIfd0(0, 0).size());
    const uint32_t subOffset = ifd0Offset + ifd0Size;
    const uint32_t subSize = withPreview ? uint32_t(buildSubIfd(subOffset, 0).size()) : 0;
    uint32_t rawOffset = subOffset + subSize;
    // Raw data starts on an even offset: 459 becomes 460, 458 stays.
    rawOffset += rawOffset % 2;
    // The preview follows the raw samples directly, so it is the last thing in the file.
    const uint32_t previewOffset = rawOffset + uint32_t(raw.size());

    file.append(buildIfd0(rawOffset, subOffset));
    if (withPreview)
        file.append(buildSubIfd(subOffset, previewOffset));
    // Pads from the end of the IFDs to rawOffset, at most one zero byte from the alignment above.
    file.append(QByteArray(rawOffset - uint32_t(file.size()), '\0'));
    file.append(raw);
    file.append(preview);
    return file;
}

QByteArray scanDataOf(const QByteArray &jpeg)
{
    // Skips the two-byte start-of-image marker.
    qsizetype pos = 2;
    // Each segment begins with 0xFF, a marker byte and a big-endian length; four bytes must remain
    // to read them.
    while (pos + 4 <= jpeg.size()) {
        // Any byte other than 0xFF where a segment should start ends the walk with an empty
        // result.
        if (uchar(jpeg[pos]) != 0xFF)
            return {};
        if (uchar(jpeg[pos + 1]) == 0xFF) { // a fill byte before the marker
            ++pos;
            continue;
        }
        const uchar marker = uchar(jpeg[pos + 1]);
        // The returned span runs from the start-of-scan marker to the end of the array, including
        // whatever follows the scan.
        if (marker == 0xDA)
            return jpeg.mid(pos);
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        // The length counts its own two bytes but not the marker, so a segment whose length is 16
        // advances pos by 18.
        pos += 2 + length;
    }
    return {};
}

Halves brightnessOfHalves(const QByteArray &jpeg)
{
    Halves result;
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    if (tjDecompressHeader3(handle, reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size(), &w, &h, &ss, &cs)
        == 0) {
        // Decoded to one gray byte per pixel at full size; a pitch of 0 means rows are w bytes
        // wide.
        std::vector<uint8_t> gray(size_t(w) * size_t(h));
        if (tjDecompress2(handle, reinterpret_cast<const uchar *>(jpeg.constData()), jpeg.size(), gray.data(), w, 0, h,
                          TJPF_GRAY, 0)
            == 0) {
            double left = 0, right = 0;
            long n = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w / 3; ++x) {
                    left += gray[size_t(y) * w + x];
                    right += gray[size_t(y) * w + (w - 1 - x)];
                    ++n;
                }
            // n is zero when the image is narrower than three pixels, and then both means are 0.
            result = {n ? left / n : 0, n ? right / n : 0, w, h};
        }
    }
    tjDestroy(handle);
    // When the header or decoding fails the result stays all zero, including width and height.
    return result;
}

} // namespace varnel::test
