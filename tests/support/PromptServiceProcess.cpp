#include "support/PromptServiceProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace varnel::test {

PromptServiceProcess::PromptServiceProcess(const QString &key)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(VARNEL_PROMPT_SERVICE_PATH),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--key"), key});
    if (!m_process.waitForStarted(5000))
        return;
    static const QRegularExpression listening(QStringLiteral("Listening on http://127\\.0\\.0\\.1:(\\d+)/api/prompt"));
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_output += QString::fromUtf8(m_process.readAll());
        const QRegularExpressionMatch match = listening.match(m_output);
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return;
        }
    }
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
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += QString::fromUtf8(m_process.readAll());
}

QString PromptServiceProcess::output()
{
    if (m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(50);
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

} // namespace varnel::test
