/*
 * Drives auto mode's next-scan countdown with a QTimer. start shows startValue at once and begins
 * the ticks; each tick lowers the count by one. restart and tick publish through a queued call, so
 * the status changes on a later event-loop turn, and only while the timer still runs.
 */
#include "ingest/ScanCountdown.h"

#include "stores/StatusStore.h"

#include <algorithm>

namespace varnel {

ScanCountdown::ScanCountdown(StatusStore &status, std::chrono::milliseconds tick, QObject *parent)
    : QObject(parent)
    , m_status(status)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &ScanCountdown::tick);
}

void ScanCountdown::start()
{
    m_secondsUntilNextScan = startValue;
    m_status.setNextScanCountdown(startValue);
    m_timer.start();
}

void ScanCountdown::restart()
{
    m_secondsUntilNextScan = startValue;
    publishLater(startValue);
}

void ScanCountdown::stop()
{
    m_timer.stop();
}

void ScanCountdown::tick()
{
    // Clamped at zero: a tick at 0 computes −1 and keeps 0 until a restart.
    m_secondsUntilNextScan = std::max(m_secondsUntilNextScan - 1, 0);
    publishLater();
}

void ScanCountdown::publishLater(std::optional<int> value)
{
    QMetaObject::invokeMethod(
        this,
        [this, value] {
            // Stopped meanwhile, auto mode has hidden the countdown: it stays hidden.
            if (m_timer.isActive())
                m_status.setNextScanCountdown(value.value_or(m_secondsUntilNextScan));
        },
        Qt::QueuedConnection);
}

} // namespace varnel
