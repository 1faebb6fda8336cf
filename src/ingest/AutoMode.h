#pragma once

#include "ingest/FTPClient.h"
#include "ingest/FTPWatcher.h"
#include "ingest/LocalFolderScanner.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// What auto mode's parts share: local auto mode (LocalAutoMode), FTP auto mode (FTPAutoMode),
// the manual FTP download (ManualFTPDownload) and the settings follower that starts and stops
// the first two (AutoModeDriver).
namespace varnel {

class FileCaptioning;
class FTPDownloadRecord;
class ProcessedFilesManifest;
class RunGuard;
class SettingsStore;
class StatusStore;

// Auto mode's times, one set for all its parts.
struct AutoModeTiming {
    // How long the six settings must stay quiet before they are applied.
    std::chrono::milliseconds quietTime = std::chrono::milliseconds(500);
    std::chrono::milliseconds pollInterval = std::chrono::seconds(10);
    std::chrono::milliseconds countdownTick = std::chrono::seconds(1);
    LocalFolderScanner::Timing scan = {};
    // FTP mode: the poll interval, the watcher's stability waits, the client's time limits and
    // the pause before a downloaded file is captioned.
    double ftpPollInterval = 10.0;
    FTPWatcher::Timing ftp = {};
    FTPClient::Limits ftpLimits = {};
    std::chrono::milliseconds ftpStartDelay = std::chrono::seconds(1);
};

// Why a start of auto mode cannot proceed: the status line, and the setting a configuration
// notification names (none: no notification).
struct AutoModeRefusal {
    QString statusText;
    std::optional<QString> missingItem;
};

// What FTP auto mode and the manual FTP download work with; every pointer is required and must
// outlive them.
struct FTPServices {
    SettingsStore *settings = nullptr;
    StatusStore *status = nullptr;
    ProcessedFilesManifest *manifest = nullptr;
    FTPDownloadRecord *downloads = nullptr;
    // The checks and the captioning of each file and the run guard (the run coordinator's).
    FileCaptioning *files = nullptr;
    RunGuard *runs = nullptr;
};

namespace automode {

// Auto mode is what the application does for the user: its lines carry the application's tag.
void log(const QString &message);
// Writes cut off by a kill or a crash leave their temporary files in the folder for good; a
// start removes those that no write still uses, with a line when there were any.
void sweepTemporaryFiles(const QString &folder);
// Host, user name and password are set (as stored, without trimming).
bool hasFTPConfiguration(const SettingsStore &settings);
// A watcher over a client built from the FTP settings as they are now (the password is read now),
// into the destination folder; it polls a server only when told to. Its runs end, at their next
// resumption, once `owner` (the caller, which the services outlive) has gone.
std::shared_ptr<FTPWatcher> makeFTPWatcher(const FTPServices &services, const AutoModeTiming &timing, QObject *owner);

} // namespace automode
} // namespace varnel
