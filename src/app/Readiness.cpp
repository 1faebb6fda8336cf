/*
 * Answers the main window's readiness questions from the settings store and
 * engine/Configuration.h, and turns the answers into alert texts. Both missingConfiguration and
 * autoModeRefusal check the key first, then the source folder, then the Code Replacements file.
 * The folder's name follows the source type: an FTP source asks for a Destination Folder, any
 * other type for a Watch Folder.
 */
#include "app/Readiness.h"

#include "engine/Configuration.h"
#include "stores/SettingsStore.h"

namespace varnel::readiness {
namespace {

// FTP sources are named by their Destination Folder, every other source type by its Watch Folder.
QString sourceFolderItem(const SettingsStore &settings)
{
    return settings.sourceType() == SourceType::ftp ? destinationFolderItem : watchFolderItem;
}

} // namespace

bool hasAPIKey(const SettingsStore &settings)
{
    // The store's copy: this is asked at every redraw.
    return configuration::hasCachedAPIKey(settings);
}

bool hasSourceFolder(const SettingsStore &settings)
{
    return configuration::sourceFolder(settings).has_value();
}

bool hasCodeReplacements(const SettingsStore &settings)
{
    return configuration::codeReplacementsFile(settings).has_value();
}

bool isReadyToProcess(const SettingsStore &settings)
{
    // Stops at the first missing item; the three checks match missingConfiguration's, so its list
    // is empty exactly when this is true.
    return hasAPIKey(settings) && hasSourceFolder(settings) && hasCodeReplacements(settings);
}

QStringList missingConfiguration(const SettingsStore &settings)
{
    // The order of the checks fixes the list's order. For example, no key and no roster give
    // ["OpenAI API Key", "Code Replacements File"].
    QStringList missing;
    if (!hasAPIKey(settings))
        missing.append(apiKeyItem);
    if (!hasSourceFolder(settings))
        missing.append(sourceFolderItem(settings));
    if (!hasCodeReplacements(settings))
        missing.append(codeReplacementsItem);
    return missing;
}

AlertText configurationAlert(const QStringList &missing)
{
    const QString title = QStringLiteral("Configuration Required");
    // A single missing item gets its own sentence; a name none of the four matches falls back to
    // the generic "Please configure X" text.
    if (missing.size() == 1) {
        const QString &item = missing.first();
        if (item == apiKeyItem)
            return {title, QStringLiteral("Please add your OpenAI API key in Settings before processing. You need "
                                          "your own API key to use Varnel Captions.")};
        if (item == watchFolderItem)
            return {title, QStringLiteral("Please select a Watch Folder before processing. You can also place a "
                                          "'code-replacements.txt' file in the watch folder.")};
        if (item == destinationFolderItem)
            return {title, QStringLiteral("Please select a Destination Folder before processing.")};
        if (item == codeReplacementsItem)
            return {title, QStringLiteral("Please select a Code Replacements File before processing.")};
        return {title, QStringLiteral("Please configure ") + item + QStringLiteral(" before processing.")};
    }
    // No entry leaves a bare bullet; each entry after the first starts a line of its own.
    QString message = QStringLiteral("Please configure the following before processing:\n\u2022 ");
    message += missing.join(QStringLiteral("\n\u2022 "));
    return {title, message};
}

std::optional<AlertText> autoModeRefusal(const SettingsStore &settings)
{
    // Checked first, so a missing key hides any missing folder or roster.
    if (!hasAPIKey(settings))
        return AlertText{QStringLiteral("OpenAI API Key Required"),
                         QStringLiteral("Please add your OpenAI API key in Settings before enabling auto-processing. "
                                        "You need your own API key to use Varnel Captions.")};
    const QString item = sourceFolderItem(settings);
    const bool folder = hasSourceFolder(settings);
    const bool codes = hasCodeReplacements(settings);
    // Folder missing but roster present: only the folder is asked for, titled by its name, e.g.
    // "Watch Folder Required".
    if (!folder && codes)
        return AlertText{item + QStringLiteral(" Required"), QStringLiteral("Please select a ") + item
                                                                 + QStringLiteral(" before enabling auto-processing.")};
    // Both the folder and the roster are missing: only the local source's text also mentions
    // placing code-replacements.txt in the watch folder.
    if (!folder) {
        if (settings.sourceType() == SourceType::local)
            return AlertText{QStringLiteral("Configuration Required"),
                             QStringLiteral("Please set both the Watch Folder and Code Replacements File before "
                                            "enabling auto-processing. You can also place a 'code-replacements.txt' "
                                            "file in the watch folder.")};
        return AlertText{QStringLiteral("Configuration Required"),
                         QStringLiteral("Please set both the Destination Folder and Code Replacements File before "
                                        "enabling auto-processing.")};
    }
    // Reached only with the key and the folder present.
    if (!codes)
        return AlertText{QStringLiteral("Code Replacements File Required"),
                         QStringLiteral("Please select a Code Replacements File before enabling auto-processing.")};
    return std::nullopt;
}

} // namespace varnel::readiness
