/*
 * Drives LaunchAgent against a fake systemctl that sits first on PATH and whose invocations show
 * up as lines of the calls log. The agent's pause hook appends "pause N" lines to that same log,
 * so commands and pauses read as one ordered list. Each test resets the fake's files, sets its
 * failure variable and the manager-has-unit flag, then runs apply() and waitUntilIdle() on a fresh
 * agent. It compares the logged calls, the agent's "[AppDelegate]" lines and whether the unit file
 * exists against a table of rows. The last test replaces the command runner with an in-process
 * object that scripts when the helper appears.
 */
#include "app/LaunchAgent.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Copied once so every expectation below can build commands and paths from the agent's own unit
// name.
const QString kUnit = LaunchAgent::unitName;

// The commands the agent runs, through the fake systemctl first on PATH, and its pauses, in
// one list of lines.
class LaunchAgentTest : public ::testing::Test
{
protected:
    // Each test starts with the fake reachable and logging, and with no failure mode left over
    // from the outer environment. Rows set FAKE_SYSTEMCTL_FAIL again later as needed.
    LaunchAgentTest()
    {
        // Prepending the fake's folder makes a bare "systemctl" resolve to the fake before any
        // real one further down PATH.
        env.setVariable("PATH", QStringLiteral(VARNEL_FAKE_SYSTEMCTL_DIR ":") + qEnvironmentVariable("PATH"));
        // The fake writes into the same file that calls() reads and that the pause hook appends
        // to, which keeps one ordering for both.
        env.setVariable("FAKE_SYSTEMCTL_LOG", callsPath());
        env.unsetVariable("FAKE_SYSTEMCTL_FAIL");
    }

    // Lives inside the temporary environment, so it disappears with the fixture. Its ".state" and
    // ".enable.count" siblings are the fake's own bookkeeping, cleared per row.
    QString callsPath() const { return env.path() + QStringLiteral("/calls.log"); }
    // Under the environment's config home, so the tests never touch a real user's systemd folder.
    QString unitPath() const { return env.configHome() + QStringLiteral("/systemd/user/") + kUnit; }

    // An application folder with the helper script where the application looks for it.
    QString makeApplication(const QString &base, bool withScript = true) const
    {
        // The returned bin folder is what Options::applicationFolder receives. The script goes in
        // ../share/varnel-captions beside it, which is the path the "Using pre-bundled helper
        // script" line reports after QDir::cleanPath.
        const QString folder = base + QStringLiteral("/bin");
        QDir().mkpath(folder);
        if (withScript) {
            const QString scripts = base + QStringLiteral("/share/varnel-captions");
            QDir().mkpath(scripts);
            QFile script(scripts + QLatin1Char('/') + LaunchAgent::scriptName);
            // The file only has to exist; a failed open is recorded as a test failure instead of
            // aborting, so the caller's checks still run.
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n");
        }
        return folder;
    }

    // Builds fresh options per agent, since several agents are created in turn across the rows of
    // one test.
    LaunchAgent::Options options(const QString &folder) const
    {
        LaunchAgent::Options o;
        o.applicationFolder = folder;
        o.applicationPath = folder + QStringLiteral("/varnel-captions");
        const QString calls = callsPath();
        // Records each pause as "pause <ms>" and never sleeps. For example, a 300 ms pause appears
        // as "pause 300" in the same list as the systemctl calls. The path is captured by value so
        // the lambda holds no fixture pointer.
        o.pause = [calls](std::chrono::milliseconds duration) {
            QFile log(calls);
            // Append mode keeps whatever the fake already logged. If the file cannot be opened,
            // the pause is simply not recorded.
            if (log.open(QIODevice::Append))
                log.write(QStringLiteral("pause %1\n").arg(duration.count()).toUtf8());
        };
        o.verifyDelay = 10ms;
        o.recheckDelay = 10ms;
        // The manager as these tests set it up, never the session's of the person running them.
        o.unitLoaded = [this](const QString &) { return managerHasUnit; };
        return o;
    }

    // The unit as an earlier installation left it: its file written and the service running.
    void preinstall() const
    {
        // Creates the systemd/user folder first, because QFile::open does not create missing
        // parent folders. The unit file itself is left empty, since only its existence matters.
        QDir().mkpath(QFileInfo(unitPath()).path());
        QFile unit(unitPath());
        ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
        // Seeds the fake's state file as "active", standing in for a service that is still
        // running. QuickFlips reads the same file back to learn the end state.
        QFile state(callsPath() + QStringLiteral(".state"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write("active\n");
    }

    // Returns the logged lines in order. Empty lines, such as the one after the final newline, are
    // dropped.
    QStringList calls() const
    {
        QFile log(callsPath());
        // A missing log means nothing ran. The empty list then equals kRemovalWithoutUnitCalls.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Removing the file resets both the fake's command lines and the pause lines, since both share
    // it.
    void clearCalls() const { QFile::remove(callsPath()); }

    // Keeps only the agent's lines and strips their prefix. mid(14) is the length of
    // "[AppDelegate] " (1 + 11 + 1 + 1 characters), so "[AppDelegate] Launch Agent uninstall
    // completed" becomes "Launch Agent uninstall completed".
    static QStringList agentLines(const test::LogCapture &log)
    {
        QStringList lines;
        for (const QString &line : log.lines()) {
            if (line.startsWith(QLatin1String("[AppDelegate] ")))
                lines.append(line.mid(14));
        }
        return lines;
    }

    // Declared first, so it is built before the constructor body sets its variables and is
    // destroyed last.
    test::TempEnvironment env;
    // Whether the user's service manager has the unit loaded.
    bool managerHasUnit = false;
};

QString sc(const QString &arguments)
{
    // Builds the line expected in the calls log. The copy is edited, not the argument. sc("restart
    // %1") gives "systemctl --user restart " followed by kUnit, and sc("daemon-reload") stays
    // unchanged apart from the prefix.
    return QStringLiteral("systemctl --user ") + QString(arguments).replace(QStringLiteral("%1"), kUnit);
}

// With nothing to remove, no command runs.
const QStringList kRemovalWithoutUnitCalls{};
// A unit the manager still has loaded although its file is gone. It is stopped and reset, but no
// daemon-reload follows, unlike kRemovalWithUnitCalls.
const QStringList kRemovalOfALoadedUnitCalls{sc("disable --now %1"), sc("reset-failed %1"), "pause 300",
                                             sc("is-active --quiet %1"), "pause 200"};
// The full removal when the file exists: four pauses between reset-failed and daemon-reload, and a
// final is-active check with its pause.
const QStringList kRemovalWithUnitCalls{sc("disable --now %1"),
                                        "pause 300",
                                        sc("reset-failed %1"),
                                        "pause 200",
                                        "pause 100",
                                        "pause 300",
                                        sc("daemon-reload"),
                                        sc("is-active --quiet %1"),
                                        "pause 200"};
// The removal lines that open every install row and every "off" row, one list for each of the
// three removal cases above.
const QStringList kRemovalWithoutUnitLines{"No Launch Agent unit file found (already removed)",
                                           "Launch Agent uninstall completed"};
const QStringList kRemovalOfALoadedUnitLines{"✓ Killed helper script processes",
                                             "No Launch Agent unit file found (already removed)",
                                             "✓ Verified: All helper processes stopped",
                                             "✓ Verified: Unit file successfully removed",
                                             "Launch Agent uninstall completed"};
const QStringList kRemovalWithUnitLines{"✓ Killed helper script processes",
                                        "✓ Launch Agent disable --now successful",
                                        "✓ Launch Agent unloaded from systemd",
                                        "✓ Launch Agent unit file removed",
                                        "✓ Verified: All helper processes stopped",
                                        "✓ Verified: Unit file successfully removed",
                                        "Launch Agent uninstall completed"};
// Every installation begins this way after its removal. StopsBeforeAnyCommand relies on the first
// element being "pause 300".
const QStringList kInstallHeadCalls{"pause 300", sc("disable --now %1"), sc("daemon-reload"), "pause 300"};
const QStringList kEnableCalls{sc("enable --now %1")};
// The restart is followed by one plain is-active and one quiet is-active. Rows where verification
// fails end after the plain one.
const QStringList kRestartAndVerifyCalls{"pause 500", sc("restart %1"), sc("is-active %1"), sc("is-active --quiet %1")};
const QStringList kVerifiedLines{"✓ Launch Agent kickstarted successfully", "✓ Verified: Launch Agent is running",
                                 "✓ Verified: Helper script process is running"};

// Every road through removal and installation, as commands, pauses and log lines.
TEST_F(LaunchAgentTest, FollowsTheSettingThroughSystemctl)
{
    const QString folder = makeApplication(env.path() + QStringLiteral("/app"));
    const QString script = QDir::cleanPath(folder + QStringLiteral("/../share/varnel-captions/")
                                           + LaunchAgent::scriptName);
    const QStringList installHeadLines{"✓ Using pre-bundled helper script: " + script,
                                       "Launch Agent unit file installed at " + unitPath()};
    // One row per case. It gives the starting state (installedBefore, loadedWithoutFile), the
    // setting applied, the fake's failure mode, and the exact expected calls, log lines and
    // unit-file presence afterwards.
    const struct {
        const char *name;
        bool installedBefore;
        bool enabled;
        QString fail;
        QStringList calls;
        QStringList lines;
        bool unitAfter;
        // Only the two "unit loaded without its file" rows set this. Everywhere else
        // managerHasUnit follows installedBefore alone.
        bool loadedWithoutFile = false;
    } rows[] = {
        {"on, nothing installed", false, true, "",
         kRemovalWithoutUnitCalls + kInstallHeadCalls + kEnableCalls + kRestartAndVerifyCalls,
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithoutUnitLines + installHeadLines
             + QStringList{"✓ Launch Agent loaded successfully (using enable --now)"} + kVerifiedLines,
         true},
        {"on, installed and running: removed first", true, true, "",
         kRemovalWithUnitCalls + kInstallHeadCalls + kEnableCalls + kRestartAndVerifyCalls,
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithUnitLines + installHeadLines
             + QStringList{"✓ Launch Agent loaded successfully (using enable --now)"} + kVerifiedLines,
         true},
        {"off, installed and running", true, false, "", kRemovalWithUnitCalls,
         QStringList{"Toggle is OFF - Uninstalling Launch Agent..."} + kRemovalWithUnitLines, false},
        {"off, nothing installed", false, false, "", kRemovalWithoutUnitCalls,
         QStringList{"Toggle is OFF - Uninstalling Launch Agent..."} + kRemovalWithoutUnitLines, false},
        // The file was deleted by hand, but the manager still has the unit (running or failed).
        {"off, unit loaded without its file", false, false, "", kRemovalOfALoadedUnitCalls,
         QStringList{"Toggle is OFF - Uninstalling Launch Agent..."} + kRemovalOfALoadedUnitLines, false, true},
        {"on, unit loaded without its file", false, true, "",
         kRemovalOfALoadedUnitCalls + kInstallHeadCalls + kEnableCalls + kRestartAndVerifyCalls,
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalOfALoadedUnitLines + installHeadLines
             + QStringList{"✓ Launch Agent loaded successfully (using enable --now)"} + kVerifiedLines,
         true, true},
        {"enable refused once", false, true, "enable:1",
         kRemovalWithoutUnitCalls + kInstallHeadCalls + kEnableCalls + QStringList{sc("reset-failed %1")} + kEnableCalls
             + kRestartAndVerifyCalls,
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithoutUnitLines + installHeadLines
             + QStringList{"✓ Launch Agent loaded successfully (after reset-failed)"} + kVerifiedLines,
         true},
        {"enable refused twice", false, true, "enable:2",
         kRemovalWithoutUnitCalls + kInstallHeadCalls + kEnableCalls + QStringList{sc("reset-failed %1")} + kEnableCalls
             + QStringList{sc("daemon-reload")} + kEnableCalls + kRestartAndVerifyCalls,
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithoutUnitLines + installHeadLines
             + QStringList{"✗ Failed to load Launch Agent (status: 1)", "✓ Launch Agent loaded on retry"}
             + kVerifiedLines,
         true},
        // Installation goes on after a failed load, and the check finds nothing running.
        {"enable and restart refused", false, true, "enable restart",
         kRemovalWithoutUnitCalls + kInstallHeadCalls + kEnableCalls + QStringList{sc("reset-failed %1")} + kEnableCalls
             + QStringList{sc("daemon-reload")} + kEnableCalls
             + QStringList{"pause 500", sc("restart %1"), sc("is-active %1")},
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithoutUnitLines + installHeadLines
             + QStringList{"✗ Failed to load Launch Agent (status: 1)",
                           "⚠️ Kickstart failed (may already be running)",
                           "✗ Launch Agent verification failed - may not be running properly", "Output: inactive"},
         true},
        {"verification fails", false, true, "is-active",
         kRemovalWithoutUnitCalls + kInstallHeadCalls + kEnableCalls
             + QStringList{"pause 500", sc("restart %1"), sc("is-active %1")},
         QStringList{"Toggle is ON - Installing Launch Agent..."} + kRemovalWithoutUnitLines + installHeadLines
             + QStringList{"✓ Launch Agent loaded successfully (using enable --now)",
                           "✓ Launch Agent kickstarted successfully",
                           "✗ Launch Agent verification failed - may not be running properly", "Output: inactive"},
         true},
    };
    // All rows share one fixture, so each row first removes what the previous row left behind.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(unitPath());
        QFile::remove(callsPath() + QStringLiteral(".state"));
        // Cleared per row together with the state file. Otherwise a refusal count from an "enable
        // refused" row would carry into the next row.
        QFile::remove(callsPath() + QStringLiteral(".enable.count"));
        clearCalls();
        // preinstall() must run after the removals above, or it would be wiped at once.
        if (row.installedBefore)
            preinstall();
        // True for "installed and running" and for "loaded without its file" alike. Rows with
        // neither leave the manager without the unit, so removal runs no command.
        managerHasUnit = row.installedBefore || row.loadedWithoutFile;
        env.setVariable("FAKE_SYSTEMCTL_FAIL", row.fail);

        test::LogCapture log;
        {
            // The scope ends the agent's lifetime after waitUntilIdle() and before the log and
            // unit file are read.
            LaunchAgent agent(options(folder));
            agent.apply(row.enabled);
            agent.waitUntilIdle();
        }
        EXPECT_EQ(calls(), row.calls);
        EXPECT_EQ(agentLines(log), row.lines);
        // An install leaves the file even when enable and restart keep failing, as in the "enable
        // and restart refused" row.
        EXPECT_EQ(QFileInfo::exists(unitPath()), row.unitAfter);
    }
}

// The unit file runs the helper script and names the application, each quoted by systemd's
// rules, so a path with blanks, "%", "$", quotes or backslashes reaches systemd as it is.
TEST_F(LaunchAgentTest, WritesTheUnitFile)
{
    // The blank, the "%" and the double quotes in this folder name all have to survive systemd's
    // unit syntax.
    const QString base = env.path() + QStringLiteral("/Sports 100% \"Desk\"");
    const QString folder = makeApplication(base);
    {
        LaunchAgent agent(options(folder));
        agent.apply(true);
        agent.waitUntilIdle();
    }
    QFile unit(unitPath());
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The same escaping quoteUnitArgument applies: "%" doubles and '"' gains a backslash. So 100%
    // "Desk" becomes 100%% \"Desk\". The base has no "$", so the command-line rule for "$" does
    // not change it.
    const QString escapedBase = QString(base).replace("%", "%%").replace("\"", "\\\"");
    EXPECT_EQ(QString::fromUtf8(unit.readAll()),
              "[Unit]\n"
              "Description=Automatically launch Varnel Captions when Photo Mechanic opens\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\""
                  + escapedBase
                  + "/share/varnel-captions/VarnelCaptionsHelper.sh\"\n"
                    "Environment=\"VARNEL_CAPTIONS_PROGRAM="
                  + escapedBase
                  + "/bin/varnel-captions\"\n"
                    "Restart=on-failure\n"
                    "KillMode=process\n"
                    "\n"
                    "[Install]\n"
                    "WantedBy=default.target\n");

    // commandLine separates ExecStart-style arguments from Environment= values. The rows show "$"
    // doubled only in the first kind, "%" doubled in both, a tab written as \x09, and non-ASCII
    // letters kept as they are.
    const struct {
        QString text;
        bool commandLine;
        QString quoted;
    } rows[] = {
        {"/opt/a b/x.sh", true, "\"/opt/a b/x.sh\""},
        {"/opt/100%/x.sh", true, "\"/opt/100%%/x.sh\""},
        {"/opt/$HOME/x.sh", true, "\"/opt/$$HOME/x.sh\""},
        {"A=/opt/$HOME", false, "\"A=/opt/$HOME\""},
        {"/opt/\"q\" \\ /x.sh", true, "\"/opt/\\\"q\\\" \\\\ /x.sh\""},
        {"/opt/tab\there", true, "\"/opt/tab\\x09here\""},
        {"/opt/équipe", true, "\"/opt/équipe\""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(LaunchAgent::quoteUnitArgument(row.text, row.commandLine), row.quoted);
    }
}

// However fast the setting flips, the unit ends as the last value wants it, and jobs never
// interleave: each removal is complete before anything else runs.
TEST_F(LaunchAgentTest, QuickFlipsEndInTheLastState)
{
    const QString folder = makeApplication(env.path() + QStringLiteral("/app"));
    const struct {
        const char *name;
        QList<bool> flips;
    } rows[] = {{"on off on", {true, false, true}},
                {"on off", {true, false}},
                {"off on off on off", {false, true, false, true, false}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset per row, like the first test, so an earlier row's "active" state cannot satisfy
        // this row's check.
        QFile::remove(unitPath());
        QFile::remove(callsPath() + QStringLiteral(".state"));
        clearCalls();
        test::LogCapture log;
        {
            LaunchAgent agent(options(folder));
            // All values are queued before any waiting, so later apply() calls arrive while
            // earlier jobs may still be running.
            for (bool flip : row.flips)
                agent.apply(flip);
            agent.waitUntilIdle();
        }
        // The expected end state depends only on the last value. For "off on off on off" the unit
        // file must be gone and the fake inactive.
        const bool last = row.flips.last();
        EXPECT_EQ(QFileInfo::exists(unitPath()), last);
        const QStringList toggles = agentLines(log).filter(QStringLiteral("Toggle is"));
        ASSERT_FALSE(toggles.isEmpty());
        EXPECT_EQ(toggles.last(),
                  last ? "Toggle is ON - Installing Launch Agent..." : "Toggle is OFF - Uninstalling Launch Agent...");
        // Each job's removal ends before the next job starts.
        const QStringList lines = agentLines(log);
        // Holds the index of the previous "Toggle is" line, starting at -1. For lines [Toggle ON,
        // …, uninstall completed, …, Toggle OFF], the slice before Toggle OFF contains the
        // completion line. The first toggle has no predecessor and is never checked.
        qsizetype toggle = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QLatin1String("Toggle is")))
                continue;
            if (toggle >= 0) {
                EXPECT_TRUE(lines.mid(toggle, i - toggle).contains("Launch Agent uninstall completed"));
            }
            toggle = i;
        }
        // The fake's state, inactive until a command set it (nothing may have run to end off).
        QFile state(callsPath() + QStringLiteral(".state"));
        // A missing state file counts as "inactive", which is right when every job removed and
        // none started the service.
        EXPECT_EQ(state.open(QIODevice::ReadOnly) ? state.readAll() : QByteArray("inactive\n"),
                  last ? "active\n" : "inactive\n");
    }
}

// Installation stops before any command when the helper script is missing or the unit file
// cannot be written.
TEST_F(LaunchAgentTest, StopsBeforeAnyCommandWhenItCannotStart)
{
    // Built without the script, so installation has to report the expected script location under
    // bare/share/varnel-captions.
    const QString withoutScript = makeApplication(env.path() + QStringLiteral("/bare"), false);
    const QString withScript = makeApplication(env.path() + QStringLiteral("/app"));
    const struct {
        const char *name;
        QString folder;
        bool unitFolderIsAFile;
        QStringList lines;
    } rows[] = {
        {"script missing",
         withoutScript,
         false,
         {"✗ ERROR: Pre-bundled helper script not found in app bundle!",
          "Expected location: " + env.path() + "/bare/share/varnel-captions/VarnelCaptionsHelper.sh"}},
        {"unit folder is a file", withScript, true, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        clearCalls();
        // Both shapes are cleared first, a folder or a plain file at the unit folder's path, since
        // the second row leaves a file there.
        const QString unitFolder = QFileInfo(unitPath()).path();
        QDir(unitFolder).removeRecursively();
        QFile::remove(unitFolder);
        // A plain file where systemd/user should be makes writing the unit fail, while the helper
        // script is still found.
        if (row.unitFolderIsAFile) {
            QDir().mkpath(QFileInfo(unitFolder).path());
            QFile blocker(unitFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        test::LogCapture log;
        {
            LaunchAgent agent(options(row.folder));
            agent.apply(true);
            agent.waitUntilIdle();
        }
        // Only the removal that comes first ran commands.
        EXPECT_EQ(calls(), kRemovalWithoutUnitCalls + QStringList{"pause 300"});
        // Drops the "Toggle is ON" line and the removal lines, keeping only what installation
        // itself said.
        QStringList lines = agentLines(log).mid(1 + kRemovalWithoutUnitLines.size());
        if (row.unitFolderIsAFile) {
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[0].startsWith("✓ Using pre-bundled helper script: "));
            EXPECT_TRUE(lines[1].startsWith("✗ ERROR: Failed to write Launch Agent unit file: "))
                << lines[1].toStdString();
            // Removed here as well as at the top of the loop, so no blocking file stays behind for
            // later tests in the fixture.
            QFile::remove(unitFolder);
        } else {
            EXPECT_EQ(lines, row.lines);
        }
    }
}

// Answers every systemctl call at once: the helper is found running at the n-th look after the
// unit was restarted (never when n is 0); every other command succeeds.
class HelperStartingLate : public CommandRunner
{
public:
    // runningFrom is the quiet look, counted from 1 after the restart, at which the helper counts
    // as running. 0 means never.
    explicit HelperStartingLate(int runningFrom)
        : m_runningFrom(runningFrom)
    {
    }
    QStringList calls;

    // Logs the arguments without the program, for example "--user restart <unit>". Returns exit
    // code 3 for "not active" and 0 otherwise.
    CommandResult run(const QString &, const QStringList &arguments, bool) override
    {
        calls.append(arguments.join(QLatin1Char(' ')));
        // Any call containing "restart" flips the flag. From then on is-active answers change.
        if (arguments.contains(QLatin1String("restart")))
            m_restarted = true;
        if (!arguments.contains(QLatin1String("is-active")))
            return {0, {}};
        // The plain is-active reports the unit itself: "active" with code 0 after a restart, and
        // "inactive" with code 3 before one.
        if (!arguments.contains(QLatin1String("--quiet")))
            return m_restarted ? CommandResult{0, QStringLiteral("active\n")}
                               : CommandResult{3, QStringLiteral("inactive\n")};
        // Quiet looks before the restart are not counted, so the removal's own check does not use
        // up runningFrom.
        if (!m_restarted)
            return {3, {}};
        ++m_looks;
        // With runningFrom 2, the first quiet look after the restart makes m_looks 1 and returns
        // 3, and the second returns 0. With runningFrom 0, every look returns 3.
        return {m_runningFrom > 0 && m_looks >= m_runningFrom ? 0 : 3, {}};
    }

private:
    int m_runningFrom;
    bool m_restarted = false;
    int m_looks = 0;
};

// A helper not running yet at the verification is looked for once more, and only once.
TEST_F(LaunchAgentTest, LooksForALateHelperOnceMore)
{
    const QString folder = makeApplication(env.path() + QStringLiteral("/app"));
    const struct {
        const char *name;
        int runningFrom;
        QString recheckLine;
    } rows[] = {
        {"starts late", 2, "✓ Helper script process is now running"},
        {"never starts", 0, "✗ Helper script process still not running - Launch Agent may not be working"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(unitPath());
        // Declared outside the agent's scope, because the agent keeps a pointer to it through
        // Options::commands until it is destroyed.
        HelperStartingLate runner(row.runningFrom);
        test::LogCapture log;
        {
            LaunchAgent::Options o = options(folder);
            // Replaces the process-based runner, so this test makes no systemctl calls at all and
            // writes nothing to the calls log.
            o.commands = &runner;
            LaunchAgent agent(o);
            agent.apply(true);
            agent.waitUntilIdle();
        }
        // Searches for the joined form the runner recorded, with no "systemctl" prefix.
        const qsizetype restart = runner.calls.indexOf(QStringLiteral("--user restart ") + kUnit);
        ASSERT_GE(restart, 0);
        // Exactly three calls follow the restart: one plain is-active and two quiet looks. This
        // holds in both rows, so the second look happens whether or not it finds the helper.
        EXPECT_EQ(runner.calls.mid(restart + 1),
                  (QStringList{"--user is-active " + kUnit, "--user is-active --quiet " + kUnit,
                               "--user is-active --quiet " + kUnit}));
        const QStringList lines = agentLines(log);
        // The last three lines are the unit's verification, the first failed look for the helper,
        // and the line for the second look, which depends on the row.
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"✓ Verified: Launch Agent is running",
                               "⚠️ Warning: Helper script process not found (may take a moment to start)",
                               row.recheckLine}));
    }
}

} // namespace
} // namespace varnel
