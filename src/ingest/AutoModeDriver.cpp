#include "ingest/AutoModeDriver.h"

#include "engine/ImageFiles.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/NotificationManager.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"AppDelegate", message);
}

const QString kAPIKeyItem = QStringLiteral("OpenAI API Key");
const QString kCodeReplacementsItem = QStringLiteral("Code Replacements File");

} // namespace

AutoModeDriver::AutoModeDriver(Services services, Timing timing, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_timing(timing)
    , m_tracker(m_services.clock)
    , m_scanner({m_services.manifest, &m_tracker, m_services.caption}, timing.scan)
{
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
    m_quietTimer.start();
}

void AutoModeDriver::applyAutoMode(bool autoMode, SourceType sourceType, const std::optional<QUrl> &watchFolder)
{
    // Leave whatever runs; scans already started go on to their end.
    m_pollTimer.stop();
    m_countdownTimer.stop();

    StatusStore &status = *m_services.status;
    {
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
    if (sourceType == SourceType::ftp) {
        // The FTP watcher is not part of the program yet: FTP auto mode starts nothing.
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
    m_secondsUntilNextScan = countdownStart;
    status.setNextScanCountdown(countdownStart);
    m_countdownTimer.start();
    // The first scan follows at once, without waiting for the first poll.
    startScan(watchFolder);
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
    m_services.settings->setAutoMode(false);
    if (missingItem) {
        m_services.notifications->post(
            [item = *missingItem](NotificationManager &manager) { return manager.notifyConfigurationMissing(item); });
    }
}

void AutoModeDriver::pollFolder()
{
    const std::optional<QUrl> folder = m_services.settings->ingestFolder();
    if (!folder)
        return;
    log(QStringLiteral("Polling folder..."));
    m_secondsUntilNextScan = countdownStart;
    QMetaObject::invokeMethod(
        this, [this] { m_services.status->setNextScanCountdown(countdownStart); }, Qt::QueuedConnection);
    // A scan starts at every poll, also while the last one still runs.
    startScan(folder->toLocalFile());
}

void AutoModeDriver::countdownTick()
{
    m_secondsUntilNextScan = std::max(m_secondsUntilNextScan - 1, 0);
    publishCountdownLater();
}

void AutoModeDriver::publishCountdownLater()
{
    QMetaObject::invokeMethod(
        this, [this] { m_services.status->setNextScanCountdown(m_secondsUntilNextScan); }, Qt::QueuedConnection);
}

void AutoModeDriver::startScan(const QString &folder)
{
    // Nobody waits for the scan; it reports through its own lines.
    startLater(this, [this, folder] { return m_scanner.scanAndProcessFolder(folder); });
}

} // namespace varnel
