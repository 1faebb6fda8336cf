// The sidecar readers on a fuzzed sidecar file: caption, context, rights and creator, each
// loading the file on its own as the engine calls them. The readers' own failures
// (the metadata errors) are answers; anything else is a finding.
#include "FuzzSupport.h"

#include "metadata/XMPWriter.h"

namespace {

template <typename Read>
void readTolerantly(Read read)
{
    try {
        read();
    } catch (const varnel::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace varnel;
    const QString path = fuzz::writeScratchFile("IMG_0001.xmp", data, size);
    const XMPWriter writer;
    readTolerantly([&] { writer.readCaption(path); });
    readTolerantly([&] { writer.readContext(path).summary(); });
    readTolerantly([&] { writer.readRights(path); });
    readTolerantly([&] { writer.readCreator(path); });
    fuzz::clearScratchFolder();
    return 0;
}
