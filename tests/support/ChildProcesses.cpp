#include "support/ChildProcesses.h"

#include <QDeadlineTimer>

namespace varnel::test {

int waitForListeningPort(QProcess &process, const QRegularExpression &line, QString &output, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(int(deadline.remainingTime()));
        output += QString::fromUtf8(process.readAllStandardOutput());
        const QRegularExpressionMatch match = line.match(output);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

QString readOutput(QProcess &process, QString &output)
{
    if (process.state() == QProcess::Running)
        process.waitForReadyRead(50);
    output += QString::fromUtf8(process.readAllStandardOutput());
    return output;
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace varnel::test
