/*
 * Gives the FTP client's files one log tag: log writes a line tagged FTPClient, logToBoth also
 * copies it into the system log with a "[FTPClient] " prefix, and escapedForLog rewrites control
 * characters as \xNN.
 */
#include "ingest/FTPClientLog.h"

#include "platform/Log.h"
#include "platform/SystemLog.h"

namespace varnel {
namespace detail {

void log(const QString &message)
{
    logLine(u"FTPClient", message);
}

void logToBoth(const QString &message)
{
    log(message);
    writeInfoToSystemLog(QStringLiteral("[FTPClient] ") + message);
}

QString escapedForLog(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace detail
} // namespace varnel
