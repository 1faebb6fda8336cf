// External commands and the processes of /proc.
#include "platform/CommandRunner.h"
#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnel {
namespace {

// A command's status, and its two output streams together only when asked for.
TEST(ProcessCommandRunner, ReportsStatusAndOutput)
{
    const struct {
        const char *name;
        QString program;
        QStringList arguments;
        bool capture;
        int status;
        QString output;
    } rows[] = {
        {"both streams", "sh", {"-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\nerr\n"},
        {"not captured", "sh", {"-c", "echo out >/dev/null; exit 0"}, false, 0, ""},
        {"arguments as given, no shell", "printf", {"%s|", "a b", "$HOME", "*"}, true, 0, "a b|$HOME|*|"},
        {"output that is not UTF-8", "printf", {"\\377\\376"}, true, 0, ""},
        {"program not found", "varnel-no-such-program", {}, true, 127, ""},
        {"killed by a signal", "sh", {"-c", "kill -9 $$"}, true, -1, ""},
    };
    ProcessCommandRunner runner;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult result = runner.run(row.program, row.arguments, row.capture);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.output, row.output);
    }
}

TEST(ProcessCommandRunner, KillsACommandThatRunsPastItsLimit)
{
    ProcessCommandRunner runner(std::chrono::milliseconds(200));
    EXPECT_EQ(runner.run(QStringLiteral("sleep"), {QStringLiteral("10")}, false).status, -1);
}

// A /proc of the test's own making.
class FakeProc
{
public:
    void add(qint64 pid, const QByteArray &comm, const QByteArray &cmdline) const
    {
        const QString folder = m_dir.path() + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder);
        write(folder + QStringLiteral("/comm"), comm + '\n');
        write(folder + QStringLiteral("/cmdline"), cmdline);
    }
    void remove(qint64 pid) const { QDir(m_dir.path() + QLatin1Char('/') + QString::number(pid)).removeRecursively(); }
    QString path() const { return m_dir.path(); }

private:
    static void write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    QTemporaryDir m_dir;
};

// The kernel's name is cut at 15 characters; the first argument gives it back in full.
TEST(RunningProcesses, ReadsNameAndCommandLine)
{
    FakeProc proc;
    const struct {
        QByteArray comm;
        QByteArray cmdline;
        QString name;
        QString commandLine;
        QString executableName;
    } rows[] = {
        {"Photo Mechanic ", QByteArray("/opt/pm/Photo Mechanic 6\0-n\0", 28), "Photo Mechanic 6",
         "/opt/pm/Photo Mechanic 6 -n", "Photo Mechanic 6"},
        {"sleep",
         QByteArray("sleep\0"
                    "30\0",
                    9),
         "sleep", "sleep 30", "sleep"},
        // Cut short, but the first argument is another program's name: the kernel's stays.
        {"PhotoMechanic6.", QByteArray("C:\\PM\\PhotoMechanic6.exe\0", 25), "PhotoMechanic6.",
         "C:\\PM\\PhotoMechanic6.exe", "PhotoMechanic6.exe"},
        // A name in the arguments is not the program's.
        {"grep", QByteArray("/usr/bin/grep\0PhotoMechanic\0", 28), "grep", "/usr/bin/grep PhotoMechanic", "grep"},
        {"kworker/0:1-eve", "", "kworker/0:1-eve", "", ""},
    };
    qint64 pid = 100;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        proc.add(++pid, row.comm, row.cmdline);
        const RunningProcess process = readRunningProcess(proc.path(), pid);
        EXPECT_EQ(process.name, row.name);
        EXPECT_EQ(process.commandLine, row.commandLine);
        EXPECT_EQ(process.executableName, row.executableName);
    }
}

// Only processes that appeared since the last look are new; the first look takes what runs.
TEST(RunningProcesses, TellsWhichProcessesStarted)
{
    FakeProc proc;
    proc.add(10, "init", QByteArray("/sbin/init\0", 11));
    ProcessStarts starts(proc.path());
    EXPECT_TRUE(starts.poll().isEmpty());
    proc.add(20, "editor", QByteArray("editor\0", 7));
    proc.add(21, "shell", QByteArray("sh\0", 3));
    QList<qint64> seen;
    for (const RunningProcess &process : starts.poll())
        seen.append(process.pid);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QList<qint64>{20, 21}));
    EXPECT_TRUE(starts.poll().isEmpty());

    proc.remove(20);
    proc.add(30, "sleep", QByteArray("sleep\0", 6));
    const QList<RunningProcess> later = starts.poll();
    ASSERT_EQ(later.size(), 1);
    EXPECT_EQ(later[0].name, "sleep");

    // A reset takes what runs now as known.
    proc.add(40, "late", QByteArray("late\0", 5));
    starts.reset();
    EXPECT_TRUE(starts.poll().isEmpty());
}

} // namespace
} // namespace varnel
