#include "ingest/ManualFTPDownload.h"

#include "engine/Configuration.h"
#include "ingest/FTPAutoMode.h"
#include "ingest/FTPWatcher.h"
#include "ingest/FileCaptioning.h"
#include "ingest/RunGuard.h"
#include "platform/MainThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QPointer>

#include <optional>
#include <utility>

namespace varnel {

using automode::log;

ManualFTPDownload::ManualFTPDownload(FTPServices services, FTPAutoMode &autoMode, const AutoModeTiming &timing,
                                     QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_autoMode(autoMode)
    , m_timing(timing)
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.manifest && m_services.downloads && m_services.files
             && m_services.runs);
}

ManualFTPDownload::~ManualFTPDownload() = default;

void ManualFTPDownload::start(Finished finished)
{
    SettingsStore &settings = *m_services.settings;
    StatusStore *status = m_services.status;
    if (settings.sourceType() != SourceType::ftp) {
        log(QStringLiteral("Manual FTP download requested but source type is not FTP"));
        return;
    }
    // As stored, without trimming.
    if (!automode::hasFTPConfiguration(settings)) {
        log(QStringLiteral("Manual FTP download requested but FTP configuration incomplete"));
        QMetaObject::invokeMethod(
            this, [status] { status->setFtpStatusMessage(QStringLiteral("FTP configuration incomplete")); },
            Qt::QueuedConnection);
        return;
    }
    // As in FTP auto mode, a default-named file in a folder does not count: it must be chosen.
    if (!configuration::codeReplacementsFile(settings)) {
        log(QStringLiteral("Manual FTP download requested but Code Replacements File is not set"));
        QMetaObject::invokeMethod(
            this, [status] { status->setFtpStatusMessage(QStringLiteral("Code Replacements File required")); },
            Qt::QueuedConnection);
        return;
    }

    std::shared_ptr<FTPWatcher> watcher = m_autoMode.watcher();
    if (!watcher) {
        log(QStringLiteral("Creating FTP watcher for manual download"));
        // Not kept and never polling: it lives as long as the download holds it.
        watcher = automode::makeFTPWatcher(m_services, m_timing, this);
    }
    log(QStringLiteral("Manual FTP download triggered"));
    automode::sweepTemporaryFiles(watcher->localDownloadFolder());
    startLater(this, [this, watcher, finished = std::move(finished)] { return run(watcher, finished); });
}

QCoro::Task<> ManualFTPDownload::run(std::shared_ptr<FTPWatcher> watcher, Finished finished)
{
    // FTP polls wait from the download to the last caption.
    const RunGuard::Lease captioning = m_services.runs->startCaptioning();
    // The download may go while this runs (dropped at quit, at a test's end), and what it works
    // with after it: after each step the request ends, its lease given back, unless `self` says
    // that the download is still there.
    const QPointer<ManualFTPDownload> self(this);
    std::optional<QList<QUrl>> downloaded;
    QCoro::Task<> downloading = watcher->downloadAllFiles(
        [&downloaded](const QList<QUrl> &files) { downloaded = files; });
    co_await std::move(downloading);
    if (!self || !downloaded)
        co_return;
    log(QStringLiteral("Manual download completed: %1 files downloaded").arg(downloaded->size()));

    Result result{*downloaded};
    StatusStore &status = *m_services.status;
    {
        StatusStore::Update update(status);
        status.setTotalFiles(int(result.files.size()));
        status.setCurrentFileIndex(0);
    }
    for (qsizetype i = 0; i < result.files.size(); ++i) {
        status.setCurrentFileIndex(int(i + 1));
        QCoro::Task<std::optional<bool>> step = m_services.files->captionRequestedDownload(result.files[i],
                                                                                           m_timing.ftpStartDelay);
        const std::optional<bool> captioned = co_await std::move(step);
        if (!self)
            co_return;
        if (captioned)
            ++(*captioned ? result.successes : result.failures);
    }
    finished(result);
}

} // namespace varnel
