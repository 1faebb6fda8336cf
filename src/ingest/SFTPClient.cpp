/*
 * Implements the SFTP client's interface with no transport behind it. Each operation that needs
 * the server throws FTPError::readError through failRead before doing any work, so a caller sees
 * the same error as a failed read. The two stability waits differ only where the time-out leaves
 * no room for a probe: a non-positive timeout skips the throw, logs the time-out and returns a
 * default, not-stable result. An empty batch is reported stable before anything is logged or
 * probed.
 */
#include "ingest/SFTPClient.h"

#include "ingest/FTPError.h"
#include "platform/Error.h"
#include "platform/Log.h"

#include <utility>

namespace varnel {
namespace {

void log(const QString &message)
{
    logLine(u"SFTPClient", message);
}

// Declared noreturn, so each caller needs no value after it.
[[noreturn]] void failRead()
{
    throw Error(FTPError::readError);
}

} // namespace

SFTPClient::SFTPClient(QString host, QString username, std::function<QString()> passwordProvider, QString path,
                       int port)
    : m_host(std::move(host))
    , m_username(std::move(username))
    , m_passwordProvider(std::move(passwordProvider))
    , m_path(std::move(path))
    , m_port(port)
{
}

SFTPClient::~SFTPClient() = default;

QCoro::Task<QList<FTPFileInfo>> SFTPClient::listFiles()
{
    failRead();
    // Never reached; the co_return only makes the method a coroutine that returns its task type.
    co_return {};
}

QCoro::Task<> SFTPClient::downloadFile(QString, QString, bool, std::optional<qint64>, Progress, QString)
{
    failRead();
    co_return;
}

QCoro::Task<qint64> SFTPClient::getFileSize(QString)
{
    failRead();
    co_return 0;
}

QCoro::Task<bool> SFTPClient::testConnection()
{
    failRead();
    co_return false;
}

QCoro::Task<FileStability> SFTPClient::waitForFileToStabilize(QString filename, double, double timeout)
{
    if (timeout > 0)
        failRead(); // the first size probe
    log(QStringLiteral("Timeout waiting for file %1 to stabilize").arg(filename));
    co_return FileStability{};
}

QCoro::Task<BatchStability> SFTPClient::waitForBatchToStabilize(QStringList filenames, double, double timeout)
{
    // Checked before the log line, so an empty batch neither logs nor fails.
    if (filenames.isEmpty())
        co_return BatchStability{true, {}, {}, {}};
    log(QStringLiteral("Waiting for batch of %1 files to stabilize...").arg(filenames.size()));
    if (timeout > 0)
        failRead(); // the first size probe
    log(QStringLiteral("Timeout waiting for batch to stabilize"));
    co_return BatchStability{};
}

} // namespace varnel
