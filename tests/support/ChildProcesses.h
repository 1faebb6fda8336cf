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

// Stops a server the test started: SIGTERM, then SIGKILL when it has not ended within 5 s. False
// when it had to be killed.
bool stopProcess(QProcess &process);

// Whether a program's output holds a sanitizer's report. In the sanitized build a report ends
// the program with status 1, and UndefinedBehaviorSanitizer's goes to standard error only: beside
// AddressSanitizer, this toolchain's runtime of it ignores the log_path option.
bool holdsSanitizerReport(const QString &output);

// Fails the running test when a program of this project that it started and that has ended did
// not end well: by itself or at the test's request, with a status other than 0 or by a signal;
// whatever the way, with a sanitizer's report in `output` (all it printed). `killed`: the test
// killed it, which its status then shows and which is no fault of the program.
void expectCleanEnd(const QProcess &process, const QString &program, const QString &output, bool killed = false);

} // namespace varnel::test
