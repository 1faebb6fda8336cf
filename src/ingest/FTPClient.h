#pragma once

#include "ingest/FileTransferClient.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

// Suspends the awaiting coroutine until `duration` has passed on the clock it goes with. The
// system's waits that long in real time; a test's moves its own clock on instead, so that what
// pauses between tries runs without waiting.
using Pause = std::function<QCoro::Task<>(std::chrono::nanoseconds duration)>;

Pause systemPause();

class SettingsStore;
class StatusStore;

namespace detail {
class CurlHandles;
}

struct FTPClientLimits {
    std::chrono::seconds connectTimeout{15};
    // A transfer that moves less than one byte a second for this long is cut as stalled.
    std::chrono::seconds stallTime{30};
    // A listing larger than this is refused as a read error.
    qsizetype maxListingBytes = 64 * 1024 * 1024;
    // Whole transfers, from the connection to the last byte: a server that keeps sending a
    // trickle passes the stall limit, never these. A listing gets a fixed time; a download the
    // time its size takes at the floor rate, and never less than the minimum.
    std::chrono::milliseconds listingTimeLimit{std::chrono::seconds(60)};
    std::chrono::milliseconds minimumDownloadTimeLimit{std::chrono::seconds(60)};
    qint64 floorBytesPerSecond = 64 * 1024;
    // A download that goes on with a part kept from an earlier attempt asks again for up to this
    // many bytes before the part's end: they must match the bytes kept before anything is added,
    // which proves that the part is the start of the file the server has now.
    qint64 resumeOverlap = 64 * 1024;
};

// The client of the photographer's FTP server, over libcurl. It lists one remote folder (`path`,
// the server's absolute path: "/" is the root the server shows, whatever folder the login lands
// in), reads sizes from that listing, downloads files of the folder and waits for uploads to stop
// growing. Main thread only; each transfer runs on a worker thread and is awaited.
//
// The login goes to curl as user name and password, never inside an address, and curl's verbose
// output stays off: the password reaches no log line, status text or error. Plain FTP sends it
// unencrypted, which is what camera servers speak. The client keeps its connections open between
// transfers, so a poll with its stability readings logs in once instead of once per listing.
//
// Its lines carry the tag "[FTPClient]".
class FTPClient : public FileTransferClient
{
public:
    using Limits = FTPClientLimits;
    // What the client has done since it was made (benchmarks and tests read it).
    struct Counts {
        int listings = 0;
        int downloads = 0;
    };

    // `status`, when given, is told "Directory is empty" after an empty listing, unless it has
    // gone meanwhile (it is its giver's, which a listing under way may outlive). Everything that
    // goes by time goes by `clock`, read on the transfers' threads too: the time limits of the
    // stability waits and of the transfers, the stall time and the pace of progress reports. The
    // waits pause between their readings with `pause`, which waits on that clock. The client
    // measures only spans on it: by default a steady clock, so that setting the computer's time
    // neither cuts a transfer nor holds a wait.
    FTPClient(QString host, QString username, std::function<QString()> passwordProvider, QString path, int port,
              StatusStore *status = nullptr, Limits limits = {}, Clock clock = steadyClock(),
              Pause pause = systemPause());
    ~FTPClient() override;
    FTPClient(const FTPClient &) = delete;
    FTPClient &operator=(const FTPClient &) = delete;

    // The client the FTP settings describe, the values taken as stored: the password read now
    // (a later change does not reach this client) and "/" for an empty path.
    static std::unique_ptr<FTPClient> fromSettings(SettingsStore &settings, StatusStore *status, Limits limits = {});

    // Ends the transfers under way at once and refuses every later one; the client does so
    // itself when the application is about to quit, so that no server holds the process.
    void abortTransfers();

    const QString &host() const { return m_host; }
    const QString &username() const { return m_username; }
    const QString &path() const { return m_path; }
    int port() const { return m_port; }
    Counts counts() const { return m_counts; }

    // The transfer address of an absolute remote path (a folder when it ends with "/"), without
    // credentials; none for a path that does not begin with "/", a port outside 0..65535 or a
    // host that makes no address.
    std::optional<QString> makeURL(const QString &remotePath) const;
    // The address as log lines show it: ftp://<user>:***@<host>:<port><path>.
    QString displayURL(const QString &remotePath) const;

    QCoro::Task<QList<FTPFileInfo>> listFiles() override;
    QCoro::Task<> downloadFile(QString remoteFilename, QString localPath, bool useSecurityScope,
                               std::optional<qint64> expectedSize, Progress progress,
                               QString listedTime = {}) override;
    QCoro::Task<qint64> getFileSize(QString filename) override;
    QCoro::Task<bool> testConnection() override;
    QCoro::Task<FileStability> waitForFileToStabilize(QString filename, double checkInterval, double timeout) override;
    QCoro::Task<BatchStability> waitForBatchToStabilize(QStringList filenames, double checkInterval,
                                                        double timeout) override;

    // The entries of a listing: Unix long lines ("-rw-r--r-- 1 ftp ftp 2048 Jan 15 10:32 a.jpg")
    // and a looser form with a size followed by the name ("01-15-24 10:32AM 2048 a.jpg"). A line
    // that fits neither, or that is not UTF-8, is left out with a log line; a name keeps its
    // blanks exactly as written; "." and "..", and names that could leave the folder or carry
    // control characters, are refused. `password` is masked in the lines that quote the listing.
    // Given the listing before (`previous`), the lines that quote a line of it unchanged are not
    // written (see unchangedFileLinesWanted()), nor the listing's start when all of it is unchanged.
    static QList<FTPFileInfo> parseDirectoryListing(const QByteArray &listing, const QString &password = {},
                                                    const std::optional<QByteArray> &previous = std::nullopt);

    // Whether a name from the server can be used as a file name inside a local folder: not
    // empty, not "." or "..", no "/", no NUL or other control character.
    static bool isSafeFileName(const QString &name);

private:
    // `text` with every occurrence of the password, plain and as an address carries it, as "***".
    QString masked(QString text) const;
    QString folderPath() const;
    // The first entry of that exact name that is not a folder; FTPError::fileNotFound without one.
    QCoro::Task<FTPFileInfo> listedFile(QString filename);
    // The modification time the server gives for the file `remoteFilename` at `url` (MDTM), in
    // seconds since 1970; none when it gives none. Throws FTPError when the server cannot be asked.
    QCoro::Task<std::optional<qint64>> modificationTime(QString url, QString remoteFilename);

    // The steps of downloadFile, and what they share of one download.
    struct Download;
    // The version of `remoteFilename` at `url` that names the part its download keeps when cut
    // short: the listed size and time, the time the server gives (MDTM) and the name. None when
    // no later download could go on with such a part.
    QCoro::Task<std::optional<QByteArray>> downloadVersion(QString url, QString remoteFilename,
                                                           std::optional<qint64> expectedSize, QString listedTime);
    // One transfer of `download` into its part, once the bytes before the part's end have matched;
    // false when it found the part of no use and started it over, for another transfer. The
    // caller awaits it at once: `download` lives in the caller's frame.
    QCoro::Task<bool> downloadAttempt(Download &download);

    QString m_host;
    QString m_username;
    std::function<QString()> m_passwordProvider;
    QString m_path;
    int m_port;
    QPointer<StatusStore> m_status;
    Limits m_limits;
    Clock m_clock;
    Pause m_pause;
    Counts m_counts;
    // The last listing read whole: a poll of a folder where nothing changed writes a few lines
    // about it rather than every line again. Main thread only.
    std::optional<QByteArray> m_lastListing;
    // Shared with transfers that run on, so that a client dropped mid-transfer is no fault.
    std::shared_ptr<detail::CurlHandles> m_handles;
};

} // namespace varnel
