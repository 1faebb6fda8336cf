#pragma once

#include <QString>

namespace varnel {

class StatusStore;

// What the caption engine shows of its work in the status store: the status line, the counters
// and the progress of every road. Each operation is one update of the store, announced once, so
// an observer never sees a new count beside an old message. Main thread only.
class CaptionStatus
{
public:
    explicit CaptionStatus(StatusStore &store);

    const StatusStore &store() const { return m_store; }

    // The single-file road of auto mode.
    void setProgress(const QString &imagePath); // also prints the two progress lines
    void recordAutoSuccess(const QString &imagePath);
    void recordAutoFailure(const QString &imagePath);
    void clearProgress();
    void clearProgressAfterError();
    // No key: progress cleared before the user is asked for it.
    void resetProgress();

    // The batch road.
    void showPreparing(int fileCount, int startIndex);
    void showUploading(int index, const QString &imagePath);
    void showBatchRequest(int imageCount, int startIndex);
    void showWritingCaptions();
    // The file of a batch at `index` (counted over the whole run) is being captioned now.
    void showCurrentFile(int index, const QString &imagePath);
    void recordBatchSuccess(const QString &imagePath);
    void recordBatchFailure(const QString &imagePath);
    void recordOneImageSuccess(const QString &imagePath);
    // A file captioned by its own request after a failed batch request reads like one captioned
    // by the batch.
    void recordFallbackSuccess(const QString &imagePath) { recordBatchSuccess(imagePath); }
    void recordImageFailure(const QString &imagePath);

    // The folder run.
    void resetCounters();
    // The counters reset and `message` shown: the run could not start.
    void refuseRun(const QString &message);
    void reportFolderNotFound(const QString &folderPath);
    void reportFolderReadFailed(const QString &folderPath, const QString &error);
    void beginFolderRun(int fileCount);
    void showBatch(int batchNumber, int batchCount, int batchSize, int startIndex);
    // Closes the run's status and its timing; its owner calls it when a run has captioned.
    void finishFolderRun();

private:
    StatusStore &m_store;
};

} // namespace varnel
