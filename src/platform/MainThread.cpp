/*
 * Logs an exception that escaped a background task, with control characters in its text escaped.
 */
#include "MainThread.h"

#include "Log.h"
#include "Text.h"

namespace varnel::detail {

void logEscapedError(const char *what)
{
    logLine(u"Task", QStringLiteral("A background task ended with an error: %1")
                         .arg(escapedControlCharacters(QString::fromUtf8(what))));
}

} // namespace varnel::detail
