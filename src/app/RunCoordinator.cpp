/*
 * Implements the run coordinator. The readiness questions go to the readiness functions over the
 * settings store. Each run the user starts first takes a lease from the shared RunGuard, and a
 * refused lease means no task is returned. Caption All and a selection run as coroutines that keep
 * their lease in a local until they end. The FTP download reports through a callback. askForAPIKey
 * uses a flag, reset by a scope object, so prompts never overlap.
 */
#include "app/RunCoordinator.h"

#include "engine/Analyzer.h"
#include "engine/CaptionStatus.h"
#include "engine/Configuration.h"
#include "platform/DiagnosticLog.h"
#include "platform/Log.h"
#include "platform/ModalAlert.h"
#include "platform/NotificationCenter.h"
#include "services/NotificationManager.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"

#include <utility>

namespace varnel {

// m_services is declared, and so built, before m_tracker and m_files, which read its clock,
// manifest, analyzer and downloads.
RunCoordinator::RunCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_tracker(m_services.clock)
    , m_files({m_services.manifest, &m_tracker, &m_guard,
               [analyzer = m_services.analyzer](QString imagePath) {
                   // The lambda copies the analyzer pointer rather than `this`, so auto mode's
                   // single-file captioning calls the analyzer directly.
                   return analyzer->analyzeSingle(std::move(imagePath));
               },
               m_services.clock, m_services.downloads})
{
    Q_ASSERT(m_services.settings && m_services.status && m_services.manifest && m_services.notifications
             && m_services.analyzer);
    // Without an injected selection road, the coordinator makes and owns one over its analyzer.
    // m_services.selection then points into m_ownSelection, which lives as long as the
    // coordinator.
    if (!m_services.selection) {
        m_ownSelection = std::make_unique<AnalyzerSelectionEngine>(*m_services.analyzer);
        m_services.selection = m_ownSelection.get();
    }
}

RunCoordinator::~RunCoordinator() = default;

bool RunCoordinator::isReadyToProcess() const
{
    return readiness::isReadyToProcess(*m_services.settings);
}

QStringList RunCoordinator::missingConfiguration() const
{
    return readiness::missingConfiguration(*m_services.settings);
}

std::optional<readiness::AlertText> RunCoordinator::autoModeRefusal() const
{
    return readiness::autoModeRefusal(*m_services.settings);
}

std::optional<QCoro::Task<>> RunCoordinator::captionEverything(bool onlyNew)
{
    // A second run over the same folder would caption, and pay for, every file twice.
    std::optional<RunGuard::Lease> lease = m_guard.tryStartRun();
    if (!lease)
        return std::nullopt;
    return runCaptionAll(std::move(*lease), onlyNew);
}

QCoro::Task<> RunCoordinator::runCaptionAll(RunGuard::Lease lease, bool onlyNew)
{
    // Given back when the run ends, however it ends: a parameter would live as long as the task.
    const RunGuard::Lease held = std::move(lease);
    QCoro::Task<std::optional<Analyzer::FolderRun>> running = m_services.analyzer->captionFolder(onlyNew);
    const std::optional<Analyzer::FolderRun> run = co_await std::move(running);
    // An empty result ends the task with no status change, notification or log line.
    if (!run)
        co_return;
    const QString completion
        = QStringLiteral("[Analyzer] Completed. Processed %1, Failed %2").arg(run->processed).arg(run->failed);
    CaptionStatus(*m_services.status).finishFolderRun();
    // A run that processed and failed nothing sends no notification; the status is still finished
    // and the line still logged.
    if (run->processed >= 1 || run->failed >= 1) {
        // The notification goes out on its own; the run does not wait for it.
        m_services.notifications->post([outcome = *run](NotificationManager &manager) {
            return manager.notifyProcessingResult(outcome.processed, outcome.failed, outcome.failedFileNames);
        });
    }
    diagnostics::log(completion);
}

std::optional<QCoro::Task<ManualRunTally>> RunCoordinator::captionSelection(QStringList imagePaths,
                                                                            AlertPresenter &alerts)
{
    std::optional<RunGuard::Lease> lease = m_guard.tryStartRun();
    if (!lease)
        return std::nullopt;
    // The roster of every chunk, whatever the settings say meanwhile.
    return runSelection(std::move(*lease), std::move(imagePaths),
                        configuration::codeReplacementsFile(*m_services.settings), &alerts);
}

QCoro::Task<ManualRunTally> RunCoordinator::runSelection(RunGuard::Lease lease, QStringList imagePaths,
                                                         std::optional<QString> rosterFile, AlertPresenter *alerts)
{
    // Released when this coroutine finishes, whether ManualRun returns its tally or throws.
    const RunGuard::Lease held = std::move(lease);
    // The ManualRun lives in this coroutine's frame, so it outlasts every chunk it awaits. `this`
    // is its coordinator for the key question and for the alerts' buttons.
    ManualRun run(ManualRun::Services{m_services.status, m_services.selection, m_services.manifest, alerts,
                                      m_services.notifications, this});
    QCoro::Task<ManualRunTally> running = run.run(std::move(imagePaths), std::move(rosterFile));
    const ManualRunTally tally = co_await std::move(running);
    co_return tally;
}

void RunCoordinator::downloadEverythingFromFTP()
{
    if (!m_ftpDownload) {
        logLine(u"AppDelegate", QStringLiteral("Manual FTP download requested but no download is set up"));
        return;
    }
    m_ftpDownload->start([this](const ManualFTPDownload::Result &result) { reportFTPDownload(result); });
}

void RunCoordinator::reportFTPDownload(const ManualFTPDownload::Result &result)
{
    const qsizetype count = result.files.size();
    StatusStore &status = *m_services.status;
    {
        // All five setters run inside one Update scope, closed before any notification. For
        // example, 1 file gives "Finished captioning 1 file", 3 give "Finished captioning 3
        // files", and 0 clears the FTP status.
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
    const int successes = result.successes;
    const int failures = result.failures;
    // A download that captioned and failed nothing sends no notification and logs no line.
    if (successes < 1 && failures < 1)
        return;
    m_services.notifications->post([successes, failures](NotificationManager &manager) {
        return manager.notifyProcessingResult(successes, failures, {}, std::nullopt);
    });
    logLine(
        u"AppDelegate",
        QStringLiteral("Manual FTP download notification sent: %1 successful, %2 failed").arg(successes).arg(failures));
}

QCoro::Task<> RunCoordinator::askForAPIKey(AlertPresenter &alerts)
{
    // Several files may meet the missing key at once; the user is asked once.
    if (m_askingForKey)
        co_return;
    m_askingForKey = true;
    // Asked's destructor clears the flag when the coroutine's frame goes, on return or exception,
    // so a later run can ask again.
    struct Asked {
        bool &flag;
        ~Asked() { flag = false; }
    } asked{m_askingForKey};

    // Auto mode cannot work without the key either.
    m_services.settings->setAutoMode(false);
    // An answer of 0 brings the Settings window, and any other answer does not; the status line is
    // set either way.
    QCoro::Task<int> asking = alerts.present(apiKeyRequiredAlert());
    if (co_await std::move(asking) == 0)
        showSettingsWindow();
    m_services.status->setLastMessage(QStringLiteral("Please add your API key in Settings."));
}

void RunCoordinator::showSettingsWindow()
{
    NotificationCenter::defaultCenter().post(notifications::showSettingsWindow);
}

void RunCoordinator::openFolder(const QString &path)
{
    if (m_shell)
        m_shell->openFolder(path);
}

} // namespace varnel
