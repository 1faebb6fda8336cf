#pragma once

#include "app/ManualRun.h"
#include "app/Readiness.h"
#include "ingest/FileCaptioning.h"
#include "ingest/ManualFTPDownload.h"
#include "ingest/ProcessingTracker.h"
#include "ingest/RunGuard.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace varnel {

class AlertPresenter;
class Analyzer;
class FTPDownloadRecord;
class NotificationManager;
class ProcessedFilesManifest;
class SettingsStore;
class StatusStore;

// What the runs ask of the application's shell: a folder shown on the desktop. The application
// object answers (AppDelegate); until one is attached (the engine driver, tests of the windows
// alone) a request goes no further. The Settings window is asked for as every window asks for it,
// by posting "ShowSettingsWindow".
class ShellRequests
{
public:
    virtual ~ShellRequests() = default;
    // The folder in the desktop's file manager.
    virtual void openFolder(const QString &path) = 0;
};

// The one owner of captioning runs. Whatever starts one (a button of the main window, the
// application's notifications, auto mode's scans and polls) comes here, through typed functions:
//
//   - the readiness of the main window's actions and of its auto-mode switch, one rule per
//     question (Readiness.h over engine/Configuration.h, which the roads ask too);
//   - the one-run-at-a-time rule: its RunGuard, whose leases the runs hold and give back however
//     they end;
//   - the checks before auto mode captions one file and the step that captions it
//     (FileCaptioning, with the processing tracker), which auto mode's parts are given;
//   - the runs the user starts ("Caption All", a selection, everything on the FTP server), each
//     reported at its end with its own texts;
//   - the question for a missing API key, wherever a run meets it.
//
// Main thread only; made once by the composition root (ApplicationContext).
class RunCoordinator : public QObject
{
    Q_OBJECT

public:
    // What it works with; every pointer but `selection` and `downloads` is required and must
    // outlive it.
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        NotificationManager *notifications = nullptr;
        Analyzer *analyzer = nullptr;
        // The road of a selection; null: the engine's.
        SelectionEngine *selection = nullptr;
        // The clock of the processing tracker and of the checks.
        Clock clock = systemClock();
        // The record of FTP downloads, where the FTP road's captioning records the sidecars it
        // makes; none: they are not recorded.
        FTPDownloadRecord *downloads = nullptr;
    };

    explicit RunCoordinator(Services services, QObject *parent = nullptr);
    ~RunCoordinator() override;

    // What the application object gives once it has made them: the shell that answers the runs'
    // requests for windows, and the download of everything on the FTP server (auto mode's). Null
    // detaches them; they must outlive the coordinator or be detached first.
    void attachShell(ShellRequests *shell) { m_shell = shell; }
    void attachFTPDownload(ManualFTPDownload *download) { m_ftpDownload = download; }

    // The main window's readiness as of now (settings, the store's copy of the key, the disk).
    bool isReadyToProcess() const;
    QStringList missingConfiguration() const;
    // Why the auto-mode switch may not be turned on (the first problem only), or nothing.
    std::optional<readiness::AlertText> autoModeRefusal() const;

    // The one-run rule, and the checks and captioning of auto mode's files.
    RunGuard &guard() { return m_guard; }
    FileCaptioning &files() { return m_files; }
    // "Caption All" or a selection is under way: another is refused.
    bool isRunUnderWay() const { return m_guard.isRunUnderWay(); }

    // "Caption All": the folder run over the source's folder, every image (only those the
    // manifest does not hold when `onlyNew`). It takes the run lease at the call: while another
    // run of the user's is under way nothing starts and none is returned. Otherwise it runs at
    // once up to its first wait and goes on by itself; the task returned ends with it and need not
    // be awaited. At its end: "Done. Processed: n, Failed m.", the run's timing, a notification
    // of the outcome and the line "[Analyzer] Completed. Processed n, Failed m".
    std::optional<QCoro::Task<>> captionEverything(bool onlyNew = false);

    // The images the user picked (local files), in chunks of ten (ManualRun), each with the Code
    // Replacements file the settings name at the call. It takes the run lease at the call, as
    // captionEverything() does; its alerts go to `alerts`, which must outlive the run. The task
    // ends with the run's tally; an exception of the engine or the manifest ends the run's status
    // and goes on to the caller.
    std::optional<QCoro::Task<ManualRunTally>> captionSelection(QStringList imagePaths, AlertPresenter &alerts);

    // "Download & Caption ALL from FTP Server" (the main window, "TriggerManualFTPDownload"):
    // the manual FTP download, whether or not auto mode runs. At its end, when it brought
    // anything: the FTP status "Finished captioning n file(s)", the progress at rest, and a
    // notification of the counts with the line "[AppDelegate] Manual FTP download notification
    // sent: s successful, f failed" when any file was captioned or failed. Without a download
    // attached, the request is logged.
    void downloadEverythingFromFTP();

    // A run found no API key: "OpenAI API Key Required" on `alerts` (not again while it is up),
    // auto mode switched off first, "Open Settings" bringing the Settings window, and the status
    // line "Please add your API key in Settings." once it is answered.
    QCoro::Task<> askForAPIKey(AlertPresenter &alerts);

    // The answers to the runs' alerts: "ShowSettingsWindow" posted, which brings the Settings
    // window forward on its API Key tab with the key field focused (whether or not it was open);
    // the folder shown by the shell (nothing without a shell).
    void showSettingsWindow();
    void openFolder(const QString &path);

private:
    QCoro::Task<> runCaptionAll(RunGuard::Lease lease, bool onlyNew);
    QCoro::Task<ManualRunTally> runSelection(RunGuard::Lease lease, QStringList imagePaths,
                                             std::optional<QString> rosterFile, AlertPresenter *alerts);
    void reportFTPDownload(const ManualFTPDownload::Result &result);

    Services m_services;
    std::unique_ptr<SelectionEngine> m_ownSelection;
    ShellRequests *m_shell = nullptr;
    ManualFTPDownload *m_ftpDownload = nullptr;
    RunGuard m_guard;
    ProcessingTracker m_tracker;
    FileCaptioning m_files;
    bool m_askingForKey = false;
};

} // namespace varnel
