// Loads a fuzzed processed-files manifest. Loading never fails: an unreadable file is moved
// aside and the manifest starts empty. Anything that escapes, or a crash, is a finding.
#include "FuzzSupport.h"

#include "stores/ProcessedFilesManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace varnel;
    const QString path = fuzz::writeScratchFile("processed_files.json", data, size);
    {
        // A fixed clock: the name a bad file is moved aside to comes from it.
        const ProcessedFilesManifest manifest(path, [] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); });
        manifest.isFilenameProcessed(QStringLiteral("IMG_0001.JPG"));
        manifest.isFilenameProcessed(QStringLiteral("Cafe\u0301.jpg"));
        manifest.isProcessed(path);
    }
    fuzz::clearScratchFolder();
    return 0;
}
