/*
 * Keeps the usage figures in UserDefaults and reports them two ways: as usage-analytics events
 * from the tracking calls, and as one JSON record posted to the configured endpoint. The
 * constructor loads the stored launches, install date and per-day image counts. trackAppLaunch and
 * trackImageProcessed update these, emit changed, write them back, log an event and then call
 * sendAnalyticsIfNeeded. That method checks the endpoint and the time of the last accepted upload,
 * then hands sendAnalytics to startLater. Only a 200 or 201 reply writes a new last-sent time, so
 * a failed upload is tried again at the next tracked event.
 */
#include "stores/AnalyticsStore.h"

#include "platform/HttpExchange.h"
#include "platform/InstallationConfig.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/MainThread.h"
#include "platform/TransportError.h"
#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/SettingsStore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <algorithm>

namespace varnel {

namespace {

const QString kComponent = QStringLiteral("Analytics");
constexpr int kRequestTimeoutMs = 10'000;

// The dates are zero-padded year-month-day texts, so comparing them as strings orders them as
// days. The stable sort keeps equal dates in their current order.
void sortNewestFirst(QList<AnalyticsStore::DayCount> &days)
{
    std::stable_sort(days.begin(), days.end(),
                     [](const auto &a, const auto &b) { return a.date > b.date; });
}

// All or nothing: one element that is not an object, lacks a text date, or has a count that is not
// a whole number rejects the whole list. An empty array gives an empty list. A count of 3.5 fails
// because toInteger gives its default 0 for a non-integral number, and 0 differs from 3.5.
std::optional<QList<AnalyticsStore::DayCount>> decodeDays(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray())
        return std::nullopt;
    QList<AnalyticsStore::DayCount> days;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue date = object.value(QStringLiteral("date"));
        const QJsonValue count = object.value(QStringLiteral("count"));
        if (!value.isObject() || !date.isString() || !count.isDouble()
            || count.toDouble() != double(count.toInteger()))
            return std::nullopt;
        days.append({date.toString(), int(count.toInteger())});
    }
    return days;
}

QString readable(const QJsonObject &record)
{
    QStringList parts;
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        const QJsonValue value = it.value();
        parts.append(it.key() + QStringLiteral(": ")
                     + (value.isString() ? value.toString()
                                         : QString::fromUtf8(QJsonDocument(QJsonArray{value})
                                                                 .toJson(QJsonDocument::Compact))
                                               .mid(1).chopped(1)));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

AnalyticsStore::AnalyticsStore(UserDefaults &defaults, UsageAnalytics &usageAnalytics,
                               Configuration configuration, std::function<QString()> openAIAPIKey,
                               Clock clock, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_usageAnalytics(usageAnalytics)
    , m_configuration(std::move(configuration))
    , m_openAIAPIKey(std::move(openAIAPIKey))
    , m_clock(std::move(clock))
    , m_network(new QNetworkAccessManager(this))
{
    loadAnalytics();
    updateUserProperties();
}

AnalyticsStore::~AnalyticsStore()
{
    SharedInstance<AnalyticsStore>::release(this);
}

void AnalyticsStore::loadAnalytics()
{
    // Absent or unreadable values leave the defaults: zero launches, no install date, no days.
    m_totalLaunches = int(m_defaults.integer(launchesKey).value_or(0));
    if (const std::optional<QString> text = m_defaults.string(installDateKey)) {
        const QDateTime date = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (date.isValid())
            m_installDate = date;
    }
    const std::optional<QString> stored = m_defaults.string(imagesByDayKey);
    if (!stored)
        return;
    // The total of images is not stored but rebuilt from the per-day list, so a list that does not
    // decode leaves the total at zero.
    std::optional<QList<DayCount>> days = decodeDays(stored->toUtf8());
    if (!days)
        return;
    sortNewestFirst(*days);
    m_imagesProcessedByDay = *days;
    m_totalImagesProcessed = 0;
    for (const DayCount &day : std::as_const(m_imagesProcessedByDay))
        m_totalImagesProcessed += day.count;
}

// Written with every captioned image: it reaches the file with the other counters of the
// moment, at the latest when the defaults go.
void AnalyticsStore::saveImagesByDay()
{
    QJsonArray array;
    for (const DayCount &day : std::as_const(m_imagesProcessedByDay))
        array.append(QJsonObject{{QStringLiteral("date"), day.date}, {QStringLiteral("count"), day.count}});
    m_defaults.setString(imagesByDayKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)),
                         UserDefaults::Sync::soon);
}

void AnalyticsStore::trackAppLaunch()
{
    ++m_totalLaunches;
    m_defaults.setInteger(launchesKey, m_totalLaunches);
    Q_EMIT changed();
    // Only on the first launch ever, with no stored install date, is one stored, in UTC with
    // milliseconds, the form loadAnalytics reads back. first_launch is logged before app_launched.
    if (!m_installDate) {
        m_installDate = m_clock();
        m_defaults.setString(installDateKey, m_installDate->toUTC().toString(Qt::ISODateWithMs));
        Q_EMIT changed();
        updateUserProperties();
        m_usageAnalytics.logEvent(QStringLiteral("first_launch"));
    }
    updateUserProperties();
    m_usageAnalytics.logEvent(QStringLiteral("app_launched"),
                              {{QStringLiteral("launch_number"), m_totalLaunches},
                               {QStringLiteral("days_since_install"), daysSinceInstall()}});
    sendAnalyticsIfNeeded();
}

void AnalyticsStore::trackImageProcessed()
{
    ++m_totalImagesProcessed;
    // An image on a day already in the list raises that entry. The first image on a new day
    // appends it with count 1 and re-sorts, so the newest day stays first.
    const QString today = localDayString(m_clock());
    const auto found = std::find_if(m_imagesProcessedByDay.begin(), m_imagesProcessedByDay.end(),
                                    [&](const DayCount &day) { return day.date == today; });
    if (found != m_imagesProcessedByDay.end()) {
        ++found->count;
    } else {
        m_imagesProcessedByDay.append({today, 1});
        sortNewestFirst(m_imagesProcessedByDay);
    }
    Q_EMIT changed();
    saveImagesByDay();
    m_usageAnalytics.logEvent(QStringLiteral("image_processed"),
                              {{QStringLiteral("total_count"), m_totalImagesProcessed},
                               {QStringLiteral("date"), today}});
    sendAnalyticsIfNeeded();
}

qint64 AnalyticsStore::daysSinceInstall() const
{
    // Zero until an install date exists, such as before the first trackAppLaunch on a fresh
    // installation.
    if (!m_installDate)
        return 0;
    return wholeDaysBetween(*m_installDate, m_clock());
}

QString AnalyticsStore::analyticsUserId()
{
    if (const std::optional<QString> stored = m_defaults.string(userIdKey))
        return *stored;
    // Created only when no identifier is stored, as an uppercase UUID without braces, and saved so
    // later calls and uploads reuse it.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_defaults.setString(userIdKey, id);
    return id;
}

bool AnalyticsStore::hasEndpoint()
{
    if (!m_configuration.endpoint.isEmpty())
        return true;
    // The missing endpoint is logged once per store, however often uploads are asked for.
    if (!m_missingEndpointLogged) {
        m_missingEndpointLogged = true;
        logLine(kComponent, QStringLiteral("No analytics endpoint is configured; usage figures are not uploaded"));
    }
    return false;
}

void AnalyticsStore::startUpload()
{
    // The coroutine is handed to startLater instead of being awaited here.
    startLater(this, [this]() { return sendAnalytics(); });
}

void AnalyticsStore::sendAnalyticsIfNeeded()
{
    if (!hasEndpoint())
        return;
    // With nothing stored, the last send counts as 0 seconds, so the first check uploads. Example:
    // last sent at 1000 s and now 1800 s gives 1800 − 900 = 900, below 1000, so it is skipped. At
    // 1900 s, 1000 is not below 1000, so it uploads.
    const double lastSent = m_defaults.real(lastSentKey).value_or(0);
    const double now = double(m_clock().toMSecsSinceEpoch()) / 1000.0;
    if (now - uploadInterval < lastSent) {
        logLine(kComponent, QStringLiteral("Already sent within last 15 minutes, skipping"));
        return;
    }
    startUpload();
}

void AnalyticsStore::forceSendAnalytics()
{
    logLine(kComponent, QStringLiteral("Force sending analytics data now..."));
    // Skips only the interval check, not the endpoint check.
    if (hasEndpoint())
        startUpload();
}

QJsonObject AnalyticsStore::usageRecord()
{
    // Images per day divides by whole days since install: 30 images over 4 days gives 7.5. Under
    // one day it is 0.0, which avoids a division by zero. Reading the user id may create and store
    // one.
    const qint64 days = daysSinceInstall();
    return QJsonObject{
        {QStringLiteral("user_id"), analyticsUserId()},
        {QStringLiteral("timestamp"), m_clock().toUTC().toString(Qt::ISODate)},
        {QStringLiteral("total_launches"), m_totalLaunches},
        {QStringLiteral("total_images_processed"), m_totalImagesProcessed},
        // Whole seconds, the fraction dropped toward zero.
        {QStringLiteral("install_date"), m_installDate ? m_installDate->toMSecsSinceEpoch() / 1000 : qint64(0)},
        {QStringLiteral("days_active"), days},
        {QStringLiteral("images_per_day"), days >= 1 ? double(m_totalImagesProcessed) / double(days) : 0.0},
    };
}

QCoro::Task<> AnalyticsStore::sendAnalytics()
{
    logLine(kComponent, QStringLiteral("Starting to send analytics data..."));
    const QJsonObject record = usageRecord();
    logLine(kComponent, QStringLiteral("Payload: ") + readable(record));

    const QUrl url = m_configuration.endpoint;
    // An endpoint without a scheme or host is logged and dropped. User info is removed from every
    // logged URL, so credentials in it stay out of the log.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        logLine(kComponent, QStringLiteral("ERROR: Invalid URL - ") + url.toString(QUrl::RemoveUserInfo));
        co_return;
    }
    logLine(kComponent, QStringLiteral("Sending to URL: ") + url.toString(QUrl::RemoveUserInfo));

    const QByteArray body = QJsonDocument(record).toJson(QJsonDocument::Compact);
    logLine(kComponent, QStringLiteral("JSON data size: %1 bytes").arg(body.size()));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Prefer", "return=representation");
    const QString &key = m_configuration.apiKey;
    // The token headers are added only for a real token, and only when checkCredentialDestination
    // accepts the URL. When it refuses, nothing is sent at all.
    if (!key.isEmpty() && key != placeholderToken) {
        if (!checkCredentialDestination(url, kComponent))
            co_return;
        request.setRawHeader("apikey", key.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        logLine(kComponent, QStringLiteral("Using API key authentication"));
    } else {
        logLine(kComponent, QStringLiteral("WARNING: No API key configured!"));
    }

    // The store may go while the server answers (at quit, at a test's end): the answer is only
    // logged then, and the time of the last send is not written.
    const QPointer<AnalyticsStore> self(this);
    HttpReply reply;
    // A failure that exchange throws as Error ends the upload with a log line, and nothing reaches
    // the caller.
    try {
        reply = co_await exchange(*m_network, request, "POST", body, std::chrono::milliseconds(kRequestTimeoutMs));
    } catch (const Error &error) {
        logLine(kComponent, QStringLiteral("ERROR: Failed to send data - ") + escapedControlCharacters(error.userText()));
        co_return;
    }
    // A reply that is not HTTP ends the upload with no log line and no last-sent time.
    if (!reply.isHTTP)
        co_return;
    const int code = reply.status;
    logLine(kComponent, QStringLiteral("Response status: %1").arg(code));
    // The body is logged only when it is valid UTF-8, passed through logExcerpt and with its
    // control characters escaped.
    if (const std::optional<QString> text = strictUtf8(reply.body))
        logLine(kComponent, QStringLiteral("Response body: ") + escapedControlCharacters(logExcerpt(*text)));

    // Only 200 and 201 count as accepted. Any other status leaves the last-sent time as it was, so
    // the next tracked event tries again.
    if (code == 200 || code == 201) {
        logLine(kComponent, QStringLiteral("✓ Successfully sent analytics data"));
        if (self)
            m_defaults.setDouble(lastSentKey, double(m_clock().toMSecsSinceEpoch()) / 1000.0);
    } else {
        logLine(kComponent, QStringLiteral("ERROR: Server returned %1").arg(code));
    }
}

void AnalyticsStore::updateUserProperties()
{
    // A nullopt clears the property, as happens when the key is empty.
    const std::optional<QString> id = apiKeyId();
    m_usageAnalytics.setUserProperty(id, QStringLiteral("api_key_id"));
    logLine(kComponent, id ? QStringLiteral("User properties updated (api_key_id set)")
                           : QStringLiteral("User properties updated (no api_key_id)"));
}

std::optional<QString> AnalyticsStore::apiKeyId() const
{
    // A store built without a key reader is treated like one with an empty key. The sixteen hex
    // digits are the first 8 of the 32 digest bytes.
    const QString key = m_openAIAPIKey ? m_openAIAPIKey() : QString();
    if (key.isEmpty())
        return std::nullopt;
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

} // namespace varnel
