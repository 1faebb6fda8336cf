/*
 * Helpers for child processes that tests start. They read standard output into a string the caller
 * holds, take a port from a listening line, stop a process with escalating signals, and judge how
 * it ended from its status and any sanitizer report.
 */
#include "support/ChildProcesses.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace varnel::test {

int waitForListeningPort(QProcess &process, const QRegularExpression &line, QString &output, int timeoutMs)
{
    // One deadline covers the whole wait, so each read waits only for the time that is left.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(int(deadline.remainingTime()));
        output += QString::fromUtf8(process.readAllStandardOutput());
        // The match runs over all output so far, so a line split across two reads still matches. A
        // group that is not a number gives 0.
        const QRegularExpressionMatch match = line.match(output);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

QString readOutput(QProcess &process, QString &output)
{
    // Waits at most 50 ms, and only while the process runs; output from an ended process is still
    // read.
    if (process.state() == QProcess::Running)
        process.waitForReadyRead(50);
    output += QString::fromUtf8(process.readAllStandardOutput());
    return output;
}

bool stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.terminate();
    if (process.waitForFinished(5000))
        return true;
    process.kill();
    process.waitForFinished(5000);
    return false;
}

bool holdsSanitizerReport(const QString &output)
{
    // UndefinedBehaviorSanitizer's "file:line:column: runtime error: ..." and the first line of
    // every other sanitizer's report ("==PID==ERROR: AddressSanitizer: ...").
    static const QRegularExpression report(QStringLiteral("runtime error: |==ERROR: \\w+Sanitizer"));
    return report.match(output).hasMatch();
}

void expectCleanEnd(const QProcess &process, const QString &program, const QString &output, bool killed)
{
    // What it printed last: a report ends the program, and a long run's lines would bury it.
    const QStringList lines = output.split(QLatin1Char('\n'));
    // Keeps the last 80 lines; shorter output is kept whole.
    const std::string last = lines.mid(std::max<qsizetype>(0, lines.size() - 80)).join(QLatin1Char('\n')).toStdString();
    // Checked before `killed`, so a report fails the test even for a killed program.
    if (holdsSanitizerReport(output)) {
        ADD_FAILURE() << program.toStdString() << " printed a sanitizer's report; its last lines:\n" << last;
        return;
    }
    if (killed)
        return;
    // A signal death is reported instead of the exit code, which then means nothing.
    if (process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString() << " died of a signal; its last lines:\n" << last;
    } else if (process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " ended with status " << process.exitCode() << "; its last lines:\n"
                      << last;
    }
}

} // namespace varnel::test
