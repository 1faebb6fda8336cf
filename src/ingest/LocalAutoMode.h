#pragma once

#include "ingest/AutoMode.h"
#include "ingest/LocalFolderScanner.h"
#include "ingest/ScanCountdown.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace varnel {

class FileCaptioning;
class SettingsStore;
class StatusStore;

// Local auto mode: the watch folder scanned at once and then every 10 seconds, with the
// countdown to the next scan in the status. A scan starts at every poll, also while the last
// one still runs; scans already started run to their end when auto mode stops. Main thread
// only; its lines carry the application's tag ("[AppDelegate] ...").
class LocalAutoMode : public QObject
{
    Q_OBJECT

public:
    // What it works with; every pointer is required and must outlive it.
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        // The checks and the captioning of each file (the run coordinator's).
        FileCaptioning *files = nullptr;
    };

    LocalAutoMode(Services services, const AutoModeTiming &timing, QObject *parent = nullptr);
    ~LocalAutoMode() override;

    // Starts watching `watchFolder`: the status line names it, the polls and the countdown begin
    // and the first scan follows at once. Refused, with nothing started, without an API key or a
    // Code Replacements file (chosen, or of a default name in the watch folder).
    std::optional<AutoModeRefusal> start(const QString &watchFolder);
    // No new poll or tick; scans under way go on.
    void stop();

private:
    void pollFolder();
    void startScan(const QString &folder);

    Services m_services;
    QTimer m_pollTimer;
    ScanCountdown m_countdown;
    LocalFolderScanner m_scanner;
};

} // namespace varnel
