#include "ingest/AutoModeDriver.h"

#include "ingest/FTPAutoMode.h"
#include "ingest/LocalAutoMode.h"
#include "services/NotificationManager.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <utility>

namespace varnel {

using automode::log;

AutoModeDriver::AutoModeDriver(Services services, const Timing &timing, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.notifications && m_services.local
             && m_services.ftp);
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    m_quietTimer.setInterval(timing.quietTime);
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
    // Leave whatever runs; scans and polls already started go on to their end.
    m_services.local->stop();
    if (m_watcher) {
        m_watcher->stop();
        m_watcher.reset();
    }
    m_services.ftp->stop();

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
        if (const std::optional<AutoModeRefusal> refusal = m_services.ftp->start())
            failStart(*refusal);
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
        this,
        [this, folder = watchFolder->toLocalFile()] {
            if (const std::optional<AutoModeRefusal> refusal = m_services.local->start(folder))
                failStart(*refusal);
        },
        Qt::QueuedConnection);
}

void AutoModeDriver::failStart(const AutoModeRefusal &refusal)
{
    StatusStore &status = *m_services.status;
    {
        StatusStore::Update update(status);
        status.setLastMessage(refusal.statusText);
        status.setNextScanCountdown(std::nullopt);
    }
    m_services.settings->setAutoMode(false);
    if (refusal.missingItem) {
        m_services.notifications->post([item = *refusal.missingItem](NotificationManager &manager) {
            return manager.notifyConfigurationMissing(item);
        });
    }
}

} // namespace varnel
