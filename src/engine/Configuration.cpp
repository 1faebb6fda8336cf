/*
 * Answers the run's setting questions from SettingsStore: whether a key is stored, which folder is
 * the source, and which Code Replacements file to read. Each function reads the store, plus the
 * folder for the default file, at the time it is called.
 */
#include "engine/Configuration.h"

#include "engine/ImageFiles.h"
#include "stores/SettingsStore.h"

namespace varnel::configuration {

namespace {

bool isPresent(const QString &key)
{
    return !key.isEmpty();
}

} // namespace

bool hasAPIKey(SettingsStore &settings)
{
    return isPresent(settings.openAIAPIKey());
}

bool hasCachedAPIKey(const SettingsStore &settings)
{
    return isPresent(settings.cachedOpenAIAPIKey());
}

std::optional<QString> sourceFolder(const SettingsStore &settings)
{
    // Any source type other than FTP uses the ingest folder.
    const std::optional<QUrl> folder = settings.sourceType() == SourceType::ftp ? settings.destinationFolder()
                                                                                : settings.ingestFolder();
    if (!folder)
        return std::nullopt;
    return folder->toLocalFile();
}

std::optional<QString> codeReplacementsFile(const SettingsStore &settings)
{
    if (const std::optional<QUrl> chosen = settings.codeReplacementsFile())
        return chosen->toLocalFile();
    // With no file chosen, only the local source falls back to a file found in its folder.
    if (settings.sourceType() != SourceType::local)
        return std::nullopt;
    const std::optional<QUrl> watch = settings.ingestFolder();
    if (!watch)
        return std::nullopt;
    // The watch folder is the only folder in the list that is searched.
    return imagefiles::defaultRosterIn({watch->toLocalFile()});
}

} // namespace varnel::configuration
