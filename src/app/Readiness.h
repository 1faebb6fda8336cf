#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace varnel {
class SettingsStore;
}

// The two gates of the main window that keep work from starting with an incomplete
// configuration: the test behind the auto-processing switch and the readiness of the manual
// actions, both asked through the run coordinator. Every answer reads the settings, the store's
// copy of the API key and the disk as they are now; nothing is kept.
namespace varnel::readiness {

// The names of what can be missing, as the alerts and the missing list give them.
inline const QString apiKeyItem = QStringLiteral("OpenAI API Key");
inline const QString watchFolderItem = QStringLiteral("Watch Folder");
inline const QString destinationFolderItem = QStringLiteral("Destination Folder");
inline const QString codeReplacementsItem = QStringLiteral("Code Replacements File");

// A warning alert with the single button "OK".
struct AlertText {
    QString title;
    QString message;
    bool operator==(const AlertText &) const = default;
};

// The questions as the runs ask them (engine/Configuration.h), the key read from the store's copy.
bool hasAPIKey(const SettingsStore &settings);
bool hasSourceFolder(const SettingsStore &settings);
bool hasCodeReplacements(const SettingsStore &settings);

bool isReadyToProcess(const SettingsStore &settings);
// In this order: the key, the folder of the source, the Code Replacements file. Empty exactly
// when isReadyToProcess() is true.
QStringList missingConfiguration(const SettingsStore &settings);
// The "Configuration Required" alert for a missing list.
AlertText configurationAlert(const QStringList &missing);

// Why auto mode may not be switched on (the first problem only), or nothing when it may.
std::optional<AlertText> autoModeRefusal(const SettingsStore &settings);

} // namespace varnel::readiness
