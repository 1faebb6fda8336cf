#pragma once

#include "ingest/FTPClient.h"
#include "ingest/FTPWatcher.h"
#include "ingest/IngestWatcher.h"
#include "ingest/LocalFolderScanner.h"
#include "ingest/ProcessingTracker.h"
#include "platform/Clock.h"
#include "stores/SettingsEnums.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class NotificationManager;
class ProcessedFilesManifest;
class SettingsStore;
class StatusStore;

// Auto mode: captions new images without any action of the user. It watches the six settings
// that decide it (auto mode, source type, watch folder, destination folder, FTP host, Code
// Replacements file) and, once they have changed and then stayed quiet for half a second, stops
// whatever runs and starts again in the form the settings now ask for: off, or local mode, which
// scans the watch folder at once and then every 10 seconds with a countdown to the next scan in
// the status. Every write of one of the six, even of the value already held, counts as a change.
//
// A start that cannot proceed says why in the status line, switches auto mode off (which is
// itself a change: "Auto mode: Off" follows half a second later) and, for a missing API key or
// Code Replacements file, posts a configuration notification. Nothing that runs is cancelled by
// a new start: scans and their captioning tasks run to their end, and the processing tracker
// keeps a file from being captioned twice at once.
//
// FTP mode builds a client and a watcher from the FTP settings; the watcher polls the server
// every 10 seconds and hands the images it downloaded to handleNewFTPFiles(), which captions
// them one after another through the same road as the watch folder's files. The countdown then
// restarts at 9 after every poll that ran to its end.
//
// Main thread only. Its lines carry the application's tag ("[AppDelegate] ...").
class AutoModeDriver : public QObject
{
    Q_OBJECT

public:
    // What it works with; every pointer is required and must outlive the driver.
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        NotificationManager *notifications = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        // The engine's road for one new file.
        LocalFolderScanner::Captioner caption;
        // The clock of the processing tracker (failure times) and of the scan (whether a file
        // was modified just now).
        Clock clock = systemClock();
        // The record of FTP downloads; the driver keeps the one in the user's data folder when
        // none is given.
        FTPDownloadRecord *downloads = nullptr;
    };
    struct Timing {
        // How long the six settings must stay quiet before they are applied.
        std::chrono::milliseconds quietTime = std::chrono::milliseconds(500);
        std::chrono::milliseconds pollInterval = std::chrono::seconds(10);
        std::chrono::milliseconds countdownTick = std::chrono::seconds(1);
        LocalFolderScanner::Timing scan = {};
        // FTP mode: the poll interval, the watcher's stability waits, the client's time limits
        // and the pause before a downloaded file is captioned.
        double ftpPollInterval = 10.0;
        FTPWatcher::Timing ftp = {};
        FTPClient::Limits ftpLimits = {};
        std::chrono::milliseconds ftpStartDelay = std::chrono::seconds(1);
    };
    // The countdown's value at every start and every poll.
    static constexpr int countdownStart = 9;

    AutoModeDriver(Services services, Timing timing, QObject *parent = nullptr);
    ~AutoModeDriver() override;

    // Starts following the settings; the first application, with the stored settings, follows
    // after the quiet time, so auto mode left on resumes by itself. Calling it again replaces
    // the earlier subscription.
    void setupAutoModeObservers();

    // Seconds to the next scan, as published to the status store's `nextScanCountdown`.
    int secondsUntilNextScan() const { return m_secondsUntilNextScan; }
    // Whether local mode's poll timer runs.
    bool isPolling() const { return m_pollTimer.isActive(); }
    // Whether a change waits for its quiet time to end before it is applied.
    bool isApplicationPending() const { return m_quietTimer.isActive(); }
    ProcessingTracker &tracker() { return m_tracker; }
    // The watcher of FTP mode; null when FTP mode does not run.
    FTPWatcher *ftpWatcher() const { return m_ftpWatcher.get(); }

    // The FTP road's end: the images a poll downloaded (possibly none). Restarts the countdown
    // and captions them in a task of their own.
    void handleNewFTPFiles(const QList<QUrl> &files);
    // Captions the files one after another, keeping the progress fields of the status.
    QCoro::Task<> processDownloadedFiles(QList<QUrl> files);
    // Captions one downloaded file unless it is in progress, already captioned (it is then
    // removed from the download folder), missing or empty; a RAW file gets a sidecar first.
    // Records a success in the manifest. Never throws.
    QCoro::Task<> processDownloadedFile(QUrl file);
    LocalFolderScanner &scanner() { return m_scanner; }

    // The main window's "download and caption everything" request: checks the source type and
    // the FTP settings (a problem shows in the FTP status), then lets FTP mode's watcher, or one
    // built for this request alone, download everything not yet at home, and captions what it
    // brought one file after another. The result is one notification with the counts. A request
    // while another transfer writes the download folder is refused by the watcher.
    void handleManualFTPDownload();
    // The watcher's completion: captions the downloaded files in a task of their own.
    void handleManualDownloadCompletion(const QList<QUrl> &files);
    QCoro::Task<> processManuallyDownloadedFiles(QList<QUrl> files);
    // "Finished captioning <n> file(s)" and the progress fields back at rest.
    void finishFTPBatchStatus(const QList<QUrl> &files);

private:
    void settingChanged();
    void applyAutoMode(bool autoMode, SourceType sourceType, const std::optional<QUrl> &watchFolder);
    void startLocalAutoMode(const QString &watchFolder);
    void startFTPAutoMode();
    bool hasCodeReplacementsFile(const QString &folder) const;
    // A start that cannot proceed: the status line says why, auto mode goes off and, when
    // `missingItem` names a setting, a configuration notification follows.
    void failStart(const QString &statusText, const std::optional<QString> &missingItem);
    void pollFolder();
    void countdownTick();
    void startScan(const QString &folder);
    // Publishes `value` on a later turn of the event loop, or the countdown's value then, unless
    // auto mode has stopped by that turn.
    void publishCountdownLater(std::optional<int> value = std::nullopt);

    Services m_services;
    Timing m_timing;
    QTimer m_quietTimer;
    QTimer m_pollTimer;
    QTimer m_countdownTimer;
    int m_secondsUntilNextScan = 0;
    ProcessingTracker m_tracker;
    LocalFolderScanner m_scanner;
    XMPWriter m_xmp;
    std::unique_ptr<FTPDownloadRecord> m_ownDownloads;
    FTPDownloadRecord *m_downloads;
    std::shared_ptr<FTPWatcher> m_ftpWatcher;
    // A folder-events watcher; nothing starts one yet, each application stops and clears it.
    std::unique_ptr<IngestWatcher> m_watcher;
    QList<QMetaObject::Connection> m_subscription;
};

} // namespace varnel
