#pragma once

#include "ingest/FileTransferClient.h"

#include <QString>

#include <functional>

namespace varnel {

// A client for servers reached over SFTP, kept beside the FTP client so that a transport can be
// added without touching its callers. It has no transport yet: every operation that needs the
// server fails with FTPError::readError, and nothing in the program builds one (auto mode, the
// manual download and the connection test build an FTPClient). Main thread only; its lines carry
// "[SFTPClient]".
class SFTPClient : public FileTransferClient
{
public:
    SFTPClient(QString host, QString username, std::function<QString()> passwordProvider, QString path, int port);
    ~SFTPClient() override;

    const QString &host() const { return m_host; }
    const QString &username() const { return m_username; }
    const QString &path() const { return m_path; }
    int port() const { return m_port; }

    QCoro::Task<QList<FTPFileInfo>> listFiles() override;
    // Fails before anything else: no local file is touched and `progress` is never called.
    QCoro::Task<> downloadFile(QString remoteFilename, QString localPath, bool useSecurityScope,
                               std::optional<qint64> expectedSize, Progress progress,
                               QString listedTime = {}) override;
    QCoro::Task<qint64> getFileSize(QString filename) override;
    QCoro::Task<bool> testConnection() override;
    // The size probe always fails: with time left its error is thrown at once; with none
    // (`timeout` <= 0) the time-out is logged and the file is reported not stable.
    QCoro::Task<FileStability> waitForFileToStabilize(QString filename, double checkInterval, double timeout) override;
    // An empty batch is stable at once; otherwise as for one file.
    QCoro::Task<BatchStability> waitForBatchToStabilize(QStringList filenames, double checkInterval,
                                                        double timeout) override;

private:
    const QString m_host;
    const QString m_username;
    const std::function<QString()> m_passwordProvider;
    const QString m_path;
    const int m_port;
};

} // namespace varnel
