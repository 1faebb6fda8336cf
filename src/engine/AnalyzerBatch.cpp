#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "platform/Text.h"
#include "metadata/ImageProperties.h"
#include "platform/WorkerThread.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QFileInfo>
#include <qcoro/qcorotimer.h>

namespace varnel {

using namespace engine;

namespace {

using Usage = OpenAIClient::ChatResponse::Usage;

// The caller's list holds each failed file's name once.
void appendFailedName(QStringList *names, const QString &name)
{
    if (names && !names->contains(name))
        names->append(name);
}

// What a worker thread found for one file of a batch.
struct BatchGathered {
    bool skipped = false; // it carries a caption already and may not be overwritten
    std::exception_ptr failure;
    PreparedImage image;
};

QCoro::Task<> writeCaptionOnWorker(XMPWriter xmp, QString imagePath, QString caption)
{
    auto write = [xmp, imagePath, caption] {
        if (Analyzer::isJPEG(imagePath))
            xmp.writeCaptionToImage(imagePath, caption);
        else
            xmp.writeCaption(caption, XMPWriter::existingSidecarPath(imagePath));
    };
    return onWorkerThread(std::move(write));
}

QString progressCount(const StatusStore &status)
{
    return QStringLiteral(" (%1/%2)").arg(status.processed() + status.failed()).arg(status.totalFiles());
}

} // namespace

struct Analyzer::BatchRun {
    QStringList urls;
    int startIndex = 0;
    QStringList *failedFileNames = nullptr;
    std::optional<QString> runFolder;
    QList<PreparedImage> prepared;
    QList<int> preparedPositions; // each prepared image's position in `urls`
    QSet<int> preparationErrors;
    QSet<int> skipped;
    QList<FileOutcome> preparedOutcomes; // one per prepared image
    std::optional<QString> codeReplacements; // read once for the batch request
};

struct Analyzer::PerImageOutcome {
    FileOutcome outcome = FileOutcome::failed;
    std::optional<Usage> usage;
};

// ---------------------------------------------------------------------------------------------
// The batch request's token figures

QStringList Analyzer::tokenUsageComparison(int imageCount, const Usage &usage)
{
    const qint64 n = std::max(imageCount, 1);
    const qint64 perImage = qint64(double(usage.prompt_tokens / n) * 1.67);
    const qint64 estimated = perImage * n;
    const qint64 oldTotal = estimated + usage.completion_tokens;
    const qint64 savings = oldTotal - usage.total_tokens;
    const double percentage = oldTotal != 0 ? double(savings) / double(oldTotal) * 100.0 : 0.0;

    const QString prefix = QStringLiteral("[Analyzer] ");
    const QString heavy = prefix + QString(60, QChar(0x2550));
    const QString light = prefix + QString(60, QChar(0x2500));
    return {
        heavy,
        prefix + QStringLiteral("TOKEN USAGE COMPARISON - Batch Processing"),
        heavy,
        prefix + QStringLiteral("Batch Size: %1 images").arg(imageCount),
        light,
        prefix + QStringLiteral("NEW BATCH APPROACH:"),
        prefix + QStringLiteral("  Prompt tokens:  %1 (shared across %2 images)").arg(usage.prompt_tokens).arg(imageCount),
        prefix + QStringLiteral("  Completion tokens: %1").arg(usage.completion_tokens),
        prefix + QStringLiteral("  Total tokens:    %1").arg(usage.total_tokens),
        light,
        prefix + QStringLiteral("ESTIMATED OLD APPROACH (individual API calls):"),
        prefix + QStringLiteral("  Prompt tokens:  ~%1 (~%2 per image × %3)").arg(estimated).arg(perImage).arg(imageCount),
        prefix + QStringLiteral("  Completion tokens: ~%1").arg(usage.completion_tokens),
        prefix + QStringLiteral("  Total tokens:    ~%1").arg(oldTotal),
        light,
        prefix + QStringLiteral("💰 SAVINGS:"),
        prefix + QStringLiteral("  Token savings:   %1 tokens").arg(savings),
        prefix + QStringLiteral("  Savings:        ") + QString::asprintf("%.1f", percentage) + QLatin1Char('%'),
        heavy,
    };
}

// ---------------------------------------------------------------------------------------------
// Status lines

void Analyzer::showPreparingStatus(int fileCount, int startIndex)
{
    StatusStore &store = status();
    store.setLastMessage(QStringLiteral("Preparing ") + imageCountText(fileCount) + QStringLiteral(" for batch processing..."));
    store.setCurrentFileName(std::nullopt);
    store.setCurrentFileIndex(std::max(startIndex + 1, store.currentFileIndex()));
}

void Analyzer::showUploadingStatus(int index, const QString &imagePath)
{
    StatusStore &store = status();
    store.setCurrentFileIndex(index + 1);
    store.setCurrentFileName(fileNameOf(imagePath));
    store.setLastMessage(QStringLiteral("Uploading: ") + fileNameOf(imagePath));
}

void Analyzer::showBatchRequestStatus(int imageCount, int startIndex)
{
    StatusStore &store = status();
    store.setLastMessage(QStringLiteral("Uploaded ") + imageCountText(imageCount) + QStringLiteral(". Generating captions..."));
    store.setCurrentFileName(std::nullopt);
    store.setIsWaitingForAPI(true);
    store.setCurrentBatchStartIndex(startIndex);
    store.setCurrentBatchSize(imageCount);
}

void Analyzer::recordBatchSuccess(const QString &imagePath)
{
    StatusStore &store = status();
    store.setProcessed(store.processed() + 1);
    store.setPending(store.pending() - 1);
    store.setCurrentFileName(fileNameOf(imagePath));
    store.setLastMessage(QStringLiteral("✓ ") + fileNameOf(imagePath) + progressCount(store));
    store.recordImageProcessed();
}

void Analyzer::recordBatchFailure(const QString &imagePath)
{
    StatusStore &store = status();
    store.setFailed(store.failed() + 1);
    store.setPending(store.pending() - 1);
    store.setCurrentFileName(fileNameOf(imagePath));
    store.setLastMessage(QStringLiteral("✗ Failed: ") + fileNameOf(imagePath) + progressCount(store));
    store.setTotalFailedAllTime(store.totalFailedAllTime() + 1);
}

void Analyzer::recordOneImageSuccess(const QString &imagePath)
{
    StatusStore &store = status();
    store.setProcessed(store.processed() + 1);
    store.setPending(store.pending() - 1);
    store.setLastMessage(QStringLiteral("Processed: ") + fileNameOf(imagePath));
    store.recordImageProcessed();
}

void Analyzer::recordFallbackSuccess(const QString &imagePath)
{
    // A file captioned by its own request after a failed batch request reads like one
    // captioned by the batch.
    recordBatchSuccess(imagePath);
}

// ---------------------------------------------------------------------------------------------
// The batch road

QCoro::Task<Analyzer::BatchResult> Analyzer::analyzeBatch(QStringList imagePaths, int startIndex,
                                                          QStringList *failedFileNames)
{
    QCoro::Task<QList<FileOutcome>> running = runBatch(imagePaths, startIndex, failedFileNames, std::nullopt);
    const QList<FileOutcome> outcomes = co_await std::move(running);
    QHash<int, bool> successByPosition;
    for (int p = 0; p < outcomes.size(); ++p)
        successByPosition.insert(p, outcomes[p] == FileOutcome::captioned);
    BatchResult result;
    for (int p = 0; p < imagePaths.size(); ++p)
        result.append(batchResultEntry(p, imagePaths[p], {}, successByPosition));
    co_return result;
}

QCoro::Task<QList<Analyzer::FileOutcome>> Analyzer::runBatch(QStringList imagePaths, int startIndex,
                                                              QStringList *failedFileNames,
                                                              std::optional<QString> runFolder)
{
    BatchRun run;
    run.urls = imagePaths;
    run.startIndex = startIndex;
    run.failedFileNames = failedFileNames;
    run.runFolder = std::move(runFolder);

    showPreparingStatus(int(imagePaths.size()), startIndex);
    for (int i = 0; i < imagePaths.size(); ++i) {
        QCoro::Task<std::optional<PreparedImage>> preparing = prepareForBatch(imagePaths[i], i, &run);
        std::optional<PreparedImage> image = co_await std::move(preparing);
        if (image) {
            run.prepared.append(std::move(*image));
            run.preparedPositions.append(i);
        }
    }
    run.preparedOutcomes = QList<FileOutcome>(run.prepared.size(), FileOutcome::failed);

    if (run.prepared.size() == 1) {
        QCoro::Task<> captioning = captionOneImage(&run);
        co_await std::move(captioning);
    } else if (run.prepared.size() >= 2) {
        QCoro::Task<> captioning = captionInOneRequest(&run);
        co_await std::move(captioning);
    }

    // Outcomes go by position, never by name: two files of one name from two folders are two
    // different images.
    QHash<int, FileOutcome> byPosition;
    for (int k = 0; k < run.prepared.size(); ++k)
        byPosition.insert(run.preparedPositions[k], run.preparedOutcomes[k]);
    QList<FileOutcome> outcomes;
    outcomes.reserve(imagePaths.size());
    for (int p = 0; p < imagePaths.size(); ++p) {
        if (run.skipped.contains(p))
            outcomes.append(FileOutcome::leftAsIs);
        else
            outcomes.append(byPosition.value(p, FileOutcome::failed));
    }
    co_return outcomes;
}

QCoro::Task<std::optional<PreparedImage>> Analyzer::prepareForBatch(QString imagePath, int position, BatchRun *run)
{
    const QString name = fileNameOf(imagePath);
    showUploadingStatus(run->startIndex + position, imagePath);

    const bool overwrite = settings().alwaysOverwriteCaptions();
    const XMPWriter xmp = m_services.xmp;
    const RAWPreviewExtractor previewer = m_services.previewer;
    // Caption, context, rights and preview in one trip to a worker thread; the preview is not
    // made for a file that turns out to be skipped.
    auto gather = [xmp, previewer, imagePath, overwrite] {
        BatchGathered found;
        try {
            const bool jpeg = Analyzer::isJPEG(imagePath);
            const QString sidecar = XMPWriter::existingSidecarPath(imagePath);
            std::optional<QVariantMap> embedded;
            std::optional<QString> caption;
            if (jpeg) {
                embedded = imageprops::read(imagePath);
                if (embedded)
                    caption = imageprops::caption(*embedded);
                if (caption) {
                    *caption = caption->trimmed();
                    if (caption->isEmpty())
                        caption.reset();
                }
            } else {
                // No sidecar is an error here: this road never creates one.
                caption = xmp.readCaption(sidecar);
                if (caption)
                    *caption = caption->trimmed();
            }
            if (!overwrite && caption && graphemes::count(*caption) >= captionLimit) {
                found.skipped = true;
                return found;
            }
            found.image.file = imagePath;
            found.image.defaultCaption = caption.value_or(QStringLiteral("No caption"));
            if (jpeg) {
                if (embedded) {
                    found.image.context = imageprops::context(*embedded);
                    found.image.rights = imageprops::rights(*embedded);
                }
            } else {
                found.image.context = xmp.readContext(sidecar);
                try {
                    found.image.rights = xmp.readRights(sidecar);
                } catch (const std::exception &) {
                    // Unreadable rights are no rights.
                }
            }
            found.image.jpegData = previewer.extractJPEG(imagePath, previewSize, jpeg ? 0.6 : 0.85);
        } catch (...) {
            found.failure = std::current_exception();
        }
        return found;
    };
    QCoro::Task<BatchGathered> gathering = onWorkerThread(std::move(gather));
    BatchGathered found = co_await std::move(gathering);

    if (found.skipped) {
        printLine(QStringLiteral("[Analyzer] ") + name + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
        run->skipped.insert(position);
        co_return std::nullopt;
    }
    if (found.failure) {
        run->preparationErrors.insert(position);
        log(QStringLiteral("[Analyzer] Failed to prepare ") + name + QStringLiteral(": ") + errorText(found.failure));
        appendFailedName(run->failedFileNames, name);
        recordImageFailure(imagePath);
        co_return std::nullopt;
    }

    // The audio note: the first one beside the image that can be transcribed; failures are
    // passed over quietly.
    const QFileInfo info(imagePath);
    for (const QString &extension : audioNoteExtensions()) {
        const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.')
                                  + extension;
        if (!QFileInfo::exists(candidate))
            continue;
        QCoro::Task<QString> transcribing = m_services.openAI.transcribeAudio(QUrl::fromLocalFile(candidate));
        try {
            found.image.audioTranscription = co_await std::move(transcribing);
            break;
        } catch (...) {
        }
    }
    co_return std::move(found.image);
}

QCoro::Task<std::optional<QString>> Analyzer::batchRoster(std::optional<QString> runFolder, bool logReadError)
{
    std::optional<QString> path;
    if (const std::optional<QUrl> chosen = settings().codeReplacementsFile())
        path = chosen->toLocalFile();
    else
        path = discoverCodeReplacementsFile(runFolder);
    if (!path)
        co_return std::nullopt;

    struct Read {
        std::optional<QByteArray> bytes;
        QString error;
    };
    auto read = [file = *path] {
        Read result;
        result.bytes = readWholeFile(file, &result.error);
        return result;
    };
    QCoro::Task<Read> reading = onWorkerThread(std::move(read));
    const Read result = co_await std::move(reading);
    if (!result.bytes) {
        if (logReadError)
            log(QStringLiteral("[Analyzer] Failed to read Code Replacements file: ") + result.error);
        co_return std::nullopt;
    }
    std::optional<QString> text = strictUtf8(*result.bytes);
    if (!text || text->isEmpty())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<Analyzer::PerImageOutcome> Analyzer::requestAndWrite(BatchRun *run, int preparedIndex,
                                                                 std::optional<QString> codeReplacements)
{
    const PreparedImage image = run->prepared[preparedIndex];
    const QString name = fileNameOf(image.file);
    SettingsStore &store = settings();
    status().setCurrentFileIndex(run->startIndex + preparedIndex + 1);
    status().setCurrentFileName(name);

    QCoro::Task<QString> building
        = m_promptBuilder.buildPrompt(store.captionStyle(), image.defaultCaption, image.context, codeReplacements,
                                      image.rights, image.audioTranscription, store.sport());
    const QString prompt = co_await std::move(building);

    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> asking = requestCaption(image.jpegData, prompt, name);
    const std::optional<OpenAIClient::CaptionResult> reply = co_await std::move(asking);
    if (!reply)
        co_return PerImageOutcome{FileOutcome::leftAsIs, std::nullopt};

    QCoro::Task<> writing = writeCaptionOnWorker(m_services.xmp, image.file, appendCredit(reply->caption, image.rights));
    co_await std::move(writing);
    QCoro::Task<> marking = manifest().markProcessed(image.file);
    co_await std::move(marking);
    co_return PerImageOutcome{FileOutcome::captioned, reply->usage};
}

QCoro::Task<> Analyzer::captionOneImage(BatchRun *run)
{
    const QString imagePath = run->prepared.front().file;
    const QString name = fileNameOf(imagePath);
    QCoro::Task<std::optional<QString>> reading = batchRoster(run->runFolder, false);
    const std::optional<QString> roster = co_await std::move(reading);

    QCoro::Task<PerImageOutcome> captioning = requestAndWrite(run, 0, roster);
    PerImageOutcome result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(captioning);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("[Analyzer] Failed to process single image ") + name + QStringLiteral(": ") + errorText(failure));
        appendFailedName(run->failedFileNames, name);
        recordImageFailure(imagePath);
        run->preparedOutcomes[0] = FileOutcome::failed;
        co_return;
    }
    run->preparedOutcomes[0] = result.outcome;
    if (result.outcome != FileOutcome::captioned)
        co_return;
    recordOneImageSuccess(imagePath);
    if (result.usage)
        recordTokenUsage(*result.usage);
}

QCoro::Task<> Analyzer::captionInOneRequest(BatchRun *run)
{
    QCoro::Task<std::optional<QString>> reading = batchRoster(run->runFolder, true);
    run->codeReplacements = co_await std::move(reading);

    SettingsStore &store = settings();
    const QString prompt
        = m_promptBuilder.batchSystemPrompt(store.captionStyle(), run->codeReplacements, std::nullopt, store.sport());
    QList<BatchImageItem> items;
    items.reserve(run->prepared.size());
    for (const PreparedImage &image : std::as_const(run->prepared)) {
        items.append(BatchImageItem{image.jpegData, fileNameOf(image.file),
                                    m_promptBuilder.batchImageContext(image.context, image.defaultCaption, image.rights,
                                                                      image.audioTranscription, store.captionStyle(),
                                                                      store.sport())});
    }
    const int n = int(run->prepared.size());
    showBatchRequestStatus(n, run->startIndex);

    QCoro::Task<OpenAIClient::BatchResult> asking = m_services.openAI.generateBatchCaptions(
        std::move(items), prompt, captionModel, batchMaxTokens, captionTemperature);
    OpenAIClient::BatchResult reply;
    std::exception_ptr failure;
    try {
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QCoro::Task<> fallback = captionEachImage(run, failure);
        co_await std::move(fallback);
        co_return;
    }

    StatusStore &progress = status();
    progress.setLastMessage(QStringLiteral("Writing captions to files..."));
    progress.setCurrentFileName(std::nullopt);
    progress.setIsWaitingForAPI(false);
    if (reply.usage) {
        recordTokenUsage(*reply.usage);
        for (const QString &line : tokenUsageComparison(n, *reply.usage))
            printLine(line);
    }

    // By the image's number in the request; a later entry for the same image wins.
    QHash<qsizetype, QString> captions;
    for (const BatchCaptionResult &result : std::as_const(reply.results))
        captions.insert(result.item, result.caption);

    const bool omitting = store.fallbackBehavior() == FallbackBehavior::omitCaption;
    for (int k = 0; k < n; ++k) {
        const QString imagePath = run->prepared[k].file;
        const QString name = fileNameOf(imagePath);
        progress.setCurrentFileIndex(run->startIndex + k + 1);
        progress.setCurrentFileName(name);

        const QString caption = captions.value(k);
        if (caption.isEmpty()) {
            // An empty caption never replaces what the file has. Under "omit caption" it is the
            // answer the model was asked for; otherwise the image got no caption.
            if (captions.contains(k) && omitting) {
                logOmittedCaption(name);
                run->preparedOutcomes[k] = FileOutcome::leftAsIs;
            } else {
                log(QStringLiteral("[Analyzer] No caption returned for ") + name + QStringLiteral(" in batch response"));
                run->preparedOutcomes[k] = FileOutcome::failed;
                appendFailedName(run->failedFileNames, name);
                recordBatchFailure(imagePath);
            }
            co_await QCoro::sleepFor(m_services.batchPacing);
            continue;
        }

        QCoro::Task<> writing = writeCaptionOnWorker(m_services.xmp, imagePath, caption);
        std::exception_ptr writeError;
        try {
            co_await std::move(writing);
        } catch (...) {
            writeError = std::current_exception();
        }
        if (writeError) {
            log(QStringLiteral("[Analyzer] Failed to write caption for ") + name + QStringLiteral(": ")
                + errorText(writeError));
            run->preparedOutcomes[k] = FileOutcome::failed;
            appendFailedName(run->failedFileNames, name);
            recordBatchFailure(imagePath);
            co_await QCoro::sleepFor(m_services.batchPacing);
            continue;
        }
        QCoro::Task<> marking = manifest().markProcessed(imagePath);
        co_await std::move(marking);
        run->preparedOutcomes[k] = FileOutcome::captioned;
        recordBatchSuccess(imagePath);
        co_await QCoro::sleepFor(m_services.batchPacing);
    }
}

QCoro::Task<> Analyzer::captionEachImage(BatchRun *run, std::exception_ptr batchError)
{
    const QString error = errorText(batchError);
    printLine(QStringLiteral("[Analyzer] Batch API failed (error: ") + error
              + QStringLiteral("), falling back to individual processing"));
    appendToLog(QStringLiteral("[Analyzer] Batch API failed, falling back to individual processing: ") + error);

    for (int k = 0; k < run->prepared.size(); ++k) {
        const QString imagePath = run->prepared[k].file;
        const QString name = fileNameOf(imagePath);
        QCoro::Task<PerImageOutcome> captioning = requestAndWrite(run, k, run->codeReplacements);
        PerImageOutcome result;
        std::exception_ptr failure;
        try {
            result = co_await std::move(captioning);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("[Analyzer] Individual fallback failed for ") + name + QStringLiteral(": ")
                + errorText(failure));
            run->preparedOutcomes[k] = FileOutcome::failed;
            appendFailedName(run->failedFileNames, name);
            recordImageFailure(imagePath);
            continue;
        }
        run->preparedOutcomes[k] = result.outcome;
        if (result.outcome != FileOutcome::captioned)
            continue;
        recordFallbackSuccess(imagePath);
        co_await QCoro::sleepFor(m_services.batchPacing);
        if (result.usage)
            recordTokenUsage(*result.usage);
    }
}

} // namespace varnel
