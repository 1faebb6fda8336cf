#pragma once

#include "ingest/AutoMode.h"
#include "ingest/RunGuard.h"
#include "ingest/ScanCountdown.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace varnel {

class FTPWatcher;

// FTP auto mode: a client and a watcher built from the FTP settings; the watcher polls the
// server every 10 seconds, and the images each poll downloaded are captioned one after another,
// each through the step of the FTP road (FileCaptioning::captionDownload). The countdown in the
// status restarts at 9 after every poll that ran to its end. A poll is skipped while any
// captioning is under way (the run guard): a batch of downloads is one. Main thread only; its
// lines carry the application's tag ("[AppDelegate] ...").
class FTPAutoMode : public QObject
{
    Q_OBJECT

public:
    FTPAutoMode(FTPServices services, const AutoModeTiming &timing, QObject *parent = nullptr);
    ~FTPAutoMode() override;

    // Starts watching the server. Refused, with nothing started, without an API key, with an
    // incomplete FTP configuration (host, user name or password empty) or without a chosen Code
    // Replacements file.
    std::optional<AutoModeRefusal> start();
    // No new poll or tick; a poll under way and the captioning of its downloads go on.
    void stop();
    // The watcher while FTP mode runs, which the manual download shares; null otherwise.
    std::shared_ptr<FTPWatcher> watcher() const { return m_watcher; }

private:
    // The end of a poll: the images it downloaded (possibly none).
    void handleNewFTPFiles(const QList<QUrl> &files);
    QCoro::Task<> processDownloadedFiles(QList<QUrl> files, std::optional<RunGuard::Lease> captioning);

    FTPServices m_services;
    AutoModeTiming m_timing;
    ScanCountdown m_countdown;
    std::shared_ptr<FTPWatcher> m_watcher;
};

} // namespace varnel
