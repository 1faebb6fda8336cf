#pragma once

#include "ingest/AutoMode.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace varnel {

class FileCaptioning;
class FTPAutoMode;
class FTPDownloadRecord;
class FTPWatcher;
class ProcessedFilesManifest;
class RunGuard;
class SettingsStore;
class StatusStore;

// The main window's "download and caption everything" on the FTP server, whether or not auto
// mode runs: it checks the source type and the FTP settings (a problem shows in the FTP status),
// then lets FTP auto mode's watcher, or one built for this request alone, download everything
// not yet at home, and captions what it brought one file after another, each through the step of
// the FTP road. A request while another transfer writes the download folder is refused by the
// watcher. From the download to the last caption it holds a captioning lease of the run guard,
// so FTP polls wait. Main thread only; its lines carry the application's tag ("[AppDelegate]").
class ManualFTPDownload : public QObject
{
    Q_OBJECT

public:
    // What it works with; every pointer is required and must outlive it.
    struct Services {
        SettingsStore *settings = nullptr;
        StatusStore *status = nullptr;
        ProcessedFilesManifest *manifest = nullptr;
        FTPDownloadRecord *downloads = nullptr;
        // The checks and the captioning of each file and the run guard (the run coordinator's).
        FileCaptioning *files = nullptr;
        RunGuard *runs = nullptr;
        // Its watcher is used while FTP mode runs.
        FTPAutoMode *autoMode = nullptr;
    };

    // What a request captioned: the files the download brought (in its order), and how many of
    // them were captioned and how many failed; files captioned before or by another run at the
    // same moment count in neither.
    struct Result {
        QList<QUrl> files;
        int successes = 0;
        int failures = 0;
    };
    using Finished = std::function<void(const Result &result)>;

    ManualFTPDownload(Services services, const AutoModeTiming &timing, QObject *parent = nullptr);
    ~ManualFTPDownload() override;

    // One request: the checks now; the download and the captioning on later turns. `finished`
    // receives the result once the last file has been captioned, unless the download brought
    // nothing or failed (the watcher's FTP status says so).
    void start(Finished finished);

private:
    QCoro::Task<> run(std::shared_ptr<FTPWatcher> watcher, Finished finished);

    Services m_services;
    AutoModeTiming m_timing;
};

} // namespace varnel
