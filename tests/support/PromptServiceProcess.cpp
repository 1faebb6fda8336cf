/*
 * Runs the prompt service as a child process: the constructor starts it and reads the port it
 * reports, stop() ends it once and checks how it ended, and the destructor calls stop().
 */
#include "support/PromptServiceProcess.h"

#include "support/ChildProcesses.h"

namespace varnel::test {

PromptServiceProcess::PromptServiceProcess(const QString &key)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 leaves the choice of port to the service; the actual port is read from its output.
    m_process.start(QStringLiteral(VARNEL_PROMPT_SERVICE_PATH),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--key"), key});
    // On start failure m_running stays false and m_port 0, so isListening() is false and stop()
    // does nothing.
    if (!m_process.waitForStarted(5000))
        return;
    m_running = true;
    static const QRegularExpression listening(QStringLiteral("Listening on http://127\\.0\\.0\\.1:(\\d+)/api/prompt"));
    m_port = waitForListeningPort(m_process, listening, m_output);
}

PromptServiceProcess::~PromptServiceProcess()
{
    stop();
}

QUrl PromptServiceProcess::endpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/prompt").arg(m_port));
}

void PromptServiceProcess::stop()
{
    if (!m_running)
        return;
    // Cleared first so the destructor after an explicit stop() does nothing.
    m_running = false;
    const bool endedWhenAsked = stopProcess(m_process);
    readOutput(m_process, m_output);
    expectCleanEnd(m_process, QStringLiteral("varnel-prompt-service"), m_output, !endedWhenAsked);
}

QString PromptServiceProcess::output()
{
    return readOutput(m_process, m_output);
}

} // namespace varnel::test
