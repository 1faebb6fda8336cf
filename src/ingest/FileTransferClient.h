#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace varnel {

// One entry of a server's directory listing.
struct FTPFileInfo {
    QString name;
    qint64 size = 0; // as the listing states it, a negative number included
    bool isDirectory = false;
    // The modification time as the listing writes it ("Jan 15 10:32", "01-15-24 10:32AM"), empty
    // when the line gives none. Compared as text: with the size it tells whether the file is
    // still the one listed before.
    QString modified;

    friend bool operator==(const FTPFileInfo &, const FTPFileInfo &) = default;
};

// The outcome of waiting for one remote file to stop growing.
struct FileStability {
    bool stable = false; // the caller may take the file
    bool sawChange = false; // a reading differed from the one before it
    // The last two readings agreed: false when the time ran out while the size still changed.
    bool settled = false;
    qint64 size = -1; // the last size read; -1 when the file was never found
    // The modification time the listing of that reading gave (FTPFileInfo::modified): with the
    // size, the version of the file as it was last seen.
    QString modified;
};

// The outcome of waiting for a batch of remote files to stop growing.
struct BatchStability {
    bool allStable = false; // every file read the same non-zero size in one pass
    // The names that may be downloaded now, in the order asked for, and the size each settled
    // at: all of them when the batch settled; at the time limit only those whose last two
    // readings agreed on a non-zero size. The others (still empty, still growing, missing) are
    // left for a later poll.
    QStringList ready;
    QHash<QString, qint64> sizes;
    // At the time limit, the names not ready that read the same size in every reading of the
    // wait (an upload that never started or has stopped), with that size.
    QHash<QString, qint64> unchanged;
};

// A client of a remote folder that a camera uploads to. Every operation is asynchronous, runs
// on the main thread and throws `Error` values (FTPError for the FTP client).
class FileTransferClient
{
public:
    using Progress = std::function<void(qint64 bytesSoFar)>;

    virtual ~FileTransferClient() = default;

    // The entries of the client's remote folder, in listing order.
    virtual QCoro::Task<QList<FTPFileInfo>> listFiles() = 0;
    // Copies the remote file into `localPath`, replacing a file there only when the whole file
    // arrived: `expectedSize`, when given, is the byte count the copy must have. `progress`
    // receives the running byte count on the main thread, at most about once a second, and the
    // total at the end. With `listedTime` (the entry's `modified`) and `expectedSize` the file's
    // version is known: a transfer cut short keeps what arrived, and the next download of the same
    // version goes on from there; the attempt itself still fails.
    virtual QCoro::Task<> downloadFile(QString remoteFilename, QString localPath, bool useSecurityScope,
                                       std::optional<qint64> expectedSize, Progress progress,
                                       QString listedTime = {})
        = 0;
    // The size of the first entry of that exact name that is not a folder.
    virtual QCoro::Task<qint64> getFileSize(QString filename) = 0;
    // True when the folder can be listed; throws what the listing threw otherwise.
    virtual QCoro::Task<bool> testConnection() = 0;
    // Reads the size every `checkInterval` seconds until it stops changing or `timeout` runs out.
    virtual QCoro::Task<FileStability> waitForFileToStabilize(QString filename, double checkInterval, double timeout)
        = 0;
    virtual QCoro::Task<BatchStability>
    waitForBatchToStabilize(QStringList filenames, double checkInterval, double timeout) = 0;
};

} // namespace varnel
