#pragma once

#include <QString>

namespace varnel {

// Writes the message to the system log (syslog, user facility, error priority), where an
// administrator finds it when the user's own log is out of reach. Safe from any thread.
void writeErrorToSystemLog(const QString &message);

} // namespace varnel
