/*
 * Runs the application as a child QProcess for tests and collects everything it prints. The
 * constructor wires the output signals to takeLines and the standard-error buffer, and on finish
 * drains both and hands the result to expectCleanEnd. For an own home it then builds a temporary
 * profile and marks onboarding done. model() and prompts() create the fake servers lazily, and
 * environment(), called by start(), points the application only at those already created, so they
 * must be asked for before start(). stop(), waitForExit and waitForLine wait on the process state
 * or on the collected lines.
 */
#include "support/ApplicationProcess.h"

#include "platform/LibsecretSecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/KeychainHelper.h"
#include "stores/SettingsStore.h"
#include "support/ChildProcesses.h"
#include "support/RunCoroutine.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace varnel::test {

using namespace std::chrono_literals;

namespace {

// The prompt service gets this key as is, and the application gets it base64-encoded in
// VARNEL_PROMPT_KEY.
const QString kPromptServiceKey = QStringLiteral("application-process-prompt-service-key-4471");

// Only the exact value "1" counts; configure() refuses anything else.
bool inPrivateSession()
{
    return qEnvironmentVariable("VARNEL_TEST_PRIVATE_SESSION") == QLatin1String("1");
}

} // namespace

ApplicationProcess::ApplicationProcess(Home home)
{
    // Standard output goes through takeLines, so only complete lines reach m_lines; standard error
    // is kept as raw text.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { takeLines(false); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_standardError += QString::fromUtf8(m_process.readAllStandardError()); });
    // Draining both streams first makes the output passed to expectCleanEnd complete.
    // takeLines(true) also keeps a last line that lacks its line end.
    QObject::connect(&m_process, &QProcess::finished, [this] {
        m_standardError += QString::fromUtf8(m_process.readAllStandardError());
        takeLines(true);
        expectCleanEnd(m_process, QStringLiteral("the application"), output(), m_killed);
    });
    if (home == Home::callers)
        return;

    // The variables are set on this process before the settings write below, so the standard
    // settings path is resolved with them in place.
    TempEnvironment &profile = m_profile.emplace();
    profile.setVariable("HOME", this->home());
    profile.setVariable("XDG_CACHE_HOME", profile.path() + QStringLiteral("/cache"));
    const QString runtime = profile.path() + QStringLiteral("/runtime");
    profile.setVariable("XDG_RUNTIME_DIR", runtime);
    for (const QString &folder : {this->home(), profile.configHome(), profile.dataHome(), runtime})
        QDir().mkpath(folder);
    // Mode 0700, as the XDG base directory rules require of the runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UserDefaults(UserDefaults::standardPath()).setBool(QStringLiteral("hasCompletedOnboarding"), true);
}

ApplicationProcess::~ApplicationProcess()
{
    // Stopping here keeps the child from outliving the test and lets the finished handler run its
    // checks.
    stop();
}

QString ApplicationProcess::home() const
{
    // Empty with Home::callers, which builds no profile.
    return m_profile ? m_profile->path() + QStringLiteral("/home") : QString();
}

QString ApplicationProcess::dataHome() const
{
    return m_profile ? m_profile->dataHome() : QString();
}

FakeOpenAIServer &ApplicationProcess::model()
{
    if (!m_model)
        m_model = std::make_unique<FakeOpenAIServer>();
    return *m_model;
}

PromptServiceProcess &ApplicationProcess::prompts()
{
    if (!m_prompts) {
        m_prompts = std::make_unique<PromptServiceProcess>(kPromptServiceKey);
        // A server that is not listening fails the test with its output, but the object is still
        // returned.
        EXPECT_TRUE(m_prompts->isListening()) << m_prompts->output().toStdString();
    }
    return *m_prompts;
}

void ApplicationProcess::configure(const std::function<void(SettingsStore &)> &change) const
{
    // Both are needed: the session mark, and a profile of this object's own. Without either, the
    // stores would reach the caller's real settings and keyring.
    if (!inPrivateSession() || !m_profile) {
        ADD_FAILURE() << "settings are stored only in a home of the application's own inside the private test "
                         "session of with-test-session.sh";
        return;
    }
    UserDefaults defaults(UserDefaults::standardPath());
    KeychainHelper keychain(std::make_shared<LibsecretSecretStore>());
    SettingsStore settings(defaults, keychain);
    change(settings);
    // Runs before defaults, keychain and settings are destroyed at the end of this scope.
    processQueuedEvents();
}

void ApplicationProcess::takeLines(bool ended)
{
    // Whole lines only, so that no character is cut in two; once the process has ended, a last
    // line without its line end counts too.
    const QByteArray bytes = m_process.readAllStandardOutput();
    // Raw bytes are counted, including any unfinished line.
    m_standardOutputBytes += bytes.size();
    m_pending += bytes;
    // For example, pending "a\nb" at exit becomes "a\nb\n", so "b" counts as a line.
    if (ended && !m_pending.isEmpty() && !m_pending.endsWith('\n'))
        m_pending += '\n';
    // Only text up to the last line end is taken; with pending "x\ny", "x" is taken and "y" waits
    // for more bytes.
    const qsizetype end = m_pending.lastIndexOf('\n');
    if (end < 0)
        return;
    const QString text = QString::fromUtf8(m_pending.left(end));
    m_pending.remove(0, end + 1);
    m_standardOutput += text + QLatin1Char('\n');
    m_lines.append(text.split(QLatin1Char('\n')));
}

QProcessEnvironment ApplicationProcess::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a copy, so removing entries inside the loop is sound.
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("VARNEL_")) && !name.startsWith(QLatin1String("VARNEL_TEST_")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    if (!environment.contains(QStringLiteral("DISPLAY")) && !environment.contains(QStringLiteral("WAYLAND_DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The start removes the Photo Mechanic service (the setting is off) through systemctl: the
    // tests' stand-in, never the user's own service manager.
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral(VARNEL_FAKE_SYSTEMCTL_DIR ":") + environment.value(QStringLiteral("PATH")));
    // The log path exists only with an own home.
    if (m_profile)
        environment.insert(QStringLiteral("FAKE_SYSTEMCTL_LOG"), m_profile->path() + QStringLiteral("/systemctl.log"));
    // Servers first asked for after start() take effect only at the next start().
    if (m_model)
        environment.insert(QStringLiteral("VARNEL_OPENAI_BASE_URL"), m_model->baseURL().toString());
    if (m_prompts) {
        environment.insert(QStringLiteral("VARNEL_PROMPT_URL"), m_prompts->endpoint().toString());
        environment.insert(QStringLiteral("VARNEL_PROMPT_KEY"),
                           QString::fromLatin1(kPromptServiceKey.toUtf8().toBase64()));
    }
    return environment;
}

void ApplicationProcess::start()
{
    // Everything from an earlier run is cleared, including m_killed, so a restart is judged on its
    // own.
    m_pending.clear();
    m_standardOutput.clear();
    m_standardError.clear();
    m_lines.clear();
    m_standardOutputBytes = 0;
    m_killed = false;
    m_process.setProcessEnvironment(environment());
    m_process.start(m_program.isEmpty() ? QStringLiteral(VARNEL_APPLICATION_PATH) : m_program, {});
    // A start that fails within 10 s fails the test, but start() still returns.
    if (!m_process.waitForStarted(10000))
        ADD_FAILURE() << "the application did not start: " << m_process.errorString().toStdString();
}

bool ApplicationProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString ApplicationProcess::pid() const
{
    // 0 when no process runs.
    return QString::number(m_process.processId());
}

bool ApplicationProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // On a timeout, waitForExit has already failed the test.
    if (waitForExit(20s))
        return true;
    // Set before kill so that the finished handler, emitted inside waitForFinished, does not blame
    // the signal on the program.
    m_killed = true;
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

bool ApplicationProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout);
    if (!ended)
        ADD_FAILURE() << "the application has not ended\n" << output().toStdString();
    return ended;
}

QString ApplicationProcess::output() const
{
    // The pending partial line is included, so failure messages show it too.
    const QString standardOutput = m_standardOutput + QString::fromUtf8(m_pending);
    return m_standardError.isEmpty() ? standardOutput
                                     : standardOutput + QStringLiteral("\nstandard error:\n") + m_standardError;
}

bool ApplicationProcess::waitForLine(const QString &line, int count, std::chrono::milliseconds timeout)
{
    // Counts exact whole-line matches over everything printed since start().
    const bool seen = waitUntil([&] { return m_lines.count(line) >= count; }, timeout);
    if (!seen)
        ADD_FAILURE() << "not printed: " << line.toStdString() << "\n" << output().toStdString();
    return seen;
}

} // namespace varnel::test
