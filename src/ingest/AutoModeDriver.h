#pragma once

#include "ingest/AutoMode.h"
#include "ingest/IngestWatcher.h"
#include "stores/SettingsEnums.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

namespace varnel {

class FTPAutoMode;
class LocalAutoMode;
class NotificationManager;
class SettingsStore;
class StatusStore;

// Turns the settings into a running auto mode. It watches the six settings that decide it (auto
// mode, source type, watch folder, destination folder, FTP host, Code Replacements file) and,
// once they have changed and then stayed quiet for half a second, stops whatever runs and starts
// again in the form the settings now ask for: off, local auto mode over the watch folder, or
// FTP auto mode. Every write of one of the six, even of the value already held, counts as a
// change.
//
// A start that cannot proceed says why in the status line, switches auto mode off (which is
// itself a change: "Auto mode: Off" follows half a second later) and, for a missing API key or
// Code Replacements file, posts a configuration notification. Nothing that runs is cancelled by
// a new start: scans, polls and their captioning run to their end, and the processing tracker
// keeps a file from being captioned twice at once.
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
        LocalAutoMode *local = nullptr;
        FTPAutoMode *ftp = nullptr;
    };
    using Timing = AutoModeTiming;

    // Of `timing`, the quiet time.
    AutoModeDriver(Services services, const Timing &timing, QObject *parent = nullptr);
    ~AutoModeDriver() override;

    // Starts following the settings; the first application, with the stored settings, follows
    // after the quiet time, so auto mode left on resumes by itself. Calling it again replaces
    // the earlier subscription.
    void setupAutoModeObservers();

private:
    void settingChanged();
    void applyAutoMode(bool autoMode, SourceType sourceType, const std::optional<QUrl> &watchFolder);
    // A start that cannot proceed: the status line says why, auto mode goes off and, when the
    // refusal names a setting, a configuration notification follows.
    void failStart(const AutoModeRefusal &refusal);

    Services m_services;
    QTimer m_quietTimer;
    // A folder-events watcher; nothing starts one yet, each application stops and clears it.
    std::unique_ptr<IngestWatcher> m_watcher;
    QList<QMetaObject::Connection> m_subscription;
};

} // namespace varnel
