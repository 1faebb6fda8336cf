#pragma once

#include <QString>

namespace varnel {

// Writes the message to the system log (syslog, user facility, error priority), where an
// administrator finds it when the user's own log is out of reach. Safe from any thread.
void writeErrorToSystemLog(const QString &message);

} // namespace varnel

namespace varnel {

// Writes the message to the system log at informational priority, as literal text: for the
// events an administrator follows there (a transfer's start, progress and end).
void writeInfoToSystemLog(const QString &message);

} // namespace varnel
