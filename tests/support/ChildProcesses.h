#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace varnel::test {

// Waits until a server the test started prints its listening line on standard output (with
// standard error merged, or not) and gives the port the line's first group names; 0 when the
// process ends or the time runs out first. What it printed is added to `output`.
int waitForListeningPort(QProcess &process, const QRegularExpression &line, QString &output, int timeoutMs = 10000);

// Adds what the process has printed on standard output since the last read to `output`
// (waiting briefly while it runs) and gives the whole.
QString readOutput(QProcess &process, QString &output);

// Stops a server the test started: SIGTERM, then SIGKILL when it has not ended within 5 s.
void stopProcess(QProcess &process);

} // namespace varnel::test
