/*
 * Captions one batch of up to `batchSize` files. Every file's facts are gathered at once on the
 * engine's own pool, then read back in request order by `prepareForBatch`, which keeps only the
 * images that can be sent and records their positions. One prepared image goes through a request
 * of its own; two or more share one batch request, and if that request throws, each image gets its
 * own request instead. `BatchRun` lives on the frame of `runBatch` and is passed by pointer to
 * these coroutines: they fill its prepared list, skipped positions and per-image outcomes, which
 * `runBatch` maps back by position into one outcome per requested file. `analyzeBatch` turns those
 * outcomes into pairs of name and success.
 */
#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "engine/CaptionText.h"
#include "engine/Configuration.h"
#include "engine/ImageFacts.h"
#include "engine/ImageFiles.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WorkerThread.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"

#include <QFileInfo>
#include <QThread>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <utility>

namespace varnel {

using namespace engine;

namespace {

using Usage = OpenAIClient::ChatResponse::Usage;

// The caller's list holds each failed file's name once.
void appendFailedName(QStringList *names, const QString &name)
{
    // A null list is allowed and nothing is recorded; a file reported twice (for example by a
    // preparation failure and a later one) is listed once.
    if (names && !names->contains(name))
        names->append(name);
}

QCoro::Task<> writeCaptionOnWorker(XMPWriter xmp, QString imagePath, QString caption)
{
    // The lambda captures copies, so the worker thread does not read the coroutine's locals.
    auto write = [xmp, imagePath, caption] {
        // A JPEG gets its caption inside the file itself; any other file gets it in its existing
        // sidecar.
        if (imagefiles::isJPEG(imagePath))
            xmp.writeCaptionToImage(imagePath, caption);
        else
            xmp.writeCaption(caption, XMPWriter::existingSidecarPath(imagePath));
    };
    return onWorkerThread(std::move(write));
}

} // namespace

struct Analyzer::BatchRun {
    // The requested paths, in request order; a position is an index into this list.
    QStringList urls;
    // Added to a file's index so that the status numbers it within the whole run.
    int startIndex = 0;
    QStringList *failedFileNames = nullptr;
    QList<PreparedImage> prepared;
    QList<int> preparedPositions; // each prepared image's position in `urls`
    QSet<int> preparationErrors;
    // Positions left alone because they already carry a caption; they are reported as
    // `alreadyCaptioned` ahead of any other outcome.
    QSet<int> skipped;
    QList<FileOutcome> preparedOutcomes; // one per prepared image
    std::optional<QString> rosterFile; // the run's, taken at its start
    std::optional<QString> codeReplacements; // read once for the batch request
    // Called at most once, and only after a successful batch request.
    std::function<void()> previewsSent;
};

// What `requestAndWrite` gives: usage is set only when a caption was written, since a left-alone
// image returns none.
struct Analyzer::PerImageOutcome {
    FileOutcome outcome = FileOutcome::failed;
    std::optional<Usage> usage;
};

// ---------------------------------------------------------------------------------------------
// The batch road

QCoro::Task<Analyzer::BatchResult> Analyzer::analyzeBatch(QStringList imagePaths, int startIndex,
                                                          QStringList *failedFileNames)
{
    // The Code Replacements file is the one the settings name at the moment of this call.
    QCoro::Task<QList<FileOutcome>> running
        = runBatch(imagePaths, startIndex, failedFileNames, configuration::codeReplacementsFile(settings()));
    const QList<FileOutcome> outcomes = co_await std::move(running);
    BatchResult result;
    for (int p = 0; p < imagePaths.size(); ++p)
        result.append({fileNameOf(imagePaths[p]), outcomes.value(p, FileOutcome::failed) == FileOutcome::captioned});
    co_return result;
}

QCoro::Task<QList<Analyzer::FileOutcome>> Analyzer::runBatch(QStringList imagePaths, int startIndex,
                                                              QStringList *failedFileNames,
                                                              std::optional<QString> rosterFile,
                                                              QList<QFuture<ImageFacts>> gathering,
                                                              std::function<void()> previewsSent)
{
    BatchRun run;
    run.urls = imagePaths;
    run.startIndex = startIndex;
    run.failedFileNames = failedFileNames;
    run.rosterFile = std::move(rosterFile);
    run.previewsSent = std::move(previewsSent);

    m_status.showPreparing(int(imagePaths.size()), startIndex);
    // The files are gathered side by side, and what each gave is reported in request order:
    // the status line, the log and the counters read as if they were prepared one after another.
    if (gathering.size() != imagePaths.size())
        gathering = startGatheringForBatch(imagePaths);
    // Each file is awaited in turn even though all are gathered together: if file 2 finishes
    // first, it is still reported after files 0 and 1.
    for (int i = 0; i < imagePaths.size(); ++i) {
        QCoro::Task<std::optional<PreparedImage>> preparing = prepareForBatch(imagePaths[i], i, gathering[i], &run);
        std::optional<PreparedImage> image = co_await std::move(preparing);
        if (image) {
            run.prepared.append(std::move(*image));
            run.preparedPositions.append(i);
        }
    }
    // Every prepared image starts as failed, so one whose captioning sets no outcome still counts
    // as failed.
    run.preparedOutcomes = QList<FileOutcome>(run.prepared.size(), FileOutcome::failed);

    // With nothing prepared, no request is made; every outcome then comes from the skipped set or
    // defaults to failed.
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
        // Skipped positions come first; a position whose preparation failed has no entry in
        // `byPosition` and reads as failed.
        if (run.skipped.contains(p))
            outcomes.append(FileOutcome::alreadyCaptioned);
        else
            outcomes.append(byPosition.value(p, FileOutcome::failed));
    }
    co_return outcomes;
}

QList<QFuture<ImageFacts>> Analyzer::startGatheringForBatch(const QStringList &imagePaths)
{
    // No more threads than cores, nor than files. Batches follow one another, so no more than one
    // batch of previews is held at a time.
    m_batchPreparation.setMaxThreadCount(
        std::max(1, std::min(QThread::idealThreadCount(), int(imagePaths.size()))));
    // Read once, so every file of the batch is judged by the same overwrite setting.
    const bool overwrite = settings().alwaysOverwriteCaptions();
    QList<QFuture<ImageFacts>> gathering;
    gathering.reserve(imagePaths.size());
    for (const QString &imagePath : imagePaths) {
        ImageFactsRequest request;
        request.imagePath = imagePath;
        request.jpeg = imagefiles::isJPEG(imagePath);
        // No sidecar is an error here: this road never creates one.
        request.sidecarPath = XMPWriter::existingSidecarPath(imagePath);
        request.overwrite = overwrite;
        request.contextRequired = true;
        gathering.append(startGathering(std::move(request), m_services.xmp, m_services.previewer, &m_batchPreparation));
    }
    return gathering;
}

QCoro::Task<std::optional<PreparedImage>> Analyzer::prepareForBatch(QString imagePath, int position,
                                                                    QFuture<ImageFacts> gathering, BatchRun *run)
{
    const QString name = fileNameOf(imagePath);
    // The status names the file before its gathering is awaited.
    m_status.showUploading(run->startIndex + position, imagePath);
    ImageFacts found = co_await gathering;
    // Lines the gathering held back are printed only now, so they appear in request order.
    printLines(found.heldLogLines);

    // A file already captioned is skipped before any failure of its gathering is looked at.
    if (found.alreadyCaptioned) {
        printLine(QStringLiteral("[Analyzer] ") + escapedControlCharacters(name)
                  + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
        run->skipped.insert(position);
        co_return std::nullopt;
    }
    // A preparation failure is logged and counted in both the failed names and the status, and the
    // file never reaches a request.
    if (const std::exception_ptr failure = found.firstFailure()) {
        run->preparationErrors.insert(position);
        log(QStringLiteral("[Analyzer] Failed to prepare ") + escapedControlCharacters(name) + QStringLiteral(": ")
            + errorText(failure));
        appendFailedName(run->failedFileNames, name);
        m_status.recordImageFailure(imagePath);
        co_return std::nullopt;
    }
    PreparedImage image = preparedImageFrom(imagePath, found);

    // The audio note: the first one beside the image that can be transcribed; failures are
    // passed over quietly.
    for (const QString &note : imagefiles::audioNotesBeside(imagePath)) {
        QCoro::Task<QString> transcribing = m_services.openAI.transcribeAudio(QUrl::fromLocalFile(note));
        try {
            image.audioTranscription = co_await std::move(transcribing);
            break;
        } catch (...) {
        }
    }
    co_return image;
}

QCoro::Task<std::optional<QString>> Analyzer::batchRoster(std::optional<QString> rosterFile, bool logReadError)
{
    const std::optional<QString> path = std::move(rosterFile);
    if (!path)
        co_return std::nullopt;

    struct Read {
        std::optional<QByteArray> bytes;
        QString error;
    };
    // The file is read on a worker thread with a copied path, so the main thread does not wait on
    // the disk.
    auto read = [file = *path] {
        Read result;
        result.bytes = readWholeFile(file, &result.error);
        return result;
    };
    QCoro::Task<Read> reading = onWorkerThread(std::move(read));
    const Read result = co_await std::move(reading);
    // A read failure gives no roster; only the batch request logs it, while the single-image road
    // passes `false`.
    if (!result.bytes) {
        if (logReadError)
            log(QStringLiteral("[Analyzer] Failed to read Code Replacements file: ")
                + escapedControlCharacters(result.error));
        co_return std::nullopt;
    }
    std::optional<QString> text = strictUtf8(*result.bytes);
    // Bytes that do not decode, and a file that is empty, both give no roster rather than empty
    // text.
    if (!text || text->isEmpty())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<Analyzer::PerImageOutcome> Analyzer::requestAndWrite(BatchRun *run, int preparedIndex,
                                                                 std::optional<QString> codeReplacements)
{
    // A copy, so later changes to `run->prepared` do not reach the image this request is using.
    const PreparedImage image = run->prepared[preparedIndex];
    const QString name = fileNameOf(image.file);
    SettingsStore &store = settings();
    m_status.showCurrentFile(run->startIndex + preparedIndex, image.file);

    QCoro::Task<QString> building
        = m_promptBuilder.buildPrompt(store.captionStyle(), image.defaultCaption, image.context, codeReplacements,
                                      image.rights, image.audioTranscription, store.sport());
    const QString prompt = co_await std::move(building);

    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> asking = requestCaption(image.jpegData, prompt, name);
    const std::optional<OpenAIClient::CaptionResult> reply = co_await std::move(asking);
    // A model that gave no caption leaves the file untouched: no write, no manifest record and no
    // usage.
    if (!reply)
        co_return PerImageOutcome{FileOutcome::leftAsIs, std::nullopt};

    QCoro::Task<> writing = writeCaptionOnWorker(m_services.xmp, image.file, withCredit(reply->caption, image.rights));
    co_await std::move(writing);
    // The manifest records the file only after its write has succeeded.
    QCoro::Task<> marking = manifest().markProcessed(image.file, ProcessedFilesManifest::Save::soon);
    co_await std::move(marking);
    co_return PerImageOutcome{FileOutcome::captioned, reply->usage};
}

QCoro::Task<> Analyzer::captionOneImage(BatchRun *run)
{
    QCoro::Task<std::optional<QString>> reading = batchRoster(run->rosterFile, false);
    const std::optional<QString> roster = co_await std::move(reading);
    // The single image is not paced, and its success counts as a one-image success in the status.
    QCoro::Task<> captioning = captionOnItsOwn(run, 0, roster,
                                               {QStringLiteral("Failed to process single image "),
                                                &CaptionStatus::recordOneImageSuccess, false});
    co_await std::move(captioning);
}

QCoro::Task<> Analyzer::captionOnItsOwn(BatchRun *run, int preparedIndex, std::optional<QString> codeReplacements,
                                        OwnRequestReport report)
{
    const QString imagePath = run->prepared[preparedIndex].file;
    const QString name = fileNameOf(imagePath);
    // Whatever `requestAndWrite` throws (prompt, request, write or manifest) is caught below, so
    // this coroutine never throws.
    QCoro::Task<PerImageOutcome> captioning = requestAndWrite(run, preparedIndex, std::move(codeReplacements));
    PerImageOutcome result;
    std::exception_ptr failure;
    try {
        result = co_await std::move(captioning);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure line reads as the report's lead, then the escaped file name, then the error
    // text.
    if (failure) {
        log(QStringLiteral("[Analyzer] ") + report.failureLead + escapedControlCharacters(name) + QStringLiteral(": ")
            + errorText(failure));
        run->preparedOutcomes[preparedIndex] = FileOutcome::failed;
        appendFailedName(run->failedFileNames, name);
        m_status.recordImageFailure(imagePath);
        co_return;
    }
    run->preparedOutcomes[preparedIndex] = result.outcome;
    // A left-alone image ends here without a success record, a pause or usage.
    if (result.outcome != FileOutcome::captioned)
        co_return;
    (m_status.*report.recordSuccess)(imagePath);
    if (report.paced)
        co_await QCoro::sleepFor(m_services.batchPacing);
    if (result.usage)
        recordTokenUsage(*result.usage);
}

QCoro::Task<> Analyzer::captionInOneRequest(BatchRun *run)
{
    QCoro::Task<std::optional<QString>> reading = batchRoster(run->rosterFile, true);
    // Kept in the run so that the per-image fallback uses the same roster text without reading the
    // file again.
    run->codeReplacements = co_await std::move(reading);

    SettingsStore &store = settings();
    const QString prompt
        = m_promptBuilder.batchSystemPrompt(store.captionStyle(), run->codeReplacements, std::nullopt, store.sport());
    QList<BatchImageItem> items;
    items.reserve(run->prepared.size());
    for (const PreparedImage &image : std::as_const(run->prepared)) {
        // Items are appended in the same order as `run->prepared`, so an item's number in the
        // reply is also the index of its prepared image.
        items.append(BatchImageItem{image.jpegData, fileNameOf(image.file),
                                    m_promptBuilder.batchImageContext(image.context, image.defaultCaption, image.rights,
                                                                      image.audioTranscription, store.captionStyle(),
                                                                      store.sport())});
    }
    const int n = int(run->prepared.size());
    m_status.showBatchRequest(n, run->startIndex);

    OpenAIClient::BatchResult reply;
    std::exception_ptr failure;
    {
        // The request (and the previews it holds) goes when it is answered.
        QCoro::Task<OpenAIClient::BatchResult> asking = m_services.openAI.generateBatchCaptions(
            std::move(items), prompt, captionModel, batchMaxTokens, captionTemperature);
        try {
            reply = co_await std::move(asking);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // On any failure of the batch request, the previews are still held because each image is then
    // sent again alone; `previewsSent` is not called on this path.
    if (failure) {
        QCoro::Task<> fallback = captionEachImage(run, failure);
        co_await std::move(fallback);
        co_return;
    }
    // Only the captions are written from here on: the previews are let go, and the next batch
    // may be gathered meanwhile, still one batch of previews at a time.
    for (PreparedImage &image : run->prepared)
        image.jpegData = QByteArray();
    if (run->previewsSent)
        std::exchange(run->previewsSent, {})();

    m_status.showWritingCaptions();
    // Usage is recorded once for the whole request, and the comparison lines are printed for its n
    // images.
    if (reply.usage) {
        recordTokenUsage(*reply.usage);
        for (const QString &line : captiontext::tokenUsageComparison(n, *reply.usage))
            printLine(line);
    }

    // By the image's number in the request; a later entry for the same image wins.
    QHash<qsizetype, QString> captions;
    for (const BatchCaptionResult &result : std::as_const(reply.results))
        captions.insert(result.item, result.caption);

    // Read once, after the reply, for every image of the batch.
    const bool omitting = store.fallbackBehavior() == FallbackBehavior::omitCaption;
    for (int k = 0; k < n; ++k) {
        const QString imagePath = run->prepared[k].file;
        const QString name = fileNameOf(imagePath);
        m_status.showCurrentFile(run->startIndex + k, imagePath);

        // A missing entry and an empty caption both read as empty here; `contains` tells them
        // apart. With n = 3 and entries {0: "x", 1: ""} under "omit caption", image 1 is left as
        // it is and image 2 fails.
        const QString caption = captions.value(k);
        if (caption.isEmpty()) {
            // An empty caption never replaces what the file has. Under "omit caption" it is the
            // answer the model was asked for; otherwise the image got no caption.
            if (captions.contains(k) && omitting) {
                logOmittedCaption(name);
                run->preparedOutcomes[k] = FileOutcome::leftAsIs;
            } else {
                log(QStringLiteral("[Analyzer] No caption returned for ") + escapedControlCharacters(name)
                    + QStringLiteral(" in batch response"));
                run->preparedOutcomes[k] = FileOutcome::failed;
                appendFailedName(run->failedFileNames, name);
                m_status.recordBatchFailure(imagePath);
            }
            // The pause follows every file, whether it succeeded or failed.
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
        // A failed write marks the file as failed and leaves it out of the manifest, and the loop
        // goes on with the next image.
        if (writeError) {
            log(QStringLiteral("[Analyzer] Failed to write caption for ") + escapedControlCharacters(name)
                + QStringLiteral(": ") + errorText(writeError));
            run->preparedOutcomes[k] = FileOutcome::failed;
            appendFailedName(run->failedFileNames, name);
            m_status.recordBatchFailure(imagePath);
            co_await QCoro::sleepFor(m_services.batchPacing);
            continue;
        }
        QCoro::Task<> marking = manifest().markProcessed(imagePath, ProcessedFilesManifest::Save::soon);
        co_await std::move(marking);
        // An image counts as captioned only once both its write and its manifest record are done.
        run->preparedOutcomes[k] = FileOutcome::captioned;
        m_status.recordBatchSuccess(imagePath);
        co_await QCoro::sleepFor(m_services.batchPacing);
    }
}

QCoro::Task<> Analyzer::captionEachImage(BatchRun *run, std::exception_ptr batchError)
{
    // The error text is built once; the printed line puts it in parentheses, while the log line
    // appends it at the end.
    const QString error = errorText(batchError);
    printLine(QStringLiteral("[Analyzer] Batch API failed (error: ") + error
              + QStringLiteral("), falling back to individual processing"));
    appendToLog(QStringLiteral("[Analyzer] Batch API failed, falling back to individual processing: ") + error);

    // Images are sent one after another; since `captionOnItsOwn` never throws, one image's failure
    // does not stop the rest.
    for (int k = 0; k < run->prepared.size(); ++k) {
        // Each fallback success is paced and recorded as a fallback success, and each failure line
        // begins "Individual fallback failed for ".
        QCoro::Task<> captioning = captionOnItsOwn(run, k, run->codeReplacements,
                                                   {QStringLiteral("Individual fallback failed for "),
                                                    &CaptionStatus::recordFallbackSuccess, true});
        co_await std::move(captioning);
    }
}

} // namespace varnel
