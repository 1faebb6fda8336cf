#pragma once

#include "ingest/AutoModeDriver.h"
#include "ingest/FTPAutoMode.h"
#include "ingest/FileCaptioning.h"
#include "ingest/LocalAutoMode.h"
#include "ingest/ManualFTPDownload.h"
#include "ingest/ProcessingTracker.h"
#include "ingest/RunGuard.h"
#include "platform/DesktopNotifications.h"
#include "platform/MemorySecretStore.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "stores/KeychainHelper.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/FakeNotificationService.h"
#include "support/FtpTestServer.h"
#include "support/ManualClock.h"
#include "support/RunCoroutine.h"
#include "support/TempEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace varnel::test {

// Stands in for the caption engine's road for one file: records each call, how many run at
// once, and answers after `duration` with `result(path)`.
class FakeEngine
{
public:
    QCoro::Task<bool> caption(QString imagePath)
    {
        calls.append(QFileInfo(imagePath).fileName());
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        co_await QCoro::sleepFor(duration);
        --inFlight;
        ++finished;
        co_return result(imagePath);
    }
    FileCaptioning::Captioner captioner()
    {
        return [this](QString imagePath) { return caption(std::move(imagePath)); };
    }

    std::chrono::milliseconds duration{0};
    std::function<bool(const QString &)> result = [](const QString &) { return true; };
    QStringList calls; // file names, in the order the engine was called
    int inFlight = 0;
    int maxInFlight = 0;
    int finished = 0;
};

// The stores auto mode works with, on a temporary home: settings over an in-memory secret store,
// the status, the manifest and a notification manager that posts to a fake notification service
// on the private session bus; and what the run coordinator gives auto mode (the run guard, the
// processing tracker and the checks of each file), over a fake engine and a clock the test
// sets. The watch folder is `folder()`.
class IngestFixture
{
public:
    IngestFixture()
        : defaults(env.configHome() + QStringLiteral("/com.quorvex.VarnelCaptions/settings.conf"))
        , keychain(std::make_shared<MemorySecretStore>())
        , settings(defaults, keychain)
        , status(defaults, nullptr, usageAnalytics)
        , manifest(env.dataHome() + QStringLiteral("/Varnel Captions/processed_files.json"))
        , downloads(env.dataHome() + QStringLiteral("/Varnel Captions/ftp_downloads.json"))
        , notifications(DesktopNotifications(QDBusConnection::sessionBus(), std::chrono::seconds(5)))
    {
        QDir().mkpath(folder());
        processQueuedEvents();
    }

    QString folder() const { return env.path() + QStringLiteral("/photos"); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    QString rosterPath() const { return env.path() + QStringLiteral("/roster.txt"); }

    // FTP auto mode's settings as a user leaves them: the key, `server` at the root of its folder
    // as the source, the roster, and downloads into folder().
    void configureFtpSource(const FtpTestServer &server, const QString &apiKey)
    {
        settings.saveOpenAIAPIKey(apiKey);
        settings.setFtpHost(QStringLiteral("127.0.0.1"));
        settings.setFtpPort(server.port());
        settings.setFtpUsername(server.options().user);
        settings.setFtpPassword(server.options().password);
        settings.setFtpPath(QString());
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(rosterPath()));
        settings.setDestinationFolder(QUrl::fromLocalFile(folder()));
        settings.setSourceType(SourceType::ftp);
    }

    // The notification service; false (and the test fails) when it cannot take the bus name.
    bool startNotificationService()
    {
        notificationService = std::make_unique<FakeNotificationService>();
        const bool started = notificationService->start();
        EXPECT_TRUE(started) << notificationService->errorString().toStdString();
        return started;
    }

    TempEnvironment env;
    UserDefaults defaults;
    KeychainHelper keychain;
    SettingsStore settings;
    UsageAnalytics usageAnalytics;
    StatusStore status;
    ProcessedFilesManifest manifest;
    FTPDownloadRecord downloads;
    NotificationManager notifications;
    ManualClock clock;
    FakeEngine engine;
    RunGuard runs;
    ProcessingTracker tracker{clock.clock()};
    FileCaptioning files{{&manifest, &tracker, &runs, engine.captioner(), clock.clock(), &downloads}};
    std::unique_ptr<FakeNotificationService> notificationService;
};

// Auto mode as the application composes it, over a fixture, with the given times.
struct AutoModeParts {
    AutoModeParts(IngestFixture &f, const AutoModeTiming &timing)
        : local({&f.settings, &f.status, &f.files}, timing)
        , ftp({&f.settings, &f.status, &f.manifest, &f.downloads, &f.files, &f.runs}, timing)
        , download({&f.settings, &f.status, &f.manifest, &f.downloads, &f.files, &f.runs}, ftp, timing)
        , driver({&f.settings, &f.status, &f.notifications, &local, &ftp}, timing)
    {
    }

    LocalAutoMode local;
    FTPAutoMode ftp;
    ManualFTPDownload download;
    AutoModeDriver driver;
};

} // namespace varnel::test
