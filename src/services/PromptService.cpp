/*
 * Fetches prompt templates from a remote HTTP service and keeps them in a cache held in memory and
 * in a JSON file. getPrompt builds a key from the request's parameters and returns a cached entry
 * that has not expired; otherwise it fetches, decodes and stores fresh templates. Cache work (the
 * load at construction, stores, clears and the pruning of expired entries) runs as jobs in a queue
 * drained on a later event-loop turn. lookup, cacheStats and clearCacheNow drain the queue first,
 * so they see every change queued before them. The file is rewritten whole after each change, and
 * a file with any undecodable entry is dropped entirely at load.
 */
#include "PromptService.h"

#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/HttpExchange.h"
#include "platform/TransportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

namespace varnel {
namespace {

const QString kComponent = QStringLiteral("PromptService");

void log(const QString &message)
{
    logLine(kComponent, message);
}

// The key is sent as text; a value that is not Base64 of UTF-8 gives the empty key, which the
// service answers with 401.
QString decodeServiceKey(const QString &base64)
{
    // Any character above 127 makes the key empty, checked before toLatin1 so that no such
    // character is turned into some other byte by the conversion.
    for (const QChar c : base64) {
        if (c.unicode() > 127)
            return {};
    }
    // With AbortOnBase64DecodingErrors a malformed input yields no result instead of a partly
    // decoded one.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return strictUtf8(*decoded).value_or(QString());
}

// The one date form of the cache file: UTC (or an offset) with whole seconds. Anything else, a
// fraction of a second included, makes the file unreadable.
QString formatDate(const QDateTime &date)
{
    // Milliseconds and the offset are dropped: 14:30:05.250 at +02:00 is written as 12:30:05Z, so
    // an entry read back has whole seconds.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseDate(const QString &text)
{
    // The pattern admits only the written form; "2025-01-01T10:00:05.5Z" fails here even though
    // Qt::ISODate would read it.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern does not check ranges, so a month of 13 or an hour of 25 is caught by
    // QDateTime's validity.
    if (!date.isValid())
        return std::nullopt;
    // Held in UTC so entries written with different offsets compare alike in isExpired.
    return date.toUTC();
}

// Internal exception of the JSON helpers below; both callers, fetchFromServer and loadCache, catch
// it, so it never leaves this file.
struct DecodeFailure {
    QString message;
};

// A null value counts as missing. `path` prefixes the key in messages, e.g. key "v2-a.fetchedAt"
// not found.
QString requiredString(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw DecodeFailure{QStringLiteral("key \"%1%2\" not found").arg(path, key)};
    if (!value.isString())
        throw DecodeFailure{QStringLiteral("\"%1%2\" is not a string").arg(path, key)};
    return value.toString();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw DecodeFailure{QStringLiteral("key \"%1%2\" not found").arg(path, key)};
    if (!value.isObject())
        throw DecodeFailure{QStringLiteral("\"%1%2\" is not an object").arg(path, key)};
    return value.toObject();
}

PromptTemplates requiredTemplates(const QJsonObject &object, const QString &path)
{
    QString error;
    const std::optional<PromptTemplates> templates =
        PromptTemplates::fromJson(requiredObject(object, QStringLiteral("templates"), path), &error);
    // The reason from PromptTemplates::fromJson follows the path, e.g. "k.templates: <reason>".
    if (!templates)
        throw DecodeFailure{QStringLiteral("%1templates: %2").arg(path, error)};
    return *templates;
}

QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The message carries Qt's error text and the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError)
        throw DecodeFailure{QStringLiteral("the data is not valid JSON (%1 at offset %2)")
                                .arg(error.errorString(), QString::number(error.offset))};
    // Valid JSON whose top level is an array or a scalar still fails here.
    if (!document.isObject())
        throw DecodeFailure{QStringLiteral("the data is not a JSON object")};
    return document.object();
}

// The reply of the service: "version", "style", "sport", "templates" and "metadata" are all
// required; only the templates are used.
PromptTemplates decodePromptResponse(const QByteArray &body)
{
    const QJsonObject root = parseObject(body);
    // These fields are checked only for presence and string type; their values are discarded.
    requiredString(root, QStringLiteral("version"), {});
    requiredString(root, QStringLiteral("style"), {});
    requiredString(root, QStringLiteral("sport"), {});
    const PromptTemplates templates = requiredTemplates(root, {});
    const QJsonObject metadata = requiredObject(root, QStringLiteral("metadata"), {});
    requiredString(metadata, QStringLiteral("fetchedAt"), QStringLiteral("metadata."));
    requiredString(metadata, QStringLiteral("cacheKey"), QStringLiteral("metadata."));
    return templates;
}

} // namespace

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

PromptService::PromptService(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_apiKey(decodeServiceKey(configuration.base64Key))
    , m_baseURL(configuration.endpoint)
    , m_configuration(std::move(configuration))
{
    // Both the Base64 text and the decoded key are registered with the log.
    registerLogSecret(m_configuration.base64Key);
    registerLogSecret(m_apiKey);
    // Loading is queued, so construction does no file I/O; the first drain, whether scheduled or
    // called from lookup, reads the file.
    enqueue([this] { loadCache(); });
}

PromptService::~PromptService()
{
    SharedInstance<PromptService>::release(this);
}

QString PromptService::defaultCacheFilePath()
{
    return folders::promptCacheFolder() + QStringLiteral("/prompt-cache.json");
}

QString PromptService::cacheKey(CaptionStyle style, Sport sport, FallbackBehavior fallback, bool includeOffenseDefense,
                                bool prioritizeAudioFiles, const QString &version)
{
    // Version comes first, then the raw values of style, sport and fallback, then the two flags as
    // boolText, all joined by '-'.
    return QStringList{version,
                       rawValue(style),
                       rawValue(sport),
                       rawValue(fallback),
                       boolText(includeOffenseDefense),
                       boolText(prioritizeAudioFiles)}
        .join(QLatin1Char('-'));
}

QDateTime PromptService::now() const
{
    // A clock in the configuration replaces the system time, which makes expiry checks repeatable.
    return m_configuration.clock ? m_configuration.clock() : QDateTime::currentDateTimeUtc();
}

bool PromptService::isExpired(const CachedPrompt &entry, const QDateTime &at) const
{
    // Age in seconds with a fraction: fetched at 10:00:00 and checked at 10:00:01.500 gives 1.5.
    // An entry expires only when its age is strictly above cacheDuration, and a fetchedAt later
    // than `at` gives a negative age, which never expires.
    const double age = double(entry.fetchedAt.msecsTo(at)) / 1000.0;
    return age > cacheDuration;
}

QCoro::Task<PromptTemplates> PromptService::getPrompt(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                                      bool includeOffenseDefense, bool prioritizeAudioFiles,
                                                      QString version, bool forceRefresh)
{
    const QString separator = QString(39, QChar(0x2550));
    log(separator);
    log(QStringLiteral("Fetching prompts for:"));
    log(QStringLiteral("  Style: ") + rawValue(style));
    log(QStringLiteral("  Sport: ") + rawValue(sport));
    log(QStringLiteral("  Fallback: ") + rawValue(fallback));
    log(QStringLiteral("  OffenseDefense: ") + boolText(includeOffenseDefense));
    log(QStringLiteral("  AudioPriority: ") + boolText(prioritizeAudioFiles));
    log(QStringLiteral("  Version: ") + version);
    log(separator);

    const QString key = cacheKey(style, sport, fallback, includeOffenseDefense, prioritizeAudioFiles, version);
    // Forcing a refresh skips only the read; the fetched result is still stored under the same
    // key.
    if (forceRefresh) {
        log(QStringLiteral("ℹ️ Force refresh requested, skipping cache"));
    } else {
        const std::optional<CachedPrompt> entry = lookup(key);
        // lookup drains pending jobs first, so a store queued by an earlier call is already
        // visible here.
        if (entry && !isExpired(*entry, now())) {
            log(QStringLiteral("✅ Using cached prompt for key: ") + key);
            co_return entry->templates;
        }
        log(QStringLiteral("ℹ️ No valid cache found for key: ") + key);
    }

    log(QStringLiteral("🌐 Fetching fresh prompt from server..."));
    PromptTemplates templates;
    try {
        templates = co_await fetchFromServer(style, sport, fallback, includeOffenseDefense, prioritizeAudioFiles, version);
    } catch (const Error &error) {
        log(QStringLiteral("❌ ERROR fetching from server: ") + escapedControlCharacters(error.logText()));
        log(QStringLiteral("  Error type: ") + error.domain().name());
        log(QStringLiteral("  Error description: ") + escapedControlCharacters(error.userText()));
        // Rethrows the same Error, so the caller receives the PromptError raised by
        // fetchFromServer.
        throw;
    }
    log(QStringLiteral("✅ Successfully fetched templates from server"));
    log(QStringLiteral("  Common rules: %1 chars").arg(graphemes::count(templates.commonRules)));
    log(QStringLiteral("  Sport instructions: %1 chars").arg(graphemes::count(templates.sportInstructions)));
    log(QStringLiteral("  Style rules: %1 chars").arg(graphemes::count(templates.styleRules)));
    // Storing only queues a job, so the templates are returned before the file is written.
    storeInCache(templates, key);
    co_return templates;
}

QCoro::Task<PromptTemplates> PromptService::fetchFromServer(CaptionStyle style, Sport sport, FallbackBehavior fallback,
                                                            bool includeOffenseDefense, bool prioritizeAudioFiles,
                                                            QString version)
{
    QUrl url = m_baseURL;
    // A relative or scheme-less endpoint has an empty scheme or host and is rejected before any
    // request is made.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        log(QStringLiteral("❌ Failed to build URL from base: ") + m_baseURL.toString());
        throw Error(PromptError::invalidURL);
    }
    // The service key goes only to https or loopback; any other endpoint cannot be used.
    if (!checkCredentialDestination(url, kComponent))
        throw Error(PromptError::invalidURL);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("style"), rawValue(style));
    query.addQueryItem(QStringLiteral("sport"), rawValue(sport));
    query.addQueryItem(QStringLiteral("fallbackBehavior"), rawValue(fallback));
    query.addQueryItem(QStringLiteral("includeOffenseDefense"), boolText(includeOffenseDefense));
    query.addQueryItem(QStringLiteral("prioritizeAudioFiles"), boolText(prioritizeAudioFiles));
    query.addQueryItem(QStringLiteral("version"), version);
    // setQuery replaces any query already present in the configured endpoint.
    url.setQuery(query);
    log(QStringLiteral("🌐 Request URL: ") + url.toString(QUrl::FullyEncoded));
    // Only the key's length is logged, never the key itself.
    log(QStringLiteral("🔑 API Key: (length: %1)").arg(graphemes::count(m_apiKey)));

    QNetworkRequest request(url);
    request.setRawHeader("X-API-Key", m_apiKey.toUtf8());
    request.setRawHeader("Accept", "application/json");
    log(QStringLiteral("📡 Sending request..."));

    QNetworkAccessManager &network =
        m_configuration.network ? *m_configuration.network : defaultNetworkAccessManager();
    HttpReply reply;
    try {
        // Only transport failures throw here; they become networkError carrying the transport's
        // user text. Any HTTP reply, whatever its status, comes back in `reply`.
        reply = co_await exchange(network, request, "GET", QByteArray(), m_configuration.timeout);
    } catch (const Error &error) {
        log(QStringLiteral("❌ Network error: ") + escapedControlCharacters(error.userText()));
        log(QStringLiteral("  Error type: ") + transportTypeName(error));
        throw Error(PromptError::networkError, error.userText());
    }

    // Logs the error's user text and returns the error, so each throw site below logs it exactly
    // once.
    const auto failWith = [](Error error) {
        log(QStringLiteral("❌ PromptError: ") + escapedControlCharacters(error.userText()));
        return error;
    };
    if (!reply.isHTTP) {
        log(QStringLiteral("❌ Invalid response type"));
        throw failWith(Error(PromptError::invalidResponse));
    }
    log(QStringLiteral("📨 Response: HTTP %1").arg(reply.status));
    log(QStringLiteral("📦 Data size: %1 bytes").arg(reply.body.size()));

    // Order matters: 401 is tested first, then 200, and every other status falls through to
    // serverError, e.g. 204 becomes serverError("HTTP 204: ...").
    if (reply.status == 401) {
        log(QStringLiteral("❌ Unauthorized - API key rejected"));
        throw failWith(Error(PromptError::unauthorized));
    }
    if (reply.status == 200) {
        try {
            PromptTemplates templates = decodePromptResponse(reply.body);
            log(QStringLiteral("✅ Successfully decoded response"));
            co_return templates;
        } catch (const DecodeFailure &failure) {
            log(QStringLiteral("❌ Decoding error: ") + escapedControlCharacters(failure.message));
            // At most the first 500 graphemes of the body are logged, or a placeholder when the
            // body is not valid UTF-8.
            const std::optional<QString> text = strictUtf8(reply.body);
            log(QStringLiteral("Response body: ")
                + (text ? escapedControlCharacters(graphemes::prefix(*text, 500)) : QStringLiteral("<non-utf8>")));
            throw failWith(Error(PromptError::decodingError, failure.message));
        }
    }
    // A body that is not valid UTF-8 is reported as "Unknown error"; the same excerpt is both
    // logged and carried in the error.
    const QString message = logExcerpt(strictUtf8(reply.body).value_or(QStringLiteral("Unknown error")));
    log(QStringLiteral("❌ Server error HTTP %1: %2")
            .arg(QString::number(reply.status), escapedControlCharacters(message)));
    throw failWith(Error(PromptError::serverError, QStringLiteral("HTTP %1: %2").arg(QString::number(reply.status), message)));
}

// --- cache ----------------------------------------------------------------------------------

void PromptService::enqueue(Job job)
{
    m_cacheQueue.push_back(std::move(job));
    // Only one run is scheduled at a time; jobs queued while a run is pending join that run.
    if (m_runScheduled)
        return;
    m_runScheduled = true;
    // Dropped by Qt when the service is gone before it runs.
    QMetaObject::invokeMethod(this, [this] { runQueuedJobs(); }, Qt::QueuedConnection);
}

void PromptService::runQueuedJobs()
{
    // Cleared before draining so a job that queues another (loadCache queues clearExpiredCache)
    // schedules a new run; this loop already runs that job, and the later run finds the queue
    // empty.
    m_runScheduled = false;
    while (!m_cacheQueue.empty()) {
        Job job = std::move(m_cacheQueue.front());
        m_cacheQueue.pop_front();
        job();
    }
}

std::optional<PromptService::CachedPrompt> PromptService::lookup(const QString &key)
{
    runQueuedJobs();
    const auto it = m_promptCache.find(key);
    if (it == m_promptCache.end())
        return std::nullopt;
    // Returns a copy, so the caller is unaffected by later changes to the map.
    return it->second;
}

PromptService::CacheStats PromptService::cacheStats()
{
    runQueuedJobs();
    // One time is used for every entry, so all entries are judged against the same instant.
    const QDateTime at = now();
    CacheStats stats;
    stats.total = int(m_promptCache.size());
    for (const auto &[key, entry] : m_promptCache) {
        if (isExpired(entry, at))
            ++stats.expired;
    }
    return stats;
}

void PromptService::storeInCache(const PromptTemplates &templates, const QString &key)
{
    // templates and key are captured by value, so the job owns its own copies until it runs.
    enqueue([this, templates, key] {
        // Stamped when the store runs, as the entry becomes visible then.
        m_promptCache[key] = CachedPrompt{templates, now(), key};
        saveCache();
    });
}

void PromptService::clearCache()
{
    // Queued and without a result; clearCacheNow drains pending jobs first, so no queued store can
    // refill the cache after it, and it reports whether the write succeeded.
    enqueue([this] {
        m_promptCache.clear();
        saveCache();
        log(QStringLiteral("Cache cleared"));
    });
}

bool PromptService::clearCacheNow()
{
    runQueuedJobs();
    m_promptCache.clear();
    const bool saved = saveCache();
    log(QStringLiteral("Cache cleared"));
    return saved;
}

QString PromptService::cacheFilePath() const
{
    // The folder is made whenever the file is about to be used; a failure shows in the read or
    // write that follows.
    QDir().mkpath(QFileInfo(m_configuration.cacheFilePath).absolutePath());
    return m_configuration.cacheFilePath;
}

bool PromptService::saveCache()
{
    QJsonObject root;
    for (const auto &[key, entry] : m_promptCache) {
        // Each entry is written under its key with the three fields that loadCache requires when
        // reading it back.
        root.insert(key, QJsonObject{{QStringLiteral("templates"), entry.templates.toJson()},
                                     {QStringLiteral("fetchedAt"), formatDate(entry.fetchedAt)},
                                     {QStringLiteral("cacheKey"), entry.cacheKey}});
    }
    // Replaced in one step: a torn file would cost a fetch of every entry at the next start.
    if (const std::optional<QString> error =
            writeFileAtomically(cacheFilePath(), QJsonDocument(root).toJson(QJsonDocument::Compact))) {
        log(QStringLiteral("Failed to save cache to disk: ") + *error);
        return false;
    }
    log(QStringLiteral("Cache saved to disk"));
    return true;
}

void PromptService::loadCache()
{
    const QString path = cacheFilePath();
    // A missing file leaves the cache empty and is not treated as an error.
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("No cache file found on disk"));
        return;
    }
    // Entries go into a separate map, so a failure at any entry leaves none of them loaded; the
    // cache is cleared, and the bad file remains until the next save overwrites it.
    std::map<QString, CachedPrompt> loaded;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DecodeFailure{file.errorString()};
        const QJsonObject root = parseObject(file.readAll());
        for (auto it = root.begin(); it != root.end(); ++it) {
            // Used as a message prefix: a missing date under key "k" reports key "k.fetchedAt" not
            // found.
            const QString entryPath = QStringLiteral("%1.").arg(it.key());
            if (!it.value().isObject())
                throw DecodeFailure{QStringLiteral("\"%1\" is not an object").arg(it.key())};
            const QJsonObject entry = it.value().toObject();
            CachedPrompt cached;
            cached.templates = requiredTemplates(entry, entryPath);
            const QString date = requiredString(entry, QStringLiteral("fetchedAt"), entryPath);
            const std::optional<QDateTime> fetchedAt = parseDate(date);
            if (!fetchedAt)
                throw DecodeFailure{QStringLiteral("\"%1fetchedAt\" is not an ISO 8601 date with whole seconds: %2")
                                        .arg(entryPath, date)};
            cached.fetchedAt = *fetchedAt;
            cached.cacheKey = requiredString(entry, QStringLiteral("cacheKey"), entryPath);
            // The map key comes from the JSON object key; the stored cacheKey field is read but
            // not compared with it.
            loaded.emplace(it.key(), std::move(cached));
        }
    } catch (const DecodeFailure &failure) {
        log(QStringLiteral("Failed to load cache from disk: ") + failure.message);
        m_promptCache.clear();
        return;
    }
    m_promptCache = std::move(loaded);
    log(QStringLiteral("Cache loaded from disk: %1 entries").arg(m_promptCache.size()));
    // Pruning is queued after the load and runs in the same drain, before any job queued later.
    enqueue([this] { clearExpiredCache(); });
}

void PromptService::clearExpiredCache()
{
    const QDateTime at = now();
    const std::size_t before = m_promptCache.size();
    // Every entry is tested against the same instant `at`.
    std::erase_if(m_promptCache, [&](const auto &item) { return isExpired(item.second, at); });
    const std::size_t removed = before - m_promptCache.size();
    // When nothing was removed, the file is not rewritten.
    if (removed == 0)
        return;
    saveCache();
    log(QStringLiteral("Cleared %1 expired cache entries").arg(removed));
}

} // namespace varnel
