#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace varnel {

// What a finished command left: its exit status (0 for success; 127 when the program could not
// be found or started, -1 when it crashed or ran past its time) and, when asked for, its
// standard output and standard error together, decoded as UTF-8 (empty when they do not decode).
struct CommandResult {
    int status = -1;
    QString output;
};

// Runs external commands one at a time and waits for each: a program and its argument list,
// never a shell. Blocks the calling thread, so it belongs on a worker thread.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;
    // Without captureOutput the command's output goes wherever the program's own goes.
    virtual CommandResult run(const QString &program, const QStringList &arguments, bool captureOutput) = 0;
};

// Starts the program found on PATH (as the user's session finds it) as a child process, with
// standard input from /dev/null. A command still running after `limit` is killed.
class ProcessCommandRunner : public CommandRunner
{
public:
    explicit ProcessCommandRunner(std::chrono::milliseconds limit = std::chrono::minutes(2));
    CommandResult run(const QString &program, const QStringList &arguments, bool captureOutput) override;

private:
    std::chrono::milliseconds m_limit;
};

} // namespace varnel
