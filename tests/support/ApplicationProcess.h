#pragma once

#include "support/FakeOpenAIServer.h"
#include "support/PromptServiceProcess.h"
#include "support/TempEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {
class SettingsStore;
} // namespace varnel

namespace varnel::test {

// The real application, varnel-captions, started by a test and stopped when the object goes.
//
// By default it has a home of its own: HOME, the XDG configuration, data and cache folders and a
// runtime folder only the user may enter, all in a fresh temporary folder that this process's
// own variables point at too while the object lives, so that what the test writes through the
// program's stores is what the application reads. The profile has finished onboarding, so the
// main window opens. With `Home::callers` the application shares the folders this process's
// environment names (a second start beside an instance the test runs itself).
//
// The application gets this process's environment otherwise, without the caller's VARNEL_
// variables (the test session's marks aside), with TZ=UTC, the offscreen platform where there
// is no display, and the tests' stand-in for systemctl first on PATH. The fake model and the
// prompt-template service are started when first asked for; the application is pointed at
// those asked for before start().
//
// Waits run the event loop, so the fake servers of this process go on answering meanwhile.
//
// However it ends, the test fails when the application did not end well (expectCleanEnd): a
// status other than 0, a crash, a sanitizer's report on its way out.
class ApplicationProcess
{
public:
    enum class Home { own, callers };

    explicit ApplicationProcess(Home home = Home::own);
    ~ApplicationProcess();
    ApplicationProcess(const ApplicationProcess &) = delete;
    ApplicationProcess &operator=(const ApplicationProcess &) = delete;

    // The private home and XDG_DATA_HOME (own home only).
    QString home() const;
    QString dataHome() const;

    // The fake OpenAI API and the real prompt-template service, each started on first use.
    FakeOpenAIServer &model();
    PromptServiceProcess &prompts();

    // Stores settings as the user left them, before the start, through the program's own
    // stores: `change` gets the settings store over the profile's settings file, its secrets in
    // the test session's Secret Service. Only inside the private test session, so it can never
    // reach the keyring of the person running the tests.
    void configure(const std::function<void(SettingsStore &)> &change) const;

    // Another build of the application to start instead of this build's (to compare two).
    void setProgram(const QString &path) { m_program = path; }

    // Starts the application, or starts it again after it ended; what it printed before is
    // forgotten.
    void start();
    bool isRunning() const;
    QString pid() const;

    // Asks it to end as the desktop does at logout (SIGTERM) and waits for it; kills it and
    // fails the test when it has not ended within 20 s. False when it had to be killed.
    bool stop();
    // Waits until it has ended by itself; false (and the test fails) after `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    int exitCode() const { return m_process.exitCode(); }

    // The complete lines it has printed on standard output, as they came.
    const QStringList &lines() const { return m_lines; }
    // The bytes it has printed on standard output since it started.
    qint64 standardOutputBytes() const { return m_standardOutputBytes; }
    // Everything it has printed: standard output, then standard error.
    QString output() const;
    // Waits until `line` has been printed `count` times in all; the test fails with the output
    // when it has not been within `timeout`.
    bool waitForLine(const QString &line, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    QProcessEnvironment environment() const;
    void takeLines(bool ended);

    std::optional<TempEnvironment> m_profile;
    std::unique_ptr<FakeOpenAIServer> m_model;
    std::unique_ptr<PromptServiceProcess> m_prompts;
    QProcess m_process;
    QByteArray m_pending; // the end of standard output after its last complete line
    QString m_program;
    QString m_standardOutput;
    qint64 m_standardOutputBytes = 0;
    QString m_standardError;
    QStringList m_lines;
    bool m_killed = false; // stop() had to kill it
};

} // namespace varnel::test
