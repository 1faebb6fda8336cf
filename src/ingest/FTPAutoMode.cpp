#include "ingest/FTPAutoMode.h"

#include "engine/Configuration.h"
#include "ingest/FTPDownloadRecord.h"
#include "ingest/FTPWatcher.h"
#include "ingest/FileCaptioning.h"
#include "ingest/RunGuard.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QPointer>

#include <utility>

namespace varnel {

using automode::log;

FTPAutoMode::FTPAutoMode(FTPServices services, const AutoModeTiming &timing, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_timing(timing)
    , m_countdown(*services.status, timing.countdownTick)
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.manifest && m_services.downloads && m_services.files
             && m_services.runs);
}

FTPAutoMode::~FTPAutoMode() = default;

std::optional<AutoModeRefusal> FTPAutoMode::start()
{
    SettingsStore &settings = *m_services.settings;
    if (!configuration::hasAPIKey(settings))
        return AutoModeRefusal{QStringLiteral("Auto mode: OpenAI API key required"), QStringLiteral("OpenAI API Key")};
    if (!automode::hasFTPConfiguration(settings)) {
        log(QStringLiteral("Auto mode on but FTP configuration incomplete"));
        return AutoModeRefusal{QStringLiteral("Auto mode: FTP configuration incomplete"), std::nullopt};
    }
    // FTP mode has no watch folder to find a default-named file in: the file must be chosen.
    if (!configuration::codeReplacementsFile(settings)) {
        log(QStringLiteral("Auto mode: Code Replacements File required for FTP"));
        return AutoModeRefusal{QStringLiteral("Auto mode: Code Replacements File required"),
                               QStringLiteral("Code Replacements File")};
    }

    log(QStringLiteral("Auto mode on - watching FTP server ") + settings.ftpHost());
    StatusStore &status = *m_services.status;
    status.setLastMessage(QStringLiteral("Auto mode: Watching FTP server"));
    m_watcher = automode::makeFTPWatcher(m_services, m_timing, this);
    automode::sweepTemporaryFiles(m_watcher->localDownloadFolder());
    m_watcher->startPolling(m_timing.ftpPollInterval, [self = QPointer<FTPAutoMode>(this)](const QList<QUrl> &files) {
        if (self)
            self->handleNewFTPFiles(files);
    });
    m_countdown.start();
    return std::nullopt;
}

void FTPAutoMode::stop()
{
    m_countdown.stop();
    // A poll under way runs to its end; it holds the watcher until then.
    if (m_watcher) {
        m_watcher->stopPolling();
        m_watcher.reset();
    }
    // The sidecars made here since the last poll saved the record are written now, not only by
    // the next transfer run. The record outlives auto mode, so a save that auto mode's going
    // drops is left to the record's own final write.
    startLater(this, [downloads = m_services.downloads] { return downloads->save(); });
}

void FTPAutoMode::handleNewFTPFiles(const QList<QUrl> &files)
{
    logLine(u"FTPWatcher", QStringLiteral("Found %1 new files from FTP").arg(files.size()));
    m_countdown.restart();
    // The next polls wait until the batch has been captioned, from now on.
    std::optional<RunGuard::Lease> captioning;
    if (!files.isEmpty())
        captioning = m_services.runs->startCaptioning();
    startLater(this, [this, files, captioning = std::move(captioning)]() mutable {
        return processDownloadedFiles(files, std::move(captioning));
    });
}

QCoro::Task<> FTPAutoMode::processDownloadedFiles(QList<QUrl> files, std::optional<RunGuard::Lease> captioning)
{
    // Given back when the batch ends: a parameter would live as long as the task.
    const std::optional<RunGuard::Lease> held = std::move(captioning);
    // Auto mode may go while a file is captioned (dropped at quit, at a test's end), and what it
    // works with after it: after each step the batch ends, its lease given back, unless `self`
    // says that auto mode is still there.
    const QPointer<FTPAutoMode> self(this);
    StatusStore &status = *m_services.status;
    if (files.isEmpty()) {
        // A poll that brought nothing leaves the progress of any other run alone.
        status.setFtpStatusMessage(std::nullopt);
        co_return;
    }
    {
        StatusStore::Update update(status);
        status.setTotalFiles(int(files.size()));
        status.setCurrentFileIndex(0);
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        status.setCurrentFileIndex(int(i + 1));
        QCoro::Task<> step = m_services.files->captionDownload(files[i], m_timing.ftpStartDelay);
        co_await std::move(step);
        if (!self)
            co_return;
    }
    StatusStore::Update update(status);
    status.setIsProcessing(false);
    status.setCurrentFileName(std::nullopt);
    status.setCurrentFileIndex(0);
    status.setTotalFiles(0);
}

} // namespace varnel
