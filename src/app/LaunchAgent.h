#pragma once

#include "platform/CommandRunner.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace varnel {

// The per-user service that starts the application when Photo Mechanic starts: a systemd user
// unit, named after the agent's label, whose only program is the helper script shipped with the
// application. apply() makes the unit follow the "launchWithPhotoMechanic" setting; the work is
// done on one worker thread of the object's own, through `systemctl --user`, and every outcome
// is only logged ("[AppDelegate] …").
//
// A removal runs only when there is something to remove, the unit file or a unit the service
// manager still has loaded: with the setting off, an ordinary start runs no command.
//
// Jobs run one at a time. Each reads the latest value given to apply() when it starts, and a
// value given while a job waits to start joins that job, so however fast the setting flips, the
// unit ends in the state of the last value. An installation is verified 1.0 s after it ends,
// and a helper not yet running is looked for again 2.0 s later; those checks wait behind any
// job that is due.
class LaunchAgent
{
public:
    static inline const QString label = QStringLiteral("com.quorvex.Varnel-Captions.Helper");
    static inline const QString unitName = label + QStringLiteral(".service");
    static inline const QString scriptName = QStringLiteral("VarnelCaptionsHelper.sh");
    // The helper script's place relative to the application's executable, the same in the build
    // tree and under an installation prefix.
    static inline const QString scriptFolderFromExecutable = QStringLiteral("../share/varnel-captions");
    // The variable of the unit's environment that tells the helper which program to start.
    static inline const QString programVariable = QStringLiteral("VARNEL_CAPTIONS_PROGRAM");

    struct Options {
        // Runs systemctl; a ProcessCommandRunner when null. Used from the worker thread only,
        // and must outlive the object.
        CommandRunner *commands = nullptr;
        // The folder of the application's executable (the helper script is looked up from
        // there) and the program the helper starts; the running executable's when empty.
        QString applicationFolder;
        QString applicationPath;
        // Where the unit file goes; $XDG_CONFIG_HOME/systemd/user when empty.
        QString unitFolder;
        // Whether the user's service manager has the unit loaded (running, failed or otherwise
        // known to it); asked on the session bus when unset. Called from the worker thread.
        std::function<bool(const QString &unitName)> unitLoaded;
        // The pauses between steps; a sleep of the worker thread when unset.
        std::function<void(std::chrono::milliseconds)> pause;
        std::chrono::milliseconds verifyDelay = std::chrono::milliseconds(1000);
        std::chrono::milliseconds recheckDelay = std::chrono::milliseconds(2000);
    };

    LaunchAgent();
    explicit LaunchAgent(Options options);
    // Lets a started job end and runs a job still waiting (so the last value given is carried
    // out), drops the checks not yet run, and stops the worker.
    ~LaunchAgent();
    LaunchAgent(const LaunchAgent &) = delete;
    LaunchAgent &operator=(const LaunchAgent &) = delete;

    // Any thread: installs and starts the unit when `enabled` (after removing what was there),
    // else removes it.
    void apply(bool enabled);

    // Waits until no job or check is left (tests).
    void waitUntilIdle();

    QString unitPath() const;
    // The text of the unit file that runs `script` and makes it start `program`.
    static QString unitText(const QString &script, const QString &program);
    // One argument of a unit file's line, quoted and escaped so systemd reads it back as it
    // is: specifiers ("%") doubled, and in a command line ("$" expanding variables) "$" too.
    static QString quoteUnitArgument(QStringView text, bool commandLine);

private:
    enum class Check { verify, recheck };
    struct Scheduled {
        std::chrono::steady_clock::time_point due;
        Check check;
    };

    void work();
    void toggle(bool enabled);
    void installLaunchAgent();
    void uninstallLaunchAgent();
    void verifyLaunchAgent();
    void checkHelperProcess();
    void schedule(Check check, std::chrono::milliseconds delay);
    CommandResult systemctl(const QStringList &arguments, bool captureOutput = false);
    void pause(std::chrono::milliseconds duration);

    Options m_options;
    std::unique_ptr<CommandRunner> m_ownRunner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_togglePending = false;
    bool m_enabled = false;
    bool m_busy = false;
    bool m_stopping = false;
    std::vector<Scheduled> m_scheduled;
    std::unique_ptr<QThread> m_thread;
};

} // namespace varnel
