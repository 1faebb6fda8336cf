#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace varnel {

class StatusStore;

// The countdown to auto mode's next scan as the status shows it (`nextScanCountdown`): 9 at a
// start and whenever a scan or a poll begins again, one less at every tick, never below 0. Main
// thread only.
class ScanCountdown : public QObject
{
    Q_OBJECT

public:
    // The value at every start and every new scan.
    static constexpr int startValue = 9;

    // `status` must outlive the countdown.
    ScanCountdown(StatusStore &status, std::chrono::milliseconds tick, QObject *parent = nullptr);

    // 9 shown at once, and the ticks begin.
    void start();
    // Back to 9; shown on a later turn of the event loop.
    void restart();
    // No more ticks; the status keeps what it shows.
    void stop();

private:
    void tick();
    // Shows `value` on a later turn of the event loop, or the countdown's value then, unless the
    // countdown has stopped by that turn.
    void publishLater(std::optional<int> value = std::nullopt);

    StatusStore &m_status;
    QTimer m_timer;
    int m_secondsUntilNextScan = 0;
};

} // namespace varnel
