#pragma once

#include "platform/SharedInstance.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace varnel {

class AnalyticsStore;
class UsageAnalytics;
class UserDefaults;

// The observable state of the work in progress and the all-time statistics (main thread only).
// Every write of a published field notifies `changed()`, a write of the value already held
// included; writes made while an `Update` lives are notified once, when it ends. The three
// all-time counters are written to UserDefaults by their setters on every write, and reach the
// file with the other counters of the moment (UserDefaults::Sync::soon), at the latest when the
// defaults go; the processing times are written by recordBatchCompletion().
class StatusStore : public QObject
{
    Q_OBJECT

public:
    static inline const QString totalProcessedKey = QStringLiteral("stats_totalProcessed");
    static inline const QString totalFailedKey = QStringLiteral("stats_totalFailed");
    static inline const QString lifetimeImagesProcessedKey = QStringLiteral("lifetime_imagesProcessed");
    static inline const QString processingTimesKey = QStringLiteral("stats_processingTimes");
    static constexpr int maxProcessingTimesCount = 100;

    // `analytics` is told of every image recorded as processed; it may be null in tools that
    // keep no usage figures.
    StatusStore(UserDefaults &defaults, AnalyticsStore *analytics, UsageAnalytics &usageAnalytics,
                Clock clock = systemClock(), QObject *parent = nullptr);
    ~StatusStore() override;

    // The instance the running program installed (its composition root made it).
    static StatusStore &shared() { return SharedInstance<StatusStore>::get("StatusStore"); }
    static void setShared(StatusStore *instance) { SharedInstance<StatusStore>::set(instance); }

    // Groups the writes made while it lives into one `changed()` at its end (nothing when none
    // was made), so observers never see a status that is half old and half new. Nests.
    class Update
    {
    public:
        explicit Update(StatusStore &store);
        ~Update();
        Update(const Update &) = delete;
        Update &operator=(const Update &) = delete;

    private:
        StatusStore &m_store;
    };

    // The current run.
    int processed() const { return m_processed; }
    void setProcessed(int value) { assign(m_processed, value); }
    int failed() const { return m_failed; }
    void setFailed(int value) { assign(m_failed, value); }
    int pending() const { return m_pending; }
    void setPending(int value) { assign(m_pending, value); }
    std::optional<QString> lastMessage() const { return m_lastMessage; }
    void setLastMessage(const std::optional<QString> &value) { assign(m_lastMessage, value); }
    std::optional<int> nextScanCountdown() const { return m_nextScanCountdown; }
    void setNextScanCountdown(std::optional<int> value) { assign(m_nextScanCountdown, value); }
    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool value) { assign(m_isProcessing, value); }
    std::optional<QString> currentFileName() const { return m_currentFileName; }
    void setCurrentFileName(const std::optional<QString> &value) { assign(m_currentFileName, value); }
    int totalFiles() const { return m_totalFiles; }
    void setTotalFiles(int value) { assign(m_totalFiles, value); }
    int currentFileIndex() const { return m_currentFileIndex; }
    void setCurrentFileIndex(int value) { assign(m_currentFileIndex, value); }
    bool isWaitingForAPI() const { return m_isWaitingForAPI; }
    void setIsWaitingForAPI(bool value) { assign(m_isWaitingForAPI, value); }
    int currentBatchStartIndex() const { return m_currentBatchStartIndex; }
    void setCurrentBatchStartIndex(int value) { assign(m_currentBatchStartIndex, value); }
    int currentBatchSize() const { return m_currentBatchSize; }
    void setCurrentBatchSize(int value) { assign(m_currentBatchSize, value); }
    int currentBatchNumber() const { return m_currentBatchNumber; }
    void setCurrentBatchNumber(int value) { assign(m_currentBatchNumber, value); }
    int totalBatchCount() const { return m_totalBatchCount; }
    void setTotalBatchCount(int value) { assign(m_totalBatchCount, value); }

    // FTP ingest.
    std::optional<QString> ftpStatusMessage() const { return m_ftpStatusMessage; }
    void setFtpStatusMessage(const std::optional<QString> &value) { assign(m_ftpStatusMessage, value); }
    bool ftpIsChecking() const { return m_ftpIsChecking; }
    void setFtpIsChecking(bool value) { assign(m_ftpIsChecking, value); }
    bool ftpIsDownloading() const { return m_ftpIsDownloading; }
    void setFtpIsDownloading(bool value) { assign(m_ftpIsDownloading, value); }
    int ftpFilesFound() const { return m_ftpFilesFound; }
    void setFtpFilesFound(int value) { assign(m_ftpFilesFound, value); }
    int ftpFilesDownloaded() const { return m_ftpFilesDownloaded; }
    void setFtpFilesDownloaded(int value) { assign(m_ftpFilesDownloaded, value); }
    int ftpImagesDownloaded() const { return m_ftpImagesDownloaded; }
    void setFtpImagesDownloaded(int value) { assign(m_ftpImagesDownloaded, value); }
    int ftpMetadataDownloaded() const { return m_ftpMetadataDownloaded; }
    void setFtpMetadataDownloaded(int value) { assign(m_ftpMetadataDownloaded, value); }
    double ftpDownloadProgress() const { return m_ftpDownloadProgress; }
    void setFtpDownloadProgress(double value) { assign(m_ftpDownloadProgress, value); }
    qint64 ftpTotalBytesToDownload() const { return m_ftpTotalBytesToDownload; }
    void setFtpTotalBytesToDownload(qint64 value) { assign(m_ftpTotalBytesToDownload, value); }
    qint64 ftpBytesDownloaded() const { return m_ftpBytesDownloaded; }
    void setFtpBytesDownloaded(qint64 value) { assign(m_ftpBytesDownloaded, value); }

    // All-time statistics, persisted by their setters.
    int totalProcessedAllTime() const { return m_totalProcessedAllTime; }
    void setTotalProcessedAllTime(int value);
    int totalFailedAllTime() const { return m_totalFailedAllTime; }
    void setTotalFailedAllTime(int value);
    int lifetimeImagesProcessed() const { return m_lifetimeImagesProcessed; }
    void setLifetimeImagesProcessed(int value);

    // Seconds per image of finished timed runs, oldest first, at most 100. Not published.
    QList<double> processingTimes() const { return m_processingTimes; }
    void setProcessingTimes(const QList<double> &value) { m_processingTimes = value; }

    // The timed run: set together when a folder run has counted its files. Not published.
    std::optional<QDateTime> batchStartTime() const { return m_batchStartTime; }
    void setBatchStartTime(const std::optional<QDateTime> &value) { m_batchStartTime = value; }
    // Starts timing a run of `imageCount` images now, on the store's clock.
    void startBatchTiming(int imageCount)
    {
        m_batchStartTime = m_clock();
        m_batchImageCount = imageCount;
    }
    int batchImageCount() const { return m_batchImageCount; }
    void setBatchImageCount(int value) { m_batchImageCount = value; }

    // One more image captioned.
    void recordImageProcessed();
    // Closes the timed run, if there is one with at least one image.
    void recordBatchCompletion();
    // The settings window's reset: both all-time counters to 0 and the processing times gone;
    // the lifetime count stays. True when the settings file holds the reset.
    bool clearStatistics();

    double overallProgress() const;
    double currentBatchProgress() const;
    double batchAwareProgress() const;
    // All-time success percentage.
    double successRate() const;

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void assign(T &member, const T &value)
    {
        member = value;
        announce();
    }
    void announce();

    UserDefaults &m_defaults;
    AnalyticsStore *m_analytics;
    UsageAnalytics &m_usageAnalytics;
    Clock m_clock;
    int m_openUpdates = 0;
    bool m_changedInUpdate = false;

    int m_processed = 0;
    int m_failed = 0;
    int m_pending = 0;
    std::optional<QString> m_lastMessage;
    std::optional<int> m_nextScanCountdown;
    std::optional<QString> m_ftpStatusMessage;
    bool m_ftpIsChecking = false;
    bool m_ftpIsDownloading = false;
    int m_ftpFilesFound = 0;
    int m_ftpFilesDownloaded = 0;
    int m_ftpImagesDownloaded = 0;
    int m_ftpMetadataDownloaded = 0;
    double m_ftpDownloadProgress = 0;
    qint64 m_ftpTotalBytesToDownload = 0;
    qint64 m_ftpBytesDownloaded = 0;
    bool m_isProcessing = false;
    std::optional<QString> m_currentFileName;
    int m_totalFiles = 0;
    int m_currentFileIndex = 0;
    bool m_isWaitingForAPI = false;
    int m_currentBatchStartIndex = 0;
    int m_currentBatchSize = 0;
    int m_currentBatchNumber = 0;
    int m_totalBatchCount = 0;
    int m_totalProcessedAllTime = 0;
    int m_totalFailedAllTime = 0;
    int m_lifetimeImagesProcessed = 0;
    QList<double> m_processingTimes;
    std::optional<QDateTime> m_batchStartTime;
    int m_batchImageCount = 0;
};

} // namespace varnel
