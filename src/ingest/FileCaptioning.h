#pragma once

#include "metadata/XMPWriter.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FTPDownloadRecord;
class ProcessedFilesManifest;
class ProcessingTracker;
class RunGuard;

// The checks before auto mode captions one file and the step that captions it, one copy for the
// watch folder's scan, FTP auto mode's downloads and the manual FTP download: whether the
// processed-files manifest records the file, whether it is in progress or failed a moment ago
// (the processing tracker), whether it is still being written, whether it carries a caption,
// the sidecar a RAW file needs; then the engine's road under a captioning lease of the run
// guard, and the tracker and the manifest told of the outcome. The roads ask in their own order
// and write their own lines. The run coordinator owns the instance, with the tracker. Main
// thread only.
class FileCaptioning
{
public:
    // Captions one image: true when it is done (captioned now or before), false when it failed.
    using Captioner = std::function<QCoro::Task<bool>(QString imagePath)>;

    // What it works with; every pointer is required and must outlive it.
    struct Services {
        ProcessedFilesManifest *manifest = nullptr;
        ProcessingTracker *tracker = nullptr;
        RunGuard *runs = nullptr;
        Captioner caption;
        // The time a file's modification time is compared with.
        Clock clock = systemClock();
        // Where the FTP road records the sidecars it makes for its downloads (the record of FTP
        // downloads); none: they are not recorded.
        FTPDownloadRecord *downloads = nullptr;
    };

    // A file that failed less than this long ago is held back by the scan.
    static constexpr double failureHoldSeconds = 60.0;
    // A trimmed caption of this many characters (grapheme clusters) or more counts as present.
    static constexpr qsizetype captionThreshold = 51;
    // A file modified less than this long ago (or as far ahead of the clock) is still being
    // written.
    static constexpr qint64 settleMilliseconds = 2000;

    explicit FileCaptioning(Services services);
    // A step under way ends at its next resumption, without touching the services again.
    ~FileCaptioning();
    FileCaptioning(const FileCaptioning &) = delete;
    FileCaptioning &operator=(const FileCaptioning &) = delete;

    // The manifest records this file (name, size and date; by name alone when the file cannot be
    // looked at).
    bool isRecorded(const QString &path) const;
    bool isInProgress(const QString &fileName) const;
    // It failed less than failureHoldSeconds ago.
    bool failedRecently(const QString &fileName) const;
    // It changed since `previous` (its status at the previous look; null when there was none) or
    // was modified within the settle time.
    bool isStillBeingWritten(const FileStatus &status, const FileStatus *previous) const;
    // A RAW file's sidecar, made from the template when it is missing (never over one that
    // appeared meanwhile). Nothing for a JPEG.
    struct Sidecar {
        bool created = false;
        // Why it could not be made, as the log shows errors.
        std::optional<QString> error;
    };
    Sidecar ensureSidecar(const QString &imagePath) const;
    // The caption the image carries (the JPEG's own, else the sidecar's), trimmed; an empty one
    // when it has none or it cannot be read.
    QString existingCaption(const QString &imagePath) const;

    // The step: the tracker has the file in progress from start() on; caption() calls the
    // engine's road (its failure, even a throw, is false); finish() ends the tracker's entry and
    // records a success in the manifest.
    void start(const QString &fileName);
    QCoro::Task<bool> caption(QString path);
    QCoro::Task<> finish(QString fileName, QString path, bool success);

    // The step for one downloaded file of the FTP road: skipped when it is in progress, captioned
    // before (it is then removed from the download folder), missing or empty; a RAW file gets its
    // sidecar first, recorded as made here, so that the camera's replaces it should it come
    // later; then captioned after `startDelay`. Logs every decision. Never throws.
    QCoro::Task<> captionDownload(QUrl file, std::chrono::milliseconds startDelay);
    // The manual download's step for one of its files: skipped when the manifest records it,
    // else captionDownload(). True or false when it was captioned or failed; none when it was
    // skipped, or another run had it in progress (that run's to count).
    QCoro::Task<std::optional<bool>> captionRequestedDownload(QUrl file, std::chrono::milliseconds startDelay);

private:
    // The manifest records this very file: one that merely shares a name never counts.
    bool isRecordedFile(const QString &path) const;

    Services m_services;
    XMPWriter m_xmp;
    // Set when this goes, which a step of the FTP road learns after its start delay and after
    // each part it awaits: the services are to be left alone then. Main thread only.
    std::shared_ptr<bool> m_gone = std::make_shared<bool>(false);
};

} // namespace varnel
