/*
 * Sends messages to syslog under the user facility; the "%s" format keeps each message literal.
 */
#include "SystemLog.h"

#include <syslog.h>

namespace varnel {

void writeErrorToSystemLog(const QString &message)
{
    ::syslog(LOG_USER | LOG_ERR, "%s", message.toUtf8().constData());
}

} // namespace varnel

namespace varnel {

void writeInfoToSystemLog(const QString &message)
{
    ::syslog(LOG_USER | LOG_INFO, "%s", message.toUtf8().constData());
}

} // namespace varnel
