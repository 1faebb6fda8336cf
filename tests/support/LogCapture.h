/*
 * Collects log lines in memory while the object lives: the constructor registers a sink and keeps
 * its id, the destructor removes that sink, and readers get a copy taken under the mutex.
 */
#pragma once

#include "platform/Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace varnel::test {

// Records every log line written while it exists.
class LogCapture
{
public:
    LogCapture()
        : m_id(addLogSink([this](const QString &line) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
        }))
    {
    }
    ~LogCapture() { removeLogSink(m_id); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that contain `text`.
    QStringList matching(const QString &text) const { return lines().filter(text); }
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    int m_id;
};

} // namespace varnel::test
