/*
 * Installs, removes and checks a per-user systemd unit through `systemctl --user`, all on one
 * worker thread that the constructor starts. apply() and schedule() only record work under m_mutex
 * and wake m_changed. work() takes a pending toggle first, then the earliest due check, and
 * releases the mutex while commands run, with m_busy marking the gap for waitUntilIdle(). An
 * install writes the unit file atomically, enables and restarts the unit, then schedules a verify;
 * a verify that finds the helper inactive schedules one recheck. Every outcome is only logged.
 */
#include "app/LaunchAgent.h"

#include "platform/AtomicFile.h"
#include "platform/DataFolders.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/UserServiceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <thread>

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Tags every line logged from this file with one fixed source name.
void log(const QString &message)
{
    logLine(u"AppDelegate", message);
}

// Whether the output of `systemctl is-active` says the unit runs.
bool saysActive(const CommandResult &result)
{
    // Both tests must pass. A zero exit with other text counts as not running, and so does the
    // right text with a non-zero exit. Trimming drops the newline that follows the state word.
    return result.status == 0 && result.output.trimmed() == QLatin1String("active");
}

} // namespace

// Delegates with default Options, so every field is filled from the running process and the real
// service manager.
LaunchAgent::LaunchAgent()
    : LaunchAgent(Options())
{
}

LaunchAgent::LaunchAgent(Options options)
    : m_options(std::move(options))
{
    // With no runner given, the object owns one in m_ownRunner and points the options at it, so
    // the pointer lives exactly as long as this object.
    if (!m_options.commands) {
        m_ownRunner = std::make_unique<ProcessCommandRunner>();
        m_options.commands = m_ownRunner.get();
    }
    if (m_options.applicationFolder.isEmpty())
        m_options.applicationFolder = QCoreApplication::applicationDirPath();
    if (m_options.applicationPath.isEmpty())
        m_options.applicationPath = QCoreApplication::applicationFilePath();
    if (m_options.unitFolder.isEmpty())
        m_options.unitFolder = folders::userUnitFolder();
    if (!m_options.unitLoaded)
        m_options.unitLoaded = [](const QString &name) { return userUnitLoaded(name); };
    if (!m_options.pause)
        m_options.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    // The thread starts last, once every option is settled, because work() reads m_options without
    // taking the mutex.
    m_thread.reset(QThread::create([this] { work(); }));
    m_thread->start();
}

LaunchAgent::~LaunchAgent()
{
    {
        std::lock_guard lock(m_mutex);
        // work() handles a pending toggle before it looks at m_stopping, so a value given by
        // apply() just before destruction is still carried out before wait() returns.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread->wait();
}

// Calls made before the worker picks up the toggle collapse into one job that reads m_enabled when
// it starts. Example: apply(true) then apply(false) while a job runs leave one pending toggle, and
// it uninstalls.
void LaunchAgent::apply(bool enabled)
{
    {
        std::lock_guard lock(m_mutex);
        m_enabled = enabled;
        m_togglePending = true;
    }
    m_changed.notify_all();
}

void LaunchAgent::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // Idle means no toggle waiting, none running and no check queued. A verify schedules its
    // recheck while m_busy is still true, so the wait cannot end between the two.
    m_changed.wait(lock, [this] { return !m_togglePending && !m_busy && m_scheduled.empty(); });
}

void LaunchAgent::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A pending toggle is served before stopping and before any due check, so checks wait
        // behind it.
        if (m_togglePending) {
            m_togglePending = false;
            const bool enabled = m_enabled;
            m_busy = true;
            // Commands run without the mutex, so apply() and schedule() never block behind
            // systemctl.
            lock.unlock();
            toggle(enabled);
            lock.lock();
            m_busy = false;
            // Wakes waitUntilIdle() and lets the loop re-examine the flags.
            m_changed.notify_all();
            continue;
        }
        if (m_stopping) {
            // Checks not yet due are of no use to a program that is ending.
            m_scheduled.clear();
            m_changed.notify_all();
            return;
        }
        if (m_scheduled.empty()) {
            // With nothing queued, this sleeps until apply(), schedule() or the destructor
            // notifies. The loop then re-tests every flag, which also covers spurious wakeups.
            m_changed.wait(lock);
            continue;
        }
        // m_scheduled is unordered, so the earliest due entry is searched on each pass; among
        // equal times the first one pushed wins.
        const auto next = std::min_element(m_scheduled.begin(), m_scheduled.end(),
                                           [](const Scheduled &a, const Scheduled &b) { return a.due < b.due; });
        if (std::chrono::steady_clock::now() < next->due) {
            // Returns at the due time, or earlier on any notify; a toggle that arrived meanwhile
            // is then handled before the check.
            m_changed.wait_until(lock, next->due);
            continue;
        }
        // Copied before erase(), which invalidates next.
        const Check check = next->check;
        m_scheduled.erase(next);
        m_busy = true;
        lock.unlock();
        if (check == Check::verify)
            verifyLaunchAgent();
        else
            checkHelperProcess();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

void LaunchAgent::schedule(Check check, std::chrono::milliseconds delay)
{
    {
        std::lock_guard lock(m_mutex);
        // The due time is fixed from steady_clock when this is called, so the delay counts from
        // the end of the install or verify that scheduled it.
        m_scheduled.push_back({std::chrono::steady_clock::now() + delay, check});
    }
    m_changed.notify_all();
}

CommandResult LaunchAgent::systemctl(const QStringList &arguments, bool captureOutput)
{
    // Every call is per user: "--user" goes ahead of the given arguments, so {"is-active", name}
    // runs `systemctl --user is-active name`.
    return m_options.commands->run(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments,
                                   captureOutput);
}

void LaunchAgent::pause(std::chrono::milliseconds duration)
{
    // Every wait goes through the option, so it can be replaced; the default sleeps the worker
    // thread, never a caller of apply().
    m_options.pause(duration);
}

QString LaunchAgent::unitPath() const
{
    // An empty unitFolder has already been replaced in the constructor, so this is never a bare
    // "/name".
    return m_options.unitFolder + QLatin1Char('/') + unitName;
}

// Builds a double-quoted argument character by character. The tests run in order, so "%" and "$"
// are never backslash-escaped. Example: `50% "off"` becomes `"50%% \"off\""`. A control character
// takes a two-digit lowercase hex escape, so a newline becomes \x0a and the unit line stays one
// line.
QString LaunchAgent::quoteUnitArgument(QStringView text, bool commandLine)
{
    QString quoted(QLatin1Char('"'));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'%')
            quoted += QStringLiteral("%%");
        else if (u == u'$' && commandLine)
            quoted += QStringLiteral("$$");
        else if (u == u'"' || u == u'\\')
            quoted += QLatin1Char('\\') + c;
        else if (u < 0x20 || u == 0x7f)
            quoted += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The script is quoted as a command line, so a "$" in its path is doubled. The whole NAME=program
// assignment is quoted as one Environment value, where "$" is kept single.
QString LaunchAgent::unitText(const QString &script, const QString &program)
{
    // Stopping the unit ends the helper alone: the application it started keeps running (the
    // unit is stopped and started again at every start of that application).
    return QStringLiteral("[Unit]\n"
                          "Description=Automatically launch Varnel Captions when Photo Mechanic opens\n"
                          "\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=%1\n"
                          "Environment=%2\n"
                          "Restart=on-failure\n"
                          "KillMode=process\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(quoteUnitArgument(script, true), quoteUnitArgument(programVariable + QLatin1Char('=') + program, false));
}

void LaunchAgent::toggle(bool enabled)
{
    // Enabling always reinstalls from scratch: the old unit is removed, and 300 ms pass before the
    // new one is written.
    if (enabled) {
        log(QStringLiteral("Toggle is ON - Installing Launch Agent..."));
        uninstallLaunchAgent();
        pause(300ms);
        installLaunchAgent();
    } else {
        log(QStringLiteral("Toggle is OFF - Uninstalling Launch Agent..."));
        uninstallLaunchAgent();
    }
}

void LaunchAgent::installLaunchAgent()
{
    const QString &folder = m_options.applicationFolder;
    // Empty only when the constructor's fallback also gave nothing; in that case nothing is
    // written or run.
    if (folder.isEmpty()) {
        log(QStringLiteral("Failed to get app bundle path"));
        return;
    }
    // cleanPath folds the "../" of the relative folder. For example, /opt/app/bin with ../share/x
    // and the script name gives /opt/app/share/x/<script>.
    const QString script = QDir::cleanPath(folder + QLatin1Char('/') + scriptFolderFromExecutable + QLatin1Char('/')
                                           + scriptName);
    const QFileInfo found(script);
    // exists() follows symlinks, so a dangling link fails it. isSymLink() sends that case on to
    // the next test, where isFile() is also false, and so the message logged is "does not exist"
    // rather than "not found".
    if (!found.exists() && !found.isSymLink()) {
        log(QStringLiteral("✗ ERROR: Pre-bundled helper script not found in app bundle!"));
        log(QStringLiteral("Expected location: ") + script);
        return;
    }
    if (!found.isFile()) {
        log(QStringLiteral("✗ ERROR: Helper script does not exist at: ") + script);
        return;
    }
    // The script is installed executable: nothing is made executable at run time.
    log(QStringLiteral("✓ Using pre-bundled helper script: ") + script);

    // A folder that cannot be made shows up as the write failure below.
    QDir().mkpath(m_options.unitFolder);
    const QString unit = unitPath();
    // A non-empty result is the failure text; nothing is run when the file cannot be written.
    if (const auto error = writeFileAtomically(unit, unitText(script, m_options.applicationPath).toUtf8())) {
        log(QStringLiteral("✗ ERROR: Failed to write Launch Agent unit file: ") + *error);
        return;
    }
    log(QStringLiteral("Launch Agent unit file installed at ") + unit);

    // Whatever ran before stops, and with it exactly the unit's own processes; the manager then
    // reads the new file.
    systemctl({QStringLiteral("disable"), QStringLiteral("--now"), unitName});
    // The reload makes the manager read the file just written before enable is tried.
    systemctl({QStringLiteral("daemon-reload")});
    pause(300ms);

    const QStringList enable{QStringLiteral("enable"), QStringLiteral("--now"), unitName};
    // Up to three enable attempts: the plain one, one after reset-failed, and one after another
    // daemon-reload. On failure only the second attempt's status is logged, and the third attempt
    // logs only a success.
    if (systemctl(enable).status == 0) {
        log(QStringLiteral("✓ Launch Agent loaded successfully (using enable --now)"));
    } else {
        // A unit that failed too often is refused until its failed state is cleared.
        systemctl({QStringLiteral("reset-failed"), unitName});
        const CommandResult second = systemctl(enable);
        if (second.status == 0) {
            log(QStringLiteral("✓ Launch Agent loaded successfully (after reset-failed)"));
        } else {
            log(QStringLiteral("✗ Failed to load Launch Agent (status: %1)").arg(second.status));
            systemctl({QStringLiteral("daemon-reload")});
            if (systemctl(enable).status == 0)
                log(QStringLiteral("✓ Launch Agent loaded on retry"));
        }
    }
    pause(500ms);

    // The restart runs whatever the enable outcome was. A non-zero status is only a warning, and
    // the verify is scheduled in every case.
    if (systemctl({QStringLiteral("restart"), unitName}).status == 0)
        log(QStringLiteral("✓ Launch Agent kickstarted successfully"));
    else
        log(QStringLiteral("⚠️ Kickstart failed (may already be running)"));
    schedule(Check::verify, m_options.verifyDelay);
}

void LaunchAgent::uninstallLaunchAgent()
{
    const QString unit = unitPath();
    const bool found = QFileInfo::exists(unit);
    // Nothing to remove (with the setting off, the case at every ordinary start): no command.
    if (!found && !m_options.unitLoaded(unitName)) {
        log(QStringLiteral("No Launch Agent unit file found (already removed)"));
        log(QStringLiteral("Launch Agent uninstall completed"));
        return;
    }

    // Stopping the unit ends exactly its own processes, and waits for them.
    const CommandResult stopped = systemctl({QStringLiteral("disable"), QStringLiteral("--now"), unitName});
    log(QStringLiteral("✓ Killed helper script processes"));

    // With the file present, the file is removed and later a daemon-reload runs. A loaded unit
    // without its file gets only a reset-failed.
    if (found) {
        if (stopped.status == 0)
            log(QStringLiteral("✓ Launch Agent disable --now successful"));
        pause(300ms);
        systemctl({QStringLiteral("reset-failed"), unitName});
        pause(200ms);
        log(QStringLiteral("✓ Launch Agent unloaded from systemd"));

        QFile file(unit);
        // Even a reported success is checked again after 100 ms, and the file is removed once more
        // if it is still there.
        if (file.remove()) {
            log(QStringLiteral("✓ Launch Agent unit file removed"));
            pause(100ms);
            if (QFileInfo::exists(unit)) {
                log(QStringLiteral("⚠️ WARNING: Unit file still exists after removal attempt - trying again"));
                pause(200ms);
                QFile::remove(unit);
                if (QFileInfo::exists(unit))
                    log(QStringLiteral("✗ ERROR: Failed to remove unit file even after retry"));
                else
                    log(QStringLiteral("✓ Unit file removed on retry"));
            }
        } else {
            log(QStringLiteral("✗ ERROR: Could not remove Launch Agent unit file: ") + file.errorString());
            pause(200ms);
            // A fresh QFile, so that errorString() describes only the second attempt.
            QFile again(unit);
            if (again.remove())
                log(QStringLiteral("✓ Unit file removed on retry"));
            else
                log(QStringLiteral("✗ ERROR: Failed to remove unit file even on retry: ") + again.errorString());
        }
    } else {
        log(QStringLiteral("No Launch Agent unit file found (already removed)"));
        // Loaded without its file: a failed unit stays listed until its state is cleared.
        systemctl({QStringLiteral("reset-failed"), unitName});
    }

    pause(300ms);
    // The manager forgets the unit whose file is gone; with no file there was nothing to forget.
    if (found)
        systemctl({QStringLiteral("daemon-reload")});

    // With --quiet only the exit status speaks: 0 means the unit is still active.
    if (systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), unitName}).status == 0)
        log(QStringLiteral("⚠️ Warning: Helper process may still be running"));
    else
        log(QStringLiteral("✓ Verified: All helper processes stopped"));

    pause(200ms);
    if (QFileInfo::exists(unit))
        log(QStringLiteral("✗ ERROR: Unit file still exists after uninstall at: ") + unit);
    else
        log(QStringLiteral("✓ Verified: Unit file successfully removed"));
    log(QStringLiteral("Launch Agent uninstall completed"));
}

void LaunchAgent::verifyLaunchAgent()
{
    // Two is-active calls. The first, with output captured, must print exactly "active"; when it
    // does not, nothing is scheduled. Only when the second, quiet call fails is a recheck
    // scheduled, after recheckDelay (2000 ms by default).
    const CommandResult state = systemctl({QStringLiteral("is-active"), unitName}, true);
    if (!saysActive(state)) {
        log(QStringLiteral("✗ Launch Agent verification failed - may not be running properly"));
        // systemctl's own lines, kept on this one.
        log(QStringLiteral("Output: ") + escapedControlCharacters(state.output.trimmed()));
        return;
    }
    log(QStringLiteral("✓ Verified: Launch Agent is running"));
    if (systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), unitName}).status == 0) {
        log(QStringLiteral("✓ Verified: Helper script process is running"));
    } else {
        log(QStringLiteral("⚠️ Warning: Helper script process not found (may take a moment to start)"));
        schedule(Check::recheck, m_options.recheckDelay);
    }
}

void LaunchAgent::checkHelperProcess()
{
    // Runs as the recheck and schedules nothing, so each install leads to at most one recheck.
    if (systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), unitName}).status == 0)
        log(QStringLiteral("✓ Helper script process is now running"));
    else
        log(QStringLiteral("✗ Helper script process still not running - Launch Agent may not be working"));
}

} // namespace varnel
