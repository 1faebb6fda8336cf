#pragma once

#include "platform/RunningProcesses.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace varnel {

// Whether a started process is Photo Mechanic, the first hit deciding: its name contains
// "Photo Mechanic", its name contains "PhotoMechanic", the file name of the program it was
// started as contains "camerabits", that file name contains "PhotoMechanic" (all
// case-sensitive). The Windows program run under Wine shows the same names. A process that only
// names Photo Mechanic in its arguments (a search for it, the helper script's own look for it)
// is not it.
bool isPhotoMechanic(const RunningProcess &process);

// Watches for Photo Mechanic starting while it runs: looks at the processes started since its
// last look, at most every `interval`, and says so once per look that finds it. Processes
// running when it starts do not count. Main thread.
class PhotoMechanicWatch : public QObject
{
    Q_OBJECT

public:
    explicit PhotoMechanicWatch(std::chrono::milliseconds interval = std::chrono::seconds(2),
                                QString procRoot = QStringLiteral("/proc"), QObject *parent = nullptr);

    // Starts watching afresh (a watch already running starts over).
    void start();
    void stop();
    bool isWatching() const { return m_timer.isActive(); }

Q_SIGNALS:
    void photoMechanicLaunched();

private:
    void look();

    QTimer m_timer;
    ProcessStarts m_starts;
};

} // namespace varnel
