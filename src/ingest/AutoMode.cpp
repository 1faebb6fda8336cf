#include "ingest/AutoMode.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace varnel::automode {

void log(const QString &message)
{
    logLine(u"AppDelegate", message);
}

void sweepTemporaryFiles(const QString &folder)
{
    const TemporarySweep sweep = removeStaleTemporaryFiles(folder);
    if (!sweep.isEmpty())
        log(sweep.summary(folder));
}

} // namespace varnel::automode
