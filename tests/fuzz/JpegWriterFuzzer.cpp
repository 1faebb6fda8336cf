// Writes a caption into a fuzzed JPEG file. The writer may refuse the file (an Error);
// when it succeeds, the new file must end with the old file's image data, byte for byte, and
// its metadata is read again as the engine does after every write.
#include "FuzzSupport.h"

#include "metadata/ImageProperties.h"
#include "metadata/JpegLayout.h"
#include "metadata/XMPWriter.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

// Plain text, combining marks with emoji, and a caption beyond IPTC's 2000 bytes, which is cut
// there. The input's length picks one.
QString captionFor(size_t size)
{
    static const QString captions[] = {
        QStringLiteral("Jordan Miles (23) scores the winning goal in the 89th minute."),
        QStringLiteral("Se\u0301bastien Mu\u0308ller \U0001F3C6\U0001F3FD \u05E9\u05DC\u05D5\u05DD"),
        QStringLiteral("Caption \u00E9 ").repeated(220),
    };
    return captions[size % std::size(captions)];
}

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace varnel;
    const QString path = fuzz::writeScratchFile("IMG_0001.jpg", data, size);
    bool written = false;
    try {
        XMPWriter().writeCaptionToImage(path, captionFor(size));
        written = true;
    } catch (const Error &) {
    }
    if (written) {
        const auto layout = locateJpegImageData(reinterpret_cast<const char *>(data), qsizetype(size));
        if (!layout)
            finding("A file that is no complete JPEG was rewritten.");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            finding("The rewritten file cannot be opened.");
        const QByteArray rewritten = file.readAll();
        const QByteArrayView imageData(reinterpret_cast<const char *>(data) + layout->scanStart,
                                       qsizetype(size) - layout->scanStart);
        if (!rewritten.endsWith(imageData))
            finding("The rewritten file does not end with the original image data.");
        imageprops::read(path);
    }
    fuzz::clearScratchFolder();
    return 0;
}
