#pragma once

#include "metadata/RAWPreviewExtractor.h"
#include "metadata/XMPWriter.h"
#include "stores/XMPContext.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace varnel {

// What to gather of one image.
struct ImageFactsRequest {
    QString imagePath;
    QString sidecarPath; // the RAW file's sidecar; for a JPEG, one that may lie beside it
    bool jpeg = false;
    // When false, an image whose caption is already long enough ends the gathering there.
    bool overwrite = false;
    // When true, a context that cannot be read ends the gathering there.
    bool contextRequired = false;
    bool readCreator = false;
    bool readSidecarBytes = false;
    std::optional<QString> rosterPath;
    // Keeps a copy of the preview in the diagnostics folder.
    bool keepPreviewCopy = false;
};

// What an image already carries, and its preview: everything the roads need before they can
// ask for a caption, read in one trip to a worker thread. A failure that ends the gathering
// leaves the later fields empty; the others are reported beside what could be read.
struct ImageFacts {
    std::exception_ptr captionError; // the image or its sidecar could not be read
    std::optional<QString> existingCaption; // as stored
    QString defaultCaption; // what the model is told the image carries
    bool alreadyCaptioned = false; // it carries a caption of the full length and may not be overwritten
    XMPContext context;
    std::exception_ptr contextError;
    std::optional<QString> rights; // none when unreadable
    std::optional<QString> creator; // none when unreadable or not asked for
    bool sidecarExists = false;
    std::optional<QByteArray> sidecarBytes;
    QString sidecarReadError;
    std::optional<QByteArray> rosterBytes;
    QString rosterReadError;
    QByteArray preview;
    std::exception_ptr previewError;
    // The lines the readers wrote while gathering, when they were held to be written in the
    // file's turn (startGathering()).
    QStringList heldLogLines;

    // The failure that makes the image unusable for a road that needs its context.
    std::exception_ptr firstFailure() const;
};

// Everything the engine knows about one image before it asks for a caption.
struct PreparedImage {
    QString file;
    QByteArray jpegData;
    XMPContext context;
    QString defaultCaption;
    std::optional<QString> rights;
    std::optional<QString> audioTranscription;
};

// The image ready for the model, made of what was gathered (the preview is moved out).
PreparedImage preparedImageFrom(const QString &imagePath, ImageFacts &facts);

// Gathers the facts. Blocking: run it on a worker thread. Never throws.
ImageFacts gatherImageFacts(const ImageFactsRequest &request, XMPWriter xmp,
                            RAWPreviewExtractor previewer);

// The same on a worker thread, resuming the caller on the main thread.
QCoro::Task<ImageFacts> gatherOnWorker(ImageFactsRequest request, XMPWriter xmp, RAWPreviewExtractor previewer);
// The same on a thread of `pool`, started now; the future holds the facts when they are there.
// The lines the readers write meanwhile are held in `heldLogLines`: files gathered side by side
// would otherwise mix their lines.
QFuture<ImageFacts> startGathering(ImageFactsRequest request, XMPWriter xmp, RAWPreviewExtractor previewer,
                                   QThreadPool *pool);

// The whole file, or nullopt with the reason in `error`.
std::optional<QByteArray> readWholeFile(const QString &path, QString *error);

} // namespace varnel
