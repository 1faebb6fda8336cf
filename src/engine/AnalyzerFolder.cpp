/*
 * Captions a whole folder in batches, and also captions a hand-picked list of files. captionFolder
 * takes the folder from the settings: the destination folder for an FTP source, the ingest folder
 * otherwise. It needs a code replacements file, removes stale temporary files and lists the folder
 * on a worker thread, and keeps only supported regular files, minus those already in the manifest
 * when onlyNew is set. It then awaits runBatch on each chunk in turn. While one batch writes, it
 * may start gathering the next. analyzeSelection runs one runBatch over the chosen paths and turns
 * each outcome into a SelectionResult.
 */
#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "engine/Chunked.h"
#include "engine/Configuration.h"
#include "engine/ImageFacts.h"
#include "engine/ImageFiles.h"
#include "metadata/XMPWriter.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/WorkerThread.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <utility>

namespace varnel {

using namespace engine;

namespace {

// Whether a file of `later` has its sidecar where a file of `earlier` has (the same name but
// for the extension): it is read only after the earlier one's caption was written.
bool shareASidecar(const QStringList &earlier, const QStringList &later)
{
    // Paths are case-folded, so two sidecar paths that differ only in letter case still count as
    // one file.
    QSet<QString> sidecars;
    for (const QString &path : earlier)
        sidecars.insert(XMPWriter::sidecarPath(path).toCaseFolded());
    // Stops at the first later path whose sidecar matches; an empty later list gives false.
    return std::any_of(later.begin(), later.end(), [&sidecars](const QString &path) {
        return sidecars.contains(XMPWriter::sidecarPath(path).toCaseFolded());
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The alerts of the folder run

QCoro::Task<> Analyzer::showCodeReplacementsRequiredAlert()
{
    // The button chosen is awaited but not used.
    QCoro::Task<int> asking = alerts().present(
        ModalAlert::notice(ModalAlert::Style::warning, QStringLiteral("Code Replacement File Required"),
                           QStringLiteral("A Photo Mechanic Code Replacement file is required to generate captions.")));
    co_await std::move(asking);
    // The refusal is recorded only after the alert is dismissed.
    m_status.refuseRun(QStringLiteral("Code replacement file required."));
}

QCoro::Task<> Analyzer::showNoNewImagesAlert()
{
    QCoro::Task<int> asking = alerts().present(ModalAlert::notice(
        ModalAlert::Style::informational, QStringLiteral("No New Images Found"),
        QStringLiteral("All images in the selected folder have already been processed, or no RAW files with "
                       "XMP sidecars were found.")));
    // Awaited so the caller goes on only once the alert is closed; the answer is discarded.
    co_await std::move(asking);
}

// ---------------------------------------------------------------------------------------------
// The folder run and the manual selection

QCoro::Task<std::optional<Analyzer::FolderRun>> Analyzer::captionFolder(bool onlyNew)
{
    SettingsStore &store = settings();
    QString folder;
    // An FTP source captions the folder the files are delivered to; any other source captions the
    // ingest folder.
    if (store.sourceType() == SourceType::ftp) {
        const std::optional<QUrl> destination = store.destinationFolder();
        if (!destination) {
            m_status.refuseRun(QStringLiteral("No FTP destination folder selected. Choose a folder first."));
            log(QStringLiteral("[Analyzer] ERROR: No FTP destination folder selected for recaption operation."));
            co_return std::nullopt;
        }
        folder = destination->toLocalFile();
        log(QStringLiteral("[Analyzer] RECAPTION: Using FTP destination folder: ") + escapedControlCharacters(folder));
    } else {
        const std::optional<QUrl> ingest = store.ingestFolder();
        if (!ingest) {
            m_status.refuseRun(QStringLiteral("No folder selected. Choose a folder first."));
            log(QStringLiteral("[Analyzer] ERROR: No ingest folder selected for recaption operation."));
            co_return std::nullopt;
        }
        folder = ingest->toLocalFile();
        log(QStringLiteral("[Analyzer] RECAPTION: Using local watch folder: ") + escapedControlCharacters(folder));
    }

    // The roster of every batch, whatever the settings say meanwhile.
    const std::optional<QString> rosterFile = configuration::codeReplacementsFile(store);
    // A missing roster stops the run before the folder is touched, and the refusal is recorded by
    // the alert coroutine.
    if (!rosterFile) {
        QCoro::Task<> alert = showCodeReplacementsRequiredAlert();
        co_await std::move(alert);
        log(QStringLiteral("[Analyzer] No code replacement file selected or auto-discovered."));
        co_return std::nullopt;
    }

    // This is checked after the roster, so a missing roster is reported ahead of a missing folder.
    if (!QFileInfo(folder).isDir()) {
        m_status.reportFolderNotFound(folder);
        log(QStringLiteral("[Analyzer] ERROR: Folder does not exist or is not accessible: ")
            + escapedControlCharacters(folder));
        co_return std::nullopt;
    }

    // Writes cut off by a kill or a crash leave their temporary files in the folder for good; a
    // run removes those that no write still uses before it lists the folder.
    struct Listed {
        TemporarySweep sweep;
        FolderListing listing;
    };
    // The folder is captured by value because the lambda runs on a worker thread. The sweep and
    // the listing run in one job, so the listing is taken only after the sweep is done.
    auto list = [folder] { return Listed{removeStaleTemporaryFiles(folder), listFolder(folder)}; };
    QCoro::Task<Listed> listing = onWorkerThread(std::move(list));
    const Listed swept = co_await std::move(listing);
    if (!swept.sweep.isEmpty())
        log(QStringLiteral("[Analyzer] RECAPTION: ") + swept.sweep.summary(folder));
    const FolderListing &listed = swept.listing;
    // A listing error ends the run; the sweep summary has already been logged.
    if (listed.error) {
        m_status.reportFolderReadFailed(folder, *listed.error);
        log(QStringLiteral("[Analyzer] ERROR: Failed to read directory at ") + escapedControlCharacters(folder)
            + QStringLiteral(": ") + escapedControlCharacters(*listed.error));
        co_return std::nullopt;
    }
    log(QStringLiteral("[Analyzer] RECAPTION: Found %1 items in folder: ").arg(listed.entries.size())
        + escapedControlCharacters(folder));

    QStringList images;
    for (const FolderEntry &entry : listed.entries) {
        if (!imagefiles::isSupported(entry.path))
            continue;
        // Only a regular file is an image: reading a named pipe would wait for a writer for
        // ever, and a folder or a device cannot be captioned.
        if (entry.kind != EntryKind::regularFile) {
            log(QStringLiteral("[Analyzer] RECAPTION: Skipping ") + escapedControlCharacters(fileNameOf(entry.path))
                + QStringLiteral(": not a regular file (") + entryKindText(entry.kind) + QLatin1Char(')'));
            continue;
        }
        images.append(entry.path);
    }
    // The supported count is taken before the manifest filter so the log can show how many were
    // dropped. For example, 40 supported with 15 in the manifest logs "40 total files, 15 already
    // in manifest, 25 to process".
    const qsizetype supported = images.size();
    if (onlyNew) {
        const ProcessedFilesManifest &processed = manifest();
        images.removeIf([&processed](const QString &path) { return processed.isProcessed(path); });
        log(QStringLiteral("[Analyzer] Analyze New Only: Found %1 total files, %2 already in manifest, %3 to process")
                .arg(supported)
                .arg(supported - images.size())
                .arg(images.size()));
    } else {
        log(QStringLiteral("[Analyzer] Force Re-analyze All: Processing all %1 files, ignoring manifest").arg(supported));
    }

    const int n = int(images.size());
    // Called even when n is 0, so the status shows an empty run before the alert.
    m_status.beginFolderRun(n);
    if (n == 0) {
        QCoro::Task<> alert = showNoNewImagesAlert();
        co_await std::move(alert);
        co_return std::nullopt;
    }

    QStringList failedFileNames;
    // Per the log below, each chunk holds up to batchSize paths.
    const QList<QStringList> chunks = chunked(images, batchSize);
    const int batchCount = int(chunks.size());
    printLine(QStringLiteral("[Analyzer] Processing %1 files in %2 batch(es) of up to %3 images each")
                  .arg(n)
                  .arg(batchCount)
                  .arg(batchSize));
    // The next batch's gathering, when it started while this one's captions were written.
    QList<QFuture<ImageFacts>> nextGathering;
    for (int i = 0; i < batchCount; ++i) {
        const QStringList &chunk = chunks[i];
        // The batch number is 1-based, and the last argument is the index of the batch's first
        // file. With batchSize 10, i = 2 gives batch 3 starting at 20.
        m_status.showBatch(i + 1, batchCount, int(chunk.size()), i * batchSize);

        std::function<void()> gatherNext;
        // The next batch is prefetched only when none of its sidecars is one of this batch's.
        // Otherwise it would read a sidecar before this batch had written its caption there. The
        // last batch never prefetches.
        if (i + 1 < batchCount && !shareASidecar(chunk, chunks[i + 1])) {
            // nextGathering is captured by reference and filled while this coroutine is suspended
            // in runBatch; the next iteration hands it over. The next chunk is copied into the
            // lambda.
            gatherNext = [this, &nextGathering, next = chunks[i + 1]] {
                nextGathering = startGatheringForBatch(next);
            };
        }
        // std::exchange hands over whatever gathering the previous batch started and leaves
        // nextGathering empty, so a future is never passed twice. When the previous batch did not
        // prefetch, this list is empty.
        QCoro::Task<QList<FileOutcome>> batch = runBatch(chunk, i * batchSize, &failedFileNames, rosterFile,
                                                         std::exchange(nextGathering, {}), std::move(gatherNext));
        const QList<FileOutcome> outcomes = co_await std::move(batch);
        // Only real failures are named: a file left as it was on purpose did not fail.
        for (int p = 0; p < outcomes.size(); ++p) {
            const QString name = fileNameOf(chunk[p]);
            // A name is added only once, because runBatch can already have added names through the
            // pointer.
            if (outcomes[p] == FileOutcome::failed && !failedFileNames.contains(name))
                failedFileNames.append(name);
        }
    }
    // The processed and failed counts come from the status store, not from the outcomes counted
    // here.
    co_return FolderRun{m_status.store().processed(), m_status.store().failed(), failedFileNames};
}

QCoro::Task<QList<Analyzer::SelectionResult>> Analyzer::analyzeSelection(QStringList imagePaths, int startIndex,
                                                                          std::optional<QString> rosterFile)
{
    // The manual road reports failures per file; the list of names is not used.
    QStringList failedFileNames;
    // No prefetched gathering and no next-batch hook are passed, so runBatch gathers this
    // selection itself.
    QCoro::Task<QList<FileOutcome>> batch = runBatch(imagePaths, startIndex, &failedFileNames, std::move(rosterFile));
    const QList<FileOutcome> outcomes = co_await std::move(batch);
    QList<SelectionResult> results;
    results.reserve(imagePaths.size());
    for (int p = 0; p < imagePaths.size(); ++p) {
        // A path with no outcome counts as failed, so a short outcome list never reads out of
        // range.
        const FileOutcome outcome = outcomes.value(p, FileOutcome::failed);
        // Only a captioned file is a success. An already captioned or left-as-is file is flagged
        // instead, with success false and no error.
        SelectionResult result{fileNameOf(imagePaths[p]), outcome == FileOutcome::captioned, std::nullopt};
        if (outcome == FileOutcome::alreadyCaptioned)
            result.alreadyCaptioned = true;
        else if (outcome == FileOutcome::leftAsIs)
            result.leftAsIs = true;
        else if (!result.success)
            result.error = Error(AnalyzerError::failedToProcess);
        results.append(std::move(result));
    }
    co_return results;
}

} // namespace varnel
