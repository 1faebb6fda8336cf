/*
 * Holds the live progress of a captioning run and the all-time counters, and turns the run fields
 * into progress fractions. At construction it loads the counters and the list of per-image times
 * from UserDefaults. Every write goes through announce(), which sends changed() at once or, while
 * an Update is open, marks the change for the outermost Update to send. The all-time setters write
 * through to the defaults. recordBatchCompletion closes a run started by startBatchTiming, stores
 * its per-image time and logs a usage event.
 */
#include "stores/StatusStore.h"

#include "platform/UsageAnalytics.h"
#include "platform/UserDefaults.h"
#include "stores/AnalyticsStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <numeric>

namespace varnel {

namespace {

// A missing key reads as 0.
int storedCount(const UserDefaults &defaults, const QString &key)
{
    return int(defaults.integer(key).value_or(0));
}

// The stored list counts only when it is a JSON array of numbers and nothing else.
QList<double> storedTimes(const UserDefaults &defaults, const QString &key)
{
    const std::optional<QString> text = defaults.string(key);
    if (!text)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isArray())
        return {};
    QList<double> times;
    for (const QJsonValue &value : document.array()) {
        // One non-number discards the whole list: [1.5, "x"] gives an empty list, not [1.5].
        if (!value.isDouble())
            return {};
        times.append(value.toDouble());
    }
    return times;
}

} // namespace

StatusStore::StatusStore(UserDefaults &defaults, AnalyticsStore *analytics,
                         UsageAnalytics &usageAnalytics, Clock clock, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_analytics(analytics)
    , m_usageAnalytics(usageAnalytics)
    , m_clock(std::move(clock))
{
    // Only these four values are read back; every run field starts at its initializer.
    m_totalProcessedAllTime = storedCount(m_defaults, totalProcessedKey);
    m_totalFailedAllTime = storedCount(m_defaults, totalFailedKey);
    m_lifetimeImagesProcessed = storedCount(m_defaults, lifetimeImagesProcessedKey);
    m_processingTimes = storedTimes(m_defaults, processingTimesKey);
}

StatusStore::~StatusStore()
{
    SharedInstance<StatusStore>::release(this);
}

StatusStore::Update::Update(StatusStore &store)
    : m_store(store)
{
    // Counts open Updates, so nested ones share one pending flag.
    ++m_store.m_openUpdates;
}

StatusStore::Update::~Update()
{
    // Only the outermost Update sends changed(), and only when a write happened inside it. The
    // flag is cleared before emitting, so writes made by slots of this signal are announced
    // afresh.
    if (--m_store.m_openUpdates > 0 || !m_store.m_changedInUpdate)
        return;
    m_store.m_changedInUpdate = false;
    Q_EMIT m_store.changed();
}

void StatusStore::announce()
{
    if (m_openUpdates > 0)
        m_changedInUpdate = true;
    else
        Q_EMIT changed();
}

void StatusStore::setTotalProcessedAllTime(int value)
{
    assign(m_totalProcessedAllTime, value);
    // Written through on every call, so a value set outside recordImageProcessed or
    // clearStatistics is stored too.
    m_defaults.setInteger(totalProcessedKey, value, UserDefaults::Sync::soon);
}

void StatusStore::setTotalFailedAllTime(int value)
{
    assign(m_totalFailedAllTime, value);
    m_defaults.setInteger(totalFailedKey, value, UserDefaults::Sync::soon);
}

void StatusStore::setLifetimeImagesProcessed(int value)
{
    assign(m_lifetimeImagesProcessed, value);
    m_defaults.setInteger(lifetimeImagesProcessedKey, value, UserDefaults::Sync::soon);
}

void StatusStore::recordImageProcessed()
{
    // Outside an Update this sends changed() twice, once per counter.
    setTotalProcessedAllTime(m_totalProcessedAllTime + 1);
    setLifetimeImagesProcessed(m_lifetimeImagesProcessed + 1);
    if (m_analytics)
        m_analytics->trackImageProcessed();
}

void StatusStore::recordBatchCompletion()
{
    // Returns early with the timing state left untouched when there is no start time or fewer than
    // one image.
    if (!m_batchStartTime || m_batchImageCount < 1)
        return;

    // Example: a run of 10 images that ends 30000 ms after its start gives total 30.0 and perImage
    // 3.0.
    const double total = double(m_batchStartTime->msecsTo(m_clock())) / 1000.0;
    const double perImage = total / double(m_batchImageCount);
    m_processingTimes.append(perImage);
    while (m_processingTimes.size() > maxProcessingTimesCount)
        m_processingTimes.removeFirst();

    QJsonArray stored;
    for (double time : std::as_const(m_processingTimes))
        stored.append(time);
    m_defaults.setString(processingTimesKey,
                         QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));

    // The average is taken over the times kept after trimming, including the one just added, so
    // the list is never empty here.
    const double average = std::accumulate(m_processingTimes.cbegin(), m_processingTimes.cend(), 0.0)
                           / double(m_processingTimes.size());
    m_usageAnalytics.logEvent(QStringLiteral("batch_processed"),
                              {{QStringLiteral("image_count"), m_batchImageCount},
                               {QStringLiteral("total_time_seconds"), total},
                               {QStringLiteral("time_per_image_seconds"), perImage},
                               {QStringLiteral("average_time_seconds"), average}});
    // Cleared so that a second call without a new startBatchTiming returns early.
    m_batchStartTime.reset();
    m_batchImageCount = 0;
}

bool StatusStore::clearStatistics()
{
    setTotalProcessedAllTime(0);
    setTotalFailedAllTime(0);
    m_processingTimes.clear();
    m_defaults.remove(processingTimesKey);
    // The processing times change without a signal, since they are not published; the result
    // reports only whether sync() succeeded.
    return m_defaults.sync();
}

double StatusStore::overallProgress() const
{
    if (m_totalFiles < 1)
        return 0;
    const double total = m_totalFiles;
    const double base = double(std::max(m_processed + m_failed, m_currentFileIndex)) / total;
    if (!m_isWaitingForAPI || m_currentBatchStartIndex < 0)
        return base;
    // Example: 100 files, 40 done, waiting on a batch that starts at 40 with 20 files gives 0.4 +
    // 0.2 × 0.7 = 0.54, capped at 0.99.
    const double waiting = m_currentBatchStartIndex / total + (m_currentBatchSize / total) * 0.7;
    return std::max(base, std::min(waiting, 0.99));
}

double StatusStore::currentBatchProgress() const
{
    if (m_totalFiles < 1 || m_currentBatchSize < 1)
        return 0;
    // Example: 45 done, batch start 40, size 20 gives 0.25. While waiting, the result is held
    // between 0.8 and 0.99.
    const double fraction = double(m_processed + m_failed - m_currentBatchStartIndex) / double(m_currentBatchSize);
    if (!m_isWaitingForAPI)
        return std::min(fraction, 1.0);
    return std::min(std::max(fraction, 0.8), 0.99);
}

double StatusStore::batchAwareProgress() const
{
    if (m_totalBatchCount < 1)
        return 0;
    const double done = m_processed + m_failed;
    // Example: 40 done, batch size 20, 100 files while waiting gives (40 + 16) / 100 = 0.56.
    if (m_isWaitingForAPI && m_currentBatchNumber >= 1 && m_totalFiles >= 1)
        return std::min((done + m_currentBatchSize * 0.8) / double(m_totalFiles), 0.99);
    if (m_totalFiles == 0)
        return 1;
    return std::min(done / double(m_totalFiles), 1.0);
}

double StatusStore::successRate() const
{
    // Example: 90 processed and 10 failed give 90.0; with no runs at all it is 0.
    const double total = double(m_totalProcessedAllTime) + double(m_totalFailedAllTime);
    if (total < 1)
        return 0;
    return double(m_totalProcessedAllTime) / total * 100.0;
}

} // namespace varnel
