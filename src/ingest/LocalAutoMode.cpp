#include "ingest/LocalAutoMode.h"

#include "engine/Configuration.h"
#include "platform/MainThread.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {

using automode::log;

LocalAutoMode::LocalAutoMode(Services services, const AutoModeTiming &timing, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_countdown(*services.status, timing.countdownTick)
    , m_scanner(*services.files, timing.scan)
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.files);
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(timing.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &LocalAutoMode::pollFolder);
}

LocalAutoMode::~LocalAutoMode() = default;

std::optional<AutoModeRefusal> LocalAutoMode::start(const QString &watchFolder)
{
    // Read through the settings store, which finds the key wherever it is kept.
    if (!configuration::hasAPIKey(*m_services.settings))
        return AutoModeRefusal{QStringLiteral("Auto mode: OpenAI API key required"), QStringLiteral("OpenAI API Key")};
    if (!configuration::codeReplacementsFile(*m_services.settings)) {
        log(QStringLiteral("Auto mode: No code replacements file found (manual or auto-discovered)"));
        return AutoModeRefusal{QStringLiteral("Auto mode: Code Replacements File required"),
                               QStringLiteral("Code Replacements File")};
    }

    log(QStringLiteral("Auto mode on - polling ") + watchFolder + QStringLiteral(" every 10 seconds"));
    m_services.status->setLastMessage(QStringLiteral("Auto mode: Watching ")
                                      + QFileInfo(QDir::cleanPath(watchFolder)).fileName());
    m_pollTimer.start();
    m_countdown.start();
    automode::sweepTemporaryFiles(watchFolder);
    // A start follows a change of the settings auto mode depends on: what the scans found before
    // is looked at afresh.
    m_scanner.forgetFindings();
    // The first scan follows at once, without waiting for the first poll.
    startScan(watchFolder);
    return std::nullopt;
}

void LocalAutoMode::stop()
{
    m_pollTimer.stop();
    m_countdown.stop();
}

void LocalAutoMode::pollFolder()
{
    const std::optional<QUrl> folder = m_services.settings->ingestFolder();
    if (!folder)
        return;
    log(QStringLiteral("Polling folder..."));
    m_countdown.restart();
    // A scan starts at every poll, also while the last one still runs.
    startScan(folder->toLocalFile());
}

void LocalAutoMode::startScan(const QString &folder)
{
    // Nobody waits for the scan; it reports through its own lines.
    startLater(this, [this, folder] { return m_scanner.scanAndProcessFolder(folder); });
}

} // namespace varnel
