/*
 * Holds at most one adopted file-system watcher: adopting stops the previous one first, and
 * stopping silences its signals, unwatches its files and directories, then destroys it.
 */
#include "ingest/IngestWatcher.h"

#include "platform/Log.h"

#include <utility>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"IngestWatcher", message);
}

} // namespace

IngestWatcher::IngestWatcher() = default;

IngestWatcher::~IngestWatcher()
{
    stop();
}

void IngestWatcher::adoptStream(std::unique_ptr<QFileSystemWatcher> stream)
{
    stop();
    m_stream = std::move(stream);
}

void IngestWatcher::stop()
{
    if (!m_stream)
        return;
    log(QStringLiteral("Stopping watcher"));
    // No event reaches a receiver after this point.
    m_stream->blockSignals(true);
    const QStringList watched = m_stream->files() + m_stream->directories();
    // An empty list is not passed to removePaths, as when nothing was ever watched.
    if (!watched.isEmpty())
        m_stream->removePaths(watched);
    m_stream.reset();
    log(QStringLiteral("Watcher stopped"));
}

} // namespace varnel
