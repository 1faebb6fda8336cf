/*
 * Builds every store, client, the engine and the run coordinator as members of one Parts object,
 * then publishes them as their classes' shared instances; the accessors only hand out references
 * into that object. Members start in the order they are declared in Parts, not the order of the
 * initializer list, so a part may take pointers to members declared above it. Lambdas that capture
 * `this` read later members only when they are called, after construction. Options replace
 * defaults one by one: each unset or null option falls back to a locally built part.
 */
#include "app/ApplicationContext.h"

#include "app/RunCoordinator.h"
#include "engine/Analyzer.h"
#include "ingest/FTPDownloadRecord.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/ModalAlert.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "services/OpenAIClient.h"
#include "services/PromptService.h"
#include "stores/AnalyticsStore.h"
#include "stores/KeychainHelper.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"

#include <QNetworkAccessManager>

namespace varnel {
namespace {

// Takes the network pointer Parts has already settled on, the caller's manager or the context's
// own, so the prompt service uses the same manager as the other clients.
PromptService::Configuration promptConfiguration(const InstallationConfig &installation,
                                                 QNetworkAccessManager *network, const Clock &clock)
{
    PromptService::Configuration configuration;
    configuration.endpoint = installation.promptURL();
    configuration.base64Key = installation.promptKey();
    configuration.cacheFilePath = PromptService::defaultCacheFilePath();
    configuration.network = network;
    configuration.clock = clock;
    return configuration;
}

} // namespace

// Declared in the order of construction: each part may use those above it, and they go in the
// reverse order.
struct ApplicationContext::Parts {
    // Fallbacks: the installation is loaded from disk when unset, secrets go to the libsecret
    // store, notifications to the desktop default and alerts to the logging presenter. The
    // analytics key lambda reads settings only when it is called, not while analytics is being
    // built.
    explicit Parts(Options options)
        : installation(options.installation ? std::move(*options.installation) : InstallationConfig::load())
        , clock(options.clock)
        , network(options.network ? options.network : &ownNetwork)
        , defaults(UserDefaults::standardPath())
        , keychain(options.secrets ? std::move(options.secrets) : std::make_shared<LibsecretSecretStore>())
        , settings(defaults, keychain)
        , analytics(defaults, usageAnalytics, {installation.analyticsURL(), installation.analyticsToken()},
                    [this] { return settings.openAIAPIKey(); }, clock)
        , status(defaults, &analytics, usageAnalytics, clock)
        , usage(defaults, clock)
        , manifest(ProcessedFilesManifest::defaultPath(), clock)
        , ftpDownloads(FTPDownloadRecord::defaultPath())
        , prompts(promptConfiguration(installation, network, clock))
        , notifications(options.notifications ? std::move(*options.notifications) : DesktopNotifications())
        , alerts(options.alerts ? options.alerts : &loggingAlerts)
        , analyzer(engineServices(options))
        , runs(RunCoordinator::Services{&settings, &status, &manifest, &notifications, &analyzer, options.selection,
                                        clock, &ftpDownloads})
    {
    }

    // Runs inside the analyzer's initializer, so every member above analyzer already exists and
    // may be pointed to. `alerts` has already been resolved to a non-null presenter. The settle
    // delay and batch pacing replace the defaults of Analyzer::Services only when set; tests pass
    // zero this way.
    Analyzer::Services engineServices(const Options &options)
    {
        Analyzer::Services services;
        services.settings = &settings;
        services.status = &status;
        services.usage = &usage;
        services.prompts = &prompts;
        services.alerts = alerts;
        services.manifest = &manifest;
        // Built after the engine, asked only once it works.
        services.askForAPIKey = [this] { return runs.askForAPIKey(*alerts); };
        services.openAI = OpenAIClient(OpenAIClient::Options{installation.openAIBaseURL(), network,
                                                             [this] { return settings.openAIAPIKey(); },
                                                             options.openAITimeout});
        if (options.settleDelay)
            services.settleDelay = *options.settleDelay;
        if (options.batchPacing)
            services.batchPacing = *options.batchPacing;
        return services;
    }

    InstallationConfig installation;
    Clock clock;
    // Always built, even when the caller supplies a manager. It is declared before `network`, so
    // the fallback pointer refers to an object that already exists.
    QNetworkAccessManager ownNetwork;
    QNetworkAccessManager *network;
    UsageAnalytics usageAnalytics;
    UserDefaults defaults;
    KeychainHelper keychain;
    SettingsStore settings;
    AnalyticsStore analytics;
    StatusStore status;
    UsageTracker usage;
    ProcessedFilesManifest manifest;
    FTPDownloadRecord ftpDownloads;
    PromptService prompts;
    NotificationManager notifications;
    LoggingAlertPresenter loggingAlerts;
    // Never null: it is either the caller's presenter or `loggingAlerts`, which is declared just
    // above and so already built.
    AlertPresenter *alerts;
    Analyzer analyzer;
    RunCoordinator runs;
};

ApplicationContext::ApplicationContext()
    : ApplicationContext(Options())
{
}

// The shared instances are installed only after Parts has finished, so every pointer handed out
// refers to a fully built part. Keychain, installation, clock, defaults and the FTP record are not
// installed; they are reached only through this context.
ApplicationContext::ApplicationContext(Options options)
    : m_parts(std::make_unique<Parts>(std::move(options)))
{
    SettingsStore::setShared(&m_parts->settings);
    AnalyticsStore::setShared(&m_parts->analytics);
    StatusStore::setShared(&m_parts->status);
    UsageTracker::setShared(&m_parts->usage);
    ProcessedFilesManifest::setShared(&m_parts->manifest);
    PromptService::setShared(&m_parts->prompts);
    NotificationManager::setShared(&m_parts->notifications);
    Analyzer::setShared(&m_parts->analyzer);
}

// Each part uninstalls itself as it goes.
ApplicationContext::~ApplicationContext() = default;

const InstallationConfig &ApplicationContext::installation() const
{
    return m_parts->installation;
}

const Clock &ApplicationContext::clock() const
{
    return m_parts->clock;
}

UserDefaults &ApplicationContext::defaults()
{
    return m_parts->defaults;
}

KeychainHelper &ApplicationContext::keychain()
{
    return m_parts->keychain;
}

SettingsStore &ApplicationContext::settings()
{
    return m_parts->settings;
}

UsageAnalytics &ApplicationContext::usageAnalytics()
{
    return m_parts->usageAnalytics;
}

AnalyticsStore &ApplicationContext::analytics()
{
    return m_parts->analytics;
}

StatusStore &ApplicationContext::status()
{
    return m_parts->status;
}

UsageTracker &ApplicationContext::usage()
{
    return m_parts->usage;
}

ProcessedFilesManifest &ApplicationContext::manifest()
{
    return m_parts->manifest;
}

FTPDownloadRecord &ApplicationContext::ftpDownloads()
{
    return m_parts->ftpDownloads;
}

PromptService &ApplicationContext::prompts()
{
    return m_parts->prompts;
}

NotificationManager &ApplicationContext::notifications()
{
    return m_parts->notifications;
}

Analyzer &ApplicationContext::analyzer()
{
    return m_parts->analyzer;
}

RunCoordinator &ApplicationContext::runs()
{
    return m_parts->runs;
}

AlertPresenter &ApplicationContext::alerts()
{
    // Safe to dereference because `alerts` always has a target.
    return *m_parts->alerts;
}

QNetworkAccessManager &ApplicationContext::network()
{
    // Either the caller's manager or `ownNetwork`; the caller's manager has to outlive the
    // context.
    return *m_parts->network;
}

} // namespace varnel
