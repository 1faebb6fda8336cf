#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace varnel {

// Which images are being captioned at this moment and when each last failed, for as long as the
// application runs (nothing is saved). It keeps one file from being captioned by two scans at
// once, and lets the folder scan hold back a file that has just failed instead of retrying it at
// every poll. Entries are keyed by the bare file name as the caller passes it (case kept), so two
// files of one name in different folders share an entry. A name is never both in progress and
// failed. Main thread only.
class ProcessingTracker
{
public:
    // Failure times are read from `clock`: wall-clock time, so a clock set back after a failure
    // gives a negative time since it.
    explicit ProcessingTracker(Clock clock = systemClock());

    bool isProcessing(const QString &fileName) const;
    // Marks the name in progress and forgets its failure.
    void startProcessing(const QString &fileName);
    // Ends the name's attempt: a success forgets any failure, a failure records the time now
    // (replacing an earlier one), whether or not the name was started.
    void finishProcessing(const QString &fileName, bool success);
    // Seconds since the name's last recorded failure; none when it has none.
    std::optional<double> timeSinceFailure(const QString &fileName) const;

private:
    Clock m_clock;
    QSet<QString> m_processingFiles;
    QHash<QString, QDateTime> m_failedFiles;
};

} // namespace varnel
