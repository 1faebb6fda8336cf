// Writes a caption into a fuzzed sidecar file. The writer may refuse the file (a metadata error
// and its kinds); when it succeeds, the sidecar it wrote must load again and carry that very
// caption, since the engine reads every caption back after writing it.
#include "FuzzSupport.h"

#include "metadata/XMPWriter.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Plain text, text that XML must escape, combining marks with emoji and right-to-left text,
// surrounding spaces, and a caption longer than most. The input's length picks one, so the
// fuzzer reaches each of them without spending input bytes on the choice.
QString captionFor(size_t size)
{
    static const QString captions[] = {
        QStringLiteral("Jordan Miles (23) scores the winning goal in the 89th minute."),
        QStringLiteral("<b>Tom & \"Jerry\"</b> ]]> 'quoted' &amp; &#x41; <!-- -->"),
        QStringLiteral("Se\u0301bastien Mu\u0308ller \U0001F3C6\U0001F3FD \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"),
        QStringLiteral("  leading and trailing spaces  "),
        QStringLiteral("A long caption. ").repeated(200),
    };
    return captions[size % std::size(captions)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace varnel;
    const QString path = fuzz::writeScratchFile("IMG_0001.xmp", data, size);
    const XMPWriter writer;
    bool written = false;
    try {
        writer.writeCaption(captionFor(size), path);
        written = true;
    } catch (const Error &) {
    }
    if (written) {
        try {
            const auto caption = writer.readCaption(path);
            if (!caption) {
                std::fprintf(stderr, "The sidecar was written but holds no caption.\n");
                std::abort();
            }
            if (*caption != captionFor(size)) {
                std::fprintf(stderr, "The sidecar was written with another caption: %s\n", qPrintable(*caption));
                std::abort();
            }
        } catch (const Error &error) {
            std::fprintf(stderr, "The written sidecar cannot be read again: %s\n", error.what());
            std::abort();
        }
    }
    fuzz::clearScratchFolder();
    return 0;
}
