/*
 * Polls a timer for processes started since the previous poll and emits photoMechanicLaunched when
 * any of them passes isPhotoMechanic; start() resets the process-start baseline first, so
 * processes already running are never reported.
 */
#include "app/PhotoMechanicWatch.h"

namespace varnel {

bool isPhotoMechanic(const RunningProcess &process)
{
    return process.name.contains(QLatin1String("Photo Mechanic"))
           || process.name.contains(QLatin1String("PhotoMechanic"))
           || process.executableName.contains(QLatin1String("camerabits"))
           || process.executableName.contains(QLatin1String("PhotoMechanic"));
}

PhotoMechanicWatch::PhotoMechanicWatch(std::chrono::milliseconds interval, QString procRoot, QObject *parent)
    : QObject(parent)
    , m_starts(std::move(procRoot))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &PhotoMechanicWatch::look);
}

void PhotoMechanicWatch::start()
{
    // Reset before the timer starts, so the first look sees only processes started after this
    // call.
    m_starts.reset();
    m_timer.start();
}

void PhotoMechanicWatch::stop()
{
    m_timer.stop();
}

void PhotoMechanicWatch::look()
{
    const QList<RunningProcess> started = m_starts.poll();
    for (const RunningProcess &process : started) {
        if (isPhotoMechanic(process)) {
            // One signal per look, however many matching processes started since the last poll.
            Q_EMIT photoMechanicLaunched();
            return;
        }
    }
}

} // namespace varnel
