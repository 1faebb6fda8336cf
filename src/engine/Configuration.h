#pragma once

#include <QString>

#include <optional>

namespace varnel {
class SettingsStore;
}

// What the settings hold for a captioning run, one rule per question. The main window's
// readiness, auto mode's starts, the manual FTP download and the engine's roads all ask here, so
// that a run never reads another roster than the one the window saw. Each answer reads the
// settings and the disk as they are now.
namespace varnel::configuration {

// The key is there when it is not empty; a key of blanks counts (no trimming). Work that starts
// reads it through the store; what is drawn reads the store's copy, since a redraw must never
// reach the Secret Service.
bool hasAPIKey(SettingsStore &settings);
bool hasCachedAPIKey(const SettingsStore &settings);

// The folder of the current source as a local path: the destination folder for FTP, the watch
// folder for the local source. That it still exists is not asked.
std::optional<QString> sourceFolder(const SettingsStore &settings);

// The Code Replacements file a run reads: the chosen one (whether or not it still exists; the
// engine says so when it reads it), else, for the local source only, the first regular file of
// a default name in the watch folder. An FTP source needs a chosen file: its download folder
// holds what the camera sent.
std::optional<QString> codeReplacementsFile(const SettingsStore &settings);

} // namespace varnel::configuration
