/*
 * Gathers everything the captioning roads read from one image before they ask for a caption: the
 * existing caption, context, rights and creator, optional sidecar and roster bytes, and a JPEG
 * preview. gatherImageFacts reads these in a fixed order. A caption that cannot be read, or a
 * caption already long enough when overwriting is off, ends the gathering early. A context that
 * cannot be read ends it only when the request requires context. gatherOnWorker and startGathering
 * run the same work off the main thread, and startGathering also collects the log lines written
 * meanwhile. preparedImageFrom then turns the facts into the image handed to the model.
 */
#include "engine/ImageFacts.h"

#include "engine/AnalyzerInternal.h"
#include "metadata/ImageProperties.h"
#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "platform/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/WorkerThread.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel {

// Checked in the order the gathering meets them: caption, then context, then preview. A context
// error is returned even when the request did not require context and the gathering went on.
std::exception_ptr ImageFacts::firstFailure() const
{
    if (captionError)
        return captionError;
    if (contextError)
        return contextError;
    return previewError;
}

PreparedImage preparedImageFrom(const QString &imagePath, ImageFacts &facts)
{
    PreparedImage image;
    image.file = imagePath;
    // The preview bytes are moved, not copied, so facts.preview must not be relied on after this
    // call.
    image.jpegData = std::move(facts.preview);
    image.context = facts.context;
    image.defaultCaption = facts.defaultCaption;
    image.rights = facts.rights;
    return image;
}

// A file that opens but is empty gives an empty array, not nullopt; nullopt comes only with a
// reason written into `error`.
std::optional<QByteArray> readWholeFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!openRegularFile(file, QIODevice::ReadOnly, error))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so the device's error state is checked after it.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

ImageFacts gatherImageFacts(const ImageFactsRequest &request, XMPWriter xmp,
                            RAWPreviewExtractor previewer)
{
    ImageFacts facts;
    const bool jpeg = request.jpeg;

    // The existing caption. A JPEG's embedded metadata is read once; context, rights and creator
    // come from the same read.
    std::optional<QVariantMap> embedded;
    try {
        if (jpeg) {
            // A JPEG whose metadata cannot be read gives no map. Then it has no existing caption,
            // and context, rights and creator keep their defaults further down.
            embedded = imageprops::read(request.imagePath);
            if (embedded)
                facts.existingCaption = imageprops::caption(*embedded);
        } else {
            facts.existingCaption = xmp.readCaption(request.sidecarPath);
        }
    } catch (...) {
        facts.captionError = std::current_exception();
        // Nothing else is read once the caption fails, because every later field depends on
        // knowing what the image carries.
        return facts;
    }
    facts.defaultCaption = QStringLiteral("No caption");
    // For example, a caption of "  " in a JPEG trims to empty and leaves "No caption", while the
    // same in a RAW sidecar makes the default caption "".
    if (facts.existingCaption) {
        const QString trimmed = facts.existingCaption->trimmed();
        // A sidecar's empty caption stays empty; a JPEG without text has none.
        if (!jpeg || !trimmed.isEmpty())
            facts.defaultCaption = trimmed;
        // Length is counted in grapheme clusters of the trimmed text, so a caption padded with
        // spaces does not reach the limit just by its padding. When this returns, no context,
        // rights, bytes or preview are read.
        if (!request.overwrite && graphemes::count(trimmed) >= engine::captionLimit) {
            facts.alreadyCaptioned = true;
            return facts;
        }
    }

    if (jpeg) {
        if (embedded) {
            facts.context = imageprops::context(*embedded);
            facts.rights = imageprops::rights(*embedded);
            if (request.readCreator)
                facts.creator = imageprops::creator(*embedded);
        }
    } else {
        try {
            // A context failure is kept beside the facts; without contextRequired the rest is
            // still gathered, and firstFailure() reports it later.
            facts.context = xmp.readContext(request.sidecarPath);
        } catch (...) {
            facts.contextError = std::current_exception();
            if (request.contextRequired)
                return facts;
        }
        // Unreadable rights and creators are none.
        try {
            facts.rights = xmp.readRights(request.sidecarPath);
        } catch (const std::exception &) {
        }
        if (request.readCreator) {
            try {
                facts.creator = xmp.readCreator(request.sidecarPath);
            } catch (const std::exception &) {
            }
        }
    }

    if (request.readSidecarBytes) {
        // Existence is checked first, so a missing sidecar is not a read error; sidecarBytes stays
        // none and sidecarReadError stays empty.
        facts.sidecarExists = QFileInfo::exists(request.sidecarPath);
        if (facts.sidecarExists)
            facts.sidecarBytes = readWholeFile(request.sidecarPath, &facts.sidecarReadError);
    }
    if (request.rosterPath)
        facts.rosterBytes = readWholeFile(*request.rosterPath, &facts.rosterReadError);

    try {
        // The third argument is 0.6 for JPEG originals and 0.85 for RAW files. A preview failure
        // is recorded but ends nothing, because this is the last step.
        facts.preview = previewer.extractJPEG(request.imagePath, engine::previewSize, jpeg ? 0.6 : 0.85);
        // The copy is only for looking at later; captioning goes on without it.
        if (request.keepPreviewCopy)
            diagnostics::savePreviewCopy(facts.preview, QFileInfo(request.imagePath).fileName());
    } catch (...) {
        facts.previewError = std::current_exception();
    }
    return facts;
}

QCoro::Task<ImageFacts> gatherOnWorker(ImageFactsRequest request, XMPWriter xmp, RAWPreviewExtractor previewer)
{
    // The request is moved into the lambda so the worker owns it; the writer and extractor are
    // copied in.
    auto gather = [request = std::move(request), xmp, previewer] { return gatherImageFacts(request, xmp, previewer); };
    return onWorkerThread(std::move(gather));
}

QFuture<ImageFacts> startGathering(ImageFactsRequest request, XMPWriter xmp, RAWPreviewExtractor previewer,
                                   QThreadPool *pool)
{
    auto gather = [request = std::move(request), xmp, previewer] {
        // The holder exists for the whole gathering, so the lines written during it are taken into
        // the facts instead of being mixed with the lines of files gathered at the same time.
        HeldLogLines held;
        ImageFacts facts = gatherImageFacts(request, xmp, previewer);
        facts.heldLogLines = held.take();
        return facts;
    };
    return QtConcurrent::run(pool, std::move(gather));
}

} // namespace varnel
