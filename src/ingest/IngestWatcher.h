#pragma once

#include <QFileSystemWatcher>

#include <memory>

namespace varnel {

// A watcher of file-system events on a folder. Only its stopping half exists: local auto mode
// polls the watch folder instead, and nothing in the program starts one. Main thread only; its
// lines carry "[IngestWatcher]".
class IngestWatcher
{
public:
    IngestWatcher();
    // Stops the events first.
    ~IngestWatcher();
    IngestWatcher(const IngestWatcher &) = delete;
    IngestWatcher &operator=(const IngestWatcher &) = delete;

    // Takes over a running source of events, which stop() ends.
    void adoptStream(std::unique_ptr<QFileSystemWatcher> stream);
    bool isRunning() const { return m_stream != nullptr; }
    // Ends the events and frees their source; an idle watcher returns without a line.
    void stop();

private:
    std::unique_ptr<QFileSystemWatcher> m_stream;
};

} // namespace varnel
