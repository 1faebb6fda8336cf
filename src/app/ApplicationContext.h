#pragma once

#include "platform/Clock.h"
#include "platform/DesktopNotifications.h"
#include "platform/InstallationConfig.h"

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace varnel {

class AlertPresenter;
class AnalyticsStore;
class Analyzer;
class FTPDownloadRecord;
class KeychainHelper;
class NotificationManager;
class ProcessedFilesManifest;
class PromptService;
class RunCoordinator;
class SecretStore;
class SelectionEngine;
class SettingsStore;
class StatusStore;
class UsageAnalytics;
class UsageTracker;
class UserDefaults;

// The composition root: builds the program's stores, clients, engine, notification manager and
// run coordinator once, each over what it needs, and installs them as their classes' shared instances. When the
// context goes, they go in the reverse order and are uninstalled. The application, the engine
// driver and the test fixtures all build the program here, each with its own options; nothing
// else makes a store or a client on its own. Main thread only; one context at a time.
class ApplicationContext
{
public:
    struct Options {
        // The values given at installation; read from installation.conf and the environment
        // when unset.
        std::optional<InstallationConfig> installation = std::nullopt;
        // Where the API key and the FTP password live; the desktop's Secret Service when null.
        std::shared_ptr<SecretStore> secrets = nullptr;
        // Answers the engine's alerts; they are logged and cancelled when null.
        AlertPresenter *alerts = nullptr;
        // The road of the user's selections; the engine's when null (tests script it).
        SelectionEngine *selection = nullptr;
        // Where notifications go; the session bus when unset.
        std::optional<DesktopNotifications> notifications = std::nullopt;
        // The clients' network manager; the context's own when null.
        QNetworkAccessManager *network = nullptr;
        std::chrono::milliseconds openAITimeout = std::chrono::seconds(60);
        // The engine's pauses after a single file and after each file of a batch; the engine's
        // own when unset (tests set them to 0).
        std::optional<std::chrono::milliseconds> settleDelay = std::nullopt;
        std::optional<std::chrono::milliseconds> batchPacing = std::nullopt;
        Clock clock = systemClock();
    };

    ApplicationContext();
    explicit ApplicationContext(Options options);
    ~ApplicationContext();
    ApplicationContext(const ApplicationContext &) = delete;
    ApplicationContext &operator=(const ApplicationContext &) = delete;

    const InstallationConfig &installation() const;
    // The time every part of the program reads.
    const Clock &clock() const;
    UserDefaults &defaults();
    KeychainHelper &keychain();
    SettingsStore &settings();
    UsageAnalytics &usageAnalytics();
    AnalyticsStore &analytics();
    StatusStore &status();
    UsageTracker &usage();
    ProcessedFilesManifest &manifest();
    // The record of FTP downloads, shared by FTP auto mode and the manual download.
    FTPDownloadRecord &ftpDownloads();
    PromptService &prompts();
    NotificationManager &notifications();
    Analyzer &analyzer();
    // The owner of captioning runs, over the engine.
    RunCoordinator &runs();
    // Where the program's alerts are shown, and the clients' network manager.
    AlertPresenter &alerts();
    QNetworkAccessManager &network();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace varnel
