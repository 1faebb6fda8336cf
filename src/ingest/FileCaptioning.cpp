#include "ingest/FileCaptioning.h"

#include "engine/ImageFiles.h"
#include "ingest/AutoMode.h"
#include "ingest/FTPDownloadRecord.h"
#include "ingest/ProcessingTracker.h"
#include "ingest/RunGuard.h"
#include "platform/Error.h"
#include "platform/Text.h"
#include "stores/ProcessedFilesManifest.h"

#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include <cstdlib>
#include <exception>
#include <utility>

namespace varnel {

using automode::log;

FileCaptioning::FileCaptioning(Services services)
    : m_services(std::move(services))
{
    Q_ASSERT(m_services.manifest && m_services.tracker && m_services.runs && m_services.caption);
}

FileCaptioning::~FileCaptioning()
{
    *m_gone = true;
}

bool FileCaptioning::isRecorded(const QString &path) const
{
    return m_services.manifest->isProcessed(path);
}

bool FileCaptioning::isRecordedFile(const QString &path) const
{
    return ProcessedFileEntry::fromFile(path) && m_services.manifest->isProcessed(path);
}

bool FileCaptioning::isInProgress(const QString &fileName) const
{
    return m_services.tracker->isProcessing(fileName);
}

bool FileCaptioning::failedRecently(const QString &fileName) const
{
    const std::optional<double> since = m_services.tracker->timeSinceFailure(fileName);
    return since && *since < failureHoldSeconds;
}

bool FileCaptioning::isStillBeingWritten(const FileStatus &status, const FileStatus *previous) const
{
    if (previous
        && (previous->size != status.size || previous->modifiedSeconds != status.modifiedSeconds
            || previous->modifiedNanoseconds != status.modifiedNanoseconds))
        return true;
    const qint64 modified = status.modifiedSeconds * 1000 + status.modifiedNanoseconds / 1000000;
    // A time ahead of the clock counts only within the settle time: a copy that keeps the
    // camera's time, set ahead, must not wait for ever.
    return std::abs(m_services.clock().toMSecsSinceEpoch() - modified) < settleMilliseconds;
}

FileCaptioning::Sidecar FileCaptioning::ensureSidecar(const QString &imagePath) const
{
    Sidecar sidecar;
    if (imagefiles::isJPEG(imagePath))
        return sidecar;
    try {
        sidecar.created = m_xmp.createSidecarIfAbsent(XMPWriter::existingSidecarPath(imagePath));
    } catch (...) {
        sidecar.error = errorLogText(std::current_exception());
    }
    return sidecar;
}

QString FileCaptioning::existingCaption(const QString &imagePath) const
{
    // A read that fails counts as no caption: the engine will say what is wrong with the file.
    // A sidecar beside a JPEG is not looked at.
    std::optional<QString> caption;
    try {
        caption = imagefiles::isJPEG(imagePath) ? m_xmp.readEmbeddedCaption(imagePath)
                                                : m_xmp.readCaption(XMPWriter::existingSidecarPath(imagePath));
    } catch (const std::exception &) {
    }
    return caption ? caption->trimmed() : QString();
}

void FileCaptioning::start(const QString &fileName)
{
    m_services.tracker->startProcessing(fileName);
}

QCoro::Task<bool> FileCaptioning::caption(QString path)
{
    // An FTP poll waits while any captioning is under way.
    const RunGuard::Lease captioning = m_services.runs->startCaptioning();
    QCoro::Task<bool> running = m_services.caption(path);
    bool success = false;
    try {
        success = co_await std::move(running);
    } catch (...) {
        // The engine's road reports its own failures and does not throw; should it ever, the
        // file counts as failed and is released like any other.
        success = false;
    }
    co_return success;
}

QCoro::Task<> FileCaptioning::finish(QString fileName, QString path, bool success)
{
    // A failure starts the hold of the next scans from now, the end of the attempt.
    m_services.tracker->finishProcessing(fileName, success);
    if (!success)
        co_return;
    QCoro::Task<> recording = m_services.manifest->markProcessed(path);
    co_await std::move(recording);
}

QCoro::Task<> FileCaptioning::captionDownload(QUrl file, std::chrono::milliseconds startDelay)
{
    const QString path = file.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    log(QStringLiteral("Processing downloaded file: ") + name);
    if (isInProgress(name)) {
        log(QStringLiteral("Already processing ") + name + QStringLiteral(", skipping"));
        co_return;
    }
    // Only the same file (name, size and date) counts as captioned before: a new upload that
    // merely shares a name is never deleted.
    if (isRecordedFile(path)) {
        log(name + QStringLiteral(" already processed, skipping and cleaning up downloaded file"));
        QFile::remove(path);
        co_return;
    }
    // The destination folder needs no access grant on this system, so none is started.
    const QFileInfo info(path);
    if (!info.exists()) {
        log(QStringLiteral("File does not exist: ") + path);
        co_return;
    }
    if (info.size() == 0) {
        log(QStringLiteral("File is empty (0 bytes), skipping: ") + name);
        co_return;
    }
    log(QStringLiteral("File verified: %1, size: %2 bytes").arg(name).arg(info.size()));
    const Sidecar sidecar = ensureSidecar(path);
    if (sidecar.error) {
        log(name + QStringLiteral(": Failed to create XMP sidecar: ") + *sidecar.error + QStringLiteral(", skipping"));
        co_return;
    }
    if (sidecar.created) {
        log(name + QStringLiteral(": Created XMP sidecar"));
        // Written with the rest of the record at the end of the next transfer run.
        if (m_services.downloads)
            m_services.downloads->rememberMadeHere(XMPWriter::existingSidecarPath(path));
    }

    start(name);
    log(QStringLiteral("Starting analysis for ") + name + QStringLiteral(" (security-scoped access: false)"));
    // The step may outlive this (the run coordinator dropped at quit, at a test's end): after each
    // suspension it ends unless what it shares says that this is still there. A caption under
    // way is the engine's, which writes the file whole.
    const std::shared_ptr<const bool> gone = m_gone;
    co_await QCoro::sleepFor(startDelay);
    if (*gone)
        co_return;
    QCoro::Task<bool> captioning = caption(path);
    const bool success = co_await std::move(captioning);
    if (*gone)
        co_return;
    QCoro::Task<> finishing = finish(name, path, success);
    co_await std::move(finishing);
    if (!success) {
        log(QStringLiteral("✗ Failed to process ") + name);
        log(QStringLiteral("Finished captioning ") + name + QStringLiteral(" - failed"));
        co_return;
    }
    log(QStringLiteral("✓ Successfully processed ") + name);
    log(QStringLiteral("Finished captioning ") + name + QStringLiteral(" - success"));
}

QCoro::Task<std::optional<bool>> FileCaptioning::captionRequestedDownload(QUrl file,
                                                                          std::chrono::milliseconds startDelay)
{
    const QString path = file.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    if (isRecorded(path)) {
        log(name + QStringLiteral(" already processed, skipping"));
        co_return std::nullopt;
    }
    // A file that another run is captioning right now is that run's to count.
    const bool busyElsewhere = isInProgress(name);
    const std::shared_ptr<const bool> gone = m_gone;
    QCoro::Task<> step = captionDownload(file, startDelay);
    co_await std::move(step);
    if (*gone)
        co_return std::nullopt;
    if (busyElsewhere)
        co_return std::nullopt;
    co_return isRecorded(path);
}

} // namespace varnel
