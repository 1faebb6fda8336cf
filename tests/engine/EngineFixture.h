#pragma once

#include "app/ApplicationContext.h"
#include "engine/Analyzer.h"
#include "platform/InstallationConfig.h"
#include "platform/DesktopNotifications.h"
#include "platform/DiagnosticLog.h"
#include "platform/MemorySecretStore.h"
#include "platform/ModalAlert.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "services/NotificationManager.h"
#include "services/PromptService.h"
#include "stores/KeychainHelper.h"
#include "stores/ProcessedFilesManifest.h"
#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "stores/UsageTracker.h"
#include "support/MarkedTemplates.h"
#include "support/FakeOpenAIServer.h"
#include "support/HttpTestServer.h"
#include "support/ImageFixtures.h"
#include "support/RunCoroutine.h"
#include "support/ScriptedAlerts.h"
#include "support/TempEnvironment.h"

#include <QDBusConnection>
#include <QDir>
#include <QNetworkAccessManager>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <utility>

namespace varnel::test {

// One engine over private stores, a template service answering with marked texts and a fake
// model, all on 127.0.0.1, with the application's folders in a temporary place.
class EngineFixture
{
public:
    // `batchPacing` is the engine's pause after each file a batch has written.
    explicit EngineFixture(std::chrono::milliseconds batchPacing = std::chrono::milliseconds(0))
        : context(contextOptions(batchPacing))
    {
        QDir().mkpath(folder());
        templates.setHandler([](const RecordedRequest &) { return markedTemplatesReply(); });
        settings.saveOpenAIAPIKey(QStringLiteral("sk-test-engine-key-0123456789"));
        settings.setCodeReplacementsFile(QUrl::fromLocalFile(rosterPath()));
        writeText(rosterPath(), "12\tDale Vornholt (RB)\n44\tRay Quandt (LB)\n");
        processQueuedEvents();
    }

    // A folder for the test's images.
    QString folder() const { return env.path() + QStringLiteral("/images"); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    QString rosterPath() const { return env.path() + QStringLiteral("/roster.txt"); }
    QString logText() const
    {
        QFile file(diagnostics::logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A small JPEG in the images folder (or a subfolder of it) with a city and, when given, a
    // caption in its IPTC fields.
    QString jpeg(const QString &name, const std::optional<QString> &caption = std::nullopt,
                 const QString &subfolder = QString()) const
    {
        const QString dir = subfolder.isEmpty() ? folder() : folder() + QLatin1Char('/') + subfolder;
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        EmbeddedFields fields;
        if (caption)
            fields.fields.push_back({"Iptc.Application2.Caption", caption->toStdString()});
        fields.fields.push_back({"Iptc.Application2.City", "Lincoln"});
        EXPECT_TRUE(writeJpegWithMetadata(path, makeJpeg(320, 240), fields));
        return path;
    }

    static void writeText(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
    }

    bool single(const QString &imagePath)
    {
        bool result = false;
        runCoroutine([&]() -> QCoro::Task<> { result = co_await analyzer->analyzeSingle(imagePath); },
                     std::chrono::seconds(20));
        return result;
    }

    // The batch road over `paths`; the names of failed files are appended to `failed`.
    Analyzer::BatchResult batch(const QStringList &paths, int startIndex, QStringList &failed)
    {
        Analyzer::BatchResult result;
        runCoroutine(
            [&]() -> QCoro::Task<> {
                QCoro::Task<Analyzer::BatchResult> running = analyzer->analyzeBatch(paths, startIndex, &failed);
                result = co_await std::move(running);
            },
            std::chrono::seconds(30));
        return result;
    }

    // The user prompt of a recorded chat request.
    static QString promptOf(const RecordedRequest &request)
    {
        const QJsonObject body = FakeOpenAIServer::jsonBody(request);
        return body[QStringLiteral("messages")][1][QStringLiteral("content")][0][QStringLiteral("text")].toString();
    }

    TempEnvironment env;
    HttpTestServer templates;
    FakeOpenAIServer model;
    // After the servers: it closes its connections first, so they stop at once.
    QNetworkAccessManager network;
    ScriptedAlerts alerts;
    // The program over the temporary folders, the key in memory only, notifications over a bus
    // connection that was never opened (postings fail at once and are only logged).
    ApplicationContext context;
    UserDefaults &defaults = context.defaults();
    SettingsStore &settings = context.settings();
    StatusStore &status = context.status();
    UsageTracker &usage = context.usage();
    ProcessedFilesManifest &manifest = context.manifest();
    Analyzer *analyzer = &context.analyzer();

private:
    ApplicationContext::Options contextOptions(std::chrono::milliseconds batchPacing)
    {
        ApplicationContext::Options options;
        options.installation = InstallationConfig(
            {{InstallationConfig::openAIBaseURLName, model.baseURL().toString()},
             {InstallationConfig::promptURLName, templates.url(QStringLiteral("/api/prompt")).toString()},
             {InstallationConfig::promptKeyName, QStringLiteral("a2V5")}});
        options.secrets = std::make_shared<MemorySecretStore>();
        options.alerts = &alerts;
        options.notifications = DesktopNotifications(QDBusConnection(QStringLiteral("varnel-tests-no-bus")),
                                                     std::chrono::seconds(1));
        options.network = &network;
        options.openAITimeout = std::chrono::seconds(10);
        options.settleDelay = std::chrono::milliseconds(0);
        options.batchPacing = batchPacing;
        return options;
    }
};

} // namespace varnel::test
