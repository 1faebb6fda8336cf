#pragma once

#include <QProcess>
#include <QString>
#include <QUrl>

namespace varnel::test {

// The real varnel-prompt-service, started on a free port of 127.0.0.1 for one test and stopped
// (SIGTERM, then SIGKILL) when the object goes. The test fails when the service did not end
// well (expectCleanEnd): a sanitizer's report on its way out counts.
class PromptServiceProcess
{
public:
    // Starts it with the plain key and waits until it accepts connections.
    explicit PromptServiceProcess(const QString &key);
    ~PromptServiceProcess();
    PromptServiceProcess(const PromptServiceProcess &) = delete;
    PromptServiceProcess &operator=(const PromptServiceProcess &) = delete;

    bool isListening() const { return m_port > 0; }
    // "http://127.0.0.1:<port>/api/prompt"
    QUrl endpoint() const;
    // Stops it now and checks how it ended; what it printed stays readable.
    void stop();
    // Everything it printed so far (standard output and error).
    QString output();

private:
    QProcess m_process;
    QString m_output;
    int m_port = 0;
    bool m_running = false; // started, and not yet stopped by the test
};

} // namespace varnel::test
