#include "engine/Analyzer.h"

#include "engine/AnalyzerInternal.h"
#include "engine/Chunked.h"
#include "platform/MainThread.h"
#include "platform/ModalAlert.h"
#include "platform/WorkerThread.h"
#include "services/NotificationManager.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace varnel {

using namespace engine;

namespace {

// One entry of a folder listing.
struct ListedEntry {
    QString path;
    bool isDirectory = false;
};

struct Listing {
    QList<ListedEntry> entries;
    std::optional<QString> error;
};

// The folder's direct entries without hidden ones (names beginning with a dot), sorted by name:
// the directory's own order on Linux file systems is a hash order that means nothing to a user.
Listing listFolder(const QString &folder)
{
    Listing listing;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        listing.error = QString::fromLocal8Bit(std::strerror(errno));
        return listing;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        ListedEntry listed;
        listed.path = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        if (entry->d_type == DT_DIR)
            listed.isDirectory = true;
        else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            listed.isDirectory = QFileInfo(listed.path).isDir();
        listing.entries.append(std::move(listed));
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        listing.entries.clear();
        listing.error = QString::fromLocal8Bit(std::strerror(readError));
        return listing;
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const ListedEntry &a, const ListedEntry &b) { return a.path < b.path; });
    return listing;
}

QString folderNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

ProcessedFilesManifest &Analyzer::manifest() const
{
    return m_services.manifest ? *m_services.manifest : ProcessedFilesManifest::shared();
}

NotificationManager *Analyzer::notifications() const
{
    return m_services.notifications;
}

// ---------------------------------------------------------------------------------------------
// Status operations and alerts of the folder run

QCoro::Task<> Analyzer::showCodeReplacementsRequiredAlert()
{
    ModalAlert alert;
    alert.style = ModalAlert::Style::warning;
    alert.title = QStringLiteral("Code Replacement File Required");
    alert.text = QStringLiteral("A Photo Mechanic Code Replacement file is required to generate captions.");
    alert.buttons = {QStringLiteral("OK")};
    alert.defaultButton = 0;
    alert.cancelButton = 0;
    QCoro::Task<int> asking = alerts().present(std::move(alert));
    co_await std::move(asking);
    resetCounters();
    status().setLastMessage(QStringLiteral("Code replacement file required."));
}

void Analyzer::reportFolderNotFound(const QString &folderPath)
{
    resetCounters();
    status().setFailed(1);
    status().setLastMessage(QStringLiteral("Folder not found: ") + folderNameOf(folderPath)
                            + QStringLiteral(". Please check your folder settings."));
}

void Analyzer::reportFolderReadFailed(const QString &folderPath, const QString &error)
{
    resetCounters();
    status().setFailed(1);
    status().setLastMessage(QStringLiteral("Failed to read folder: ") + folderNameOf(folderPath)
                            + QStringLiteral(". Error: ") + error);
}

void Analyzer::beginFolderRunStatus(int fileCount)
{
    StatusStore &store = status();
    store.setPending(fileCount);
    store.setProcessed(0);
    store.setFailed(0);
    store.setLastMessage(fileCount > 0 ? QStringLiteral("Found %1 file(s) to process. Starting analysis...").arg(fileCount)
                                       : QStringLiteral("No new files to process."));
    store.setIsProcessing(fileCount != 0);
    store.setTotalFiles(fileCount);
    store.setCurrentFileIndex(0);
    store.setIsWaitingForAPI(false);
    store.setCurrentBatchStartIndex(0);
    store.setCurrentBatchSize(0);
    store.setCurrentBatchNumber(0);
    store.setTotalBatchCount(0);
    store.startBatchTiming(fileCount);
}

QCoro::Task<> Analyzer::showNoNewImagesAlert()
{
    ModalAlert alert;
    alert.style = ModalAlert::Style::informational;
    alert.title = QStringLiteral("No New Images Found");
    alert.text = QStringLiteral("All images in the selected folder have already been processed, or no RAW files with "
                                "XMP sidecars were found.");
    alert.buttons = {QStringLiteral("OK")};
    alert.defaultButton = 0;
    alert.cancelButton = 0;
    QCoro::Task<int> asking = alerts().present(std::move(alert));
    co_await std::move(asking);
}

void Analyzer::finishFolderRun(const QStringList &failedFileNames)
{
    StatusStore &store = status();
    store.setLastMessage(QStringLiteral("Done. Processed: %1, Failed %2.").arg(store.processed()).arg(store.failed()));
    store.setIsProcessing(false);
    store.setCurrentFileName(std::nullopt);
    store.setCurrentFileIndex(0);
    store.setTotalFiles(0);
    store.setIsWaitingForAPI(false);
    store.setCurrentBatchStartIndex(0);
    store.setCurrentBatchSize(0);
    store.setCurrentBatchNumber(0);
    store.setTotalBatchCount(0);
    store.recordBatchCompletion();

    const int processed = store.processed();
    const int failed = store.failed();
    if (processed < 1 && failed < 1)
        return;
    // The notification goes out on its own; the run does not wait for it.
    if (NotificationManager *manager = notifications()) {
        startLater([manager, processed, failed, failedFileNames]() {
            return manager->notifyProcessingResult(processed, failed, failedFileNames);
        });
    } else {
        NotificationManager::post([processed, failed, failedFileNames](NotificationManager &shared) {
            return shared.notifyProcessingResult(processed, failed, failedFileNames);
        });
    }
}

// ---------------------------------------------------------------------------------------------
// The folder run and the manual selection

QCoro::Task<> Analyzer::captionFolder(bool onlyNew)
{
    // A second run over the same folder would caption, and pay for, every file twice.
    if (m_folderRunActive) {
        status().setLastMessage(QStringLiteral("Caption All is already running."));
        log(QStringLiteral("[Analyzer] Caption All is already running; the new request was ignored."));
        co_return;
    }
    m_folderRunActive = true;
    struct Active {
        bool &flag;
        ~Active() { flag = false; }
    } active{m_folderRunActive};

    QCoro::Task<> running = runFolder(onlyNew);
    co_await std::move(running);
}

QCoro::Task<> Analyzer::runFolder(bool onlyNew)
{
    SettingsStore &store = settings();
    QString folder;
    if (store.sourceType() == SourceType::ftp) {
        const std::optional<QUrl> destination = store.destinationFolder();
        if (!destination) {
            resetCounters();
            status().setLastMessage(QStringLiteral("No FTP destination folder selected. Choose a folder first."));
            log(QStringLiteral("[Analyzer] ERROR: No FTP destination folder selected for recaption operation."));
            co_return;
        }
        folder = destination->toLocalFile();
        log(QStringLiteral("[Analyzer] RECAPTION: Using FTP destination folder: ") + folder);
    } else {
        const std::optional<QUrl> ingest = store.ingestFolder();
        if (!ingest) {
            resetCounters();
            status().setLastMessage(QStringLiteral("No folder selected. Choose a folder first."));
            log(QStringLiteral("[Analyzer] ERROR: No ingest folder selected for recaption operation."));
            co_return;
        }
        folder = ingest->toLocalFile();
        log(QStringLiteral("[Analyzer] RECAPTION: Using local watch folder: ") + folder);
    }

    if (!hasCodeReplacements(folder)) {
        QCoro::Task<> alert = showCodeReplacementsRequiredAlert();
        co_await std::move(alert);
        log(QStringLiteral("[Analyzer] No code replacement file selected or auto-discovered."));
        co_return;
    }

    if (!QFileInfo(folder).isDir()) {
        reportFolderNotFound(folder);
        log(QStringLiteral("[Analyzer] ERROR: Folder does not exist or is not accessible: ") + folder);
        co_return;
    }

    auto list = [folder] { return listFolder(folder); };
    QCoro::Task<Listing> listing = onWorkerThread(std::move(list));
    const Listing listed = co_await std::move(listing);
    if (listed.error) {
        reportFolderReadFailed(folder, *listed.error);
        log(QStringLiteral("[Analyzer] ERROR: Failed to read directory at ") + folder + QStringLiteral(": ")
            + *listed.error);
        co_return;
    }
    log(QStringLiteral("[Analyzer] RECAPTION: Found %1 items in folder: ").arg(listed.entries.size()) + folder);

    QStringList images;
    for (const ListedEntry &entry : listed.entries) {
        if (!entry.isDirectory && isSupported(entry.path))
            images.append(entry.path);
    }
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
    beginFolderRunStatus(n);
    if (n == 0) {
        QCoro::Task<> alert = showNoNewImagesAlert();
        co_await std::move(alert);
        co_return;
    }

    QStringList failedFileNames;
    const QList<QStringList> chunks = chunked(images, batchSize);
    const int batchCount = int(chunks.size());
    printLine(QStringLiteral("[Analyzer] Processing %1 files in %2 batch(es) of up to %3 images each")
                  .arg(n)
                  .arg(batchCount)
                  .arg(batchSize));
    StatusStore &progress = status();
    for (int i = 0; i < batchCount; ++i) {
        const QStringList &chunk = chunks[i];
        const int k = int(chunk.size());
        progress.setCurrentBatchNumber(i + 1);
        progress.setTotalBatchCount(batchCount);
        progress.setCurrentBatchSize(k);
        progress.setCurrentBatchStartIndex(i * batchSize);
        progress.setLastMessage(QStringLiteral("Processing batch %1 of %2 (%3 image%4)...")
                                    .arg(i + 1)
                                    .arg(batchCount)
                                    .arg(k)
                                    .arg(k == 1 ? QString() : QStringLiteral("s")));
        progress.setCurrentFileName(std::nullopt);
        progress.setCurrentFileIndex(std::max(i * batchSize + 1, progress.currentFileIndex()));

        QCoro::Task<QList<FileOutcome>> batch = runBatch(chunk, i * batchSize, &failedFileNames, folder);
        const QList<FileOutcome> outcomes = co_await std::move(batch);
        // Only real failures are named: a file left as it was on purpose did not fail.
        for (int p = 0; p < outcomes.size(); ++p) {
            const QString name = fileNameOf(chunk[p]);
            if (outcomes[p] == FileOutcome::failed && !failedFileNames.contains(name))
                failedFileNames.append(name);
        }
    }
    const QString completion
        = QStringLiteral("[Analyzer] Completed. Processed %1, Failed %2").arg(progress.processed()).arg(progress.failed());

    finishFolderRun(failedFileNames);
    log(completion);
}

QCoro::Task<QList<Analyzer::SelectionResult>> Analyzer::analyzeSelection(QStringList imagePaths, int startIndex)
{
    // The manual road reports failures per file; the list of names is not used.
    QStringList failedFileNames;
    QCoro::Task<BatchResult> batch = analyzeBatch(imagePaths, startIndex, &failedFileNames);
    const BatchResult pairs = co_await std::move(batch);
    QList<SelectionResult> results;
    results.reserve(pairs.size());
    for (const auto &[fileName, success] : pairs) {
        SelectionResult result{fileName, success, std::nullopt};
        if (!success)
            result.error = AnalyzerError::processingFailed();
        results.append(std::move(result));
    }
    co_return results;
}

} // namespace varnel
