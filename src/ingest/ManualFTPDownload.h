#pragma once

#include "ingest/AutoMode.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace varnel {

class FTPAutoMode;
class FTPWatcher;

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
    // What a request captioned: the files the download brought (in its order), and how many of
    // them were captioned and how many failed; files captioned before or by another run at the
    // same moment count in neither.
    struct Result {
        QList<QUrl> files;
        int successes = 0;
        int failures = 0;
    };
    using Finished = std::function<void(const Result &result)>;

    // FTP auto mode's watcher is used while it runs; `autoMode` must outlive the download.
    ManualFTPDownload(FTPServices services, FTPAutoMode &autoMode, const AutoModeTiming &timing,
                      QObject *parent = nullptr);
    ~ManualFTPDownload() override;

    // One request: the checks now; the download and the captioning on later turns. `finished`
    // receives the result once the last file has been captioned, unless the download brought
    // nothing or failed (the watcher's FTP status says so).
    void start(Finished finished);

private:
    QCoro::Task<> run(std::shared_ptr<FTPWatcher> watcher, Finished finished);

    FTPServices m_services;
    FTPAutoMode &m_autoMode;
    AutoModeTiming m_timing;
};

} // namespace varnel
