/*
 * Keeps running estimates of what replies cost, for today and in total, and stores them in the
 * user defaults under four keys. The constructor keeps the stored day's figures only when that day
 * is still the local day; otherwise it zeroes them and writes them back. recordUsage rolls the day
 * over if needed, adds the reply's cost and tokens, emits changed, and then schedules the writes.
 * resetCosts is the one path that zeroes costs and flushes the settings at once.
 */
#include "stores/UsageTracker.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace varnel {

namespace {
const QString kComponent = QStringLiteral("UsageTracker");

QString dollars(double amount)
{
    return QString::asprintf("%.4f", amount);
}
} // namespace

UsageTracker::UsageTracker(UserDefaults &defaults, Clock clock, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(std::move(clock))
{
    loadTodaysUsage();
    // The all-time total is read whatever the stored day is, so the day rollover that zeroes
    // today's figures never touches it.
    m_totalCostAllTime = m_defaults.real(totalCostKey).value_or(0);
}

UsageTracker::~UsageTracker()
{
    SharedInstance<UsageTracker>::release(this);
}

QString UsageTracker::today() const
{
    return localDayString(m_clock());
}

void UsageTracker::loadTodaysUsage()
{
    const std::optional<QString> stored = m_defaults.string(dateKey);
    // A missing or older stored day zeroes today's figures and writes today's date, so the next
    // start finds this day stored.
    if (stored && *stored == today()) {
        m_todaysCost = m_defaults.real(costKey).value_or(0);
        m_todaysTokens = m_defaults.integer(tokensKey).value_or(0);
    } else {
        m_todaysCost = 0;
        m_todaysTokens = 0;
        saveUsage();
    }
}

void UsageTracker::resetIfNewDay()
{
    const std::optional<QString> stored = m_defaults.string(dateKey);
    // Nothing is written here; the caller's saveUsage stores the new date along with the zeroed
    // counters.
    if (!stored || *stored != today()) {
        logLine(kComponent, QStringLiteral("New day detected, resetting counters"));
        m_todaysCost = 0;
        m_todaysTokens = 0;
    }
}

// The figures change with every reply: they reach the file with the other counters of the
// moment, at the latest when the defaults go.
void UsageTracker::saveUsage()
{
    m_defaults.setDouble(costKey, m_todaysCost, UserDefaults::Sync::soon);
    m_defaults.setInteger(tokensKey, m_todaysTokens, UserDefaults::Sync::soon);
    m_defaults.setString(dateKey, today(), UserDefaults::Sync::soon);
}

void UsageTracker::recordUsage(qint64 inputTokens, qint64 outputTokens)
{
    resetIfNewDay();
    // For example, 1000 input and 500 output tokens cost 0.001 × 0.15 + 0.0005 × 0.6 = 0.00045
    // dollars.
    const double cost = double(inputTokens) / 1'000'000.0 * inputCostPer1M
                        + double(outputTokens) / 1'000'000.0 * outputCostPer1M;
    m_todaysCost += cost;
    m_todaysTokens += inputTokens + outputTokens;
    m_totalCostAllTime += cost;
    // Listeners see the new figures before the writes are scheduled.
    Q_EMIT changed();

    saveUsage();
    m_defaults.setDouble(totalCostKey, m_totalCostAllTime, UserDefaults::Sync::soon);
    logLine(kComponent, QStringLiteral("Recorded: %1 in + %2 out = $%3. Today: $%4, All time: $%5")
                            .arg(inputTokens)
                            .arg(outputTokens)
                            .arg(dollars(cost), dollars(m_todaysCost), dollars(m_totalCostAllTime)));
}

bool UsageTracker::resetCosts()
{
    m_todaysCost = 0;
    m_totalCostAllTime = 0;
    Q_EMIT changed();
    // Today's tokens and the stored day are left alone; sync() pushes these writes to the file
    // now, and its result is what the caller gets.
    m_defaults.setDouble(costKey, 0);
    m_defaults.setDouble(totalCostKey, 0);
    return m_defaults.sync();
}

} // namespace varnel
