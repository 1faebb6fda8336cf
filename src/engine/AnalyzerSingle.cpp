#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "platform/Text.h"
#include "metadata/ImageProperties.h"
#include "metadata/XMPError.h"
#include "platform/Log.h"
#include "platform/WorkerThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

namespace varnel {
namespace {

using namespace engine;

constexpr qsizetype iptcCaptionBytes = 2000;

// A text, or an empty one, trimmed of white space and line breaks.
QString trimmedOrNil(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QStringLiteral("<nil>");
}

bool isMissingAPIKey(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AnalyzerError &e) {
        return e.code() == AnalyzerError::noAPIKey;
    } catch (...) {
        return false;
    }
}

// What the metadata holds beyond the existing caption, read in one go on a worker thread.
struct Gathered {
    XMPContext context;
    std::optional<QString> contextError;
    bool sidecarExists = false;
    std::optional<QByteArray> sidecarBytes;
    QString sidecarReadError;
    std::optional<QString> rights;
    std::optional<QString> creator;
    std::optional<QByteArray> rosterBytes;
    QString rosterReadError;
    QByteArray preview;
    std::exception_ptr previewError;
};

// The embedded metadata of a JPEG, read once: a missing file is an error, unreadable
// metadata is the empty answer.
struct Embedded {
    std::optional<QVariantMap> properties;
};

// The outcome of a caption write with the reads around it.
struct WriteOutcome {
    std::optional<QString> before;
    std::exception_ptr writeError;
    std::optional<QString> after;
};

// Creates the template sidecar unless a file is there by now; true when this call made it.
QCoro::Task<bool> createSidecarOnWorker(XMPWriter xmp, QString sidecar)
{
    auto create = [xmp, sidecar] { return xmp.createSidecarIfAbsent(sidecar); };
    return onWorkerThread(std::move(create));
}

} // namespace

struct Analyzer::Preparation {
    bool isJPEG = false;
    QString sidecarPath;
    std::optional<QString> creator;
    std::optional<QString> codeReplacements;
    CodeReplacementKeys keys;
    int rosterLineCount = 0;
};

QCoro::Task<bool> Analyzer::analyzeSingle(QString imagePath)
{
    const QString name = fileNameOf(imagePath);
    SettingsStore &store = settings();

    // Auto mode accepts a chosen roster or, for a local watch folder, one under a default name.
    const bool hasRoster = store.codeReplacementsFile().has_value()
                           || (store.sourceType() == SourceType::local && discoverCodeReplacementsFile().has_value());
    if (!hasRoster) {
        log(QStringLiteral("[Analyzer] Auto mode: Skipping ") + name + QStringLiteral(" - no code replacement file set"));
        co_return false;
    }
    if (!isSupported(imagePath))
        co_return false;
    const bool jpeg = isJPEG(imagePath);
    const QString sidecar = XMPWriter::existingSidecarPath(imagePath);

    if (!jpeg && !QFileInfo::exists(sidecar)) {
        QCoro::Task<bool> creating = createSidecarOnWorker(m_services.xmp, sidecar);
        std::exception_ptr failure;
        bool created = false;
        try {
            created = co_await std::move(creating);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("[Analyzer] Auto mode: failed to create XMP sidecar for RAW file ") + name
                + QStringLiteral(": ") + errorText(failure));
            co_return false;
        }
        if (created)
            log(QStringLiteral("[Analyzer] Created XMP sidecar for ") + name);
    }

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
        if (existing && graphemes::count(existing->trimmed()) >= captionLimit) {
            log(QStringLiteral("[Analyzer] Auto mode: ") + name
                + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
            co_return true;
        }
    }

    log(QStringLiteral("[Analyzer] Auto mode: processing ") + name);
    setProgress(imagePath);

    std::exception_ptr failure;
    try {
        co_await analyzeImage(imagePath);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        recordAutoSuccess(imagePath);
        if (status().totalFiles() == 1) {
            co_await QCoro::sleepFor(m_services.settleDelay);
            clearProgress();
        }
        co_return true;
    }
    // Only the engine's own "no key" error means the key is missing; another library's error
    // code of the same number must not switch auto mode off.
    if (isMissingAPIKey(failure)) {
        QCoro::Task<> alert = showAPIKeyRequiredAlert();
        co_await std::move(alert);
        co_return false;
    }
    const QString line = QStringLiteral("[Analyzer] Auto mode failed ") + name + QStringLiteral(": ") + errorText(failure);
    recordAutoFailure(imagePath);
    co_await QCoro::sleepFor(m_services.settleDelay);
    clearProgressAfterError();
    log(line);
    co_return false;
}

QCoro::Task<> Analyzer::analyzeImage(QString imagePath)
{
    Preparation extra;
    std::optional<PreparedImage> image = co_await prepareImage(imagePath, &extra);
    if (!image)
        co_return;
    co_await captionPreparedImage(std::move(*image), &extra);
}

QCoro::Task<std::optional<PreparedImage>> Analyzer::prepareImage(QString imagePath, Preparation *extra)
{
    const QString name = fileNameOf(imagePath);
    SettingsStore &store = settings();

    if (store.openAIAPIKey().isEmpty())
        throw AnalyzerError::missingAPIKey();

    extra->isJPEG = isJPEG(imagePath);
    const bool jpeg = extra->isJPEG;
    extra->sidecarPath = XMPWriter::existingSidecarPath(imagePath);
    const QString sidecar = extra->sidecarPath;
    const XMPWriter xmp = m_services.xmp;

    if (!jpeg && !QFileInfo::exists(sidecar)) {
        QCoro::Task<bool> creating = createSidecarOnWorker(xmp, sidecar);
        std::exception_ptr failure;
        try {
            if (co_await std::move(creating))
                printLine(QStringLiteral("[Analyzer] Created XMP sidecar for ") + name);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const QString message = QStringLiteral("[Analyzer] Failed to create XMP sidecar for RAW file ") + name
                                    + QStringLiteral(" in folder: ") + QFileInfo(imagePath).absolutePath()
                                    + QStringLiteral(". Error: ") + errorText(failure)
                                    + QStringLiteral(". This may be a permissions issue. Try selecting both the RAW and "
                                                     "XMP files, or move the file to a different folder with write "
                                                     "permissions.");
            printLine(message);
            ::syslog(LOG_USER | LOG_ERR, "%s", message.toUtf8().constData());
            appendToLog(message);
            std::rethrow_exception(failure);
        }
    }

    // The existing caption. For a JPEG the whole embedded metadata is read here once; context,
    // rights and creator come from the same read.
    std::optional<QString> existing;
    std::optional<QVariantMap> embedded;
    {
        std::exception_ptr failure;
        if (jpeg) {
            auto read = [imagePath] { return Embedded{imageprops::read(imagePath)}; };
            QCoro::Task<Embedded> reading = onWorkerThread(std::move(read));
            try {
                const Embedded gathered = co_await std::move(reading);
                embedded = gathered.properties;
                if (embedded)
                    existing = imageprops::caption(*embedded);
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            auto read = [xmp, sidecar] { return xmp.readCaption(sidecar); };
            QCoro::Task<std::optional<QString>> reading = onWorkerThread(std::move(read));
            try {
                existing = co_await std::move(reading);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            log(QStringLiteral("[Analyzer] Could not read metadata for ") + name + QStringLiteral(": ")
                + errorText(failure));
            std::rethrow_exception(failure);
        }
    }
    QString defaultCaption = QStringLiteral("No caption");
    if (existing) {
        const QString trimmed = existing->trimmed();
        // A sidecar's empty caption stays empty; a JPEG without text has none.
        if (!jpeg || !trimmed.isEmpty())
            defaultCaption = trimmed;
    }
    if (!store.alwaysOverwriteCaptions() && existing && graphemes::count(existing->trimmed()) >= captionLimit) {
        log(QStringLiteral("[Analyzer] ") + name + QStringLiteral(" already has caption, skipping (overwrite disabled)"));
        co_return std::nullopt;
    }

    // The roster: the chosen file, else one under a default name in the watch folder.
    std::optional<QString> rosterPath;
    if (const std::optional<QUrl> chosen = store.codeReplacementsFile()) {
        rosterPath = chosen->toLocalFile();
        appendToLog(QStringLiteral("[Analyzer] Using manually selected code replacements file: ") + *rosterPath);
    } else if (const std::optional<QString> discovered = discoverCodeReplacementsFile()) {
        rosterPath = *discovered;
        appendToLog(QStringLiteral("[Analyzer] Using auto-discovered code replacements file: ") + *rosterPath);
    } else {
        appendToLog(QStringLiteral(
            "[Analyzer] No code replacements file found (neither manually selected nor auto-discovered)"));
    }

    // Everything else is read, and the preview made, in one trip to a worker thread.
    const RAWPreviewExtractor previewer = m_services.previewer;
    auto gather = [xmp, previewer, jpeg, imagePath, sidecar, embedded, rosterPath] {
        Gathered found;
        if (jpeg) {
            if (embedded)
                found.context = imageprops::context(*embedded);
        } else {
            try {
                found.context = xmp.readContext(sidecar);
            } catch (const std::exception &) {
                found.contextError = Analyzer::errorText(std::current_exception());
            }
        }
        found.sidecarExists = QFileInfo::exists(sidecar);
        if (found.sidecarExists)
            found.sidecarBytes = readWholeFile(sidecar, &found.sidecarReadError);
        if (jpeg) {
            if (embedded) {
                found.rights = imageprops::rights(*embedded);
                found.creator = imageprops::creator(*embedded);
            }
        } else {
            try {
                found.rights = xmp.readRights(sidecar);
            } catch (const std::exception &) {
            }
            try {
                found.creator = xmp.readCreator(sidecar);
            } catch (const std::exception &) {
            }
        }
        if (rosterPath)
            found.rosterBytes = readWholeFile(*rosterPath, &found.rosterReadError);
        try {
            found.preview = previewer.extractJPEG(imagePath, previewSize, jpeg ? 0.6 : 0.85);
            try {
                Analyzer::savePreviewCopy(found.preview, QFileInfo(imagePath).fileName());
            } catch (const std::exception &) {
                // The copy is only for looking at later; captioning goes on without it.
            }
        } catch (...) {
            found.previewError = std::current_exception();
        }
        return found;
    };
    QCoro::Task<Gathered> gathering = onWorkerThread(std::move(gather));
    Gathered found = co_await std::move(gathering);

    if (found.contextError) {
        log(QStringLiteral("[Analyzer] Could not read context for ") + name + QStringLiteral(": ") + *found.contextError);
        found.context = XMPContext();
    }

    if (found.sidecarExists) {
        if (found.sidecarBytes) {
            const QString text = strictUtf8(*found.sidecarBytes).value_or(QStringLiteral("<non-UTF8 XMP>"));
            const qsizetype n = std::min<qsizetype>(graphemes::count(text), 2000);
            const QString heading = QStringLiteral("[Analyzer] XMP dump for ") + name + QStringLiteral(" — size: ")
                                    + QString::number(found.sidecarBytes->size()) + QStringLiteral(" bytes; first ")
                                    + QString::number(n) + QStringLiteral(" chars:");
            const QString head = graphemes::prefix(text, n);
            printLine(heading);
            printLine(head);
            appendToLog(heading + QLatin1Char('\n') + head);
        } else {
            log(QStringLiteral("[Analyzer] Failed to dump XMP for ") + name + QStringLiteral(": ")
                + found.sidecarReadError);
        }
    } else if (jpeg) {
        log(QStringLiteral("[Analyzer] JPEG file ") + name
            + QStringLiteral(" has no XMP sidecar (will use embedded metadata)"));
    }

    extra->creator = found.creator;

    if (rosterPath) {
        if (found.rosterBytes) {
            const std::optional<QString> text = strictUtf8(*found.rosterBytes);
            if (text && !text->isEmpty()) {
                extra->codeReplacements = *text;
                const QStringList lines = rosterLines(*text);
                extra->rosterLineCount = int(lines.size());
                collectCodeReplacementKeys(lines, extra->keys);
            }
        } else {
            log(QStringLiteral("[Analyzer] Failed to read Code Replacements file: ") + found.rosterReadError);
        }
    }

    if (found.previewError) {
        log(QStringLiteral("[Analyzer] Failed to extract preview for ") + name + QStringLiteral(": ")
            + errorText(found.previewError));
        std::rethrow_exception(found.previewError);
    }

    PreparedImage image;
    image.file = imagePath;
    image.jpegData = std::move(found.preview);
    image.context = found.context;
    image.defaultCaption = defaultCaption;
    image.rights = found.rights;

    // The audio note: the first note beside the image that can be transcribed.
    const QFileInfo info(imagePath);
    for (const QString &extension : audioNoteExtensions()) {
        const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.')
                                  + extension;
        if (!QFileInfo::exists(candidate))
            continue;
        const QString candidateName = fileNameOf(candidate);
        appendToLog(QStringLiteral("[Analyzer] Found audio file: ") + candidateName);
        QCoro::Task<QString> transcribing = m_services.openAI.transcribeAudio(QUrl::fromLocalFile(candidate));
        std::exception_ptr failure;
        QString text;
        try {
            text = co_await std::move(transcribing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("[Analyzer] Failed to transcribe audio for ") + candidateName + QStringLiteral(": ")
                + errorText(failure));
            continue;
        }
        appendToLog(QStringLiteral("[Analyzer] Audio transcription (")
                    + (settings().prioritizeAudioFiles() ? QStringLiteral("PRIORITY") : QStringLiteral("CONTEXT"))
                    + QStringLiteral("): ") + text);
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

    QCoro::Task<QString> building = buildPrompt(store.captionStyle(), image.defaultCaption, image.context,
                                                extra->codeReplacements, image.rights, image.audioTranscription,
                                                store.sport());
    const QString prompt = co_await std::move(building);

    // What the prompt carries, for finding out later why a caption reads as it does.
    appendToLog(image.context.hasContent()
                    ? QStringLiteral("[Analyzer] Context present: YES — ") + image.context.summary()
                    : QStringLiteral("[Analyzer] Context present: NO"));
    if (extra->codeReplacements) {
        const QString &roster = *extra->codeReplacements;
        appendToLog(QStringLiteral("[Analyzer] Code Replacements present: YES — %1 lines, %2 characters, %3 unique keys")
                        .arg(extra->rosterLineCount)
                        .arg(graphemes::count(roster))
                        .arg(extra->keys.count));
        appendToLog(QStringLiteral("[Analyzer] Code Replacements sample keys: ")
                    + extra->keys.samples.join(QStringLiteral(", ")));
        appendToLog(QStringLiteral("[Analyzer] Code Replacements preview (first 500 chars):\n")
                    + graphemes::prefix(roster, 500));
    } else {
        appendToLog(QStringLiteral("[Analyzer] Code Replacements present: NO"));
    }
    appendToLog(extra->creator && !extra->creator->isEmpty()
                    ? QStringLiteral("[Analyzer] XMP creator present: YES — ") + *extra->creator
                    : QStringLiteral("[Analyzer] XMP creator present: NO"));
    if (image.rights && !image.rights->isEmpty()) {
        const QStringList lines = {
            QStringLiteral("[Analyzer] XMP rights present: YES"),
            QStringLiteral("[Analyzer] XMP rights FULL VALUE: \"") + *image.rights + QLatin1Char('"'),
            QStringLiteral("[Analyzer] XMP rights will appear in Context as: Rights: ") + *image.rights};
        for (const QString &line : lines)
            printLine(line);
        for (const QString &line : lines)
            appendToLog(line);
    } else {
        log(QStringLiteral("[Analyzer] XMP rights present: NO"));
    }
    const qsizetype promptLength = graphemes::count(prompt);
    appendToLog(QStringLiteral("[Analyzer] FULL PROMPT LENGTH: %1 characters").arg(promptLength));
    const qsizetype headLength = std::min<qsizetype>(1200, promptLength);
    appendToLog(QStringLiteral("[Analyzer] Prompt head (first %1 chars):\n").arg(headLength)
                + graphemes::prefix(prompt, headLength));
    const QString tail = graphemes::suffix(prompt, 500);
    printLine(QStringLiteral("[Analyzer] Prompt tail (last 500 chars) showing Rights instruction:\n") + tail);
    appendToLog(QStringLiteral("[Analyzer] Prompt tail (last 500 chars):\n") + tail);

    QCoro::Task<std::optional<OpenAIClient::CaptionResult>> asking = requestCaption(image.jpegData, prompt, name);
    std::exception_ptr failure;
    std::optional<OpenAIClient::CaptionResult> reply;
    try {
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("[Analyzer] OpenAI generateCaption failed for ") + name + QStringLiteral(": ")
            + errorText(failure));
        std::rethrow_exception(failure);
    }
    if (!reply)
        co_return;
    if (reply->usage)
        recordTokenUsage(*reply->usage);

    const QString caption = firstCaptionLine(reply->caption);
    const bool same = caption.normalized(QString::NormalizationForm_C)
                      == image.defaultCaption.normalized(QString::NormalizationForm_C);
    const bool placeholder = caption.contains(QStringLiteral("City, State"), Qt::CaseInsensitive)
                             || caption.contains(QStringLiteral("City,State"), Qt::CaseInsensitive);
    if (same && !placeholder) {
        log(QStringLiteral("[Analyzer] Model returned default caption unchanged for ") + name
            + QStringLiteral("; leaving XMP as-is."));
        co_return;
    }
    if (same)
        log(QStringLiteral("[Analyzer] WARNING: Model returned caption with placeholders unchanged for ") + name
            + QStringLiteral(". Caption may need manual editing."));

    appendToLog(QStringLiteral("[Analyzer] About to write caption (%1 bytes) for ").arg(caption.toUtf8().size()) + name
                + QStringLiteral(": \"") + caption + QLatin1Char('"'));

    const XMPWriter xmp = m_services.xmp;
    const bool jpeg = extra->isJPEG;
    const QString sidecar = extra->sidecarPath;
    auto write = [xmp, jpeg, imagePath, sidecar, caption] {
        WriteOutcome outcome;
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
        outcome.before = readBack();
        try {
            if (jpeg) {
                xmp.writeCaptionToImage(imagePath, caption);
            } else {
                xmp.writeCaption(caption, sidecar);
                // Tell ingest software that watches modification dates that the sidecar changed.
                if (::utimensat(AT_FDCWD, QFile::encodeName(sidecar).constData(), nullptr, 0) != 0)
                    throw FileSystemError(QStringLiteral("Cannot set the modification date of %1: %2")
                                              .arg(sidecar, QString::fromLocal8Bit(std::strerror(errno))),
                                          errno);
            }
        } catch (...) {
            outcome.writeError = std::current_exception();
            return outcome;
        }
        outcome.after = readBack();
        return outcome;
    };
    QCoro::Task<WriteOutcome> writing = onWorkerThread(std::move(write));
    const WriteOutcome outcome = co_await std::move(writing);

    const QString before = outcome.before.value_or(QStringLiteral("<nil>"));
    appendToLog((jpeg ? QStringLiteral("[Analyzer] JPEG metadata before write: ")
                      : QStringLiteral("[Analyzer] XMP before write (x-default): "))
                + before);
    if (outcome.writeError) {
        log((jpeg ? QStringLiteral("[Analyzer] Failed to write caption to JPEG for ")
                  : QStringLiteral("[Analyzer] Failed to write XMP for "))
            + name + QStringLiteral(": ") + errorText(outcome.writeError));
        std::rethrow_exception(outcome.writeError);
    }
    const QString after = trimmedOrNil(outcome.after);
    if (jpeg) {
        appendToLog(QStringLiteral("[Analyzer] JPEG metadata after write: ") + after);
        // IPTC holds at most 2000 bytes of caption, so a longer one reads back cut there.
        QString expected = caption;
        if (caption.toUtf8().size() > iptcCaptionBytes)
            expected = QString::fromUtf8(imageprops::utf8Prefix(caption, iptcCaptionBytes)).trimmed();
        appendToLog(outcome.after && after == expected
                        ? QStringLiteral("[Analyzer] Successfully wrote caption to JPEG embedded metadata for ") + name
                              + QLatin1Char('.')
                        : QStringLiteral("[Analyzer] Warning: Caption mismatch after writing to JPEG."));
    } else {
        appendToLog(QStringLiteral("[Analyzer] XMP after write (x-default): ") + after);
        appendToLog(outcome.after && after == caption
                        ? QStringLiteral("[Analyzer] Wrote caption to XMP and touched mtime for ") + name
                              + QLatin1Char('.')
                        : QStringLiteral("[Analyzer] Mismatch after write. The sidecar did not reflect the intended "
                                         "caption. We may need to adjust XMPWriter to target the correct "
                                         "dc:description or language variants."));
    }
}

QCoro::Task<std::optional<OpenAIClient::CaptionResult>> Analyzer::requestCaption(QByteArray jpeg, QString prompt,
                                                                                 QString fileName)
{
    QCoro::Task<OpenAIClient::CaptionResult> asking
        = m_services.openAI.generateCaption(jpeg, prompt, captionModel, singleMaxTokens, captionTemperature);
    std::exception_ptr failure;
    OpenAIClient::CaptionResult reply;
    try {
        reply = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return reply;
    // With "omit caption" the model was told to answer nothing when it cannot identify the
    // subject: that answer is the outcome, not a failure to retry and pay for again.
    if (isNoCaption(failure) && settings().fallbackBehavior() == FallbackBehavior::omitCaption) {
        logOmittedCaption(fileName);
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

void Analyzer::logOmittedCaption(const QString &fileName)
{
    log(QStringLiteral("[Analyzer] Model omitted the caption for ") + fileName
        + QStringLiteral(" (fallback: omit caption); leaving metadata as-is."));
}

void Analyzer::recordTokenUsage(const OpenAIClient::ChatResponse::Usage &usage)
{
    UsageTracker &tracker = m_services.usage ? *m_services.usage : UsageTracker::shared();
    tracker.recordUsage(usage.prompt_tokens, usage.completion_tokens);
}

} // namespace varnel
