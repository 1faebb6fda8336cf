/*
 * Keeps in-progress names in a set and each name's last failure time in a hash; starting a name
 * clears its failure, and finishing clears it again on success or stamps it from the injected
 * clock.
 */
#include "ingest/ProcessingTracker.h"

namespace varnel {

ProcessingTracker::ProcessingTracker(Clock clock)
    : m_clock(std::move(clock))
{
}

bool ProcessingTracker::isProcessing(const QString &fileName) const
{
    return m_processingFiles.contains(fileName);
}

void ProcessingTracker::startProcessing(const QString &fileName)
{
    m_processingFiles.insert(fileName);
    m_failedFiles.remove(fileName);
}

void ProcessingTracker::finishProcessing(const QString &fileName, bool success)
{
    m_processingFiles.remove(fileName);
    if (success)
        m_failedFiles.remove(fileName);
    else
        m_failedFiles.insert(fileName, m_clock());
}

std::optional<double> ProcessingTracker::timeSinceFailure(const QString &fileName) const
{
    const auto found = m_failedFiles.constFind(fileName);
    if (found == m_failedFiles.constEnd())
        return std::nullopt;
    // A failure stamped 1500 ms before now yields 1.5 seconds.
    return double(found.value().msecsTo(m_clock())) / 1000.0;
}

} // namespace varnel
