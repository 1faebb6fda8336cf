/*
 * Turns each step of a captioning run into changes of the shared StatusStore: the status message,
 * the processed, failed and pending counters, the one-based file index and total, and the batch
 * fields. Every public method opens a StatusStore::Update for its whole body, so its changes are
 * grouped together. A folder run goes beginFolderRun, then showBatch and the upload, request and
 * writing steps with a success or failure record per image, then finishFolderRun. Auto mode uses
 * setProgress, a record call, and one of the clear calls instead.
 */
#include "engine/CaptionStatus.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "stores/StatusStore.h"

#include <QFileInfo>

#include <algorithm>

namespace varnel {
namespace {

// Counts the files finished so far, successes plus failures, against the run's total. With 3
// processed, 1 failed and 10 files it gives " (4/10)". The batch record methods call it after
// incrementing, so the count includes the file just recorded.
QString progressCount(const StatusStore &status)
{
    return QStringLiteral(" (%1/%2)").arg(status.processed() + status.failed()).arg(status.totalFiles());
}

} // namespace

CaptionStatus::CaptionStatus(StatusStore &store)
    : m_store(store)
{
}

void CaptionStatus::setProgress(const QString &imagePath)
{
    const QString name = fileNameOf(imagePath);
    printLine(QStringLiteral("[Analyzer] ⚡️ Setting isProcessing=true for ") + escapedControlCharacters(name));
    {
        StatusStore::Update update(m_store);
        m_store.setIsProcessing(true);
        m_store.setCurrentFileName(name);
        // A lone auto-mode file has no folder run behind it, so the total is still 0; setting 1 of
        // 1 keeps the index from showing 0 of 0.
        if (m_store.totalFiles() == 0) {
            m_store.setTotalFiles(1);
            m_store.setCurrentFileIndex(1);
        }
    }
    // This runs after the Update scope has closed, so it prints the values as the store now holds
    // them. A missing file name prints as "nil".
    printLine(QStringLiteral("[Analyzer] ⚡️ Progress set: isProcessing=%1, fileName=%2, index=%3/%4")
                  .arg(m_store.isProcessing() ? QStringLiteral("true") : QStringLiteral("false"),
                       escapedControlCharacters(m_store.currentFileName().value_or(QStringLiteral("nil"))),
                       QString::number(m_store.currentFileIndex()), QString::number(m_store.totalFiles())));
}

void CaptionStatus::recordAutoSuccess(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setProcessed(m_store.processed() + 1);
    m_store.setLastMessage(QStringLiteral("Auto: Processed ") + fileNameOf(imagePath));
}

void CaptionStatus::recordAutoFailure(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setFailed(m_store.failed() + 1);
    m_store.setLastMessage(QStringLiteral("Auto: Failed ") + fileNameOf(imagePath));
}

// Only the progress fields are cleared; the counters and the last message stay as they were.
void CaptionStatus::resetProgress()
{
    StatusStore::Update update(m_store);
    m_store.setIsProcessing(false);
    m_store.setCurrentFileName(std::nullopt);
    m_store.setCurrentFileIndex(0);
    m_store.setTotalFiles(0);
}

void CaptionStatus::clearProgress()
{
    printLine(QStringLiteral("[Analyzer] ⚡️ Clearing progress indicators"));
    resetProgress();
}

void CaptionStatus::clearProgressAfterError()
{
    printLine(QStringLiteral("[Analyzer] ⚡️ Clearing progress indicators (after error)"));
    resetProgress();
}

void CaptionStatus::showPreparing(int fileCount, int startIndex)
{
    StatusStore::Update update(m_store);
    m_store.setLastMessage(QStringLiteral("Preparing ") + imageCountText(fileCount)
                           + QStringLiteral(" for batch processing..."));
    m_store.setCurrentFileName(std::nullopt);
    // Indices reaching the store are one-based, and the index never moves backwards here. With
    // startIndex 5 and a current index of 8 it stays 8; with a current index of 3 it becomes 6.
    m_store.setCurrentFileIndex(std::max(startIndex + 1, m_store.currentFileIndex()));
}

void CaptionStatus::showUploading(int index, const QString &imagePath)
{
    StatusStore::Update update(m_store);
    // The caller's index is zero-based, counted over the whole run; the store keeps it one-based.
    m_store.setCurrentFileIndex(index + 1);
    m_store.setCurrentFileName(fileNameOf(imagePath));
    m_store.setLastMessage(QStringLiteral("Uploading: ") + fileNameOf(imagePath));
}

void CaptionStatus::showBatchRequest(int imageCount, int startIndex)
{
    StatusStore::Update update(m_store);
    m_store.setLastMessage(QStringLiteral("Uploaded ") + imageCountText(imageCount)
                           + QStringLiteral(". Generating captions..."));
    m_store.setCurrentFileName(std::nullopt);
    // The waiting flag stays set until showWritingCaptions clears it when the replies have
    // arrived.
    m_store.setIsWaitingForAPI(true);
    m_store.setCurrentBatchStartIndex(startIndex);
    m_store.setCurrentBatchSize(imageCount);
}

void CaptionStatus::showWritingCaptions()
{
    StatusStore::Update update(m_store);
    m_store.setLastMessage(QStringLiteral("Writing captions to files..."));
    m_store.setCurrentFileName(std::nullopt);
    m_store.setIsWaitingForAPI(false);
}

void CaptionStatus::showCurrentFile(int index, const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setCurrentFileIndex(index + 1);
    m_store.setCurrentFileName(fileNameOf(imagePath));
}

void CaptionStatus::recordBatchSuccess(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setProcessed(m_store.processed() + 1);
    // Pending is decremented without a check, so it only stays accurate if beginFolderRun set it
    // to the run's file count.
    m_store.setPending(m_store.pending() - 1);
    m_store.setCurrentFileName(fileNameOf(imagePath));
    m_store.setLastMessage(QStringLiteral("✓ ") + fileNameOf(imagePath) + progressCount(m_store));
    // Only the success paths call recordImageProcessed, and only the failure paths add to
    // totalFailedAllTime.
    m_store.recordImageProcessed();
}

void CaptionStatus::recordBatchFailure(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setFailed(m_store.failed() + 1);
    m_store.setPending(m_store.pending() - 1);
    m_store.setCurrentFileName(fileNameOf(imagePath));
    m_store.setLastMessage(QStringLiteral("✗ Failed: ") + fileNameOf(imagePath) + progressCount(m_store));
    m_store.setTotalFailedAllTime(m_store.totalFailedAllTime() + 1);
}

void CaptionStatus::recordOneImageSuccess(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setProcessed(m_store.processed() + 1);
    m_store.setPending(m_store.pending() - 1);
    // Unlike recordBatchSuccess, this leaves the current file name unchanged and adds no progress
    // count to the message.
    m_store.setLastMessage(QStringLiteral("Processed: ") + fileNameOf(imagePath));
    m_store.recordImageProcessed();
}

void CaptionStatus::recordImageFailure(const QString &imagePath)
{
    StatusStore::Update update(m_store);
    m_store.setFailed(m_store.failed() + 1);
    m_store.setPending(m_store.pending() - 1);
    m_store.setLastMessage(QStringLiteral("Failed: ") + fileNameOf(imagePath));
    m_store.setTotalFailedAllTime(m_store.totalFailedAllTime() + 1);
}

void CaptionStatus::resetCounters()
{
    StatusStore::Update update(m_store);
    // The status message is left as it is. Callers that reset the counters then set a message of
    // their own.
    m_store.setProcessed(0);
    m_store.setFailed(0);
    m_store.setPending(0);
}

void CaptionStatus::refuseRun(const QString &message)
{
    StatusStore::Update update(m_store);
    // resetCounters opens its own Update inside the one above.
    resetCounters();
    m_store.setLastMessage(message);
}

void CaptionStatus::reportFolderNotFound(const QString &folderPath)
{
    StatusStore::Update update(m_store);
    resetCounters();
    // A failed count of 1 makes the folder problem show as a failure, with no files involved.
    m_store.setFailed(1);
    // Only fileNameOf(folderPath) is shown, not the full path.
    m_store.setLastMessage(QStringLiteral("Folder not found: ") + fileNameOf(folderPath)
                           + QStringLiteral(". Please check your folder settings."));
}

void CaptionStatus::reportFolderReadFailed(const QString &folderPath, const QString &error)
{
    StatusStore::Update update(m_store);
    resetCounters();
    m_store.setFailed(1);
    m_store.setLastMessage(QStringLiteral("Failed to read folder: ") + fileNameOf(folderPath)
                           + QStringLiteral(". Error: ") + error);
}

void CaptionStatus::beginFolderRun(int fileCount)
{
    StatusStore::Update update(m_store);
    m_store.setPending(fileCount);
    m_store.setProcessed(0);
    m_store.setFailed(0);
    m_store.setLastMessage(fileCount > 0
                               ? QStringLiteral("Found %1 file(s) to process. Starting analysis...").arg(fileCount)
                               : QStringLiteral("No new files to process."));
    // With no files the run never enters the processing state, and the message says there is
    // nothing new.
    m_store.setIsProcessing(fileCount != 0);
    m_store.setTotalFiles(fileCount);
    m_store.setCurrentFileIndex(0);
    m_store.setIsWaitingForAPI(false);
    m_store.setCurrentBatchStartIndex(0);
    m_store.setCurrentBatchSize(0);
    m_store.setCurrentBatchNumber(0);
    m_store.setTotalBatchCount(0);
    // Every batch field is zeroed before the timing starts, so nothing from an earlier run carries
    // over.
    m_store.startBatchTiming(fileCount);
}

void CaptionStatus::showBatch(int batchNumber, int batchCount, int batchSize, int startIndex)
{
    StatusStore::Update update(m_store);
    m_store.setCurrentBatchNumber(batchNumber);
    m_store.setTotalBatchCount(batchCount);
    m_store.setCurrentBatchSize(batchSize);
    m_store.setCurrentBatchStartIndex(startIndex);
    // The last argument makes "image" plural for any size but 1; a size of 0 reads "0 images".
    m_store.setLastMessage(QStringLiteral("Processing batch %1 of %2 (%3 image%4)...")
                               .arg(batchNumber)
                               .arg(batchCount)
                               .arg(batchSize)
                               .arg(batchSize == 1 ? QString() : QStringLiteral("s")));
    m_store.setCurrentFileName(std::nullopt);
    // This uses the same forward-only, one-based rule as showPreparing.
    m_store.setCurrentFileIndex(std::max(startIndex + 1, m_store.currentFileIndex()));
}

void CaptionStatus::finishFolderRun()
{
    StatusStore::Update update(m_store);
    // The message is built before anything is reset. Processed and failed are not zeroed below, so
    // the final counts stay visible until the next run resets them.
    m_store.setLastMessage(
        QStringLiteral("Done. Processed: %1, Failed %2.").arg(m_store.processed()).arg(m_store.failed()));
    m_store.setIsProcessing(false);
    m_store.setCurrentFileName(std::nullopt);
    m_store.setCurrentFileIndex(0);
    m_store.setTotalFiles(0);
    m_store.setIsWaitingForAPI(false);
    m_store.setCurrentBatchStartIndex(0);
    m_store.setCurrentBatchSize(0);
    m_store.setCurrentBatchNumber(0);
    m_store.setTotalBatchCount(0);
    // This is called last, after the store's run fields have been cleared.
    m_store.recordBatchCompletion();
}

} // namespace varnel
