/*
 * Follows six settings and starts or stops auto mode on a local watch folder or on an FTP server.
 * Each change restarts a single-shot quiet timer. When it fires, the current values are captured
 * and applyAutoMode runs on a later event-loop turn. applyAutoMode first tears down whatever was
 * running, then either reports auto mode off, starts FTP mode, or queues the local start. In local
 * mode, a repeating poll timer starts folder scans through the scanner. In FTP mode and in manual
 * downloads, files are captioned one at a time through processDownloadedFile. A processing
 * tracker, shared with the scanner, keeps one file name from being captioned twice at once.
 */
#include "ingest/AutoModeDriver.h"

#include "engine/ImageFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/NotificationManager.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <utility>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"AppDelegate", message);
}

// Writes cut off by a kill or a crash leave their temporary files in the folder for good; a start
// removes those that no write still uses.
void sweepTemporaryFiles(const QString &folder)
{
    const TemporarySweep sweep = removeStaleTemporaryFiles(folder);
    if (!sweep.isEmpty())
        log(sweep.summary(folder));
}

const QString kAPIKeyItem = QStringLiteral("OpenAI API Key");
const QString kCodeReplacementsItem = QStringLiteral("Code Replacements File");

} // namespace

// The scanner is given the tracker's address, so the scanner and the FTP path see the same files
// in progress. When no download record is passed in, the driver creates and owns one at the
// default path, and m_downloads points at whichever is used.
AutoModeDriver::AutoModeDriver(Services services, Timing timing, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timing(timing)
    , m_tracker(m_services.clock)
    , m_scanner({m_services.manifest, &m_tracker, m_services.caption, m_services.clock}, timing.scan)
    , m_ownDownloads(m_services.downloads ? nullptr
                                          : std::make_unique<FTPDownloadRecord>(FTPDownloadRecord::defaultPath()))
    , m_downloads(m_services.downloads ? m_services.downloads : m_ownDownloads.get())
{
    // Restarting a single-shot timer on every change debounces the changes. With a 500 ms quiet
    // time, five changes 100 ms apart cause one apply, 500 ms after the last change.
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    m_quietTimer.setInterval(m_timing.quietTime);
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        // The values are taken when the quiet time ends, the last ones written, and applied on
        // a later turn of the event loop.
        SettingsStore &settings = *m_services.settings;
        QMetaObject::invokeMethod(
            this,
            [this, autoMode = settings.autoMode(), sourceType = settings.sourceType(),
             watchFolder = settings.ingestFolder()] { applyAutoMode(autoMode, sourceType, watchFolder); },
            Qt::QueuedConnection);
    });

    // Unlike the quiet timer, the poll and countdown timers repeat until applyAutoMode stops them.
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(m_timing.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &AutoModeDriver::pollFolder);
    m_countdownTimer.setTimerType(Qt::PreciseTimer);
    m_countdownTimer.setInterval(m_timing.countdownTick);
    connect(&m_countdownTimer, &QTimer::timeout, this, &AutoModeDriver::countdownTick);
}

AutoModeDriver::~AutoModeDriver() = default;

void AutoModeDriver::setupAutoModeObservers()
{
    // Earlier connections are dropped first, so calling this again does not make one change fire
    // settingChanged twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_subscription))
        disconnect(connection);
    m_subscription.clear();

    SettingsStore *settings = m_services.settings;
    const auto changed = [this] { settingChanged(); };
    m_subscription = {
        connect(settings, &SettingsStore::autoModeChanged, this, changed),
        connect(settings, &SettingsStore::sourceTypeChanged, this, changed),
        connect(settings, &SettingsStore::ingestFolderChanged, this, changed),
        connect(settings, &SettingsStore::destinationFolderChanged, this, changed),
        connect(settings, &SettingsStore::ftpHostChanged, this, changed),
        connect(settings, &SettingsStore::codeReplacementsFileChanged, this, changed),
    };
    // The current values count as the first change.
    settingChanged();
}

void AutoModeDriver::settingChanged()
{
    // start() on a running single-shot timer restarts its full interval.
    m_quietTimer.start();
}

void AutoModeDriver::applyAutoMode(bool autoMode, SourceType sourceType, const std::optional<QUrl> &watchFolder)
{
    // Leave whatever runs; scans already started go on to their end.
    m_pollTimer.stop();
    m_countdownTimer.stop();
    // The local watcher is stopped before it is released; stopping alone does not end scans
    // already under way.
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
    // A poll under way runs to its end; it holds the watcher until then.
    if (m_ftpWatcher) {
        m_ftpWatcher->stopPolling();
        m_ftpWatcher.reset();
    }

    StatusStore &status = *m_services.status;
    {
        // The FTP progress fields are reset on every apply, whichever mode follows, so a mode
        // switch does not show stale counts.
        StatusStore::Update update(status);
        status.setFtpStatusMessage(std::nullopt);
        status.setFtpIsChecking(false);
        status.setFtpIsDownloading(false);
        status.setFtpFilesFound(0);
        status.setFtpFilesDownloaded(0);
    }

    if (!autoMode) {
        log(QStringLiteral("Auto mode off - stopped watching"));
        StatusStore::Update update(status);
        status.setLastMessage(QStringLiteral("Auto mode: Off"));
        status.setNextScanCountdown(std::nullopt);
        return;
    }
    // FTP mode ignores the watch folder entirely.
    if (sourceType == SourceType::ftp) {
        startFTPAutoMode();
        return;
    }
    if (!watchFolder) {
        // Auto mode stays on: choosing a folder starts it.
        log(QStringLiteral("Auto mode on but no folder selected"));
        StatusStore::Update update(status);
        status.setLastMessage(QStringLiteral("Auto mode: No folder selected"));
        status.setNextScanCountdown(std::nullopt);
        return;
    }
    // The local start is queued, so it runs after this apply has finished its teardown and status
    // updates.
    QMetaObject::invokeMethod(
        this, [this, folder = watchFolder->toLocalFile()] { startLocalAutoMode(folder); }, Qt::QueuedConnection);
}

void AutoModeDriver::startLocalAutoMode(const QString &watchFolder)
{
    // Read through the settings store, which finds the key wherever it is kept.
    if (m_services.settings->openAIAPIKey().isEmpty()) {
        failStart(QStringLiteral("Auto mode: OpenAI API key required"), kAPIKeyItem);
        return;
    }
    if (!hasCodeReplacementsFile(watchFolder)) {
        log(QStringLiteral("Auto mode: No code replacements file found (manual or auto-discovered)"));
        failStart(QStringLiteral("Auto mode: Code Replacements File required"), kCodeReplacementsItem);
        return;
    }

    log(QStringLiteral("Auto mode on - polling ") + watchFolder + QStringLiteral(" every 10 seconds"));
    StatusStore &status = *m_services.status;
    status.setLastMessage(QStringLiteral("Auto mode: Watching ") + QFileInfo(QDir::cleanPath(watchFolder)).fileName());
    m_pollTimer.start();
    // The countdown restarts at its full value, because a scan starts right now.
    m_secondsUntilNextScan = countdownStart;
    status.setNextScanCountdown(countdownStart);
    m_countdownTimer.start();
    // Stale temporary files are removed before the first scan, so that scan does not find them in
    // the folder.
    sweepTemporaryFiles(watchFolder);
    // The first scan follows at once, without waiting for the first poll.
    startScan(watchFolder);
}

void AutoModeDriver::startFTPAutoMode()
{
    SettingsStore &settings = *m_services.settings;
    if (settings.openAIAPIKey().isEmpty()) {
        failStart(QStringLiteral("Auto mode: OpenAI API key required"), kAPIKeyItem);
        return;
    }
    // The same three-field check as automode::hasFTPConfiguration; this failure passes no item, so
    // it posts no notification.
    if (settings.ftpHost().isEmpty() || settings.ftpUsername().isEmpty() || settings.ftpPassword().isEmpty()) {
        log(QStringLiteral("Auto mode on but FTP configuration incomplete"));
        failStart(QStringLiteral("Auto mode: FTP configuration incomplete"), std::nullopt);
        return;
    }
    // FTP mode has no watch folder to find a default-named file in: the file must be chosen.
    if (!settings.codeReplacementsFile()) {
        log(QStringLiteral("Auto mode: Code Replacements File required for FTP"));
        failStart(QStringLiteral("Auto mode: Code Replacements File required"), kCodeReplacementsItem);
        return;
    }

    log(QStringLiteral("Auto mode on - watching FTP server ") + settings.ftpHost());
    StatusStore &status = *m_services.status;
    status.setLastMessage(QStringLiteral("Auto mode: Watching FTP server"));
    m_ftpWatcher = std::make_shared<FTPWatcher>(FTPClient::fromSettings(settings, &status, m_timing.ftpLimits),
                                                settings.destinationFolder(),
                                                FTPWatcher::Services{&status, m_services.manifest, m_downloads},
                                                m_timing.ftp);
    // The sweep runs in the watcher's download folder, where interrupted downloads leave their
    // temporary files.
    sweepTemporaryFiles(m_ftpWatcher->localDownloadFolder());
    m_ftpWatcher->startPolling(m_timing.ftpPollInterval,
                               [self = QPointer<AutoModeDriver>(this)](const QList<QUrl> &files) {
                                   if (self)
                                       self->handleNewFTPFiles(files);
                               });
    m_secondsUntilNextScan = countdownStart;
    status.setNextScanCountdown(countdownStart);
    m_countdownTimer.start();
}

void AutoModeDriver::handleNewFTPFiles(const QList<QUrl> &files)
{
    logLine(u"FTPWatcher", QStringLiteral("Found %1 new files from FTP").arg(files.size()));
    // The countdown value is reset now, while the published value is queued to a later event-loop
    // turn.
    m_secondsUntilNextScan = countdownStart;
    QMetaObject::invokeMethod(
        this, [this] { m_services.status->setNextScanCountdown(countdownStart); }, Qt::QueuedConnection);
    startLater(this, [this, files] { return processDownloadedFiles(files); });
}

QCoro::Task<> AutoModeDriver::processDownloadedFiles(QList<QUrl> files)
{
    StatusStore &status = *m_services.status;
    // An empty poll only clears the FTP message; it leaves the total and index fields alone,
    // because another batch may be using them.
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
    // Each file is awaited before the next begins, so one batch captions one file at a time and
    // the index tracks it (1 of 3, then 2 of 3, and so on).
    for (qsizetype i = 0; i < files.size(); ++i) {
        status.setCurrentFileIndex(int(i + 1));
        QCoro::Task<> step = processDownloadedFile(files[i]);
        co_await std::move(step);
    }
    StatusStore::Update update(status);
    status.setIsProcessing(false);
    status.setCurrentFileName(std::nullopt);
    status.setCurrentFileIndex(0);
    status.setTotalFiles(0);
}

QCoro::Task<> AutoModeDriver::processDownloadedFile(QUrl file)
{
    const QString path = file.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    log(QStringLiteral("Processing downloaded file: ") + name);
    // The check is by file name: a file that the scanner or another batch is captioning is left
    // untouched and is not deleted.
    if (m_tracker.isProcessing(name)) {
        log(QStringLiteral("Already processing ") + name + QStringLiteral(", skipping"));
        co_return;
    }
    // Only the same file (name, size and date) counts as captioned before: a new upload that
    // merely shares a name is never deleted.
    if (ProcessedFileEntry::fromFile(path) && m_services.manifest->isProcessed(path)) {
        log(name + QStringLiteral(" already processed, skipping and cleaning up downloaded file"));
        QFile::remove(path);
        co_return;
    }
    // The destination folder needs no access grant on this system, so none is started.
    const QFileInfo info(path);
    if (!info.exists()) {
        log(QStringLiteral("File does not exist: ") + path);
        co_return;
    }
    // Empty files are skipped but stay on disk, so a later pass sees them again.
    if (info.size() == 0) {
        log(QStringLiteral("File is empty (0 bytes), skipping: ") + name);
        co_return;
    }
    log(QStringLiteral("File verified: %1, size: %2 bytes").arg(name).arg(info.size()));
    // A RAW file needs a sidecar to be captioned; if the sidecar cannot be created, the file is
    // skipped before it is marked as in progress.
    if (!imagefiles::isJPEG(path)) {
        try {
            if (m_xmp.createSidecarIfAbsent(XMPWriter::existingSidecarPath(path)))
                log(name + QStringLiteral(": Created XMP sidecar"));
        } catch (...) {
            log(name + QStringLiteral(": Failed to create XMP sidecar: ") + errorLogText(std::current_exception())
                + QStringLiteral(", skipping"));
            co_return;
        }
    }

    // The name is marked only after every skip, so each early return above leaves the tracker
    // unchanged.
    m_tracker.startProcessing(name);
    log(QStringLiteral("Starting analysis for ") + name + QStringLiteral(" (security-scoped access: false)"));
    co_await QCoro::sleepFor(m_timing.ftpStartDelay);
    bool success = false;
    QCoro::Task<bool> captioning = m_services.caption(path);
    // Catching here ensures that finishProcessing runs, so a throwing caption cannot leave the
    // name marked as in progress.
    try {
        success = co_await std::move(captioning);
    } catch (...) {
        // The engine's road reports its own failures and does not throw; should it, the file
        // counts as failed.
        success = false;
    }
    m_tracker.finishProcessing(name, success);
    if (!success) {
        log(QStringLiteral("✗ Failed to process ") + name);
        log(QStringLiteral("Finished captioning ") + name + QStringLiteral(" - failed"));
        co_return;
    }
    // Only a success is written to the manifest; a failed file stays unrecorded.
    QCoro::Task<> recording = m_services.manifest->markProcessed(path);
    co_await std::move(recording);
    log(QStringLiteral("✓ Successfully processed ") + name);
    log(QStringLiteral("Finished captioning ") + name + QStringLiteral(" - success"));
}

void AutoModeDriver::handleManualFTPDownload()
{
    SettingsStore &settings = *m_services.settings;
    StatusStore *status = m_services.status;
    // Manual download works only in FTP source mode, even when auto mode is off.
    if (settings.sourceType() != SourceType::ftp) {
        log(QStringLiteral("Manual FTP download requested but source type is not FTP"));
        return;
    }
    // As stored, without trimming.
    if (settings.ftpHost().isEmpty() || settings.ftpUsername().isEmpty() || settings.ftpPassword().isEmpty()) {
        log(QStringLiteral("Manual FTP download requested but FTP configuration incomplete"));
        // Status messages are queued to a later event-loop turn, as elsewhere in this class.
        QMetaObject::invokeMethod(
            this, [status] { status->setFtpStatusMessage(QStringLiteral("FTP configuration incomplete")); },
            Qt::QueuedConnection);
        return;
    }
    // As in FTP auto mode, a default-named file in a folder does not count: it must be chosen.
    if (!settings.codeReplacementsFile()) {
        log(QStringLiteral("Manual FTP download requested but Code Replacements File is not set"));
        QMetaObject::invokeMethod(
            this, [status] { status->setFtpStatusMessage(QStringLiteral("Code Replacements File required")); },
            Qt::QueuedConnection);
        return;
    }

    // A running FTP auto mode's watcher is reused; otherwise a temporary one serves this download
    // only.
    std::shared_ptr<FTPWatcher> watcher = m_ftpWatcher;
    if (!watcher) {
        log(QStringLiteral("Creating FTP watcher for manual download"));
        // Not kept and never polling: it lives as long as the download holds it.
        watcher = std::make_shared<FTPWatcher>(FTPClient::fromSettings(settings, status, m_timing.ftpLimits),
                                               settings.destinationFolder(),
                                               FTPWatcher::Services{status, m_services.manifest, m_downloads},
                                               m_timing.ftp);
    }
    log(QStringLiteral("Manual FTP download triggered"));
    sweepTemporaryFiles(watcher->localDownloadFolder());
    // Capturing `watcher` by value keeps a temporary watcher alive until downloadAllFiles
    // finishes.
    startLater(this, [watcher, self = QPointer<AutoModeDriver>(this)] {
        return watcher->downloadAllFiles([self](const QList<QUrl> &files) {
            if (self)
                self->handleManualDownloadCompletion(files);
        });
    });
}

void AutoModeDriver::handleManualDownloadCompletion(const QList<QUrl> &files)
{
    log(QStringLiteral("Manual download completed: %1 files downloaded").arg(files.size()));
    startLater(this, [this, files] { return processManuallyDownloadedFiles(files); });
}

QCoro::Task<> AutoModeDriver::processManuallyDownloadedFiles(QList<QUrl> files)
{
    StatusStore &status = *m_services.status;
    int successes = 0;
    int failures = 0;
    {
        StatusStore::Update update(status);
        status.setTotalFiles(int(files.size()));
        status.setCurrentFileIndex(0);
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        status.setCurrentFileIndex(int(i + 1));
        const QString path = files[i].toLocalFile();
        const QString name = QFileInfo(path).fileName();
        // Files already in the manifest are skipped without counting toward either total.
        if (m_services.manifest->isProcessed(path)) {
            log(name + QStringLiteral(" already processed, skipping"));
            continue;
        }
        // A file that another run is captioning right now is that run's to count.
        const bool busyElsewhere = m_tracker.isProcessing(name);
        QCoro::Task<> step = processDownloadedFile(files[i]);
        co_await std::move(step);
        if (busyElsewhere)
            continue;
        // processDownloadedFile returns nothing, so success is read from the manifest. For
        // example, with three files (one already processed, one busy elsewhere, one captioned),
        // the counts are 1 success and 0 failures.
        if (m_services.manifest->isProcessed(path))
            ++successes;
        else
            ++failures;
    }
    finishFTPBatchStatus(files);
    // No notification is posted when every file was skipped.
    if (successes >= 1 || failures >= 1) {
        m_services.notifications->post([successes, failures](NotificationManager &manager) {
            return manager.notifyProcessingResult(successes, failures, {}, std::nullopt);
        });
        log(QStringLiteral("Manual FTP download notification sent: %1 successful, %2 failed")
                .arg(successes)
                .arg(failures));
    }
}

void AutoModeDriver::finishFTPBatchStatus(const QList<QUrl> &files)
{
    // The count covers every downloaded file, skipped ones included. One file gives "Finished
    // captioning 1 file"; three give "Finished captioning 3 files".
    const qsizetype count = files.size();
    StatusStore &status = *m_services.status;
    StatusStore::Update update(status);
    if (count == 0)
        status.setFtpStatusMessage(std::nullopt);
    else
        status.setFtpStatusMessage(QStringLiteral("Finished captioning %1 file%2")
                                       .arg(count)
                                       .arg(count == 1 ? QString() : QStringLiteral("s")));
    status.setIsProcessing(false);
    status.setCurrentFileName(std::nullopt);
    status.setCurrentFileIndex(0);
    status.setTotalFiles(0);
}

bool AutoModeDriver::hasCodeReplacementsFile(const QString &folder) const
{
    // A chosen file counts whether or not it still exists; the engine says so when it reads it.
    return m_services.settings->codeReplacementsFile().has_value() || imagefiles::defaultRosterIn({folder}).has_value();
}

void AutoModeDriver::failStart(const QString &statusText, const std::optional<QString> &missingItem)
{
    StatusStore &status = *m_services.status;
    {
        StatusStore::Update update(status);
        status.setLastMessage(statusText);
        status.setNextScanCountdown(std::nullopt);
    }
    // Turning the setting off keeps auto mode from staying on after a start that could not
    // proceed. A notification follows only when a missing setting is named.
    m_services.settings->setAutoMode(false);
    if (missingItem) {
        m_services.notifications->post(
            [item = *missingItem](NotificationManager &manager) { return manager.notifyConfigurationMissing(item); });
    }
}

void AutoModeDriver::pollFolder()
{
    // The folder is read again at every poll; with none, the poll does nothing and the countdown
    // is not reset.
    const std::optional<QUrl> folder = m_services.settings->ingestFolder();
    if (!folder)
        return;
    log(QStringLiteral("Polling folder..."));
    m_secondsUntilNextScan = countdownStart;
    publishCountdownLater(countdownStart);
    // A scan starts at every poll, also while the last one still runs.
    startScan(folder->toLocalFile());
}

void AutoModeDriver::countdownTick()
{
    // The countdown stops at zero rather than going negative when a poll is late.
    m_secondsUntilNextScan = std::max(m_secondsUntilNextScan - 1, 0);
    publishCountdownLater();
}

// With a value, that value is published. Without one, the count current at the later event-loop
// turn is published.
void AutoModeDriver::publishCountdownLater(std::optional<int> value)
{
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            // Auto mode may have stopped meanwhile and hidden the countdown: it stays hidden.
            if (m_countdownTimer.isActive())
                m_services.status->setNextScanCountdown(value.value_or(m_secondsUntilNextScan));
        },
        Qt::QueuedConnection);
}

void AutoModeDriver::startScan(const QString &folder)
{
    // Nobody waits for the scan; it reports through its own lines.
    startLater(this, [this, folder] { return m_scanner.scanAndProcessFolder(folder); });
}

} // namespace varnel
