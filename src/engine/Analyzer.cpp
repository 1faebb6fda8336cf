#include "engine/Analyzer.h"

#include "platform/Text.h"
#include "metadata/XMPError.h"
#include "platform/AppIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/Log.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "platform/TransportError.h"
#include "services/PromptError.h"
#include "services/PromptService.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace varnel {
namespace {

std::unique_ptr<Analyzer> &sharedSlot()
{
    static std::unique_ptr<Analyzer> analyzer;
    return analyzer;
}

const QString apiKeyRequiredText
    = QStringLiteral("Please enter your OpenAI API key in Settings to continue captioning images.");

FileSystemError systemFailure(const QString &what, const QString &path, int number)
{
    return FileSystemError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(number))),
                           number);
}

// Makes the folder private (0700) when this call creates it; an existing folder is left as it is.
void ensurePrivateFolder(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        throw systemFailure(QStringLiteral("Cannot create the folder"), parent, errno ? errno : EACCES);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw systemFailure(QStringLiteral("Cannot create the folder"), path, errno);
}

QString timeStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString caseText(XMPError error)
{
    switch (error) {
    case XMPError::fileMissing:
        return QStringLiteral("fileMissing");
    case XMPError::parseFailed:
        return QStringLiteral("parseFailed");
    case XMPError::noPacket:
        return QStringLiteral("noPacket");
    case XMPError::writeFailed:
        return QStringLiteral("writeFailed");
    }
    return {};
}

QString caseText(const OpenAIException &error)
{
    switch (error.error()) {
    case OpenAIError::http:
        return QStringLiteral("http(status: %1, body: %2)").arg(error.status()).arg(quoted(error.detail()));
    case OpenAIError::decoding:
        return QStringLiteral("decoding(message: %1)").arg(quoted(error.detail()));
    case OpenAIError::missingAPIKey:
        return QStringLiteral("missingAPIKey");
    case OpenAIError::invalidResponse:
        return QStringLiteral("invalidResponse");
    case OpenAIError::noChoices:
        return QStringLiteral("noChoices");
    case OpenAIError::encoding:
        return QStringLiteral("encoding");
    }
    return {};
}

} // namespace

AnalyzerError::AnalyzerError(int code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

AnalyzerError AnalyzerError::missingAPIKey()
{
    return AnalyzerError(noAPIKey, apiKeyRequiredText);
}

AnalyzerError AnalyzerError::processingFailed()
{
    return AnalyzerError(failedToProcess, QStringLiteral("Failed to process image"));
}

Analyzer::Analyzer(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

Analyzer::~Analyzer() = default;

Analyzer &Analyzer::shared()
{
    auto &slot = sharedSlot();
    if (!slot) {
        Services services;
        services.settings = &SettingsStore::shared();
        services.status = &StatusStore::shared();
        services.usage = &UsageTracker::shared();
        services.prompts = &PromptService::shared();
        slot = std::make_unique<Analyzer>(std::move(services));
    }
    return *slot;
}

void Analyzer::setShared(std::unique_ptr<Analyzer> analyzer)
{
    sharedSlot() = std::move(analyzer);
}

SettingsStore &Analyzer::settings() const
{
    return m_services.settings ? *m_services.settings : SettingsStore::shared();
}

StatusStore &Analyzer::status() const
{
    return m_services.status ? *m_services.status : StatusStore::shared();
}

AlertPresenter &Analyzer::alerts() const
{
    return m_services.alerts ? *m_services.alerts : AlertPresenter::current();
}

const QSet<QString> &Analyzer::supportedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"), QStringLiteral("arw"),
        QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("dng"),
        QStringLiteral("srw"), QStringLiteral("pef"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return extensions;
}

bool Analyzer::isSupported(const QString &imagePath)
{
    return supportedExtensions().contains(QFileInfo(imagePath).suffix().toLower());
}

bool Analyzer::isJPEG(const QString &imagePath)
{
    const QString extension = QFileInfo(imagePath).suffix().toLower();
    return extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
}

const QStringList &Analyzer::codeReplacementsFileNames()
{
    static const QStringList names = {QStringLiteral("code-replacements.txt"), QStringLiteral("code_replacements.txt"),
                                      QStringLiteral("codereplacements.txt")};
    return names;
}

const QStringList &Analyzer::audioNoteExtensions()
{
    static const QStringList extensions = {QStringLiteral("wav"), QStringLiteral("mp3"),  QStringLiteral("m4a"),
                                           QStringLiteral("aac"), QStringLiteral("aiff"), QStringLiteral("flac")};
    return extensions;
}

void Analyzer::setProgress(const QString &imagePath)
{
    const QString name = fileNameOf(imagePath);
    printLine(QStringLiteral("[Analyzer] ⚡️ Setting isProcessing=true for ") + name);
    StatusStore &store = status();
    store.setIsProcessing(true);
    store.setCurrentFileName(name);
    if (store.totalFiles() == 0) {
        store.setTotalFiles(1);
        store.setCurrentFileIndex(1);
    }
    printLine(QStringLiteral("[Analyzer] ⚡️ Progress set: isProcessing=%1, fileName=%2, index=%3/%4")
                  .arg(store.isProcessing() ? QStringLiteral("true") : QStringLiteral("false"),
                       store.currentFileName().value_or(QStringLiteral("nil")))
                  .arg(store.currentFileIndex())
                  .arg(store.totalFiles()));
}

void Analyzer::recordAutoSuccess(const QString &imagePath)
{
    StatusStore &store = status();
    store.setProcessed(store.processed() + 1);
    store.setLastMessage(QStringLiteral("Auto: Processed ") + fileNameOf(imagePath));
}

void Analyzer::recordAutoFailure(const QString &imagePath)
{
    StatusStore &store = status();
    store.setFailed(store.failed() + 1);
    store.setLastMessage(QStringLiteral("Auto: Failed ") + fileNameOf(imagePath));
}

void Analyzer::resetProgress()
{
    StatusStore &store = status();
    store.setIsProcessing(false);
    store.setCurrentFileName(std::nullopt);
    store.setCurrentFileIndex(0);
    store.setTotalFiles(0);
}

void Analyzer::clearProgress()
{
    printLine(QStringLiteral("[Analyzer] ⚡️ Clearing progress indicators"));
    resetProgress();
}

void Analyzer::clearProgressAfterError()
{
    printLine(QStringLiteral("[Analyzer] ⚡️ Clearing progress indicators (after error)"));
    resetProgress();
}

QCoro::Task<> Analyzer::showAPIKeyRequiredAlert()
{
    // Several files may fail on the missing key at once; the user is asked once.
    if (m_apiKeyAlertShown)
        co_return;
    m_apiKeyAlertShown = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_apiKeyAlertShown};

    resetProgress();
    settings().setAutoMode(false);

    ModalAlert alert;
    alert.style = ModalAlert::Style::informational;
    alert.title = QStringLiteral("OpenAI API Key Required");
    alert.text = apiKeyRequiredText;
    alert.buttons = {QStringLiteral("Open Settings"), QStringLiteral("Cancel")};
    alert.defaultButton = 0;
    alert.cancelButton = 1;
    QCoro::Task<int> asking = alerts().present(std::move(alert));
    if (co_await std::move(asking) == 0)
        NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
    status().setLastMessage(QStringLiteral("Please add your API key in Settings."));
}

void Analyzer::resetCounters()
{
    StatusStore &store = status();
    store.setProcessed(0);
    store.setFailed(0);
    store.setPending(0);
}

bool Analyzer::hasCodeReplacements(const QString &folderPath) const
{
    if (settings().codeReplacementsFile())
        return true;
    for (const QString &name : codeReplacementsFileNames()) {
        if (QFileInfo(QDir(folderPath).filePath(name)).isFile())
            return true;
    }
    return false;
}

std::optional<QString> Analyzer::discoverCodeReplacementsFile(const std::optional<QString> &runFolder) const
{
    QStringList folders;
    if (runFolder)
        folders.append(*runFolder);
    if (const std::optional<QUrl> watched = settings().ingestFolder())
        folders.append(watched->toLocalFile());
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QString &name : codeReplacementsFileNames()) {
            const QString candidate = dir.filePath(name);
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return std::nullopt;
}

void Analyzer::recordImageFailure(const QString &imagePath)
{
    StatusStore &store = status();
    store.setFailed(store.failed() + 1);
    store.setPending(store.pending() - 1);
    store.setLastMessage(QStringLiteral("Failed: ") + fileNameOf(imagePath));
    store.setTotalFailedAllTime(store.totalFailedAllTime() + 1);
}

std::pair<QString, bool> Analyzer::batchResultEntry(int position, const QString &imagePath,
                                                    const QSet<int> &failedPositions,
                                                    const QHash<int, bool> &successByPosition)
{
    const QString name = fileNameOf(imagePath);
    if (failedPositions.contains(position))
        return {name, false};
    return {name, successByPosition.value(position, false)};
}

QString Analyzer::firstCaptionLine(const QString &text)
{
    for (const QString &piece : graphemes::splitLines(text)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return text.trimmed();
}

QString Analyzer::appendCredit(const QString &caption, const std::optional<QString> &rights) const
{
    if (!settings().appendCreditToCaption())
        return caption;
    const QString credit = (rights && !rights->isEmpty()) ? *rights : settings().defaultRightsFallback();
    // The prompt asks the model to end with the rights already; a second copy helps no one.
    if (credit.isEmpty() || caption.trimmed().endsWith(credit.trimmed()))
        return caption;
    return caption + QLatin1Char(' ') + credit;
}

QString Analyzer::applicationFolder()
{
    return folders::applicationSupport(QString(kBundleIdentifier));
}

QString Analyzer::logFileURL()
{
    const QString folder = applicationFolder();
    ensurePrivateFolder(folder);
    return folder + QStringLiteral("/Analyzer.log");
}

void Analyzer::appendToLog(const QString &message)
{
    const QByteArray line = maskSecrets(timeStamp() + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    QString failure;
    try {
        const QString path = logFileURL();
        if (!QFileInfo::exists(path)) {
            // The log holds rosters and contact data: private to the user.
            const ExclusiveCreation created = createFileExclusively(path, line, 0600);
            if (created.outcome == ExclusiveCreation::created)
                return;
            if (created.outcome == ExclusiveCreation::failed)
                throw FileSystemError(created.error.value_or(QString()), created.errorNumber);
            // Another writer created it meanwhile: append below.
        }
        if (const std::optional<QString> error = appendToExistingFile(path, line))
            throw FileSystemError(path + QStringLiteral(": ") + *error, EIO);
        return;
    } catch (const MetadataError &error) {
        failure = error.description();
    }
    printLine(QStringLiteral("[Analyzer] Failed to write error log: ") + failure);
}

void Analyzer::savePreviewCopy(const QByteArray &jpeg, const QString &imageFileName)
{
    const QString application = applicationFolder();
    ensurePrivateFolder(application);
    const QString folder = application + QStringLiteral("/OpenAI_Previews");
    ensurePrivateFolder(folder);
    const QString path = folder + QLatin1Char('/') + QFileInfo(imageFileName).completeBaseName()
                         + QStringLiteral("_preview.jpg");
    if (const std::optional<QString> error = writeFileAtomically(path, jpeg, 0600))
        throw FileSystemError(*error, EIO);
    printLine(QStringLiteral("[Analyzer] Saved preview to: ") + path);
}

QString Analyzer::errorText(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const AnalyzerError &e) {
        text = QStringLiteral("Error Domain=%1 Code=%2 %3").arg(AnalyzerError::domain).arg(e.code()).arg(quoted(e.description()));
    } catch (const OpenAIException &e) {
        text = caseText(e);
    } catch (const PromptException &e) {
        text = e.debugText();
    } catch (const XMPException &e) {
        text = caseText(e.code());
    } catch (const ExtractException &e) {
        text = caseName(e.code());
    } catch (const MetadataError &e) {
        text = e.description();
    } catch (const TransportError &e) {
        text = e.description();
    } catch (const FileReadError &e) {
        text = e.description();
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // Error bodies come from outside; a key echoed in one must not reach a log.
    return redactAPIKeys(text);
}

} // namespace varnel
