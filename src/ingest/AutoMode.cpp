/*
 * Small helpers shared by the auto mode parts: logging under the application's tag, removing stale
 * temporary files from a folder, checking that the FTP settings are filled in, and building an FTP
 * watcher from the current settings.
 */
#include "ingest/AutoMode.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "stores/SettingsStore.h"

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

bool hasFTPConfiguration(const SettingsStore &settings)
{
    // Whitespace counts as a value: a host of " " passes this check.
    return !settings.ftpHost().isEmpty() && !settings.ftpUsername().isEmpty() && !settings.ftpPassword().isEmpty();
}

std::shared_ptr<FTPWatcher> makeFTPWatcher(const FTPServices &services, const AutoModeTiming &timing, QObject *owner)
{
    SettingsStore &settings = *services.settings;
    // The client and destination are taken from the settings now; later edits do not reach this
    // watcher.
    return std::make_shared<FTPWatcher>(
        FTPClient::fromSettings(settings, services.status, timing.ftpLimits), settings.destinationFolder(),
        FTPWatcher::Services{services.status, services.manifest, services.downloads, services.runs, owner}, timing.ftp);
}

} // namespace varnel::automode
