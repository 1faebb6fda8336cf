// The embedded-metadata readers on a fuzzed image file: the IPTC, EXIF and TIFF property
// groups and the caption, context, rights and creator rules over them. A file whose metadata
// cannot be read gives no properties; anything else than that answer is a finding.
#include "FuzzSupport.h"

#include "metadata/ImageProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace varnel;
    const QString path = fuzz::writeScratchFile("IMG_0001.jpg", data, size);
    // The file exists, so not even XMPError::fileMissing is expected.
    if (const std::optional<QVariantMap> properties = imageprops::read(path)) {
        imageprops::caption(*properties);
        imageprops::context(*properties).summary();
        imageprops::rights(*properties);
        imageprops::creator(*properties);
    }
    fuzz::clearScratchFolder();
    return 0;
}
