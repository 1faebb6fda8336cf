#include "ingest/LocalFolderScanner.h"

#include "engine/ImageFiles.h"
#include "ingest/AutoMode.h"
#include "ingest/FileCaptioning.h"
#include "metadata/XMPWriter.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include <utility>
#include <vector>

namespace varnel {
namespace {

using automode::log;

// The lines about one file are indented under the scan's own.
void logFile(const QString &name, const QString &message)
{
    log(QStringLiteral("  ") + name + QStringLiteral(": ") + message);
}

} // namespace

LocalFolderScanner::LocalFolderScanner(FileCaptioning &files, Timing timing)
    : m_files(files)
    , m_timing(timing)
    , m_shared(std::make_shared<Shared>(timing.maxCaptionsInFlight))
{
}

LocalFolderScanner::~LocalFolderScanner()
{
    m_shared->scannerGone = true;
}

QCoro::Task<> LocalFolderScanner::scanAndProcessFolder(QString folder)
{
    // A chosen folder carries no access rights of its own on this platform: there is no access
    // to start or stop around the scan.
    const FolderListing listing = listFolder(folder);
    if (listing.error) {
        log(QStringLiteral("Error scanning directory: ") + *listing.error);
        co_return;
    }

    log(QStringLiteral("Scanning directory: ") + QFileInfo(QDir::cleanPath(folder)).fileName());
    // Entries are kept by extension, in listing order. Only a regular file (or a link to one) is
    // an image: a named pipe would hold the main thread in open() until something writes it,
    // and a folder or a device can never be captioned.
    QStringList images;
    int rawCount = 0;
    int jpegCount = 0;
    for (const FolderEntry &entry : listing.entries) {
        if (!imagefiles::isSupported(entry.path))
            continue;
        if (entry.kind != EntryKind::regularFile) {
            logFile(escapedControlCharacters(fileNameOf(entry.path)),
                    QStringLiteral("Not a regular file (") + entryKindText(entry.kind) + QStringLiteral("), skipping"));
            continue;
        }
        images.append(entry.path);
        if (imagefiles::isJPEG(entry.path))
            ++jpegCount;
        else
            ++rawCount;
    }
    log(QStringLiteral("Found %1 image files total (%2 RAW, %3 JPEG)").arg(images.size()).arg(rawCount).arg(jpegCount));

    int toProcess = 0;
    int processing = 0;
    int previouslyProcessed = 0;
    int haveCaptions = 0;
    int noXMP = 0;
    auto results = std::make_shared<Results>();
    std::vector<QCoro::Task<>> tasks;
    QHash<QString, FileStatus> seen;
    QSet<QString> stillBeingWritten;
    QHash<QString, KnownCaption> knownCaptions;

    for (const QString &path : std::as_const(images)) {
        const QString name = fileNameOf(path);
        // The manifest is asked first: a processed file is not opened at all.
        if (m_files.isRecorded(path)) {
            ++previouslyProcessed;
            continue;
        }
        if (m_files.isInProgress(name)) {
            logFile(name, QStringLiteral("Already processing"));
            ++processing;
            continue;
        }
        if (m_files.failedRecently(name)) {
            logFile(name, QStringLiteral("Recently failed, skipping"));
            continue;
        }
        // Looked at before anything reads the file. A file that cannot be looked at goes on:
        // the caption check says what is wrong with it.
        const std::optional<FileStatus> status = fileStatus(path);
        if (status) {
            seen.insert(path, *status);
            const auto previous = m_lastSeen.constFind(path);
            if (m_files.isStillBeingWritten(*status, previous == m_lastSeen.cend() ? nullptr : &*previous)) {
                if (!m_stillBeingWritten.contains(path))
                    logFile(name, QStringLiteral("Still being written, waiting for the next scan"));
                stillBeingWritten.insert(path);
                continue;
            }
            // Every scan would otherwise read each captioned file again, and say so in two lines.
            if (const std::optional<KnownCaption> known = unchangedKnownCaption(path, *status)) {
                if (unchangedFileLinesWanted())
                    logFile(name, QStringLiteral("Already has caption (%1 chars)").arg(known->length));
                knownCaptions.insert(path, *known);
                ++haveCaptions;
                continue;
            }
        }

        KnownCaption found;
        if (status)
            found.image = *status;
        switch (checkCaption(name, path, &found)) {
        case CaptionCheck::hasCaption:
            ++haveCaptions;
            if (status)
                knownCaptions.insert(path, found);
            continue;
        case CaptionCheck::noSidecar:
            ++noXMP;
            continue;
        case CaptionCheck::needsCaption:
            break;
        }

        ++toProcess;
        log(QStringLiteral("  ✓ Queuing ") + name + QStringLiteral(" for processing"));
        // The tracker knows the file before the next one is tested, so no later test (of this
        // scan or another) queues it again.
        m_files.start(name);
        tasks.push_back(captionScannedFile(name, path, results));
    }
    // Scans never interleave their walks: each walk ends before the next one starts.
    m_lastSeen = std::move(seen);
    m_stillBeingWritten = std::move(stillBeingWritten);
    m_knownCaptions = std::move(knownCaptions);

    log(QStringLiteral(
            "Scan complete: %1 to process, %2 processing, %3 previously processed, %4 have captions, %5 no XMP")
            .arg(toProcess)
            .arg(processing)
            .arg(previouslyProcessed)
            .arg(haveCaptions)
            .arg(noXMP));
    if (tasks.empty())
        co_return;

    for (QCoro::Task<> &task : tasks)
        co_await task;
    log(QStringLiteral("Auto-processing batch complete: %1 processed, %2 failed")
            .arg(results->processed)
            .arg(results->failed));
}

std::optional<LocalFolderScanner::KnownCaption>
LocalFolderScanner::unchangedKnownCaption(const QString &path, const FileStatus &status) const
{
    const auto known = m_knownCaptions.constFind(path);
    if (known == m_knownCaptions.cend() || known->image != status)
        return std::nullopt;
    // A sidecar that went, changed, or now has a spelling of its own is read again.
    if (!known->sidecarPath.isEmpty()
        && (XMPWriter::existingSidecarPath(path) != known->sidecarPath
            || fileStatus(known->sidecarPath) != known->sidecar))
        return std::nullopt;
    return *known;
}

LocalFolderScanner::CaptionCheck LocalFolderScanner::checkCaption(const QString &name, const QString &path,
                                                                  KnownCaption *found) const
{
    const FileCaptioning::Sidecar sidecar = m_files.ensureSidecar(path);
    if (sidecar.error) {
        // No hold: the next scan tries again.
        logFile(name, QStringLiteral("Failed to create XMP sidecar: ") + *sidecar.error);
        return CaptionCheck::noSidecar;
    }
    if (sidecar.created)
        logFile(name, QStringLiteral("Created XMP sidecar"));
    // The sidecar is looked at once it is there and before it is read, as the image was.
    if (!imagefiles::isJPEG(path)) {
        found->sidecarPath = XMPWriter::existingSidecarPath(path);
        found->sidecar = fileStatus(found->sidecarPath);
    }

    const QString trimmed = m_files.existingCaption(path);
    if (trimmed.isEmpty()) {
        logFile(name, QStringLiteral("No caption or caption was cleared, needs processing"));
        return CaptionCheck::needsCaption;
    }
    const qsizetype length = graphemes::count(trimmed);
    if (length < FileCaptioning::captionThreshold) {
        logFile(name, QStringLiteral("Caption too short (%1 chars), needs processing").arg(length));
        return CaptionCheck::needsCaption;
    }
    logFile(name, QStringLiteral("Already has caption (%1 chars)").arg(length));
    found->length = length;
    return CaptionCheck::hasCaption;
}

QCoro::Task<> LocalFolderScanner::captionScannedFile(QString name, QString path, std::shared_ptr<Results> results)
{
    // The scanner may go while the file waits (auto mode dropped at quit, at a test's end): after
    // each suspension the task ends, unless what it shares says that the scanner is still there.
    // A caption under way is the engine's, which writes the file whole, and its slot is given back.
    const std::shared_ptr<Shared> shared = m_shared;
    log(QStringLiteral("  → Task started for ") + name);
    co_await QCoro::sleepFor(m_timing.startDelay);
    if (shared->scannerGone)
        co_return;

    bool success = false;
    {
        co_await shared->slots.acquire();
        // Taken before the check: a task that ends here passes its slot on to the next one.
        TaskSlots::Held held(shared->slots);
        if (shared->scannerGone)
            co_return;
        log(QStringLiteral("  → Calling analyzeSingle for ") + name);
        QCoro::Task<bool> captioning = m_files.caption(path);
        success = co_await std::move(captioning);
    }
    log(QStringLiteral("  → analyzeSingle returned %1 for %2").arg(success ? "true" : "false", name));
    if (shared->scannerGone)
        co_return;

    QCoro::Task<> finishing = m_files.finish(name, path, success);
    co_await std::move(finishing);
    if (success) {
        ++results->processed;
        log(QStringLiteral("  ✓ Completed ") + name + QStringLiteral(" - SUCCESS"));
    } else {
        ++results->failed;
        log(QStringLiteral("  ✓ Completed ") + name + QStringLiteral(" - FAILED"));
    }
}

} // namespace varnel
