/*
 * Runs one external program at a time through QProcess and blocks until it ends or the limit
 * passes, mapping the outcome to a status: 127 when it is not found or does not start, -1 after a
 * kill or crash, else its exit code.
 */
#include "CommandRunner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

namespace varnel {

ProcessCommandRunner::ProcessCommandRunner(std::chrono::milliseconds limit)
    : m_limit(limit)
{
}

CommandResult ProcessCommandRunner::run(const QString &program, const QStringList &arguments, bool captureOutput)
{
    // Looked up at each run, so a PATH set after start-up counts.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return {127, {}};

    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(captureOutput ? QProcess::MergedChannels : QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted())
        return {127, {}};
    // The wait takes an int of milliseconds, hence the cast; after the kill, the second wait lets
    // the child finish before returning.
    if (!process.waitForFinished(static_cast<int>(m_limit.count()))) {
        process.kill();
        process.waitForFinished();
        return {-1, {}};
    }
    CommandResult result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (captureOutput) {
        const QByteArray bytes = process.readAllStandardOutput();
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(bytes);
        // Output that is not valid UTF-8 is dropped whole, not kept with replacement characters.
        if (!decoder.hasError())
            result.output = std::move(text);
    }
    return result;
}

} // namespace varnel
