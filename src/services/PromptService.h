#pragma once

#include "platform/SharedInstance.h"
#include "services/PromptError.h"
#include "services/PromptTemplates.h"
#include "stores/SettingsEnums.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class QNetworkAccessManager;

namespace varnel {

// The client of the prompt-template service: the six instruction templates for a caption
// style, sport and options, fetched with one GET request and kept for an hour in memory and in
// "prompt-cache.json", so that a restart within the hour needs no request.
//
// Main thread only. The cache map and its file are touched only by work on the cache queue, a
// serial queue run on the main thread: lookups and statistics first run every queued job and
// then read; stores, saves, the load, the expiry sweep and clearing are queued and run in order
// on a later turn of the event loop (or before the next lookup, whichever comes first).
class PromptService : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    struct Configuration {
        QUrl endpoint;                           // ends in "/api/prompt"
        QString base64Key;                       // the service key, Base64-encoded
        QString cacheFilePath;                   // the cache file; its folder is made when needed
        QNetworkAccessManager *network = nullptr; // the main thread's manager when null
        Clock clock;                             // the current time; the system clock when empty
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
    };

    struct CachedPrompt {
        PromptTemplates templates;
        QDateTime fetchedAt;
        QString cacheKey;
    };

    struct CacheStats {
        int total = 0;
        int expired = 0;
        bool operator==(const CacheStats &) const = default;
    };

    // Seconds an entry stays valid: an entry this old is still used, one a moment older is not.
    static constexpr double cacheDuration = 3600;

    // Reads the configuration, starts with an empty cache and queues the load of the file.
    explicit PromptService(Configuration configuration, QObject *parent = nullptr);
    ~PromptService() override;

    // The instance the running program installed (its composition root made it).
    static PromptService &shared() { return SharedInstance<PromptService>::get("PromptService"); }
    static void setShared(PromptService *instance) { SharedInstance<PromptService>::set(instance); }
    // "prompt-cache.json" in $XDG_DATA_HOME/VarnelCaptions.
    static QString defaultCacheFilePath();

    // The templates from the cache when an entry for these arguments is at most an hour old,
    // else from the service (and then stored). Fails with a PromptError; nothing is cached
    // on failure and an expired entry is never used as a fallback. The service must outlive
    // the call.
    QCoro::Task<PromptTemplates> getPrompt(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                           bool includeOffenseDefense, bool prioritizeAudioFiles,
                                           QString version = QStringLiteral("v1"), bool forceRefresh = false);

    // One GET request to the service, without the cache.
    QCoro::Task<PromptTemplates> fetchFromServer(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                                 bool includeOffenseDefense, bool prioritizeAudioFiles, QString version);

    // Number of entries and of expired ones (runs after any queued cache work).
    CacheStats cacheStats();
    // Queues emptying the cache and saving the empty file.
    void clearCache();
    // Empties the cache now, after the work queued before it, and saves the empty file. True
    // when "prompt-cache.json" was written.
    bool clearCacheNow();

    // e.g. "v1-apSports-football-attemptCaption-false-false".
    static QString cacheKey(CaptionStyle style, Sport sport, FallbackBehavior fallback, bool includeOffenseDefense,
                            bool prioritizeAudioFiles, const QString &version);

private:
    using Job = std::function<void()>;

    QDateTime now() const;
    bool isExpired(const CachedPrompt &entry, const QDateTime &at) const;

    // The cache queue.
    void enqueue(Job job);
    void runQueuedJobs();

    std::optional<CachedPrompt> lookup(const QString &key);
    void storeInCache(const PromptTemplates &templates, const QString &key);
    // False when the file could not be written (logged).
    bool saveCache();
    void loadCache();
    void clearExpiredCache();
    QString cacheFilePath() const;

    QString m_apiKey;
    QUrl m_baseURL;
    std::map<QString, CachedPrompt> m_promptCache;
    Configuration m_configuration;

    std::deque<Job> m_cacheQueue;
    bool m_runScheduled = false;
};

} // namespace varnel
