/*
 * Captions one image from start to finish. analyzeSingle is the auto mode road: it checks the
 * roster and the file type, creates a missing sidecar for a non-JPEG file, skips a file whose
 * caption is long enough unless overwriting is on, and then awaits analyzeImage and records the
 * outcome in the status store. analyzeImage first awaits prepareImage, which gathers the image's
 * facts on a worker thread, reads the roster and transcribes an audio note, filling a Preparation.
 * It then awaits captionPreparedImage, which builds the prompt, asks for a caption and writes it
 * on a worker thread, checking the result by reading it back. Preparation carries the per-image
 * data between those two steps.
 */
#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "engine/CaptionText.h"
#include "engine/Configuration.h"
#include "engine/ImageFacts.h"
#include "engine/ImageFiles.h"
#include "metadata/ImageProperties.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "platform/WorkerThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QFileInfo>
#include <qcoro/qcorotimer.h>

namespace varnel {
namespace {

using namespace engine;

// The IPTC limit on a caption's size in bytes, used to predict what a JPEG caption reads back as.
constexpr qsizetype iptcCaptionBytes = 2000;

// A text, or an empty one, trimmed of white space and line breaks.
QString trimmedOrNil(const std::optional<QString> &text)
{
    // An absent text becomes the literal "<nil>" for log lines; a present one is trimmed, so blank
    // text stays empty.
    return text ? text->trimmed() : QStringLiteral("<nil>");
}

// The outcome of a caption write with the reads around it.
struct WriteOutcome {
    // The caption read before the write, or nullopt when it could not be read.
    std::optional<QString> before;
    // When set, the write failed and after was never read.
    std::exception_ptr writeError;
    std::optional<QString> after;
};

// Creates the template sidecar unless a file is there by now; true when this call made it.
QCoro::Task<bool> createSidecarOnWorker(XMPWriter xmp, QString sidecar)
{
    // The XMPWriter and the path are copied into the lambda because it runs on a worker thread;
    // callers catch what createSidecarIfAbsent throws.
    auto create = [xmp, sidecar] { return xmp.createSidecarIfAbsent(sidecar); };
    return onWorkerThread(std::move(create));
}

// Writes the caption into the JPEG or the sidecar (touching the sidecar's modification date for
// ingest software that watches it), with the caption read before and after.
QCoro::Task<WriteOutcome> writeOnWorker(XMPWriter xmp, bool jpeg, QString imagePath, QString sidecar, QString caption)
{
    // Everything is captured by value because the job outlives this call's stack on the worker
    // thread.
    auto write = [xmp, jpeg, imagePath, sidecar, caption] {
        WriteOutcome outcome;
        // A failed read-back is swallowed as nullopt, so it shows only as "<nil>" or a mismatch in
        // the log and never fails the write.
        const auto readBack = [&]() -> std::optional<QString> {
            try {
                const std::optional<QString> text
                    = jpeg ? xmp.readEmbeddedCaption(imagePath) : xmp.readCaption(sidecar);
                if (text)
                    return text->trimmed();
            } catch (const std::exception &) {
            }
            return std::nullopt;
        };
        // Read before writing, so the log can show what the caption replaced.
        outcome.before = readBack();
        try {
            if (jpeg) {
                xmp.writeCaptionToImage(imagePath, caption);
            } else {
                xmp.writeCaption(caption, sidecar);
                // A failed touch comes back as an Error; throwing it lets the catch below record
                // it like a failed write. Only sidecar writes are touched.
                if (std::optional<Error> untouched = touchModificationTime(sidecar))
                    throw std::move(*untouched);
            }
        } catch (...) {
            // Returning here leaves after empty, since nothing was written to read back.
            outcome.writeError = std::current_exception();
            return outcome;
        }
        outcome.after = readBack();
        return outcome;
    };
    return onWorkerThread(std::move(write));
}

} // namespace

// Filled by prepareImage and read by captionPreparedImage and logPromptContents.
struct Analyzer::Preparation {
    // Chooses between the embedded JPEG write and the sidecar write.
    bool isJPEG = false;
    QString sidecarPath;
    // Used only in the prompt log.
    std::optional<QString> creator;
    // Set only when the roster file read back as non-empty, valid UTF-8.
    std::optional<QString> codeReplacements;
    PromptBuilder::CodeReplacementKeys keys;
    // Used, with keys, only for logging.
    int rosterLineCount = 0;
};

// Returns true when the file was captioned or skipped because it already had a caption, and false
// on every other outcome.
QCoro::Task<bool> Analyzer::analyzeSingle(QString imagePath)
{
    const QString name = fileNameOf(imagePath);
    SettingsStore &store = settings();

    // Without a roster, auto mode logs and skips rather than showing an alert as the folder run
    // does.
    if (!configuration::codeReplacementsFile(store)) {
        log(QStringLiteral("[Analyzer] Auto mode: Skipping ") + escapedControlCharacters(name)
            + QStringLiteral(" - no code replacement file set"));
        co_return false;
    }
    if (!imagefiles::isSupported(imagePath))
        co_return false;
    const bool jpeg = imagefiles::isJPEG(imagePath);
    const QString sidecar = XMPWriter::existingSidecarPath(imagePath);

    // A non-JPEG image needs its sidecar before a caption can go anywhere; a JPEG's caption is
    // written into the file.
    if (!jpeg && !QFileInfo::exists(sidecar)) {
        QCoro::Task<bool> creating = createSidecarOnWorker(m_services.xmp, sidecar);
        std::exception_ptr failure;
        bool created = false;
        try {
            created = co_await std::move(creating);
        } catch (...) {
            failure = std::current_exception();
        }
        // A sidecar that cannot be created ends this file before any request is made.
        if (failure) {
            log(QStringLiteral("[Analyzer] Auto mode: failed to create XMP sidecar for RAW file ")
                + escapedControlCharacters(name) + QStringLiteral(": ") + errorText(failure));
            co_return false;
        }
        if (created)
            log(QStringLiteral("[Analyzer] Created XMP sidecar for ") + escapedControlCharacters(name));
    }

    // With overwriting off, the existing caption is read first, so no request is spent on a
    // captioned file.
    if (!store.alwaysOverwriteCaptions()) {
        const XMPWriter xmp = m_services.xmp;
        auto read = [xmp, jpeg, imagePath, sidecar] {
            return jpeg ? xmp.readEmbeddedCaption(imagePath) : xmp.readCaption(sidecar);
        };
        QCoro::Task<std::optional<QString>> reading = onWorkerThread(std::move(read));
        std::optional<QString> existing;
        try {
            existing = co_await std::move(reading);
        } catch (...) {
            // An unreadable caption does not stop captioning.
        }
        // Graphemes of the trimmed caption are counted: 50 are still captioned, and 51 or more are
        // skipped. A read that threw leaves existing empty, so captioning goes on.
        if (existing && graphemes::count(existing->trimmed()) >= captionLimit) {
            log(QStringLiteral("[Analyzer] Auto mode: ") + escapedControlCharacters(name)
                + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
            // A skip counts as handled, not as a failure.
            co_return true;
        }
    }

    log(QStringLiteral("[Analyzer] Auto mode: processing ") + escapedControlCharacters(name));
    m_status.setProgress(imagePath);

    std::exception_ptr failure;
    try {
        co_await analyzeImage(imagePath);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        m_status.recordAutoSuccess(imagePath);
        // The progress is cleared after the settle delay only when the status counts a single file
        // in the run.
        if (m_status.store().totalFiles() == 1) {
            co_await QCoro::sleepFor(m_services.settleDelay);
            m_status.clearProgress();
        }
        co_return true;
    }
    // Only the engine's own "no key" error means the key is missing; another library's error
    // code of the same number must not switch auto mode off.
    if (isMissingAPIKey(failure)) {
        // This file's progress goes before the user is asked.
        m_status.resetProgress();
        QCoro::Task<> asking = m_services.askForAPIKey();
        co_await std::move(asking);
        co_return false;
    }
    // The message is built now but logged only after the status has been updated and the settle
    // delay has passed.
    const QString line = QStringLiteral("[Analyzer] Auto mode failed ") + escapedControlCharacters(name)
                         + QStringLiteral(": ") + errorText(failure);
    m_status.recordAutoFailure(imagePath);
    co_await QCoro::sleepFor(m_services.settleDelay);
    m_status.clearProgressAfterError();
    log(line);
    co_return false;
}

QCoro::Task<> Analyzer::analyzeImage(QString imagePath)
{
    Preparation extra;
    // Returns nullopt only when the image is already captioned, and analyzeImage then stops
    // quietly; errors propagate to the caller.
    std::optional<PreparedImage> image = co_await prepareImage(imagePath, &extra);
    if (!image)
        co_return;
    co_await captionPreparedImage(std::move(*image), &extra);
}

QCoro::Task<std::optional<PreparedImage>> Analyzer::prepareImage(QString imagePath, Preparation *extra)
{
    const QString name = fileNameOf(imagePath);
    SettingsStore &store = settings();

    // This is the error isMissingAPIKey recognises, which makes analyzeSingle ask for a key.
    if (!configuration::hasAPIKey(store))
        throw Error(AnalyzerError::noAPIKey);

    extra->isJPEG = imagefiles::isJPEG(imagePath);
    const bool jpeg = extra->isJPEG;
    extra->sidecarPath = XMPWriter::existingSidecarPath(imagePath);
    const QString sidecar = extra->sidecarPath;

    if (!jpeg && !QFileInfo::exists(sidecar)) {
        QCoro::Task<bool> creating = createSidecarOnWorker(m_services.xmp, sidecar);
        std::exception_ptr failure;
        try {
            // createSidecarIfAbsent does not replace a sidecar made since the exists check, and
            // reports false then.
            if (co_await std::move(creating))
                printLine(QStringLiteral("[Analyzer] Created XMP sidecar for ") + escapedControlCharacters(name));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The message goes to the console, the system log and the app log before the failure
            // is rethrown.
            const QString message = QStringLiteral("[Analyzer] Failed to create XMP sidecar for RAW file ")
                                    + escapedControlCharacters(name) + QStringLiteral(" in folder: ")
                                    + escapedControlCharacters(QFileInfo(imagePath).absolutePath())
                                    + QStringLiteral(". Error: ") + errorText(failure)
                                    + QStringLiteral(
                                        ". This may be a permissions issue. Try selecting both the RAW and "
                                        "XMP files, or move the file to a different folder with write "
                                        "permissions.");
            printLine(message);
            writeErrorToSystemLog(message);
            appendToLog(message);
            std::rethrow_exception(failure);
        }
    }

    // Only separates a chosen file from an auto-discovered one in the log below; the path itself
    // comes from the next line.
    const bool chosenRoster = store.codeReplacementsFile().has_value();
    const std::optional<QString> rosterPath = configuration::codeReplacementsFile(store);

    // Everything the image carries is read, and the preview made, in one trip to a worker thread.
    ImageFactsRequest request;
    request.imagePath = imagePath;
    request.sidecarPath = sidecar;
    request.jpeg = jpeg;
    // Lets the gathering report alreadyCaptioned when overwriting is off.
    request.overwrite = store.alwaysOverwriteCaptions();
    request.readCreator = true;
    // The sidecar's raw bytes are read only for the dump logged below.
    request.readSidecarBytes = true;
    request.rosterPath = rosterPath;
    request.keepPreviewCopy = true;
    QCoro::Task<ImageFacts> gathering = gatherOnWorker(std::move(request), m_services.xmp, m_services.previewer);
    ImageFacts found = co_await std::move(gathering);

    // Unlike analyzeSingle, where an unreadable caption is ignored, a caption read error here ends
    // the file.
    if (found.captionError) {
        log(QStringLiteral("[Analyzer] Could not read metadata for ") + escapedControlCharacters(name)
            + QStringLiteral(": ") + errorText(found.captionError));
        std::rethrow_exception(found.captionError);
    }
    // Returning nullopt makes analyzeImage stop without an error.
    if (found.alreadyCaptioned) {
        log(QStringLiteral("[Analyzer] ") + escapedControlCharacters(name)
            + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
        co_return std::nullopt;
    }

    if (chosenRoster)
        appendToLog(QStringLiteral("[Analyzer] Using manually selected code replacements file: ")
                    + escapedControlCharacters(*rosterPath));
    else if (rosterPath)
        appendToLog(QStringLiteral("[Analyzer] Using auto-discovered code replacements file: ")
                    + escapedControlCharacters(*rosterPath));
    else
        appendToLog(QStringLiteral(
            "[Analyzer] No code replacements file found (neither manually selected nor auto-discovered)"));

    // A context read error is not fatal: the prompt is built from an empty context.
    if (found.contextError) {
        log(QStringLiteral("[Analyzer] Could not read context for ") + escapedControlCharacters(name)
            + QStringLiteral(": ") + errorText(found.contextError));
        found.context = XMPContext();
    }

    if (found.sidecarExists) {
        if (found.sidecarBytes) {
            // Bytes that are not valid UTF-8 are logged as a placeholder, not decoded loosely.
            const QString text = strictUtf8(*found.sidecarBytes).value_or(QStringLiteral("<non-UTF8 XMP>"));
            // The dump is capped at 2000 graphemes: a 5000-grapheme sidecar logs 2000, and a
            // 300-grapheme one logs all 300.
            const qsizetype n = std::min<qsizetype>(graphemes::count(text), 2000);
            const QString heading = QStringLiteral("[Analyzer] XMP dump for ") + escapedControlCharacters(name)
                                    + QStringLiteral(" — size: ") + QString::number(found.sidecarBytes->size())
                                    + QStringLiteral(" bytes; first ") + QString::number(n) + QStringLiteral(" chars:");
            const QString head = graphemes::prefix(text, n);
            printLine(heading);
            printLine(head);
            appendToLog(heading + QLatin1Char('\n') + head);
        } else {
            log(QStringLiteral("[Analyzer] Failed to dump XMP for ") + escapedControlCharacters(name)
                + QStringLiteral(": ") + escapedControlCharacters(found.sidecarReadError));
        }
    } else if (jpeg) {
        log(QStringLiteral("[Analyzer] JPEG file ") + escapedControlCharacters(name)
            + QStringLiteral(" has no XMP sidecar (will use embedded metadata)"));
    }

    extra->creator = found.creator;

    if (rosterPath) {
        // Roster bytes that are invalid or empty leave codeReplacements unset, and the prompt is
        // built without a roster.
        if (found.rosterBytes) {
            const std::optional<QString> text = strictUtf8(*found.rosterBytes);
            if (text && !text->isEmpty()) {
                extra->codeReplacements = *text;
                const QStringList lines = PromptBuilder::rosterLines(*text);
                extra->rosterLineCount = int(lines.size());
                PromptBuilder::collectCodeReplacementKeys(lines, extra->keys);
            }
        } else {
            log(QStringLiteral("[Analyzer] Failed to read Code Replacements file: ")
                + escapedControlCharacters(found.rosterReadError));
        }
    }

    // A failed preview is fatal, but only after the roster and sidecar details have been logged.
    if (found.previewError) {
        log(QStringLiteral("[Analyzer] Failed to extract preview for ") + escapedControlCharacters(name)
            + QStringLiteral(": ") + errorText(found.previewError));
        std::rethrow_exception(found.previewError);
    }

    PreparedImage image = preparedImageFrom(imagePath, found);

    // The audio note: the first note beside the image that can be transcribed.
    for (const QString &candidate : imagefiles::audioNotesBeside(imagePath)) {
        const QString candidateName = fileNameOf(candidate);
        appendToLog(QStringLiteral("[Analyzer] Found audio file: ") + escapedControlCharacters(candidateName));
        QCoro::Task<QString> transcribing = m_services.openAI.transcribeAudio(QUrl::fromLocalFile(candidate));
        std::exception_ptr failure;
        QString text;
        try {
            text = co_await std::move(transcribing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("[Analyzer] Failed to transcribe audio for ") + escapedControlCharacters(candidateName)
                + QStringLiteral(": ") + errorText(failure));
            continue;
        }
        appendToLog(QStringLiteral("[Analyzer] Audio transcription (")
                    + (settings().prioritizeAudioFiles() ? QStringLiteral("PRIORITY") : QStringLiteral("CONTEXT"))
                    + QStringLiteral("): ") + escapedControlCharacters(text));
        image.audioTranscription = text;
        break;
    }
    co_return image;
}

QCoro::Task<> Analyzer::captionPreparedImage(PreparedImage image, Preparation *extra)
{
    const QString imagePath = image.file;
    const QString name = fileNameOf(imagePath);
    SettingsStore &store = settings();

    // The prompt is built from the settings as they stand now, not as they were when preparing.
    QCoro::Task<QString> building
        = m_promptBuilder.buildPrompt(store.captionStyle(), image.defaultCaption, image.context,
                                      extra->codeReplacements, image.rights, image.audioTranscription, store.sport());
    const QString prompt = co_await std::move(building);

    logPromptContents(image, *extra, prompt);

    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> asking = requestCaption(image.jpegData, prompt, name);
    std::exception_ptr failure;
    std::optional<OpenAIClient::CaptionResult> reply;
    try {
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("[Analyzer] OpenAI generateCaption failed for ") + escapedControlCharacters(name)
            + QStringLiteral(": ") + errorText(failure));
        std::rethrow_exception(failure);
    }
    // A missing reply ends without writing and without an error.
    if (!reply)
        co_return;
    if (reply->usage)
        recordTokenUsage(*reply->usage);

    // Only the reply's first caption line is kept.
    const QString caption = captiontext::firstCaptionLine(reply->caption);
    // Both sides are normalised to NFC, so composed and decomposed accents compare equal.
    const bool same = caption.normalized(QString::NormalizationForm_C)
                      == image.defaultCaption.normalized(QString::NormalizationForm_C);
    const bool placeholder = caption.contains(QStringLiteral("City, State"), Qt::CaseInsensitive)
                             || caption.contains(QStringLiteral("City,State"), Qt::CaseInsensitive);
    // An unchanged default caption is not written. If it still holds the place placeholder, it is
    // written anyway with the warning below.
    if (same && !placeholder) {
        log(QStringLiteral("[Analyzer] Model returned default caption unchanged for ") + escapedControlCharacters(name)
            + QStringLiteral("; leaving XMP as-is."));
        co_return;
    }
    if (same)
        log(QStringLiteral("[Analyzer] WARNING: Model returned caption with placeholders unchanged for ")
            + escapedControlCharacters(name) + QStringLiteral(". Caption may need manual editing."));

    // The size is counted in UTF-8 bytes.
    appendToLog(QStringLiteral("[Analyzer] About to write caption (%1 bytes) for ").arg(caption.toUtf8().size())
                + escapedControlCharacters(name) + QStringLiteral(": \"") + escapedControlCharacters(caption)
                + QLatin1Char('"'));

    const bool jpeg = extra->isJPEG;
    QCoro::Task<WriteOutcome> writing = writeOnWorker(m_services.xmp, jpeg, imagePath, extra->sidecarPath, caption);
    const WriteOutcome outcome = co_await std::move(writing);

    const QString before = outcome.before.value_or(QStringLiteral("<nil>"));
    appendToLog((jpeg ? QStringLiteral("[Analyzer] JPEG metadata before write: ")
                      : QStringLiteral("[Analyzer] XMP before write (x-default): "))
                + escapedControlCharacters(before));
    // A write error is rethrown after the caption read before the write has been logged.
    if (outcome.writeError) {
        log((jpeg ? QStringLiteral("[Analyzer] Failed to write caption to JPEG for ")
                  : QStringLiteral("[Analyzer] Failed to write XMP for "))
            + escapedControlCharacters(name) + QStringLiteral(": ") + errorText(outcome.writeError));
        std::rethrow_exception(outcome.writeError);
    }
    const QString after = trimmedOrNil(outcome.after);
    // The writers leave out control characters; the read-back is compared with what they wrote.
    const QString written = withoutControlCharacters(caption);
    if (jpeg) {
        appendToLog(QStringLiteral("[Analyzer] JPEG metadata after write: ") + escapedControlCharacters(after));
        // IPTC holds at most 2000 bytes of caption, so a longer one reads back cut there.
        QString expected = written.trimmed();
        // A caption longer than the limit is expected back as its first 2000 bytes, trimmed. A
        // 2100-byte caption should read back as that prefix.
        if (written.toUtf8().size() > iptcCaptionBytes)
            expected = QString::fromUtf8(imageprops::utf8Prefix(written, iptcCaptionBytes)).trimmed();
        // A mismatch is only logged; the file still counts as captioned.
        appendToLog(outcome.after && after == expected
                        ? QStringLiteral("[Analyzer] Successfully wrote caption to JPEG embedded metadata for ")
                              + escapedControlCharacters(name) + QLatin1Char('.')
                        : QStringLiteral("[Analyzer] Warning: Caption mismatch after writing to JPEG."));
    } else {
        appendToLog(QStringLiteral("[Analyzer] XMP after write (x-default): ") + escapedControlCharacters(after));
        appendToLog(outcome.after && after == written.trimmed()
                        ? QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for ")
                              + escapedControlCharacters(name) + QLatin1Char('.')
                        : QStringLiteral("[Analyzer] Mismatch after write. The sidecar did not reflect the intended "
                                         "caption. We may need to adjust XMPWriter to target the correct "
                                         "dc:description or language variants."));
    }
}

// Writes to the log what went into the prompt, and prints parts of it to the console.
void Analyzer::logPromptContents(const PreparedImage &image, const Preparation &extra, const QString &prompt) const
{
    // What the prompt carries, for finding out later why a caption reads as it does.
    appendToLog(image.context.hasContent()
                    ? QStringLiteral("[Analyzer] Context present: YES — ") + image.context.summary()
                    : QStringLiteral("[Analyzer] Context present: NO"));
    if (extra.codeReplacements) {
        const QString &roster = *extra.codeReplacements;
        appendToLog(QStringLiteral("[Analyzer] Code Replacements present: YES — %1 lines, %2 characters, %3 unique keys")
                        .arg(extra.rosterLineCount)
                        .arg(graphemes::count(roster))
                        .arg(extra.keys.count));
        appendToLog(QStringLiteral("[Analyzer] Code Replacements sample keys: ")
                    + escapedControlCharacters(extra.keys.samples.join(QStringLiteral(", "))));
        appendToLog(QStringLiteral("[Analyzer] Code Replacements preview (first 500 chars):\n")
                    + graphemes::prefix(roster, 500));
    } else {
        appendToLog(QStringLiteral("[Analyzer] Code Replacements present: NO"));
    }
    appendToLog(extra.creator && !extra.creator->isEmpty() ? QStringLiteral("[Analyzer] XMP creator present: YES — ")
                                                                 + escapedControlCharacters(*extra.creator)
                                                           : QStringLiteral("[Analyzer] XMP creator present: NO"));
    // Rights are printed to the console as well as logged.
    if (image.rights && !image.rights->isEmpty()) {
        const QString rights = escapedControlCharacters(*image.rights);
        const QStringList lines = {QStringLiteral("[Analyzer] XMP rights present: YES"),
                                   QStringLiteral("[Analyzer] XMP rights FULL VALUE: \"") + rights + QLatin1Char('"'),
                                   QStringLiteral("[Analyzer] XMP rights will appear in Context as: Rights: ")
                                       + rights};
        for (const QString &line : lines)
            printLine(line);
        for (const QString &line : lines)
            appendToLog(line);
    } else {
        log(QStringLiteral("[Analyzer] XMP rights present: NO"));
    }
    const qsizetype promptLength = graphemes::count(prompt);
    appendToLog(QStringLiteral("[Analyzer] FULL PROMPT LENGTH: %1 characters").arg(promptLength));
    // The head is at most 1200 graphemes: an 800-grapheme prompt is logged whole.
    const qsizetype headLength = std::min<qsizetype>(1200, promptLength);
    appendToLog(QStringLiteral("[Analyzer] Prompt head (first %1 chars):\n").arg(headLength)
                + graphemes::prefix(prompt, headLength));
    // The last 500 graphemes are both printed and logged.
    const QString tail = graphemes::suffix(prompt, 500);
    printLine(QStringLiteral("[Analyzer] Prompt tail (last 500 chars) showing Rights instruction:\n") + tail);
    appendToLog(QStringLiteral("[Analyzer] Prompt tail (last 500 chars):\n") + tail);
}

} // namespace varnel
