#pragma once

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
// The FTP source is not watched yet: with it, auto mode stops what runs and starts nothing.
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
        // The processing tracker's clock (failure times).
        Clock clock = systemClock();
    };
    struct Timing {
        // How long the six settings must stay quiet before they are applied.
        std::chrono::milliseconds quietTime = std::chrono::milliseconds(500);
        std::chrono::milliseconds pollInterval = std::chrono::seconds(10);
        std::chrono::milliseconds countdownTick = std::chrono::seconds(1);
        LocalFolderScanner::Timing scan = {};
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
    LocalFolderScanner &scanner() { return m_scanner; }

private:
    void settingChanged();
    void applyAutoMode(bool autoMode, SourceType sourceType, const std::optional<QUrl> &watchFolder);
    void startLocalAutoMode(const QString &watchFolder);
    bool hasCodeReplacementsFile(const QString &folder) const;
    // A start that cannot proceed: the status line says why, auto mode goes off and, when
    // `missingItem` names a setting, a configuration notification follows.
    void failStart(const QString &statusText, const std::optional<QString> &missingItem);
    void pollFolder();
    void countdownTick();
    void startScan(const QString &folder);
    // Publishes the countdown on a later turn of the event loop: the value it holds then.
    void publishCountdownLater();

    Services m_services;
    Timing m_timing;
    QTimer m_quietTimer;
    QTimer m_pollTimer;
    QTimer m_countdownTimer;
    int m_secondsUntilNextScan = 0;
    ProcessingTracker m_tracker;
    LocalFolderScanner m_scanner;
    QList<QMetaObject::Connection> m_subscription;
};

} // namespace varnel
