#include "DiagnosticLog.h"

#include "AtomicFile.h"
#include "DataFolders.h"
#include "FileSystem.h"
#include "Log.h"
#include "Text.h"

#include <QDateTime>
#include <QFileInfo>

namespace varnel::diagnostics {
namespace {

QString timeStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Appends the finished line to the log file; the reason when it could not.
std::optional<QString> appendLine(const QByteArray &line)
{
    if (const std::optional<Error> failure = ensurePrivateFolder(folders::diagnosticsFolder()))
        return failure->userText();
    const QString path = logFilePath();
    if (!QFileInfo::exists(path)) {
        // The log holds rosters and contact data: private to the user.
        const ExclusiveCreation created = createFileExclusively(path, line, 0600);
        if (created.outcome == ExclusiveCreation::created)
            return std::nullopt;
        if (created.outcome == ExclusiveCreation::failed)
            return created.error.value_or(QString());
        // Another writer created it meanwhile: append below.
    }
    if (const std::optional<QString> error = appendToExistingFile(path, line))
        return path + QStringLiteral(": ") + *error;
    return std::nullopt;
}

} // namespace

QString logFilePath()
{
    return folders::diagnosticsFolder() + QStringLiteral("/Analyzer.log");
}

void appendToLog(const QString &message)
{
    const QByteArray line = maskSecrets(timeStamp() + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    if (const std::optional<QString> failure = appendLine(line))
        printLine(QStringLiteral("[Analyzer] Failed to write error log: ") + *failure);
}

void log(const QString &line)
{
    printLine(line);
    appendToLog(line);
}

std::optional<QString> savePreviewCopy(const QByteArray &jpeg, const QString &imageFileName)
{
    const QString application = folders::diagnosticsFolder();
    if (const std::optional<Error> failure = ensurePrivateFolder(application))
        return failure->userText();
    const QString folder = application + QStringLiteral("/OpenAI_Previews");
    if (const std::optional<Error> failure = ensurePrivateFolder(folder))
        return failure->userText();
    const QString path = folder + QLatin1Char('/') + QFileInfo(imageFileName).completeBaseName()
                         + QStringLiteral("_preview.jpg");
    // A copy to look at later: replaced in one step, but not worth flushing to disk for each
    // image.
    if (const std::optional<QString> error = writeFileAtomically(path, jpeg, 0600, Durability::inCache))
        return error;
    printLine(QStringLiteral("[Analyzer] Saved preview to: ") + escapedControlCharacters(path));
    return std::nullopt;
}

} // namespace varnel::diagnostics
