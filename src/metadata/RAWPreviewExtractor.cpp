#include "metadata/RAWPreviewExtractor.h"

#include "platform/FileSystem.h"

#include <QFile>
#include <QThreadPool>

#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <omp.h>
#include <utility>
#include <vector>

namespace varnel {

namespace {

class ExtractErrorDomain : public ErrorDomain
{
public:
    ExtractErrorDomain()
        : ErrorDomain(QLatin1StringView("ExtractError"))
    {
    }
    QString codeName(int code) const override
    {
        switch (ExtractError(code)) {
        case ExtractError::cannotOpen:
            return QStringLiteral("cannotOpen");
        case ExtractError::cannotCreateThumbnail:
            return QStringLiteral("cannotCreateThumbnail");
        case ExtractError::cannotEncodeJPEG:
            return QStringLiteral("cannotEncodeJPEG");
        }
        return QString::number(code);
    }
    QString userText(const Error &error) const override { return codeName(error.code()); }
};

} // namespace

const ErrorDomain &errorDomain(ExtractError)
{
    static const ExtractErrorDomain domain;
    return domain;
}

namespace {

// Pixel buffers are overwritten in full right away: leave them uninitialised.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using Pixels = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct RgbImage {
    int width = 0;
    int height = 0;
    Pixels pixels; // packed RGB rows
};

[[noreturn]] void fail(ExtractError error)
{
    throw Error(error);
}

struct TurboHandle {
    tjhandle handle;
    explicit TurboHandle(tjhandle h)
        : handle(h)
    {
    }
    ~TurboHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
    TurboHandle(const TurboHandle &) = delete;
    TurboHandle &operator=(const TurboHandle &) = delete;
};

// A separable Catmull-Rom filter whose support widens with the reduction, so that every source
// pixel contributes (no aliasing) and edges stay crisp.
struct Taps {
    int first = 0;
    std::vector<int32_t> weights; // fixed point, sum 1 << 14
};

double catmullRom(double x)
{
    x = std::fabs(x);
    if (x < 1.0)
        return 1.5 * x * x * x - 2.5 * x * x + 1.0;
    if (x < 2.0)
        return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
    return 0.0;
}

std::vector<Taps> filterTaps(int source, int target)
{
    const double scale = double(source) / double(target);
    const double stretch = std::max(scale, 1.0);
    const double support = 2.0 * stretch;
    std::vector<Taps> all(static_cast<size_t>(target));
    std::vector<double> raw;
    for (int i = 0; i < target; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support)));
        const int hi = std::min(source - 1, int(std::ceil(center + support)));
        raw.assign(size_t(hi - lo + 1), 0.0);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            const double w = catmullRom((j + 0.5 - center) / stretch);
            raw[size_t(j - lo)] = w;
            sum += w;
        }
        Taps &taps = all[size_t(i)];
        taps.first = lo;
        taps.weights.resize(raw.size());
        int32_t total = 0;
        for (size_t k = 0; k < raw.size(); ++k) {
            taps.weights[k] = int32_t(std::lround(raw[k] / sum * (1 << 14)));
            total += taps.weights[k];
        }
        // Put the rounding error on the centre tap so that flat areas stay exactly flat.
        taps.weights[size_t(std::clamp(int(center) - lo, 0, int(raw.size()) - 1))] += (1 << 14) - total;
    }
    return all;
}

uint8_t clampToByte(int32_t value)
{
    value = (value + (1 << 13)) >> 14;
    return uint8_t(std::clamp(value, 0, 255));
}

RgbImage resize(const RgbImage &source, int width, int height)
{
    if (width == source.width && height == source.height)
        return source;
    const auto columns = filterTaps(source.width, width);
    const auto rows = filterTaps(source.height, height);

    RgbImage across;
    across.width = width;
    across.height = source.height;
    across.pixels.resize(size_t(width) * size_t(source.height) * 3);
    for (int y = 0; y < source.height; ++y) {
        const uint8_t *in = source.pixels.data() + size_t(y) * size_t(source.width) * 3;
        uint8_t *out = across.pixels.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const Taps &taps = columns[size_t(x)];
            int32_t r = 0, g = 0, b = 0;
            const uint8_t *p = in + size_t(taps.first) * 3;
            for (const int32_t w : taps.weights) {
                r += p[0] * w;
                g += p[1] * w;
                b += p[2] * w;
                p += 3;
            }
            out[x * 3] = clampToByte(r);
            out[x * 3 + 1] = clampToByte(g);
            out[x * 3 + 2] = clampToByte(b);
        }
    }

    RgbImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(size_t(width) * size_t(height) * 3);
    const size_t stride = size_t(width) * 3;
    std::vector<int32_t> sums(stride);
    for (int y = 0; y < height; ++y) {
        const Taps &taps = rows[size_t(y)];
        std::fill(sums.begin(), sums.end(), 0);
        for (size_t k = 0; k < taps.weights.size(); ++k) {
            const uint8_t *in = across.pixels.data() + size_t(taps.first + int(k)) * stride;
            const int32_t w = taps.weights[k];
            for (size_t i = 0; i < stride; ++i)
                sums[i] += in[i] * w;
        }
        uint8_t *out = result.pixels.data() + size_t(y) * stride;
        for (size_t i = 0; i < stride; ++i)
            out[i] = clampToByte(sums[i]);
    }
    return result;
}

// The output size: the longer side at most `limit`, the aspect ratio kept, never enlarged.
std::pair<int, int> fittedSize(int width, int height, qint64 limit)
{
    const int longer = std::max(width, height);
    if (longer <= limit)
        return {width, height};
    const double factor = double(limit) / double(longer);
    return {std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor)))};
}

RgbImage decodeJpeg(const uchar *data, qint64 size, qint64 limit)
{
    TurboHandle decoder(tjInitDecompress());
    if (!decoder.handle)
        fail(ExtractError::cannotCreateThumbnail);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace)
        != 0)
        fail(ExtractError::cannotCreateThumbnail);
    if (width <= 0 || height <= 0 || qint64(width) * height > RAWPreviewExtractor::maximumPixels)
        fail(ExtractError::cannotCreateThumbnail);

    // The smallest DCT scaling that still covers the requested side: the rest is filtered.
    const qint64 wanted = std::min<qint64>(limit, std::max(width, height));
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    int bestSide = std::max(width, height);
    for (int i = 0; i < count; ++i) {
        if (factors[i].num > factors[i].denom)
            continue;
        const int side = TJSCALED(std::max(width, height), factors[i]);
        if (side >= wanted && side < bestSide) {
            best = factors[i];
            bestSide = side;
        }
    }
    RgbImage image;
    image.width = TJSCALED(width, best);
    image.height = TJSCALED(height, best);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int channels = cmyk ? 4 : 3;
    Pixels decoded(size_t(image.width) * size_t(image.height) * size_t(channels));
    // Stop on warnings too: a cut-off or damaged file gives no preview rather than a grey one.
    if (tjDecompress2(decoder.handle, data, static_cast<unsigned long>(size), decoded.data(), image.width, 0,
                      image.height, cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_FASTUPSAMPLE)
        != 0)
        fail(ExtractError::cannotCreateThumbnail);
    if (!cmyk) {
        image.pixels = std::move(decoded);
        return image;
    }
    // Photoshop-style CMYK JPEGs store inverted values.
    image.pixels.resize(size_t(image.width) * size_t(image.height) * 3);
    for (size_t i = 0, o = 0; i < decoded.size(); i += 4, o += 3) {
        const unsigned k = decoded[i + 3];
        image.pixels[o] = uint8_t(decoded[i] * k / 255);
        image.pixels[o + 1] = uint8_t(decoded[i + 1] * k / 255);
        image.pixels[o + 2] = uint8_t(decoded[i + 2] * k / 255);
    }
    return image;
}

// The bytes of a JPEG file, in a buffer kept for the next preview: a fresh buffer for each
// camera-size file costs more in page faults than the copy itself. The buffers kept are shared by
// every thread and hold at most keptBytes together, so what stays in memory between previews does
// not grow with the number of threads that ever made one; a buffer that would pass the bound is
// given back after use.
class FileBuffer
{
public:
    FileBuffer()
        : m_bytes(takeKept())
    {
    }
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    ~FileBuffer() { keep(std::move(m_bytes)); }

    // Reads `file` to its end after the three bytes already read (`head`), as much as it holds
    // then; the number of bytes, or -1 when a read fails.
    qint64 readWhole(QFile &file, const char (&head)[3])
    {
        const qint64 expected = std::max<qint64>(file.size(), 3);
        if (m_bytes.size() < size_t(expected) + 1)
            m_bytes.resize(size_t(expected) + 1); // one more: a file that grew is noticed
        std::memcpy(m_bytes.data(), head, 3);
        qint64 filled = 3;
        for (;;) {
            if (size_t(filled) == m_bytes.size())
                m_bytes.resize(m_bytes.size() * 2);
            const qint64 read
                = file.read(reinterpret_cast<char *>(m_bytes.data()) + filled, qint64(m_bytes.size()) - filled);
            if (read < 0)
                return -1;
            if (read == 0)
                return filled;
            filled += read;
        }
    }
    const uchar *data() const { return m_bytes.data(); }

private:
    static constexpr size_t keptBytes = size_t(64) << 20;

    struct Kept {
        std::mutex mutex;
        std::vector<Pixels> buffers;
        size_t bytes = 0;
    };
    static Kept &kept()
    {
        static Kept k;
        return k;
    }
    // The largest buffer kept, or an empty one.
    static Pixels takeKept()
    {
        Kept &k = kept();
        const std::lock_guard lock(k.mutex);
        if (k.buffers.empty())
            return {};
        const auto largest = std::max_element(k.buffers.begin(), k.buffers.end(), [](const Pixels &a, const Pixels &b) {
            return a.capacity() < b.capacity();
        });
        Pixels bytes = std::move(*largest);
        k.buffers.erase(largest);
        k.bytes -= bytes.capacity();
        return bytes;
    }
    static void keep(Pixels bytes)
    {
        if (bytes.capacity() == 0)
            return;
        Kept &k = kept();
        const std::lock_guard lock(k.mutex);
        if (k.bytes + bytes.capacity() > keptBytes)
            return; // enough is kept already: this one is freed
        k.bytes += bytes.capacity();
        k.buffers.push_back(std::move(bytes));
    }

    Pixels m_bytes;
};

void ignoreDataError(void *, const char *, const int) {}

RgbImage decodeRaw(const QString &path, qint64 limit)
{
    // LibRaw's state is large: keep it off the stack.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(ignoreDataError, nullptr);
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        fail(ExtractError::cannotCreateThumbnail);
    const auto &sizes = raw->imgdata.sizes;
    if (sizes.raw_width == 0 || sizes.raw_height == 0 || sizes.width == 0 || sizes.height == 0
        || qint64(sizes.raw_width) * sizes.raw_height > RAWPreviewExtractor::maximumPixels
        || qint64(sizes.width) * sizes.height > RAWPreviewExtractor::maximumPixels)
        fail(ExtractError::cannotCreateThumbnail);

    auto &params = raw->imgdata.params;
    params.user_flip = 0; // keep the orientation in which the file stores the image
    params.output_bps = 8;
    params.use_camera_wb = 1;
    // Half size halves both sides without demosaicing: use it when it still covers the limit.
    params.half_size = std::max(sizes.width, sizes.height) / 2 >= limit ? 1 : 0;

    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        fail(ExtractError::cannotCreateThumbnail);
    int error = 0;
    libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
    if (!processed)
        fail(ExtractError::cannotCreateThumbnail);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> holder(
        processed, [](libraw_processed_image_t *p) { LibRaw::dcraw_clear_mem(p); });
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8
        || (processed->colors != 3 && processed->colors != 1) || processed->width == 0 || processed->height == 0)
        fail(ExtractError::cannotCreateThumbnail);

    RgbImage image;
    image.width = processed->width;
    image.height = processed->height;
    const size_t count = size_t(image.width) * size_t(image.height);
    if (processed->colors == 3) {
        image.pixels.assign(processed->data, processed->data + count * 3);
    } else {
        image.pixels.resize(count * 3);
        for (size_t i = 0; i < count; ++i)
            image.pixels[i * 3] = image.pixels[i * 3 + 1] = image.pixels[i * 3 + 2] = processed->data[i];
    }
    return image;
}

// Where RAW files are developed. LibRaw runs parts of a development in parallel with OpenMP where
// it is built so, and a thread that starts a parallel region keeps a team of helper threads for as
// long as it lives. Previews are made on whichever pool thread is free, and the pool's threads
// live as long as polls keep them busy: with a team of its own on each, the process would gain a
// core's worth of threads for every pool thread that ever developed a RAW file, and several
// developments side by side would each start a team on cores the others use. So one thread, made
// on first use and kept, develops with the team, one file at a time: the one preview that auto
// mode usually waits for gets every core. A development asked for while that thread is busy (the
// roads that make several previews at once) runs on the calling thread alone.
class RawDevelopment
{
public:
    static RgbImage develop(const QString &path, qint64 limit)
    {
        // The calling thread never starts a team of its own, whichever way its file is developed.
        omp_set_num_threads(1);
        RawDevelopment &self = instance();
        std::unique_lock lane(self.m_lane, std::try_to_lock);
        if (!lane.owns_lock())
            return decodeRaw(path, limit);
        // Waited for through a std::future: a QFuture's wait may run a task that has not started
        // yet on the waiting thread itself.
        std::packaged_task<RgbImage()> task([&path, limit] { return decodeRaw(path, limit); });
        std::future<RgbImage> developed = task.get_future();
        self.m_thread.start([&task] { task(); });
        return developed.get();
    }

private:
    RawDevelopment()
    {
        m_thread.setMaxThreadCount(1);
        m_thread.setExpiryTimeout(-1); // its team lives as long as it does
    }
    static RawDevelopment &instance()
    {
        static RawDevelopment development;
        return development;
    }

    std::mutex m_lane; // held by the caller whose file the thread develops
    QThreadPool m_thread;
};

QByteArray encodeJpeg(const RgbImage &image, double quality)
{
    TurboHandle encoder(tjInitCompress());
    if (!encoder.handle)
        fail(ExtractError::cannotEncodeJPEG);
    const int level = std::clamp(int(std::lround(quality * 100.0)), 1, 100);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder.handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &buffer, &size,
                    TJSAMP_420, level, 0)
        != 0) {
        tjFree(buffer);
        fail(ExtractError::cannotEncodeJPEG);
    }
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    tjFree(buffer);
    return bytes;
}

} // namespace

QByteArray RAWPreviewExtractor::extractJPEG(const QString &imagePath, double maxPixelSize, double quality) const
{
    QFile file(imagePath);
    // Only a regular file: a named pipe would hold the reading thread until something writes it.
    if (!openRegularFile(file, QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(ExtractError::cannotOpen);
    if (!std::isfinite(maxPixelSize) || maxPixelSize < 1.0)
        fail(ExtractError::cannotCreateThumbnail);
    const qint64 limit = qint64(maxPixelSize); // the fraction is dropped
    if (!std::isfinite(quality))
        quality = 0.0;
    quality = std::clamp(quality, 0.0, 1.0);

    RgbImage decoded;
    char head[3] = {};
    if (file.read(head, 3) == 3 && std::memcmp(head, "\xFF\xD8\xFF", 3) == 0) {
        // Read rather than mapped: a file shortened by another program meanwhile would crash
        // the process through a mapping.
        FileBuffer buffer;
        const qint64 size = buffer.readWhole(file, head);
        if (size < 0)
            fail(ExtractError::cannotCreateThumbnail);
        decoded = decodeJpeg(buffer.data(), size, limit);
    } else {
        file.close();
        decoded = RawDevelopment::develop(imagePath, limit);
    }

    const auto [width, height] = fittedSize(decoded.width, decoded.height, limit);
    return encodeJpeg(resize(decoded, width, height), quality);
}

} // namespace varnel
