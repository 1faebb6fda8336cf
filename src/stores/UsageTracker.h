#pragma once

#include "platform/SharedInstance.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>

namespace varnel {

class UserDefaults;

// What the OpenAI replies cost the user, today and since the first use, estimated from their
// token counts (main thread only). "Today" is the local calendar day named by the stored day
// string; the figures roll over lazily, at start-up and at the first usage of a new day.
class UsageTracker : public QObject
{
    Q_OBJECT

public:
    static constexpr double inputCostPer1M = 0.15;
    static constexpr double outputCostPer1M = 0.6;
    static inline const QString costKey = QStringLiteral("UsageTracker_TodaysCost");
    static inline const QString tokensKey = QStringLiteral("UsageTracker_TodaysTokens");
    static inline const QString dateKey = QStringLiteral("UsageTracker_LastDate");
    static inline const QString totalCostKey = QStringLiteral("UsageTracker_TotalCostAllTime");

    explicit UsageTracker(UserDefaults &defaults, Clock clock = systemClock(), QObject *parent = nullptr);
    ~UsageTracker() override;

    // The instance the running program installed (its composition root made it).
    static UsageTracker &shared() { return SharedInstance<UsageTracker>::get("UsageTracker"); }
    static void setShared(UsageTracker *instance) { SharedInstance<UsageTracker>::set(instance); }

    double todaysCost() const { return m_todaysCost; }
    qint64 todaysTokens() const { return m_todaysTokens; }
    double totalCostAllTime() const { return m_totalCostAllTime; }

    // Adds one reply's prompt and completion tokens.
    void recordUsage(qint64 inputTokens, qint64 outputTokens);
    // The settings window's reset: today's and the all-time cost to 0, stored at once; today's
    // tokens and the day stay. True when the settings file holds the reset.
    bool resetCosts();

Q_SIGNALS:
    void changed();

private:
    void loadTodaysUsage();
    void resetIfNewDay();
    void saveUsage();
    QString today() const;

    UserDefaults &m_defaults;
    Clock m_clock;
    double m_todaysCost = 0;
    qint64 m_todaysTokens = 0;
    double m_totalCostAllTime = 0;
};

} // namespace varnel
