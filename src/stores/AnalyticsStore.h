#pragma once

#include "platform/SharedInstance.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace varnel {

class UsageAnalytics;
class UserDefaults;

// The application's usage figures (launches, install date, images captioned per day), kept in
// UserDefaults, reported as usage-analytics events and uploaded as one record to the configured
// usage-analytics endpoint at most every 15 minutes (main thread only).
class AnalyticsStore : public QObject
{
    Q_OBJECT

public:
    struct DayCount {
        QString date; // "yyyy-MM-dd"
        int count = 0;
        friend bool operator==(const DayCount &, const DayCount &) = default;
    };

    static inline const QString launchesKey = QStringLiteral("Analytics_TotalLaunches");
    static inline const QString installDateKey = QStringLiteral("Analytics_InstallDate");
    static inline const QString imagesByDayKey = QStringLiteral("Analytics_ImagesByDay");
    static inline const QString lastSentKey = QStringLiteral("Analytics_LastSent");
    static inline const QString userIdKey = QStringLiteral("Analytics_UserId");
    // Uploads are kept at least this far apart, unless forced.
    static constexpr double uploadInterval = 900;
    // The placeholder an unconfigured installation may carry instead of a token.
    static inline const QString placeholderToken = QStringLiteral("your-anon-key");

    struct Configuration {
        QUrl endpoint;     // empty: no uploads
        QString apiKey;    // the endpoint's access token; empty or the placeholder: none
    };

    // `openAIAPIKey` reads the user's OpenAI API key when the key identifier is needed.
    AnalyticsStore(UserDefaults &defaults, UsageAnalytics &usageAnalytics, Configuration configuration,
                   std::function<QString()> openAIAPIKey, Clock clock = systemClock(),
                   QObject *parent = nullptr);
    ~AnalyticsStore() override;

    // The instance the running program installed (its composition root made it).
    static AnalyticsStore &shared() { return SharedInstance<AnalyticsStore>::get("AnalyticsStore"); }
    static void setShared(AnalyticsStore *instance) { SharedInstance<AnalyticsStore>::set(instance); }

    int totalLaunches() const { return m_totalLaunches; }
    std::optional<QDateTime> installDate() const { return m_installDate; }
    QList<DayCount> imagesProcessedByDay() const { return m_imagesProcessedByDay; }
    int totalImagesProcessed() const { return m_totalImagesProcessed; }

    // Once per process, when the application has started.
    void trackAppLaunch();
    // Once per image captioned.
    void trackImageProcessed();
    qint64 daysSinceInstall() const;
    QString analyticsUserId();

    // Starts an upload unless the last accepted one is less than 15 minutes old.
    void sendAnalyticsIfNeeded();
    // Starts an upload at once.
    void forceSendAnalytics();
    // Builds and posts the usage record; never fails towards its caller.
    QCoro::Task<> sendAnalytics();
    // Sets or clears the user property "api_key_id".
    void updateUserProperties();
    // An identifier of the user's OpenAI API key that does not reveal it: the first 16 hex
    // digits of the SHA-256 digest of the whole key. None without a key.
    std::optional<QString> apiKeyId() const;

Q_SIGNALS:
    void changed();

private:
    // The record an upload sends now.
    QJsonObject usageRecord();
    void loadAnalytics();
    void saveImagesByDay();
    bool hasEndpoint();
    void startUpload();

    UserDefaults &m_defaults;
    UsageAnalytics &m_usageAnalytics;
    Configuration m_configuration;
    std::function<QString()> m_openAIAPIKey;
    Clock m_clock;
    QNetworkAccessManager *m_network;
    bool m_missingEndpointLogged = false;

    int m_totalLaunches = 0;
    std::optional<QDateTime> m_installDate;
    QList<DayCount> m_imagesProcessedByDay;
    int m_totalImagesProcessed = 0;
};

} // namespace varnel
